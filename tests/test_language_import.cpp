/*
 * Runs the translation import on folder trees built in temporary directories, then compares the
 * files, the returned counts, the permission bits and the error texts with what each case expects.
 * Qt Test calls a slot ending in _data first to fill a table, then runs the slot of the same name
 * once per row, where QFETCH reads the columns by name. The usual path is to write files, open the
 * root with open_modules_root, pass the rows to import_translations and read the disk again. A
 * result without a value means that no row held a usable translation, which differs from counts of
 * zero. Tests that lower a process limit or mount a folder undo that themselves, since later tests
 * share the process.
 */
#include "export/folder_copy.h"
#include "export/language_import.h"
#include "file_fixtures.h"
#include "fs/error.h"
#include "fs/system_error.h"
#include "raw_paths.h"
#include "written_xml.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#ifdef Q_OS_UNIX
#include "unprivileged.h"

#include <csignal>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace lumivo;
using namespace Qt::StringLiterals;

namespace {

using file_fixtures::language_file;
using file_fixtures::read_file;
using file_fixtures::write_file;

// Looks at the effective user, the one the kernel checks permissions against.
// shouldKeepTheFileModeAfterWriting asks it whether a file its owner may not read can be read all
// the same; outside Unix that test has already been skipped.
bool running_as_root() {
#ifdef Q_OS_UNIX
    return geteuid() == 0;
#else
    return false;
#endif
}

// Permission flags of a Unix mode such as 0644.
QFileDevice::Permissions permissions_of_mode(int mode) {
    // Qt keeps each class of rights in its own hexadecimal digit, so the owner's three bits move
    // up by 6, the group's by 1, and the others' stay. 0644 becomes 0x6044. Qt's separate digit
    // for the current user is left at zero.
    return QFileDevice::Permissions::fromInt(((mode & 0700) << 6) | ((mode & 070) << 1) | (mode & 07));
}

// Reverses permissions_of_mode. Qt also reports the current user's rights in a digit of their own,
// which the masks drop: 0x6644 gives 0600, 040 and 4, so 0644. Bits beyond the nine for reading,
// writing and executing don't appear in the result.
int mode_of(const QString& path) {
    const int permissions = QFile::permissions(path).toInt();
    return ((permissions >> 6) & 0700) | ((permissions >> 1) & 070) | (permissions & 07);
}

// Paths of all files below root, relative to it.
QSet<QString> files_under(const QString& root) {
    // A set, because the iterator promises no order and the callers only ask which files exist.
    QSet<QString> files;
    // Hidden is needed to see names that open with a dot, such as the import's temporary files.
    // Links to folders are not followed, so files behind a link would be missing from the result.
    QDirIterator entries(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext())
        files.insert(QDir(root).relativeFilePath(entries.next()));
    return files;
}

// Each entry below root, relative to it, with its permissions and, for a file, its content:
// what two trees must share to be the same but for their times.
QStringList entries_with_modes(const QString& root) {
    QStringList described;
    for (const QString& entry : file_fixtures::entries_under(root)) {
        const QString path = root + QLatin1Char('/') + entry;
        // The mode is printed in base 8, so a folder of mode 0555 gives a line such as "Quest/de
        // 555".
        QString line = entry + QStringLiteral(" %1").arg(mode_of(path), 0, 8);
        // Only files have content to add. Base64 keeps every byte distinct, where decoding the raw
        // bytes as UTF-8 could make two different contents look equal.
        if (QFileInfo(path).isFile())
            line += QLatin1Char(' ') + QString::fromUtf8(read_file(path).toBase64());
        described.append(line);
    }
    return described;
}

// Pairs keys and translations by position and keeps order and duplicates, which the cases about a
// later row winning depend on. The source text is the same in each row. A list of targets shorter
// than the keys is allowed: value(i) gives an empty string past its end, which the import takes as
// no translation.
TranslationRows rows_of(const QStringList& keys, const QStringList& targets) {
    TranslationRows rows;
    for (qsizetype i = 0; i < keys.size(); ++i)
        rows.append({keys[i], QStringLiteral("Quelle"), targets.value(i)});
    return rows;
}

// One row per key, all with the same translation.
TranslationRows rows_translating(const QStringList& keys) {
    return rows_of(keys, QStringList(keys.size(), QStringLiteral("Nový text")));
}

} // namespace

// Tests that touch files build their tree in a QTemporaryDir of their own, deleted when the test
// returns. Qt Test's checks return from the slot as soon as one fails, so cleanup that must happen
// stands before the first check or in a scope guard.
class TestLanguageImport : public QObject {
    Q_OBJECT

private slots:
    void shouldProcessFilesOfGermanLanguageFoldersOnly_data();
    void shouldProcessFilesOfGermanLanguageFoldersOnly();
    void shouldSetTextsOfMatchingStrings_data();
    void shouldSetTextsOfMatchingStrings();
    void shouldWriteTheTranslationsTheUserSet_data();
    void shouldWriteTheTranslationsTheUserSet();
    void shouldFindNothingToImportWithoutTranslations_data();
    void shouldFindNothingToImportWithoutTranslations();
    void shouldNotEnterLinksToFolders();
    void shouldFindNoFilesUnderARootThatIsAFile();
    void shouldEndAtAFileThatCannotBeWritten();
    void shouldKeepTheFileModeAfterWriting_data();
    void shouldKeepTheFileModeAfterWriting();
    void shouldPassOverFilesAndFoldersThatCannotBeRead();
    void shouldCountWhatCannotBeRead_data();
    void shouldCountWhatCannotBeRead();
    void shouldSummariseTheCounts_data();
    void shouldSummariseTheCounts();
    void shouldKeepTheOldFileWhenWritingFails();
    void shouldWriteFilesWhoseNamesAreLong();
    void shouldRemoveOnlyOurLeftoverTemporaryFiles();
    void shouldPassOverNamesThatAreNoText();
    void shouldWorkBelowAnyPathLength();
    void shouldWriteAWritableFileInAReadOnlyFolder();
    void shouldWriteEveryFileOfMoreFoldersAndFilesThanOneCommitTakes_data();
    void shouldWriteEveryFileOfMoreFoldersAndFilesThanOneCommitTakes();
    void shouldKeepGameFilesNamedLikeTemporaryFiles_data();
    void shouldKeepGameFilesNamedLikeTemporaryFiles();
    void shouldEndWithTheGameFoldersModesAfterAnInterruptedImport_data();
    void shouldEndWithTheGameFoldersModesAfterAnInterruptedImport();
    void shouldEnterNoFolderOfTheGame_data();
    void shouldEnterNoFolderOfTheGame();
};

// Each row lists the files to create, all with the same content, the keys to import and the files
// that must change. A key is the file's path below the root with its German folder written as CZ,
// then two colons and the string's id: M/CZ/a.xml::s means string s of M/DE/a.xml.
void TestLanguageImport::shouldProcessFilesOfGermanLanguageFoldersOnly_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("changed");

#ifndef Q_OS_WIN
    // Names that differ only in letter case are one name on Windows.
    QTest::newRow("language folder in any letter case")
        << QStringList{"M/DE/a.xml", "M/De/b.xml", "M/de/c.xml", "M/deu/d.xml", "M/DE_old/e.xml"}
        << QStringList{"M/CZ/a.xml::s", "M/CZ/b.xml::s", "M/CZ/c.xml::s", "M/deu/d.xml::s",
                       "M/DE_old/e.xml::s"}
        << QStringList{"M/DE/a.xml", "M/De/b.xml", "M/de/c.xml"};
    // The skip list is case sensitive while the ending is not: language_data.xml is passed over
    // but Language_Data.xml is written, and TEXTS.XML counts as an XML file. A file named just xml
    // has no ending and stays as it is.
    QTest::newRow("skipped names compared exactly, xml ending in any case")
        << QStringList{"de/language_data.xml", "de/de_functions.xml", "de/Language_Data.xml",
                       "de/TEXTS.XML",         "de/notes.txt",        "de/xml"}
        << QStringList{"CZ/language_data.xml::s", "CZ/de_functions.xml::s", "CZ/Language_Data.xml::s",
                       "CZ/TEXTS.XML::s",         "CZ/notes.txt::s",        "CZ/xml::s"}
        << QStringList{"de/Language_Data.xml", "de/TEXTS.XML"};
