/*
 * Writes a tree of German and other language files to disk and collects the translation rows that
 * match part of their strings. Both entry points use a Generator once: it goes through the
 * modules, write_folder makes the files of one folder, and write_language_file fills a file and
 * adds to the shared result. Random choices come from one generator with a fixed seed, so the
 * order of the draws is part of the output: a draw added, dropped or moved changes the texts,
 * names and sizes that follow. A failure to create or write anything ends the process.
 */
#include "module_tree_generator.h"

#include "export/string_keys.h"

#include <QDir>
#include <QFile>

namespace lumivo {

namespace {

// xorshift64*: the same numbers on every platform and with every standard library.
class Random {
public:
    // The seed must not be zero: shifts and xors would leave a zero state at zero, and every
    // number would be 0.
    explicit Random(quint64 seed) : m_state(seed) {}

    quint32 next() {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        // Returns the upper half of the 64-bit product; the state itself keeps the value from
        // before the multiplication.
        return static_cast<quint32>((m_state * 2685821657736338717ull) >> 32);
    }
    // Gives 0 to bound - 1. The bound must be above zero, since it is the divisor, so pick needs a
    // list that is not empty.
    int below(int bound) { return static_cast<int>(next() % static_cast<quint32>(bound)); }
    // With 70, the draws 0 to 69 of 0 to 99 count as true; 0 is never true and 100 always is.
    bool chance(int percent) { return below(100) < percent; }
    const QString& pick(const QStringList& list) { return list[below(static_cast<int>(list.size()))]; }

private:
    quint64 m_state;
};

// The file counts leave out the two extra files that write_folder adds to a German folder. The
// table's 12 modules therefore give 1,700 + 300 + 24 = 2,024 language files.
struct ModuleShape {
    const char* name;
    const char* german_folder;
    int german_files;
    // Files in each of the other language folders; none when the module has only German.
    int other_files;
};

// 1,700 German and 300 other language files; the letter case of the German folder varies.
constexpr ModuleShape module_shapes[] = {
    {"Hauptquest", "DE", 260, 30},  {"Nebenquests", "de", 240, 30}, {"Dialoge_Stadt", "DE", 220, 0},
    {"Gegenstände", "De", 180, 30}, {"Zauber", "DE", 90, 0},        {"Kreaturen", "de", 120, 0},
    {"Orte", "DE", 110, 0},         {"Bücher", "DE", 150, 30},      {"Handwerk", "de", 70, 0},
    {"Gilden", "DE", 130, 0},       {"Tutorial", "DE", 30, 0},      {"Erweiterung_Nord", "DE", 100, 30},
};

const QStringList other_language_folders{"EN", "FR"};
// A topic serves both as the start of a file name and as the start of the string ids in that file.
const QStringList topics{"dialog", "quest", "item", "ui", "journal", "npc", "cutscene", "tooltip"};

const QStringList german_words =
    QString::fromUtf8(
        "der die das und ist nicht ein eine mit für auf dem den zu von sich des im Schwert Schild Rüstung "
        "Händler Schmied König Königin Burg Festung Tor Brücke Fluss Wald Höhle Drache Zauberer Hexe Krieger "
        "Söldner Wache Gold Silber Trank Heiltrank Schlüssel Truhe Karte Straße Dorf Stadt Taverne Bier "
        "Feuer Eis Blitz Schatten Nebel Sturm Nacht Morgen Abend gefährlich mächtig verflucht alt neu "
        "schnell langsam geheim verborgen müde hungrig tapfer böse gut schön groß klein über unter hinter "
        "zwischen durch gegen ohne während bringen finden töten retten öffnen schließen kämpfen fliehen "
        "suchen kaufen verkaufen sprechen warten zurückkehren erkunden Belohnung Auftrag Gefährte Reise "
        "Straßenräuber Grenzwächter Bürgermeister Kräuterfrau Glück Ehre Rache Wahrheit Lüge")
        .split(QLatin1Char(' '));

const QStringList czech_words =
    QString::fromUtf8(
        "a je není jeden jedna s pro na do od se v meč štít zbroj obchodník kovář král královna hrad "
        "pevnost brána most řeka les jeskyně drak čaroděj čarodějnice válečník žoldák stráž zlato stříbro "
        "lektvar léčivý klíč truhla mapa cesta vesnice město hospoda pivo oheň led blesk stín mlha bouře "
        "noc ráno večer nebezpečný mocný prokletý starý nový rychlý pomalý tajný skrytý unavený hladový "
        "statečný zlý dobrý krásný velký malý nad pod za mezi skrz proti bez během přinést najít zabít "
        "zachránit otevřít zavřít bojovat utéct hledat koupit prodat mluvit čekat vrátit prozkoumat "
        "odměna úkol společník cesta lupič pohraničník starosta bylinkářka štěstí čest pomsta pravda lež")
        .split(QLatin1Char(' '));

// Draws `least` to `least + more` words, both ends included: 4 to 16 by default, 2 to 6 for the
// arguments 2 and 4.
QString sentence(Random& random, const QStringList& words, int least = 4, int more = 12) {
    // The full stop is listed three times to make it the ending of about half the sentences.
    static const QStringList endings{".", ".", ".", "!", "?", "..."};
    const int count = least + random.below(more + 1);
    QString text;
    for (int i = 0; i < count; ++i) {
        // A copy, so that the capital letter does not end up in the shared word list.
        QString word = random.pick(words);
        if (i == 0)
            word[0] = word[0].toUpper();
        else
            text += QLatin1Char(' ');
        text += word;
        if (i + 1 < count && random.chance(8))
            text += QLatin1Char(',');
    }
    return text + random.pick(endings);
}

// A game text: one to three sentences, sometimes quoted speech, a line break or an ampersand.
QString game_text(Random& random, const QStringList& words) {
    QString text = sentence(random, words);
    for (int more = random.below(3); more > 0; --more)
        text += (random.chance(15) ? QStringLiteral("\n") : QStringLiteral(" ")) + sentence(random, words);
    // The quotation marks go on before the ampersand part, which therefore stands outside them.
    // Quotes, ampersands and line breaks are the characters that make escape_attribute do its
    // work.
    if (random.chance(10))
        text = QLatin1Char('"') + text + QLatin1Char('"');
    if (random.chance(3))
        text += QStringLiteral(" & ") + sentence(random, words);
    return text;
}

// Escapes for a value in double quotes, so an apostrophe can stay as it is. The word lists hold
// only characters of a single UTF-16 unit, which is why each unit can be converted to UTF-8 by
// itself.
QByteArray escape_attribute(const QString& value) {
    QByteArray escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\n':
            // A parser turns a literal line break in an attribute into a space; as a character
            // reference it survives, and the text read back still equals the one in the row.
            escaped += "&#10;";
            break;
        default:
            escaped += QString(c).toUtf8();
        }
    }
    return escaped;
}

