/*
 * Builds CSV tables in memory and writes them to disk. The sized table is made of random records
 * until little room is left, then padded by one last row to the exact byte count; the tiny-row
 * table is plain counting without random numbers. Each sized table has its own random source, so
 * calls don't influence one another, but within a call the order of the draws decides the bytes.
 * The writing functions put a table into a folder derived from its label and return that folder.
 */
#include "table_generator.h"

#include "data/base_table.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <array>

namespace lumivo {

namespace {

// The element type is deduced as const char*, which sentence() expects; it decodes the words as
// UTF-8.
const std::array GERMAN_WORDS{
    "der",       "die",     "das",       "und",      "nicht",      "Schwert", "König",   "Drache",  "Höhle",
    "Gefährte",  "Rüstung", "Straße",    "Burg",     "Wächter",    "Zauber",  "schnell", "müssen",  "wir",
    "über",      "Brücke",  "Dorf",      "Schätze",  "finden",     "gehört",  "Feuer",   "Nebel",   "Wald",
    "dunkle",    "größer",  "Händler",   "Gold",     "Kampf",      "Söldner", "Tür",     "öffnen",  "heute",
    "Nacht",     "Blut",    "Ehre",      "verloren", "Pfeil",      "Fluss",   "Leben",   "Aufgabe", "Teufel",
    "Schlüssel", "Stadt",   "Händlerin", "zurück",   "vielleicht", "Gefahr",  "Grenze",  "Vorräte", "Mühle",
};

const std::array CZECH_WORDS{
    "a",         "ne",      "meč",    "král",    "drak",    "jeskyně", "společník", "zbroj",     "ulice",
    "hrad",      "strážce", "kouzlo", "rychle",  "musíme",  "přes",    "most",      "vesnice",   "poklady",
    "najít",     "patří",   "oheň",   "mlha",    "les",     "temný",   "větší",     "obchodník", "zlato",
    "boj",       "žoldnéř", "dveře",  "otevřít", "dnes",    "noc",     "krev",      "čest",      "ztracený",
    "šíp",       "řeka",    "život",  "úkol",    "ďábel",   "klíč",    "město",     "zpět",      "možná",
    "nebezpečí", "hranice", "zásoby", "mlýn",    "půjdeme", "těžký",   "uvnitř",    "přítel",    "Tarnhold",
};

// Plain ASCII, as key() reads these names and the prefixes below as Latin-1.
const std::array FILE_NAMES{
    "dialogue_quests", "dialogue_main",   "items",     "skills",
    "ui_menus",        "journal_entries", "npc_barks", "tutorials",
};

const std::array ID_PREFIXES{"dlg", "itm", "skl", "ui", "jrn", "bark", "tut"};

// ASCII only, so that the filler of the last row can be cut at any byte.
const std::array FILLER_WORDS{"und", "der", "Burg", "Wald", "Gold", "Feuer", "Nacht", "Kampf"};

// splitmix64: small, fast and the same on every platform.
class Random {
public:
    explicit Random(quint64 seed) : m_state(seed) {}