#endif
    // Holds the rule of the first row with each file in a module of its own. No two paths differ
    // by letter case alone, so this row can run on Windows too.
    QTest::newRow("language folder in any letter case, one per module")
        << QStringList{"A/DE/a.xml", "B/De/b.xml", "C/de/c.xml", "D/deu/d.xml", "E/DE_old/e.xml"}
        << QStringList{"A/CZ/a.xml::s", "B/CZ/b.xml::s", "C/CZ/c.xml::s", "D/deu/d.xml::s",
                       "E/DE_old/e.xml::s"}
        << QStringList{"A/DE/a.xml", "B/De/b.xml", "C/de/c.xml"};
    QTest::newRow("skipped names compared exactly, one per module, xml ending in any case")
        << QStringList{"A/de/language_data.xml", "de/de_functions.xml", "B/de/Language_Data.xml",
                       "de/TEXTS.XML",           "de/notes.txt",        "de/xml"}
        << QStringList{"A/CZ/language_data.xml::s", "CZ/de_functions.xml::s", "B/CZ/Language_Data.xml::s",
                       "CZ/TEXTS.XML::s",           "CZ/notes.txt::s",        "CZ/xml::s"}
        << QStringList{"B/de/Language_Data.xml", "de/TEXTS.XML"};
    // What counts is the folder that directly holds the file: de/sub/a.xml is in sub and stays
    // untouched, de/sub/de/b.xml is written. Its key, CZ/sub/de/b.xml, replaces only the first
    // German folder by CZ and keeps the second as it is.
    QTest::newRow("subfolders only when named de themselves")
        << QStringList{"de/sub/a.xml", "de/sub/de/b.xml", "x/y/z/DE/c.xml", "c.xml"}
        << QStringList{"CZ/sub/a.xml::s", "CZ/sub/de/b.xml::s", "x/y/z/CZ/c.xml::s", "c.xml::s"}
        << QStringList{"de/sub/de/b.xml", "x/y/z/DE/c.xml"};
    // The first key names the German folder itself instead of CZ, the second asks for an id the
    // file doesn't hold. Neither may lead to a write.
    QTest::newRow("no key matches") << QStringList{"M/de/a.xml"}
                                    << QStringList{"M/de/a.xml::s", "M/CZ/a.xml::t"} << QStringList{};
    // Rows of one file need not be neighbours: B has a key with an unknown id and, two rows later,
    // one that matches. Each file must still be written once, with one replacement.
    QTest::newRow("keys of files interleaved")
        << QStringList{"A/de/a.xml", "B/de/b.xml", "C/de/c.xml"}
        << QStringList{"A/CZ/a.xml::s", "B/CZ/b.xml::x", "C/CZ/c.xml::s", "B/CZ/b.xml::s", "A/CZ/a.xml::t"}
        << QStringList{"A/de/a.xml", "B/de/b.xml", "C/de/c.xml"};
    // Without two colons there is no id, and a single colon does not separate one. Such keys are
    // ignored and cause no error.
    QTest::newRow("key of a file without an id")
        << QStringList{"de/a.xml"} << QStringList{"CZ/a.xml", "CZ/a.xml:s"} << QStringList{};
#ifndef Q_OS_WIN
    // Names are bytes here, decoded as UTF-8. (Wine opens a name that opens with U+FEFF for the
    // name without it, so the case runs where names are bytes only.)
    QTest::newRow("names opening with a byte-order mark keep it")
        << QStringList{"M/de/\uFEFFa.xml", "M/de/a.xml", "M/\uFEFFN/de/b.xml", "M/N/de/b.xml"}
        << QStringList{"M/CZ/\uFEFFa.xml::s", "M/\uFEFFN/CZ/b.xml::s"}
        << QStringList{"M/de/\uFEFFa.xml", "M/\uFEFFN/de/b.xml"};
    // Two colons may also stand in folder and file names, so a key can't be cut at the first pair:
    // M::N/CZ/b::c.xml::s must give the file b::c.xml and the id s. The file in M::X has no key of
    // its own, as the last key names b.xml there.
    QTest::newRow("folder names holding colons")
        << QStringList{"M::N/de/a.xml", "M::N/de/b::c.xml", "M::X/de/a.xml"}
        << QStringList{"M::N/CZ/a.xml::s", "M::N/CZ/b::c.xml::s", "M::X/CZ/b.xml::s"}
        << QStringList{"M::N/de/a.xml", "M::N/de/b::c.xml"};
#endif
}

void TestLanguageImport::shouldProcessFilesOfGermanLanguageFoldersOnly() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, changed);
    QTemporaryDir root;
    for (const QString& file : files)
        write_file(root.filePath(file), language_file());

    const std::optional<ImportCounts> counts =
        import_translations(open_modules_root(root.path()), rows_translating(keys));

    QVERIFY(counts.has_value());
    QCOMPARE(counts->changed_files, changed.size());
    // Each test file holds a single string with the id s, so the number of replacements equals the
    // number of changed files.
    QCOMPARE(counts->total_replacements, changed.size());
    // A changed file is written anew as a whole: the string element comes back as a start and an
    // end tag, while the white space between elements stays.
    const QByteArray rewritten =
        written_xml("<language>\n  <strings>\n    <string id=\"s\" text=\"Nový text\"></string>\n"
                    "  </strings>\n</language>");
    // A file not listed as changed must be the same byte for byte, so merely writing it out again
    // in another form would fail here.
    for (const QString& file : files)
        QCOMPARE(read_file(root.filePath(file)), changed.contains(file) ? rewritten : language_file());
    // The tree must hold exactly the files it began with. A temporary file left behind, or a file
    // created for a CZ key, would show up as an extra name.
    QCOMPARE(files_under(root.path()), QSet<QString>(files.cbegin(), files.cend()));
}