// Replaces a file that is already there. A short write counts as a failure too, so a benchmark
// does not go on with a truncated file.
void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Good for one run only: both run methods move the result out, and the random state goes on from
// where it was.
class Generator {
public:
    explicit Generator(QString modules_root) : m_root(std::move(modules_root)) {}

    // 17 modules of 1,000 files of 40 short strings each.
    GeneratedModules run_small_files() {
        static const char* const german_folders[] = {"DE", "de", "De"};
        for (int module = 0; module < 17; ++module) {
            const QString folder = m_root + QStringLiteral("/Kapitel_%1/Languages/").arg(module + 1, 2, 10, QLatin1Char('0')) +
                                   QString::fromLatin1(german_folders[module % 3]);
            // Switches write_language_file from random sizes to a fixed number of strings. The
            // German total is 17 x 1,000 x 40 = 680,000, without the strings of the two extra
            // files in each folder.
            m_strings_per_file = 40;
            write_folder(folder, 1000, true);
        }
        return std::move(m_result);
    }

    GeneratedModules run() {
        for (const ModuleShape& shape : module_shapes) {
            const QString languages =
                m_root + QLatin1Char('/') + QString::fromUtf8(shape.name) + QStringLiteral("/Languages/");
            write_folder(languages + QString::fromLatin1(shape.german_folder), shape.german_files, true);
            if (shape.other_files > 0) {
                for (const QString& folder : other_language_folders)
                    write_folder(languages + folder, shape.other_files, false);
            }
        }
        // Rows of strings the game no longer has: a real table carries some.
        for (int i = 0; i < m_result.rows.size() / 50; ++i) {
            // The loop's bound is worked out again after each append, so the added rows count
            // towards it: 4,900 rows gain 99, not 98. No file is written for these keys.
            const QString text = game_text(m_random, german_words);
            m_result.rows.append({QStringLiteral("Entfernt/Languages/CZ/alt.xml::old_%1").arg(i), text,
                                  game_text(m_random, czech_words)});
        }
        return std::move(m_result);
    }

private:
    // `german` decides three things: whether the two extra files are written, whether strings get
    // rows, and whether the paths are listed in german_files.
    void write_folder(const QString& folder, int files, bool german) {
        if (!QDir().mkpath(folder))
            qFatal("cannot create %s", qPrintable(folder));
        if (german) {
            // These names are the ones the import skips, so they get no rows and are not listed,
            // though they still count in language_files and xml_bytes.
            write_language_file(folder + QStringLiteral("/language_data.xml"), QStringLiteral("meta"), false);
            write_language_file(folder + QStringLiteral("/de_functions.xml"), QStringLiteral("fn"), false);
        }
        for (int i = 0; i < files; ++i) {
            // The index keeps names unique when a topic comes up again. File 7 of a folder may be
            // dialog_0007.XML, as may 57 and 107 with the same ending, and its ids then run
            // dialog_7_0, dialog_7_1 and on.
            const QString topic = m_random.pick(topics);
            // Some shipped files carry an upper-case ending; it still counts as XML.
            const QString name = QStringLiteral("%1_%2.%3")
                                     .arg(topic)
                                     .arg(i, 4, 10, QLatin1Char('0'))
                                     .arg(i % 50 == 7 ? QStringLiteral("XML") : QStringLiteral("xml"));
            const QString path = folder + QLatin1Char('/') + name;
            write_language_file(path, topic + QLatin1Char('_') + QString::number(i), german);
            if (german)
                m_result.german_files.append(path);
        }
    }