    // The state merely advances by an odd constant, wrapping at 64 bits, and the mixing works on a
    // copy. Any seed will do, zero included.
    quint64 next() {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    int below(int n) { return int(next() % quint64(n)); }
    bool percent(int p) { return below(100) < p; }

private:
    quint64 m_state;
};

template <std::size_t N> QString sentence(Random& random, const std::array<const char*, N>& words) {
    QStringList chosen;
    // Mostly short texts (menu entries, item names), some long ones (dialogue, quest log).
    const int count = 1 + random.below(8);
    for (int i = 0; i < count; ++i)
        chosen << QString::fromUtf8(words[std::size_t(random.below(int(N)))]);
    QString text = chosen.join(QLatin1Char(' '));
    // Needs a non-empty text: at least one word is drawn, and no word in the lists is empty.
    text[0] = text[0].toUpper();
    static constexpr std::array ENDINGS{'.', '.', '.', '!', '?'};
    return text + QLatin1Char(ENDINGS[std::size_t(random.below(int(ENDINGS.size())))]);
}

template <std::size_t N> QByteArray text_field(Random& random, const std::array<const char*, N>& words) {
    QString text = sentence(random, words);
    if (random.percent(20))
        text += QLatin1Char(' ') + sentence(random, words);
    // Up to here the text has only words, spaces and end marks, so it can stand without quotes.
    if (!random.percent(5))
        return text.toUtf8();
    // A quoted field: a comma, spoken words in quotes and a line break.
    text += QStringLiteral(", \"") + sentence(random, words) + QLatin1Char('"');
    text += random.percent(50) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    text += sentence(random, words);
    // Inner quotes are doubled before the outer pair goes on, or the outer ones would be doubled
    // too: Gold., "Burg!" becomes "Gold., ""Burg!""" in the file.
    return '"' + text.toUtf8().replace('"', "\"\"") + '"';
}

// Each chained arg() is evaluated after the one before it, so the draws come in a fixed order.
QByteArray key(Random& random) {
    // Gives, for example, Module_03/Languages/CZ/items.xml::itm_0042_line_7. Repeats are not
    // checked, so two rows may share a key.
    return QStringLiteral("Module_%1/Languages/CZ/%2.xml::%3_%4_line_%5")
        .arg(random.below(24), 2, 10, QLatin1Char('0'))
        .arg(QLatin1StringView(FILE_NAMES[std::size_t(random.below(int(FILE_NAMES.size())))]))
        .arg(QLatin1StringView(ID_PREFIXES[std::size_t(random.below(int(ID_PREFIXES.size())))]))
        .arg(random.below(10000), 4, 10, QLatin1Char('0'))
        .arg(random.below(12))
        .toUtf8();
}

QByteArray record(Random& random) {
    // One draw per statement: the operands of + have no fixed order of evaluation.
    QByteArray line = key(random);
    line += ',' + text_field(random, GERMAN_WORDS) + ',';
    // The comma after the source is already written, so a row without a target still has three
    // fields, the last one empty.
    if (!random.percent(1))
        line += text_field(random, CZECH_WORDS);
    return line + "\r\n";
}

} // namespace

QByteArray generate_base_table(qsizetype size, quint64 seed) {
    // The caller's duty: a release build normally leaves Q_ASSERT out.
    Q_ASSERT(size >= 1024);
    // Rows stop while at least this much room is left, so the last row always fits.
    constexpr qsizetype LAST_ROW_ROOM = 256;
    Random random(seed);
    QByteArray table("Key,Source,Target\r\n");
    table.reserve(size);
    for (;;) {
        const QByteArray line = record(random);
        // Keeps the table at least 256 bytes short of size. The record that no longer fits is
        // dropped, though its draws are spent.
        if (table.size() + line.size() + LAST_ROW_ROOM > size)
            break;
        table += line;
    }
    // The last row pads the table to the exact size.
    const QByteArray last_key = key(random);
    // The 4 stands for two commas, CR and LF. A key has at most 61 bytes, so at least 256 - 61 - 4
    // = 191 remain for the filler.
    const qsizetype filler_size = size - table.size() - last_key.size() - 4;
    QByteArray filler;
    while (filler.size() < filler_size)
        filler += QByteArray(FILLER_WORDS[std::size_t(random.below(int(FILLER_WORDS.size())))]) + ' ';
    // The loop adds whole words and may overshoot; the cut may split a word or leave a space at
    // the end.
    filler.truncate(filler_size);
    table += last_key + ',' + filler + ",\r\n";
    Q_ASSERT(table.size() == size);
    return table;
}

QByteArray generate_tiny_row_table(qsizetype rows) {
    QByteArray table("Key,Source,Target\r\n");
    // Seven bytes besides the number leave room for eight digits, enough up to row 99,999,999;
    // beyond that the array may have to grow.
    table.reserve(table.size() + rows * 15);
    for (qsizetype row = 1; row <= rows; ++row)
        table += 'k' + QByteArray::number(row) + ",a,b\r\n";
    return table;
}

QString write_table(const QString& root, const char* label, const QByteArray& bytes) {
    // The label "10 MB" gives the folder 10MB. Labels that differ only in spaces share a folder,
    // and the later table replaces the earlier.
    const QString folder = QDir(root).filePath(QString::fromLatin1(label).remove(QLatin1Char(' ')));
    // The result is not tested here; without the folder, opening the file below fails and ends the
    // process.
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(BASE_TABLE_FILE_NAME));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
    // The folder, not the file: load_embedded_base_rows takes a folder and adds the file name
    // itself.
    return folder;
}

// Uses the default seed, so equal sizes give equal files under different labels.
QString write_generated_table(const QString& root, const char* label, qsizetype size) {
    return write_table(root, label, generate_base_table(size));
}

} // namespace lumivo