// Each row holds one file, de/t.xml, with the keys and translations applied to it by position. The
// replacements column counts the string elements set, which can differ from the number of rows.
void TestLanguageImport::shouldSetTextsOfMatchingStrings_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<int>("replacements");
    QTest::addColumn<QByteArray>("expected");

    // A default QByteArray is null, and the test reads a null expectation as "the file keeps its
    // bytes". It spares these rows from repeating their input.
    const QByteArray untouched;
    QTest::newRow("text replaced in its place")
        << QByteArray("<l><strings><string id=\"a\" text=\"old\" x=\"1\"/></strings></l>")
        << QStringList{"CZ/t.xml::a"} << QStringList{"Nový"} << 1
        << written_xml("<l><strings><string id=\"a\" text=\"Nový\" x=\"1\"></string></strings></l>");
    QTest::newRow("missing text added after the other attributes")
        << QByteArray("<l><strings><string id=\"a\" x=\"1\"/><string id=\"b\"/></strings></l>")
        << QStringList{"CZ/t.xml::a", "CZ/t.xml::b"} << QStringList{"A", "B"} << 2
        << written_xml("<l><strings><string id=\"a\" x=\"1\" text=\"A\"></string><string id=\"b\" "
                       "text=\"B\"></string>"
                       "</strings></l>");
    // Only the first strings element below the root is searched. The key for b is valid, but b
    // stands in the second one, so one replacement is counted and b gets no text.
    QTest::newRow("only the first strings child")
        << QByteArray(
               "<l>\n<x/><strings><string id=\"a\"/></strings><strings><string id=\"b\"/></strings></l>")
        << QStringList{"CZ/t.xml::a", "CZ/t.xml::b"} << QStringList{"A", "B"} << 1
        << written_xml("<l>\n<x></x><strings><string id=\"a\" text=\"A\"></string></strings><strings><string "
                       "id=\"b\">"
                       "</string></strings></l>");
    // The strings element must be a direct child of the root; here a group stands between them, so
    // nothing matches.
    QTest::newRow("strings deeper in the tree")
        << QByteArray("<l><group><strings><string id=\"a\"/></strings></group></l>")
        << QStringList{"CZ/t.xml::a"} << QStringList{"A"} << 0 << untouched;
    // A root that is itself named strings is no child of the root, so its string elements don't
    // count either.
    QTest::newRow("root named strings") << QByteArray("<strings><string id=\"a\"/></strings>")
                                        << QStringList{"CZ/t.xml::a"} << QStringList{"A"} << 0 << untouched;
    // Names are compared together with their namespace. A default namespace on the root applies to
    // strings and string as well, so neither is the plain name the import looks for.
    QTest::newRow("default namespace on the root")
        << QByteArray("<l xmlns=\"urn:l\"><strings><string id=\"a\"/></strings></l>")
        << QStringList{"CZ/t.xml::a"} << QStringList{"A"} << 0 << untouched;
    QTest::newRow("string element in a namespace")
        << QByteArray("<l xmlns:p=\"urn:p\"><strings><p:string id=\"a\"/></strings></l>")
        << QStringList{"CZ/t.xml::a"} << QStringList{"A"} << 0 << untouched;
    // xml:id is an id attribute in the XML namespace, so it is a different name from the plain id.
    QTest::newRow("id in the xml namespace does not count")
        << QByteArray("<l><strings><string xml:id=\"a\"/></strings></l>") << QStringList{"CZ/t.xml::a"}
        << QStringList{"A"} << 0 << untouched;
    // The key ends right after the two colons, which makes its id empty. That matches id="" but
    // not the element without an id, so a missing attribute must not be read as an empty one.
    QTest::newRow("element without id ignored, empty id counts")
        << QByteArray("<l><strings><string text=\"x\"/><string id=\"\"/></strings></l>")
        << QStringList{"CZ/t.xml::"} << QStringList{"E"} << 1
        << written_xml("<l><strings><string text=\"x\"></string><string id=\"\" text=\"E\"></string>"
                       "</strings></l>");
    // One row sets two elements and counts as two replacements: the count follows the elements
    // written, not the rows given.
    QTest::newRow("duplicate ids both set")
        << QByteArray("<l><strings><string id=\"a\"/><string id=\"a\"/></strings></l>")
        << QStringList{"CZ/t.xml::a"} << QStringList{"A"} << 2
        << written_xml("<l><strings><string id=\"a\" text=\"A\"></string><string id=\"a\" "
                       "text=\"A\"></string></strings></l>");
    QTest::newRow("unmatched string keeps its text")
        << QByteArray(
               "<l><strings><string id=\"a\" text=\"keep\"/><string id=\"b\" text=\"old\"/></strings></l>")
        << QStringList{"CZ/t.xml::b"} << QStringList{"B"} << 1
        << written_xml(
               "<l><strings><string id=\"a\" text=\"keep\"></string><string id=\"b\" text=\"B\"></string>"
               "</strings></l>");
    // The import does not compare old and new text, so an equal translation still counts as a
    // replacement and the file is written again, here visibly with double quotes in place of
    // single ones. Running an import twice therefore reports the same counts twice.
    QTest::newRow("unchanged text still rewritten and counted")
        << QByteArray("<l><strings><string id='a' text='Same'/></strings></l>") << QStringList{"CZ/t.xml::a"}
        << QStringList{"Same"} << 1
        << written_xml("<l><strings><string id=\"a\" text=\"Same\"></string></strings></l>");
    QTest::newRow("keys trimmed from rows")
        << QByteArray("<l><strings><string id=\"a\"/></strings></l>") << QStringList{" \tCZ/t.xml::a\u3000"}
        << QStringList{"A"} << 1
        << written_xml("<l><strings><string id=\"a\" text=\"A\"></string></strings></l>");
    // The characters around the key and the translation are white space that takes two or three
    // bytes in UTF-8. Trimming that looks at single bytes would leave them and the key would match
    // nothing.
    QTest::newRow("white space of several bytes trimmed from keys and translations")
        << QByteArray("<l><strings><string id=\"a\"/></strings></l>")
        << QStringList{"\u2029\u00A0CZ/t.xml::a\u3000\u0085"} << QStringList{"\u1680\u202FMeč\u205F\u2000"} << 1
        << written_xml("<l><strings><string id=\"a\" text=\"Meč\"></string></strings></l>");
    // Each of these characters is one code point past a white space character: U+2030 follows
    // U+202F, U+0086 follows U+0085, U+200B follows U+200A and U+3001 follows U+3000. A range set
    // one too wide would cut them off.
    QTest::newRow("neighbours of white space kept in translations")
        << QByteArray("<l><strings><string id=\"a\"/></strings></l>") << QStringList{"CZ/t.xml::a"}
        << QStringList{"\u2030\u0086Meč\u200B\u3001"} << 1
        << written_xml("<l><strings><string id=\"a\" text=\"\u2030\u0086Meč\u200B\u3001\"></string></strings></l>");
    // Shows the order of the two steps. Trimming removes U+3000 and the last space but stops at
    // the surrogate, which shields the space after it. Leaving the surrogate out afterwards brings
    // that space to the front, so the result is " Meč" and not "Meč".
    QTest::newRow("translation that UTF-8 can't hold, trimmed, its lone surrogate left out")
        << QByteArray("<l><strings><string id=\"a\"/></strings></l>") << QStringList{"CZ/t.xml::a"}
        << QStringList{u"\u3000"_s + QChar(0xD800) + u" Meč "_s} << 1
        << written_xml("<l><strings><string id=\"a\" text=\" Meč\"></string></strings></l>");
    // The key as a whole is trimmed and ends in the id a, while the file's id keeps its trailing
    // space. The two differ, so a string whose id ends in white space can't be reached.
    QTest::newRow("ids not trimmed") << QByteArray("<l><strings><string id=\"a \"/></strings></l>")
                                     << QStringList{"CZ/t.xml::a "} << QStringList{"A"} << 0 << untouched;
    // An XML reader turns a literal line break inside an attribute into a space. Written as &#13;
    // and &#10;, the breaks within the translation survive the next reading; those at its ends are
    // trimmed first.
    QTest::newRow("translation trimmed, inner line breaks as references")
        << QByteArray("<l><strings><string id=\"a\"/></strings></l>") << QStringList{"CZ/t.xml::a"}
        << QStringList{"\n  Řádek\r\ndva\ntři \t"} << 1
        << written_xml(
               "<l><strings><string id=\"a\" text=\"Řádek&#13;&#10;dva&#10;tři\"></string></strings></l>");
    // Rows for the same string replace each other even when a row for another file stands between
    // them: Y wins over X, and U belongs to u.xml, which doesn't exist here.
    QTest::newRow("later row wins after rows of another file")
        << QByteArray("<l><strings><string id=\"a\"/></strings></l>")
        << QStringList{"CZ/t.xml::a", "CZ/u.xml::a", "CZ/t.xml::a"} << QStringList{"X", "U", "Y"} << 1
        << written_xml("<l><strings><string id=\"a\" text=\"Y\"></string></strings></l>");
    // A blank translation is no translation. The third row neither clears the text nor takes back
    // the second row's Y.
    QTest::newRow("later row wins, blank target stores nothing")
        << QByteArray("<l><strings><string id=\"a\"/></strings></l>")
        << QStringList{"CZ/t.xml::a", "CZ/t.xml::a", "CZ/t.xml::a"} << QStringList{"X", "Y", " "} << 1
        << written_xml("<l><strings><string id=\"a\" text=\"Y\"></string></strings></l>");
    // The counterpart to the references written for translations: this line break stands literally
    // in the source, so XML reads it as a space and a space is written back.
    QTest::newRow("literal line break in another attribute becomes a space")
        << QByteArray("<l><strings><string note=\"x\ny\" id=\"a\"/></strings></l>")
        << QStringList{"CZ/t.xml::a"} << QStringList{"A"} << 1
        << written_xml("<l><strings><string note=\"x y\" id=\"a\" text=\"A\"></string></strings></l>");
    // The rows using this declaration put an attribute declaration inside an internal parameter
    // entity. They expect it to take effect although the document calls itself standalone.
    const QByteArray standalone = "<?xml version=\"1.0\" standalone=\"yes\"?>";
    QTest::newRow("standalone, attribute default through a parameter entity written")
        << standalone + "<!DOCTYPE l [<!ENTITY % pe \"<!ATTLIST string extra CDATA 'dflt'>\">%pe;]>"
                        "<l><strings><string id=\"a\"/></strings></l>"
        << QStringList{"CZ/t.xml::a"} << QStringList{"A"} << 1
        << written_xml("<l><strings><string id=\"a\" extra=\"dflt\" text=\"A\"></string></strings></l>");
    // The declared default gives strings a namespace that is not visible on the element itself.
    // The name then no longer matches, just as with a namespace written out on the root.
    QTest::newRow("standalone, namespace through a parameter entity leaves the file alone")
        << standalone + "<!DOCTYPE l [<!ENTITY % pe \"<!ATTLIST strings xmlns CDATA 'urn:x'>\">%pe;]>"
                        "<l><strings><string id=\"a\"/></strings></l>"
        << QStringList{"CZ/t.xml::a"} << QStringList{"A"} << 0 << untouched;
    // For an attribute of a token type, XML drops the spaces at both ends. The id "  a  " is read
    // as "a", matches the key and is written back in that short form.
    QTest::newRow("standalone, token id through a parameter entity collapses its spaces")
        << standalone + "<!DOCTYPE l [<!ENTITY % pe \"<!ATTLIST string id NMTOKEN #IMPLIED>\">%pe;]>"
                        "<l><strings><string id=\"  a  \"/></strings></l>"
        << QStringList{"CZ/t.xml::a"} << QStringList{"A"} << 1
        << written_xml("<l><strings><string id=\"a\" text=\"A\"></string></strings></l>");
    // The rest of this file is well-formed; the malformed version number alone must keep it from
    // being written.
    QTest::newRow("malformed version skipped")
        << QByteArray("<?xml version=\"1r0\"?><l><strings><string id=\"a\"/></strings></l>")
        << QStringList{"CZ/t.xml::a"} << QStringList{"A"} << 0 << untouched;
    // Holds the file as UTF-16 in the machine's own byte order. The byte-order mark in front tells
    // the reader which order that is. The row below passes size() * 2, because a QChar takes two
    // bytes.
    const QString lone_high =
        "\uFEFF<l><strings><string id=\"a" + QString(QChar(0xD83D)) + "b\"/></strings></l>";
    // The keys are the two ids a careless decoder could produce. Joining 0xD83D with the letter b
    // (0x62) as if it were a low surrogate gives 0x10000 + (0x3D << 10) + 0x62 = U+1F462; dropping
    // the surrogate gives ab. With either, one of the keys would match.
    QTest::newRow("utf-16 with a lone high surrogate in the id skipped")
        << QByteArray(reinterpret_cast<const char*>(lone_high.utf16()), lone_high.size() * 2)
        << QStringList{"CZ/t.xml::a\U0001F462", "CZ/t.xml::ab"} << QStringList{"A", "B"} << 0 << untouched;
    // The matching string comes before the missing end tag of the root, so the whole file must
    // have been parsed before anything is written.
    QTest::newRow("file that is not well-formed skipped")
        << QByteArray("<l><strings><string id=\"a\"/></strings>") << QStringList{"CZ/t.xml::a"}
        << QStringList{"A"} << 0 << untouched;
}