    void write_language_file(const QString& path, const QString& id_prefix, bool with_rows) {
        // A target of 4,096 to 47,103 bytes. It is drawn even when the number of strings is fixed
        // and the size goes unused.
        const qsizetype size = 4 * 1024 + m_random.below(42 * 1024);
        // Worked out once per file; each string's id is appended to it below, which relies on a
        // key ending in the id.
        const QString key_prefix = make_csv_key_from_de(m_root, path, QString());
        QByteArray content("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n  <strings>\n");
        // In size mode the check comes before a string is added, so a file passes its target by up
        // to one string and the closing tags.
        const auto more = [&](int n) {
            return m_strings_per_file > 0 ? n < m_strings_per_file : content.size() < size;
        };
        for (int n = 0; more(n); ++n) {
            const QString id = id_prefix + QLatin1Char('_') + QString::number(n);
            // Many small files hold short texts: a name, a line of a dialogue.
            const QString text =
                m_strings_per_file > 0 ? sentence(m_random, german_words, 2, 4) : game_text(m_random, german_words);
            content +=
                "    <string id=\"" + escape_attribute(id) + "\" text=\"" + escape_attribute(text) + "\"/>\n";
            // The row takes the plain text while the file has the escaped one, since a parser
            // undoes the escaping. About 70% of the German strings get a row; the others are
            // counted but stay without a translation.
            if (with_rows) {
                ++m_result.german_strings;
                if (m_random.chance(70))
                    m_result.rows.append({key_prefix + id, text,
                                          m_strings_per_file > 0 ? sentence(m_random, czech_words, 1, 4)
                                                                 : game_text(m_random, czech_words)});
            }
        }
        content += "  </strings>\n</root>\n";
        write_file(path, content);
        // Counts each file written, whatever its language or name, unlike german_strings, which
        // follows with_rows.
        ++m_result.language_files;
        m_result.xml_bytes += content.size();
    }

    QString m_root;
    // Strings in each language file; 0 fills each file to a random size instead.
    int m_strings_per_file = 0;
    // A constant seed makes each new Generator start the same sequence.
    Random m_random{0x4c756d69766f2021ull};
    GeneratedModules m_result;
};

} // namespace

// m_strings_per_file keeps its 0 on this path, so files are filled by size. `modules_root` is also
// the base for the row keys, so an import has to use the same root for them to match.
GeneratedModules generate_module_tree(const QString& modules_root) {
    return Generator(modules_root).run();
}

// Adds no rows for removed strings, so each key in this table belongs to a string that was
// written.
GeneratedModules generate_small_file_tree(const QString& modules_root) {
    return Generator(modules_root).run_small_files();
}

} // namespace lumivo