void TestLanguageImport::shouldSetTextsOfMatchingStrings() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, targets);
    QFETCH(int, replacements);
    QFETCH(QByteArray, expected);
    QTemporaryDir root;
    const QString path = root.filePath("de/t.xml");
    write_file(path, file);

    const std::optional<ImportCounts> counts =
        import_translations(open_modules_root(root.path()), rows_of(keys, targets));

    QVERIFY(counts.has_value());
    QCOMPARE(counts->changed_files, replacements > 0 ? 1 : 0);
    QCOMPARE(counts->total_replacements, replacements);
    // Compares whole files, so any change beyond the expected text shows as well.
    QCOMPARE(read_file(path), expected.isNull() ? file : expected);
}

void TestLanguageImport::shouldWriteTheTranslationsTheUserSet_data() {
    QTest::addColumn<QString>("edited");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("edited translation")
        << u"\u00A0Upravený\nmeč "_s
        << written_xml("<l><strings><string id=\"a\" text=\"Upravený&#10;meč\"></string><string id=\"b\" "
                       "text=\"Štít\"></string></strings></l>");
    // A translation set by the user to the same text the table had must be written like any other
    // and not be dropped as "no edit".
    QTest::newRow("edited back to the table's translation")
        << u"Meč"_s
        << written_xml("<l><strings><string id=\"a\" text=\"Meč\"></string><string id=\"b\" "
                       "text=\"Štít\"></string></strings></l>");
    // Blanking a row takes its translation out of the import: string a keeps Alt from the file,
    // not Meč from the table, and b is still written.
    QTest::newRow("edited to blank")
        << u" \u3000"_s
        << written_xml("<l><strings><string id=\"a\" text=\"Alt\"></string><string id=\"b\" "
                       "text=\"Štít\"></string></strings></l>");
}

void TestLanguageImport::shouldWriteTheTranslationsTheUserSet() {
    QFETCH(QString, edited);
    QFETCH(QByteArray, expected);
    QTemporaryDir root;
    const QString path = root.filePath("de/t.xml");
    write_file(path, "<l><strings><string id=\"a\" text=\"Alt\"/><string id=\"b\"/></strings></l>");
    TranslationRows rows = rows_of({"CZ/t.xml::a", "CZ/t.xml::b"}, {u"Meč"_s, u"Štít"_s});
    // The edit is made on finished rows, as it would be after a table was loaded. Row 1 is left
    // alone, which makes changed_files 1 in each case, even when the edited row is blank.
    rows.set_target(0, edited);

    const std::optional<ImportCounts> counts = import_translations(open_modules_root(root.path()), rows);

    QVERIFY(counts.has_value());
    QCOMPARE(counts->changed_files, 1);
    QCOMPARE(read_file(path), expected);
}

void TestLanguageImport::shouldFindNothingToImportWithoutTranslations_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("targets");
    QTest::newRow("no rows") << QStringList{} << QStringList{};
    // A no-break space counts as white space, so the second target is blank too. The first key
    // names no CZ folder and would match nothing even with a translation.
    QTest::newRow("blank targets") << QStringList{"de/t.xml::s", "CZ/t.xml::s"}
                                   << QStringList{"", " \n\u00A0"};
    // Here the translations are present, but the keys are empty after trimming, so the rows are
    // dropped all the same.
    QTest::newRow("blank keys") << QStringList{"", "\t"} << QStringList{"A", "B"};
}

void TestLanguageImport::shouldFindNothingToImportWithoutTranslations() {
    QFETCH(QStringList, keys);
    QFETCH(QStringList, targets);
    QTemporaryDir root;
    const QString path = root.filePath("de/t.xml");
    write_file(path, language_file());

    // No value means there was nothing to import. A run that had translations but met no matching
    // file returns counts of zero instead.
    QVERIFY(!import_translations(open_modules_root(root.path()), rows_of(keys, targets)).has_value());
    QCOMPARE(read_file(path), language_file());
}

// The same file can be reached as real/de/a.xml and through the link. Both paths have a key, so
// entering the link would give counts of 2 and write the file twice.
void TestLanguageImport::shouldNotEnterLinksToFolders() {
    QTemporaryDir root;
    write_file(root.filePath("real/de/a.xml"), language_file());
    LUMIVO_MAKE_LINK(root.filePath("real"), root.filePath("link"));

    const std::optional<ImportCounts> counts = import_translations(
        open_modules_root(root.path()), rows_translating({"real/CZ/a.xml::s", "link/CZ/a.xml::s"}));

    QVERIFY(counts.has_value());
    QCOMPARE(counts->changed_files, 1);
    QCOMPARE(counts->total_replacements, 1);
}

// The root is a file that bears the name of a German folder. The keys stand for an empty path and
// for the folder name alone, so a root mistaken for a language file or folder could match one of
// them. The rows hold translations, so the result must be counts of zero, not an empty result.
void TestLanguageImport::shouldFindNoFilesUnderARootThatIsAFile() {
    QTemporaryDir folder;
    const QString root = folder.filePath("de");
    write_file(root, language_file());

    const std::optional<ImportCounts> counts =
        import_translations(open_modules_root(root), rows_translating({"::s", "CZ::s"}));

    QVERIFY(counts.has_value());
    QCOMPARE(counts->changed_files, 0);
    QCOMPARE(counts->total_replacements, 0);
    QCOMPARE(read_file(root), language_file());
}

// An import is not undone as a whole: files written before the failure keep their new text, the
// failing file keeps its old one, and files that come later are never reached.
void TestLanguageImport::shouldEndAtAFileThatCannotBeWritten() {
    // Files of a folder come before its subfolders, so the three files are met in this order.
    QTemporaryDir root;
    const QString first = root.filePath("de/first.xml");
    const QString locked = root.filePath("de/x/de/locked.xml");
    const QString after = root.filePath("de/x/de/y/de/after.xml");
    for (const QString& path : {first, locked, after})
        write_file(path, language_file());
    // Mode 0444 makes the file read-only for its owner too. The test makes no exception for root,
    // whom the kernel would let write here, and still expects the refusal.
    QVERIFY(QFile::setPermissions(locked, permissions_of_mode(0444)));
#ifdef Q_OS_WIN
    // Windows refuses a read-only file in its own words.
    const QString reason = qt_error_string(ERROR_ACCESS_DENIED);
#else
    const QString reason = system_error_text(EACCES);
#endif

    try {
        (void)import_translations(
            open_modules_root(root.path()),
            rows_translating({"CZ/first.xml::s", "CZ/x/de/locked.xml::s", "CZ/x/de/y/de/after.xml::s"}));
        QFAIL("the import went on past a read-only file");
    } catch (const Error& error) {
        // canonicalFilePath resolves links, so the comparison also holds where the temporary
        // folder itself is reached through a link. The reason after the colon is the system's own
        // text for the error.
        QCOMPARE(error.description(),
                 QStringLiteral("Soubor %1 nelze zapsat: %2")
                     .arg(QDir::toNativeSeparators(QFileInfo(locked).canonicalFilePath()), reason));
    }
    QVERIFY(read_file(first) != language_file());
    QCOMPARE(read_file(locked), language_file());
    // The import must not have loosened the rights of the file in trying to write it.
    QCOMPARE(mode_of(locked), 0444);
    QCOMPARE(read_file(after), language_file());
    QCOMPARE(QDir(QFileInfo(locked).absolutePath()).entryList(QDir::Files), QStringList{"locked.xml"});
}

// The modes differ in the rights of group and others, since a newly created file would get its
// rights from the process's defaults and not from the file it replaces.
void TestLanguageImport::shouldKeepTheFileModeAfterWriting_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("0644") << 0644;
    QTest::newRow("0640") << 0640;
    QTest::newRow("0604") << 0604;
    QTest::newRow("0755") << 0755;
    QTest::newRow("0266 owner may not read") << 0266;
}

void TestLanguageImport::shouldKeepTheFileModeAfterWriting() {
#ifndef Q_OS_UNIX
    QSKIP("permission bits are a Unix matter");
#endif
    QFETCH(int, mode);
    // 0266 & 0400 is 0, so that row needs root, who can read the file regardless of its mode. The
    // other rows let the owner read and run for any user.
    if (!(mode & 0400) && !running_as_root())
        QSKIP("only root reads a file whose owner may not read it");
    QTemporaryDir root;
    const QString path = root.filePath("de/t.xml");
    write_file(path, language_file());
    QVERIFY(QFile::setPermissions(path, permissions_of_mode(mode)));
    // Makes sure the file system really stored the mode; without that, the comparison after the
    // import would prove nothing.
    QCOMPARE(mode_of(path), mode);

    const std::optional<ImportCounts> counts =
        import_translations(open_modules_root(root.path()), rows_translating({"CZ/t.xml::s"}));

    QVERIFY(counts.has_value());
    QCOMPARE(counts->changed_files, 1);
    QVERIFY(read_file(path) != language_file());
    QCOMPARE(mode_of(path), mode);
}

// Covers a file that can't be read, a German folder that can't be listed and a folder of another
// name that can't be listed, next to one good file. The first two are counted, the third is not,
// and the good file must still be written.
void TestLanguageImport::shouldPassOverFilesAndFoldersThatCannotBeRead() {
#ifdef Q_OS_UNIX
    LUMIVO_RUN_UNPRIVILEGED();
#else
    QSKIP("permission bits are a Unix matter");
#endif
    QTemporaryDir root;
    const QString unreadable = root.filePath("a/de/t.xml");
    const QString closed_folder = root.filePath("b/de");
    const QString readable = root.filePath("c/de/t.xml");
    for (const QString& path : {unreadable, closed_folder + "/t.xml", readable})
        write_file(path, language_file());
    // A folder other than a German one that can't be listed is no loss: it is not counted.
    const QString closed_other = root.filePath("d/en");
    write_file(closed_other + "/t.xml", language_file());
    // Mode 0200 lets the owner write but not read, so the file is passed over for reading alone.
    QVERIFY(QFile::setPermissions(unreadable, permissions_of_mode(0200)));
    QVERIFY(QFile::setPermissions(closed_folder, permissions_of_mode(0)));
    QVERIFY(QFile::setPermissions(closed_other, permissions_of_mode(0)));

    const std::optional<ImportCounts> counts = import_translations(
        open_modules_root(root.path()),
        rows_translating({"a/CZ/t.xml::s", "b/CZ/t.xml::s", "c/CZ/t.xml::s", "d/en/t.xml::s"}));

    // The folders get their rights back before the first check, since a failed check returns at
    // once and the temporary directory could then not be cleared.
    QVERIFY(QFile::setPermissions(closed_folder, permissions_of_mode(0700)));
    QVERIFY(QFile::setPermissions(closed_other, permissions_of_mode(0700)));
    QVERIFY(counts.has_value());
    QCOMPARE(counts->changed_files, 1);
    QVERIFY(read_file(readable) != language_file());
    QCOMPARE(counts->unreadable, 2);
    // Compared as sets, because the order in which the folders are visited is not fixed. A closed
    // German folder is listed once, by its own path: nothing is known about the files in it.
    QCOMPARE(QSet<QString>(counts->unreadable_paths.cbegin(), counts->unreadable_paths.cend()),
             QSet<QString>({QDir::toNativeSeparators("a/de/t.xml"), QDir::toNativeSeparators("b/de")}));
}

// Language files that a translation points to and that can't be read or parsed are counted,
// and the first ten of them listed; files that are no language files, or that hold nothing to
// translate, are not.
void TestLanguageImport::shouldCountWhatCannotBeRead_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QByteArrayList>("contents");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("changed");
    QTest::addColumn<int>("unreadable");
    // Every path that may be listed; when more could not be read, ten of them are.
    QTest::addColumn<QStringList>("listed");

    // Ends in the middle of a start tag, so any attempt to parse it fails. Rows that give it to a
    // file and still expect no unreadable count show that the file was never parsed for the
    // import.
    const QByteArray broken = "<language><strings><string id=\"s\"";
    QTest::newRow("not well-formed") << QStringList{"M/de/a.xml", "M/de/b.xml"}
                                     << QByteArrayList{broken, language_file()}
                                     << QStringList{"M/CZ/a.xml::s", "M/CZ/b.xml::s"} << 1 << 1
                                     << QStringList{"M/de/a.xml"};
    // The content is plain ASCII and would read the same in many encodings, but the declared one
    // decides: the file is counted as unreadable, not guessed at.
    QTest::newRow("encoding we don't read")
        << QStringList{"de/a.xml"}
        << QByteArrayList{"<?xml version=\"1.0\" encoding=\"KOI8-R\"?><l><strings><string "
                          "id=\"s\"/></strings></l>"}
        << QStringList{"CZ/a.xml::s"} << 0 << 1 << QStringList{"de/a.xml"};
    // The mark says UTF-8 and the declaration says Latin-2, and the two bytes of the text mean
    // different letters in each. The contradiction makes the file unreadable; neither side wins.
    QTest::newRow("UTF-8 mark against a Latin-2 declaration")
        << QStringList{"de/a.xml"}
        << QByteArrayList{"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"iso-8859-2\"?>"
                          "<l><strings><string id=\"s\" text=\"\xC4\x8D\"/></strings></l>"}
        << QStringList{"CZ/a.xml::s"} << 0 << 1 << QStringList{"de/a.xml"};
    // The byte 0xE9 alone is é in Latin-1 and not valid UTF-8, so this file can be read only if
    // the alias is recognised.
    QTest::newRow("Latin-1 under one of its aliases")
        << QStringList{"de/a.xml"}
        << QByteArrayList{"<?xml version=\"1.0\" encoding=\"latin1\"?><l><strings><string id=\"s\" "
                          "text=\"\xE9\"/></strings></l>"}
        << QStringList{"CZ/a.xml::s"} << 1 << 0 << QStringList{};
    // A file that parses but has no strings element is neither changed nor unreadable, and so
    // appears in no count.
    QTest::newRow("no strings element")
        << QStringList{"de/a.xml"} << QByteArrayList{"<l><string id=\"s\"/></l>"}
        << QStringList{"CZ/a.xml::s"} << 0 << 0 << QStringList{};
    QTest::newRow("no language files")
        << QStringList{"de/notes.txt", "de/language_data.xml", "de/de_functions.xml", "en/a.xml"}
        << QByteArrayList{broken, broken, broken, broken}
        << QStringList{"CZ/notes.txt::s", "CZ/language_data.xml::s", "CZ/de_functions.xml::s", "en/a.xml::s"}
        << 0 << 0 << QStringList{};
    // The broken file is ignored because no key leads to it. A user is told only of files whose
    // translations were lost.
    QTest::newRow("no translation points to the file")
        << QStringList{"de/a.xml", "de/b.xml"} << QByteArrayList{broken, language_file()}
        << QStringList{"CZ/b.xml::s"} << 1 << 0 << QStringList{};
    // Twelve files exceed the list of ten by two, so the summary must end with the line that names
    // 2 more.
    QStringList many;
    QStringList many_keys;
    for (int i = 0; i < 12; ++i) {
        many.append(QStringLiteral("de/%1.xml").arg(i));
        many_keys.append(QStringLiteral("CZ/%1.xml::s").arg(i));
    }
    QTest::newRow("more than ten") << many << QByteArrayList(12, broken) << many_keys << 0 << 12 << many;
    // All twelve keys are still passed, but two of them point to files that don't exist and are
    // not counted. Ten is the limit at which the closing line with the number of further files
    // must not yet appear.
    QTest::newRow("exactly ten") << many.mid(0, 10) << QByteArrayList(10, broken) << many_keys << 0 << 10
                                 << many.mid(0, 10);
    // The control would make the rest of the line read from right to left and disguise the name's
    // ending. The file is still found by its real name; only the listed form shows the character
    // as its code.
    QTest::newRow("name with a bidirectional control")
        << QStringList{QString::fromUtf8("de/rtl\u202Elmx.xml")} << QByteArrayList{broken}
        << QStringList{QString::fromUtf8("CZ/rtl\u202Elmx.xml::s")} << 0 << 1
        << QStringList{"de/rtl<U+202E>lmx.xml"};
#ifndef Q_OS_WIN
    // Windows allows no line break in a name.
    QTest::newRow("name with a line break")
        << QStringList{"de/a\nb\r.xml"} << QByteArrayList{broken} << QStringList{"CZ/a\nb\r.xml::s"} << 0 << 1
        << QStringList{QString::fromUtf8("de/a\u240Ab\u240D.xml")};
#endif
}

void TestLanguageImport::shouldCountWhatCannotBeRead() {
    QFETCH(QStringList, files);
    QFETCH(QByteArrayList, contents);
    QFETCH(QStringList, keys);
    QFETCH(int, changed);
    QFETCH(int, unreadable);
    QFETCH(QStringList, listed);
    QTemporaryDir root;
    for (qsizetype i = 0; i < files.size(); ++i)
        write_file(root.filePath(files[i]), contents[i]);

    const std::optional<ImportCounts> counts =
        import_translations(open_modules_root(root.path()), rows_translating(keys));

    QVERIFY(counts.has_value());
    QCOMPARE(counts->changed_files, changed);
    QCOMPARE(counts->unreadable, unreadable);
    // The summary holds two lines of counts, then, if something was unreadable, a heading with the
    // number and one path per line. Splitting at line breaks works even for names that hold one,
    // as those are shown with a substitute symbol.
    const QStringList lines = import_summary_text(*counts).split(QLatin1Char('\n'));
    if (unreadable == 0) {
        QCOMPARE(lines.size(), 2);
        return;
    }
    QCOMPARE(lines.at(2), QStringLiteral("Přeskočeno souborů (nelze přečíst): %1").arg(unreadable));
    QStringList shown = lines.mid(3);
    // With more than ten, ten paths and one closing line make 11. The closing line is taken off
    // before the paths are compared: for 12 files it must name 2.
    if (unreadable > 10) {
        QCOMPARE(shown.size(), 11);
        QCOMPARE(shown.takeLast(), QStringLiteral("… a další: %1").arg(unreadable - 10));
    } else {
        QCOMPARE(shown.size(), unreadable);
    }
    QStringList native;
    for (const QString& path : listed)
        native.append(QDir::toNativeSeparators(path));
    // Which ten of the twelve are listed depends on the order of the folder, so each shown path
    // only has to be one of those allowed.
    for (const QString& path : shown)
        QVERIFY2(native.contains(path), qPrintable(path));
    // A repeated path would pass the check above; a set as large as the list shows that none is.
    QCOMPARE(QSet<QString>(shown.cbegin(), shown.cend()).size(), shown.size());
}

void TestLanguageImport::shouldSummariseTheCounts_data() {
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("strings");
    QTest::addColumn<int>("unreadable");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("summary");
    QTest::newRow("nothing matched") << 0 << 0 << 0 << QStringList{}
                                     << QStringLiteral("Upraveno souborů: 0\nCelkem přepsáno řetězců: 0");
    // The number is printed as plain digits, 1250, without a separator between thousands.
    QTest::newRow("some") << 3 << 1250 << 0 << QStringList{}
                          << QStringLiteral("Upraveno souborů: 3\nCelkem přepsáno řetězců: 1250");
    QTest::newRow("some unreadable") << 3 << 1250 << 2 << QStringList{"a/de/t.xml", "b/de"}
                                     << QStringLiteral(
                                            "Upraveno souborů: 3\nCelkem přepsáno řetězců: 1250\n"
                                            "Přeskočeno souborů (nelze přečíst): 2\na/de/t.xml\nb/de");
    // The count and the list are separate: 11 unreadable with ten paths must give a last line
    // naming 11 - 10 = 1. The paths here are all equal, as the text does not look for duplicates.
    QTest::newRow("more unreadable than listed")
        << 0 << 0 << 11 << QStringList(10, "de/x.xml")
        << QStringLiteral("Upraveno souborů: 0\nCelkem přepsáno řetězců: 0\n"
                          "Přeskočeno souborů (nelze přečíst): 11\n") +
               QStringList(10, "de/x.xml").join('\n') + QStringLiteral("\n… a další: 1");
}

void TestLanguageImport::shouldSummariseTheCounts() {
    QFETCH(int, files);
    QFETCH(int, strings);
    QFETCH(int, unreadable);
    QFETCH(QStringList, paths);
    QFETCH(QString, summary);
    // Fills ImportCounts by position: changed files, replacements, unreadable count, paths. The
    // first three are all int, so reordering the struct's members would still compile and only
    // show in the texts compared here.
    QCOMPARE(import_summary_text({files, strings, unreadable, paths}), summary);
}

// Forces a write to fail half way by lowering the size a file of this process may reach. The limit
// is 64 * 1024 = 65536 bytes, and the translation of b.xml alone has 130000.
void TestLanguageImport::shouldKeepTheOldFileWhenWritingFails() {
#ifndef Q_OS_UNIX
    QSKIP("the file size limit is a Unix matter");
#else
    QTemporaryDir root;
    const QStringList names{"a.xml", "b.xml", "c.xml"};
    for (const QString& name : names)
        write_file(root.filePath("de/" + name), language_file());
    // b.xml grows past the limit; the others stay small.
    const TranslationRows rows = rows_of({"CZ/a.xml::s", "CZ/b.xml::s", "CZ/c.xml::s"},
                                         {"Malý", QString(130000, QLatin1Char('x')), "Malý"});
    // The unsorted order in which the folder yields its names, taken before the import. The test
    // relies on the import meeting the files in this same order to tell which were due before
    // b.xml.
    const QStringList order = QDir(root.filePath("de")).entryList(QDir::Files, QDir::Unsorted);
    QCOMPARE(order.size(), 3);

    rlimit old_limit{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limit = old_limit;
    // Only the soft limit is lowered. A process without special rights may raise it again up to
    // the hard limit, which makes the restore below possible.
    limit.rlim_cur = 64 * 1024;
    // Going past the limit sends SIGXFSZ, which by default ends the process. Ignored, the write
    // instead fails with EFBIG, the error the message must name.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    QString description;
    try {
        (void)import_translations(open_modules_root(root.path()), rows);
    } catch (const Error& error) {
        description = error.description();
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    // Limit and handler are back in place before the first check, since a failed check returns at
    // once and would leave both changed for the tests that follow.
    std::signal(SIGXFSZ, old_handler);

    const QString failed = root.filePath("de/b.xml");
    QCOMPARE(description, QStringLiteral("Soubor %1 nelze zapsat: %2")
                              .arg(QDir::toNativeSeparators(failed), system_error_text(EFBIG)));
    // The old content must be whole, not cut at the limit: the long text may never have gone into
    // the file itself.
    QCOMPARE(read_file(failed), language_file());
    // Files met before the failure stay written, those after it are not touched.
    const qsizetype failed_at = order.indexOf("b.xml");
    // If the folder yields b.xml first, failed_at is 0 and both other files must be unchanged; if
    // it comes last, both must hold the new text.
    for (qsizetype i = 0; i < order.size(); ++i) {
        const QByteArray content = read_file(root.filePath("de/" + order[i]));
        if (i < failed_at)
            QVERIFY(content.contains("text=\"Malý\""));
        else
            QCOMPARE(content, language_file());
    }
    // Hidden is included so that a half-written temporary file, whose name opens with a dot, would
    // be seen.
    QCOMPARE(QDir(root.filePath("de")).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
#endif
}

// 251 letters and the ending make 255 bytes. A temporary name formed by adding to this one would
// be refused by the file system and the write would fail.
void TestLanguageImport::shouldWriteFilesWhoseNamesAreLong() {
    // 255 bytes is the longest name most file systems take: the temporary name must not grow from it.
    const QString name = QString(251, QLatin1Char('n')) + QStringLiteral(".xml");
    QTemporaryDir root;
    write_file(root.filePath("de/" + name), language_file());

    const std::optional<ImportCounts> counts =
        import_translations(open_modules_root(root.path()), rows_translating({"CZ/" + name + "::s"}));

    QVERIFY(counts.has_value());
    QCOMPARE(counts->changed_files, 1);
    QVERIFY(read_file(root.filePath("de/" + name)).contains("Nový text"));
    QCOMPARE(QDir(root.filePath("de")).entryList(QDir::Files | QDir::Hidden), QStringList{name});
}

void TestLanguageImport::shouldRemoveOnlyOurLeftoverTemporaryFiles() {
    QTemporaryDir root;
    // A temporary name of ours is .lumivo-, exactly eight lower-case hexadecimal digits and .tmp,
    // in a German folder. The others below miss this by one digit, by letter case, by the form of
    // the name or by their folder, and must survive.
    const QStringList ours{"de/.lumivo-0a1b2c3d.tmp"};
    // Outside the German folders no import of ours writes.
    QStringList others{"de/.lumivo-0a1b2c3.tmp",    "de/.lumivo-0a1b2c3d4.tmp", "de/t.xml.lumivo-4242-0",
                       "de/t.xml.lumivo-42x-0",     "de/notes.lumivo-7",        "other/.lumivo-12345678.tm",
                       "other/.lumivo-zzzzzzzz.tmp"};
#ifndef Q_OS_WIN
    // On Windows this is the same name as the first of ours.
    others.append("de/.lumivo-0A1B2C3D.tmp");
#endif
    write_file(root.filePath("de/t.xml"), language_file());
    for (const QString& path : ours + others)
        write_file(root.filePath(path), "left");

    const std::optional<ImportCounts> counts =
        import_translations(open_modules_root(root.path()), rows_translating({"CZ/t.xml::s"}));

    QVERIFY(counts.has_value());
    QCOMPARE(counts->changed_files, 1);
    for (const QString& path : ours)
        QVERIFY2(!QFile::exists(root.filePath(path)), qPrintable(path));
    for (const QString& path : others)
        QVERIFY2(QFile::exists(root.filePath(path)), qPrintable(path));
}

// A file name can hold bytes or units that form no text, and so can't be written as a key. The
// second key gives the closest readable spelling; a lossy conversion that made the two equal would
// change a second file.
void TestLanguageImport::shouldPassOverNamesThatAreNoText() {
    QTemporaryDir root;
    if (!raw_paths::keeps_names_that_are_no_text(root.path()))
        QSKIP("this file system keeps no name that is no text");
    write_file(root.filePath("de/t.xml"), language_file());
    const raw_paths::RawFolder folder = raw_paths::RawFolder::chain(root.path(), {native_name("de")}, false);
    QVERIFY(folder.is_open());
    const NativeName name = raw_paths::not_text("Gegenst", "nde.xml");
    QVERIFY(folder.write(name, language_file()));

    const std::optional<ImportCounts> counts =
        import_translations(open_modules_root(root.path()),
                            rows_translating({"CZ/t.xml::s", QString::fromUtf8("CZ/Gegenstände.xml::s")}));

    QVERIFY(counts.has_value());
    QCOMPARE(counts->changed_files, 1);
    // Read through the open folder and the raw name, as a path made of text could not name this
    // file.
    QCOMPARE(folder.read(name), language_file());
    // Removed here with the raw names, ahead of QTemporaryDir, which works with paths made of
    // text.
    raw_paths::remove_tree(root.path());
}

// Builds folders nested so deeply that the full path of the language file is beyond what the
// system accepts in one call. The import can reach it only by going from folder to folder.
void TestLanguageImport::shouldWorkBelowAnyPathLength() {
    QTemporaryDir root;
    QList<NativeName> chain = raw_paths::long_chain(raw_paths::beyond_path_limit);
    chain.append(native_name("de"));
    const raw_paths::RawFolder folder = raw_paths::RawFolder::chain(root.path(), chain, true);
    QVERIFY(folder.is_open());
    QVERIFY(folder.write(native_name("t.xml"), language_file()));
    QStringList key_parts;
    // All components but the last, which is de; the key puts CZ in its place.
    for (const NativeName& component : chain.mid(0, chain.size() - 1))
        key_parts.append(display_name(component));
    const QString key = key_parts.join(QLatin1Char('/')) + QStringLiteral("/CZ/t.xml::s");

    const std::optional<ImportCounts> counts =
        import_translations(open_modules_root(root.path()), rows_translating({key}));

    QVERIFY(counts.has_value());
    QCOMPARE(counts->changed_files, 1);
    QVERIFY(folder.read(native_name("t.xml")).contains("Nový text"));
    raw_paths::remove_tree(root.path());
}

// The rows multiply to 4500, 300 and 4500 files. The first and last differ in whether those files
// share a folder, which decides how many folders have to stay open to writing at the same time.
void TestLanguageImport::shouldWriteEveryFileOfMoreFoldersAndFilesThanOneCommitTakes_data() {
    QTest::addColumn<int>("folders");
    QTest::addColumn<int>("files_per_folder");
    QTest::newRow("one folder of more files than one commit takes") << 1 << 4500;
    QTest::newRow("more folders than one commit takes") << 300 << 1;
    QTest::newRow("commits within folders and between them") << 3 << 1500;
}

// The written files wait for their renames over many folders: each read-only folder must stay
// writable until the last of its files is renamed, and end read-only again.
void TestLanguageImport::shouldWriteEveryFileOfMoreFoldersAndFilesThanOneCommitTakes() {
#ifndef Q_OS_UNIX
    QSKIP("a folder's read-only attribute does not stop writing into it on Windows");
#else
    // Root may write into a folder of any mode, so the read-only folders would stop nothing and
    // the test would prove nothing.
    LUMIVO_RUN_UNPRIVILEGED();
    QFETCH(int, folders);
    QFETCH(int, files_per_folder);
    QTemporaryDir root;
    QStringList keys;
    QStringList paths;
    QStringList german_folders;
    for (int folder = 0; folder < folders; ++folder) {
        const QString module = QStringLiteral("m%1").arg(folder);
        german_folders.append(root.filePath(module + "/de"));
        for (int file = 0; file < files_per_folder; ++file) {
            const QString name = QStringLiteral("t%1.xml").arg(file);
            paths.append(root.filePath(module + "/de/" + name));
            write_file(paths.last(), language_file());
            keys.append(module + "/CZ/" + name + "::s");
        }
    }
    // Set only after all files exist, since from here on no file can be created in these folders
    // without changing their mode.
    for (const QString& folder : german_folders)
        QVERIFY(QFile::setPermissions(folder, permissions_of_mode(0555)));

    const std::optional<ImportCounts> counts =
        import_translations(open_modules_root(root.path()), rows_translating(keys));

    QVERIFY(counts.has_value());
    QCOMPARE(counts->changed_files, folders * files_per_folder);
    for (const QString& path : paths)
        QVERIFY2(read_file(path).contains("Nový text"), qPrintable(path));
    for (const QString& folder : german_folders) {
        QCOMPARE(mode_of(folder), 0555);
        // The number of entries, hidden ones included, shows that no temporary file stayed behind
        // among the many written.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), files_per_folder);
    }
#endif
}

// Two read-only folders, one holding a writable file and one a read-only file. The file's own mode
// decides: the first is written although its folder is closed, the second is refused. In both
// cases the folder must end with mode 0555.
void TestLanguageImport::shouldWriteAWritableFileInAReadOnlyFolder() {
#ifndef Q_OS_UNIX
    QSKIP("a folder's read-only attribute does not stop writing into it on Windows");
#else
    LUMIVO_RUN_UNPRIVILEGED();
    QTemporaryDir root;
    const QString writable = root.filePath("a/de/t.xml");
    const QString locked = root.filePath("b/de/t.xml");
    write_file(writable, language_file());
    write_file(locked, language_file());
    QVERIFY(QFile::setPermissions(locked, permissions_of_mode(0444)));
    for (const QString& folder : {root.filePath("a/de"), root.filePath("b/de")})
        QVERIFY(QFile::setPermissions(folder, permissions_of_mode(0555)));

    // Only the writable file has a key in this call. The read-only one gets a call of its own
    // below, so its refusal can't hide the result of the first.
    const std::optional<ImportCounts> counts =
        import_translations(open_modules_root(root.path()), rows_translating({"a/CZ/t.xml::s"}));
    QVERIFY(counts.has_value());
    QCOMPARE(counts->changed_files, 1);
    QString description;
    try {
        (void)import_translations(open_modules_root(root.path()), rows_translating({"b/CZ/t.xml::s"}));
    } catch (const Error& error) {
        description = error.description();
    }

    QVERIFY(read_file(writable).contains("Nový text"));
    QCOMPARE(mode_of(root.filePath("a/de")), 0555);
    QCOMPARE(mode_of(writable), 0644);
    QCOMPARE(description, QStringLiteral("Soubor %1 nelze zapsat: %2")
                              .arg(QDir::toNativeSeparators(locked), system_error_text(EACCES)));
    QCOMPARE(read_file(locked), language_file());
    // The folder's mode must also be right after the import has ended with an error, not just
    // after success.
    QCOMPARE(mode_of(root.filePath("b/de")), 0555);
    for (const QString& folder : {root.filePath("a/de"), root.filePath("b/de")}) {
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"t.xml"});
        // Opens the folders again, because without write permission on them their files, and so
        // the temporary directory, could not be deleted.
        QVERIFY(QFile::setPermissions(folder, permissions_of_mode(0755)));
    }
#endif
}

void TestLanguageImport::shouldKeepGameFilesNamedLikeTemporaryFiles_data() {
    // Where the game's German folder stands: in the module, or behind a link that the copy follows.
    QTest::addColumn<bool>("linked");
    QTest::newRow("German folder in the module") << false;
    QTest::newRow("German folder behind a link") << true;
}

void TestLanguageImport::shouldKeepGameFilesNamedLikeTemporaryFiles() {
    QFETCH(bool, linked);
    QTemporaryDir base;
    const QString game = base.filePath("Modules");
    const QString copy = base.filePath("Modules_new");
    const QString german = linked ? base.filePath("Shared/de") : game + "/Quest/de";
    write_file(german + "/t.xml", language_file());
    // Both names resemble temporary ones but aren't: g and h are no hexadecimal digits, and the
    // second doesn't open with .lumivo-. They are placed in the German folder, its parent and the
    // root.
    const QStringList game_names{".lumivo-abcdefgh.tmp", "readme.txt.lumivo-12-3"};
    for (const QString& name : game_names) {
        write_file(german + '/' + name, "vom Spiel");
        write_file(game + "/Quest/" + name, "vom Spiel");
        write_file(game + '/' + name, "vom Spiel");
    }
    // Made after the loop, which has created the Quest folder the link stands in. The copy then
    // has to hold a real folder in its place.
    if (linked)
        LUMIVO_MAKE_LINK(german, game + "/Quest/de");
    copy_tree(game, copy);
    // What an import of ours cut short left: in the German folder it is removed, elsewhere
    // nothing of ours is ever written, so nothing is removed there.
    const QString leftover = copy + "/Quest/de/.lumivo-0a1b2c3d.tmp";
    const QString elsewhere = copy + "/Quest/.lumivo-0a1b2c3d.tmp";
    write_file(leftover, "halb");
    write_file(elsewhere, "fremd");

    // The third argument names the game's own tree, which the copy was made from.
    const std::optional<ImportCounts> counts =
        import_translations(open_modules_root(copy), rows_translating({"Quest/CZ/t.xml::s"}), game);

    QVERIFY(counts.has_value());
    QCOMPARE(counts->changed_files, 1);
    QVERIFY(!QFile::exists(leftover));
    QCOMPARE(read_file(elsewhere), QByteArray("fremd"));
    // Seven of the game's files and the one temporary file outside the German folder must remain,
    // eight in all. In the linked case files_under finds those in Quest/de only if the copy holds
    // a folder there and not a link.
    QSet<QString> game_files{"Quest/de/t.xml"};
    for (const QString& name : game_names)
        game_files.unite({name, "Quest/" + name, "Quest/de/" + name});
    QCOMPARE(files_under(copy), game_files + QSet<QString>{"Quest/.lumivo-0a1b2c3d.tmp"});
    for (const QString& name : game_names)
        QCOMPARE(read_file(copy + "/Quest/de/" + name), QByteArray("vom Spiel"));
}

void TestLanguageImport::shouldEndWithTheGameFoldersModesAfterAnInterruptedImport_data() {
    // How an import cut short left the copy: German folders it had made writable, a temporary
    // file it had written, and whether it had already replaced the language file.
    QTest::addColumn<QStringList>("left_writable");
    QTest::addColumn<bool>("temporary_left");
    QTest::addColumn<bool>("file_replaced");
    QTest::newRow("German folder left writable") << QStringList{"Quest/de"} << false << false;
    QTest::newRow("German folder left writable with a temporary file")
        << QStringList{"Quest/de"} << true << false;
    QTest::newRow("German folder left writable after its file was replaced")
        << QStringList{"Quest/de"} << false << true;
    // Other/de has no translation, so this import writes nothing there and must still give the
    // folder the mode it has in the game.
    QTest::newRow("German folder that no translation writes left writable")
        << QStringList{"Other/de"} << false << false;
}

// Makes two copies of the same game folder. One is imported in a single run, the other is put into
// the state an interrupted run leaves and then imported. Both must end alike in names, modes and
// contents.
void TestLanguageImport::shouldEndWithTheGameFoldersModesAfterAnInterruptedImport() {
#ifdef Q_OS_WIN
    QSKIP("a folder's read-only attribute does not stop writing into it on Windows: no import changes it");
#endif
    QFETCH(QStringList, left_writable);
    QFETCH(bool, temporary_left);
    QFETCH(bool, file_replaced);
    QTemporaryDir base;
    const QString game = base.filePath("Modules");
    for (const char* folder : {"Quest/de", "Other/de"}) {
        write_file(game + '/' + folder + "/t.xml", language_file());
        QVERIFY(file_fixtures::set_mode(game + '/' + folder, 0555));
    }
    const TranslationRows rows = rows_translating({"Quest/CZ/t.xml::s"});
    const QString whole = base.filePath("whole/Modules_new");
    const QString interrupted = base.filePath("interrupted/Modules_new");
    QVERIFY(QDir().mkpath(base.filePath("whole")) && QDir().mkpath(base.filePath("interrupted")));
    // Runs however the slot ends, also on a failed check. It is declared after the temporary
    // directory and so destroyed before it, which leaves the folders writable in time for their
    // deletion.
    const auto writable_again = qScopeGuard([&] {
        for (const QString& tree : {game, whole, interrupted}) {
            for (const char* folder : {"Quest/de", "Other/de"})
                file_fixtures::set_mode(tree + '/' + folder, 0755);
        }
    });
    copy_tree(game, whole);
    QVERIFY(import_translations(open_modules_root(whole), rows, game).has_value());
    copy_tree(game, interrupted);
    // A full import followed by opening the folder again gives the state of a run that stopped
    // after replacing the file but before closing its folder.
    if (file_replaced)
        QVERIFY(import_translations(open_modules_root(interrupted), rows, game).has_value());
    // Comes before the temporary file is written, which needs a folder that can be written to.
    for (const QString& folder : left_writable)
        QVERIFY(file_fixtures::set_mode(interrupted + '/' + folder, 0755));
    if (temporary_left)
        write_file(interrupted + "/Quest/de/.lumivo-0a1b2c3d.tmp", "<language><str");

    const std::optional<ImportCounts> counts =
        import_translations(open_modules_root(interrupted), rows, game);

    QVERIFY(counts.has_value());
    // Holds as well when the file already has the new text, since an equal translation is written
    // again and counted.
    QCOMPARE(counts->changed_files, 1);
    QCOMPARE(entries_with_modes(interrupted), entries_with_modes(whole));
    // The comparison above would also pass if both trees were left writable. 0555 & 0222 is 0,
    // while 0755 & 0222 would give 0200.
    QCOMPARE(mode_of(interrupted + "/Quest/de") & 0222, 0);
}

void TestLanguageImport::shouldEnterNoFolderOfTheGame_data() {
    // A folder of the game, or the folder that holds it, put at a place in the copy: mounted
    // there (Linux, root) or linked.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("refused");
    QTest::newRow("game's German folder mounted on the copy's") << "mount"
                                                                << "Modules/Quest/de"
                                                                << "Modules_new/Quest/de" << true;
    QTest::newRow("folder holding the game's mounted inside the copy") << "mount"
                                                                       << "."
                                                                       << "Modules_new/Quest/up" << true;
    // A link is passed over like other links to folders, so the import ends without an error; a
    // mount looks like a real folder and must be refused.
    QTest::newRow("game's German folder linked in place of the copy's") << "link"
                                                                        << "Modules/Quest/de"
                                                                        << "Modules_new/Quest/de" << false;
}

// Puts a folder of the game inside the copy and imports into that copy. Whether or not the import
// ends with an error, the game's file must keep its content.
void TestLanguageImport::shouldEnterNoFolderOfTheGame() {
#ifndef Q_OS_LINUX
    QSKIP("only Linux mounts a folder at another place");
#else
    QFETCH(QString, kind);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, refused);
    QTemporaryDir base;
    const QString game = base.filePath("Modules");
    const QString copy = base.filePath("Modules_new");
    write_file(game + "/Quest/de/t.xml", language_file());
    copy_tree(game, copy);
    // Gives the second case a place to mount on. With the base folder mounted there, the game's
    // file can be reached as Quest/up/Modules/Quest/de/t.xml, which is what the second key below
    // stands for.
    QVERIFY(QDir().mkpath(copy + "/Quest/up"));
    const QString source = QDir::cleanPath(base.filePath(from));
    const QString place = base.filePath(to);
    bool mounted = false;
    // Detaches the mount before the temporary directory, declared earlier, is deleted. Otherwise
    // the recursive deletion would pass through the mount into the folders behind it. The flag
    // keeps it from unmounting where nothing was mounted.
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            ::umount2(QFile::encodeName(place).constData(), MNT_DETACH);
    });
    if (kind == QLatin1String("mount")) {
        // A mount namespace of this process's own, of which nothing reaches the system's.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP(qPrintable(QStringLiteral("mounting needs root with the right to mount here: %1")
                                 .arg(system_error_text(errno))));
        mounted = ::mount(QFile::encodeName(source).constData(), QFile::encodeName(place).constData(),
                          nullptr, MS_BIND, nullptr) == 0;
        QVERIFY2(mounted, qPrintable(system_error_text(errno)));
    } else {
        // The copy holds a real folder at this place, which has to go before a link can take its
        // name.
        QVERIFY(QDir(place).removeRecursively());
        QVERIFY(file_fixtures::make_link(source, place));
    }
    const TranslationRows rows =
        rows_translating({"Quest/CZ/t.xml::s", "Quest/up/Modules/Quest/CZ/t.xml::s"});

    QString description;
    try {
        (void)import_translations(open_modules_root(copy), rows, game);
    } catch (const Error& error) {
        description = error.description();
    }

    // Checked first and in each case, because this must hold no matter how the import ended.
    QCOMPARE(read_file(game + "/Quest/de/t.xml"), language_file());
    QCOMPARE(!description.isEmpty(), refused);
    // Only the fixed end of the message is compared, which tells the user that the game's files
    // are never overwritten; the error must be this refusal and not some other failure.
    if (refused)
        QVERIFY2(description.endsWith(QStringLiteral("Soubory hry se nikdy nepřepisují.")),
                 qPrintable(description));
#endif
}

// Supplies a main that runs the slots without a graphical interface. The .moc include belongs to
// it: the class with Q_OBJECT is defined in a source file, so its generated code has to be
// compiled in here.
QTEST_GUILESS_MAIN(TestLanguageImport)
#include "test_language_import.moc"
