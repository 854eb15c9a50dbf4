/*
 * Checks how the base translation table is read from CSV bytes, a folder or a Qt resource, and how
 * the resulting rows behave once copied and changed. A slot with a data slot beside it runs once
 * per data row, parses that row's bytes and compares the outcome with rows built by hand, or with
 * the description of the Error thrown. The splitting into records is also checked apart from the
 * table: one text goes through split_by_reader and split_byte_by_byte, and the two results must
 * agree. The slots share constants but no changing state, so they do not depend on their order;
 * those that need a folder make a temporary one of their own.
 */
#include "bench_platform.h"
#include "exclusive_file.h"
#include "keys_in_place.h"

#include "data/base_table.h"
#include "data/csv_reader.h"
#include "fs/error.h"

#include <QDir>
#include <QFile>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

namespace lumivo {

// Lets QCOMPARE show the row that differs, long fields cut short.
char* toString(const TranslationRow& row) {
    // Qt Test finds this overload by argument-dependent lookup, so it has to stay in the namespace
    // of TranslationRow.
    QByteArray text;
    for (const QString* field : {&row.Key, &row.Source, &row.Target}) {
        // toPrettyUnicode returns an array made with new[], which the caller must free; the smart
        // pointer does so for each of the three fields.
        const std::unique_ptr<char[]> pretty(QTest::toPrettyUnicode(QStringView(*field).left(100)));
        text += pretty.get();
        text += ' ';
    }
    // Qt Test frees the returned text with delete[], so it must come from qstrdup and not point
    // into the local byte array.
    return qstrdup(text.constData());
}

// The rows one to a line, the first ten of them.
char* toString(const TranslationRows& rows) {
    // The count comes first, so that lists which agree in their first ten rows but differ in
    // length can still be told apart in the failure message.
    QByteArray text = QByteArray::number(rows.size()) + " rows";
    for (qsizetype i = 0; i < std::min<qsizetype>(rows.size(), 10); ++i) {
        // The overload for one row hands over an array from qstrdup, which has to be freed here.
        const std::unique_ptr<char[]> row(toString(rows.at(i)));
        text += '\n' + QByteArray(row.get());
    }
    return qstrdup(text.constData());
}

} // namespace lumivo

using namespace lumivo;

namespace {

const QByteArray HEADER = "Key,Source,Target\n";

TranslationRow row(const QString& key, const QString& source, const QString& target) {
    return TranslationRow{key, source, target};
}

// QString::fromUtf16 drops a leading byte-order mark; these texts need it kept.
QString s(const char16_t* text) {
    // The view takes its length from the terminating NUL and toString copies the UTF-16 units
    // unchanged, so U+FEFF stays at the front.
    return QStringView(text).toString();
}

// Writes bytes as the base table into dir and returns the folder's path.
QString write_table(const QTemporaryDir& dir, const QByteArray& bytes) {
    // The file is closed when this function returns, so what was written is on hand for the caller
    // to load. The folder lives only as long as dir, which the caller must keep.
    QFile file(QDir(dir.path()).filePath(BASE_TABLE_FILE_NAME));
    // QVERIFY can't be used in a function that returns a value, since it leaves with a plain
    // return; qFatal ends the whole run instead.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the test table");
    return dir.path();
}

// The description of the failure that loading from data_dir throws, or an empty string.
QString load_failure(const QString& data_dir) {
    // Only Error is turned into text. An exception of another type passes through to the calling
    // slot.
    try {
        (void)load_embedded_base_rows(data_dir);
    } catch (const Error& error) {
        return error.description();
    }
    // An empty result means that the table loaded, so callers must compare with a text that is not
    // empty.
    return {};
}

using Records = QList<QList<QByteArray>>;

// The records and field values of text, split one byte at a time by the rules the reader keeps:
// the reference that the reader's word-at-a-time splitting is checked against.
Records split_byte_by_byte(QByteArrayView text) {
    Records records;
    // The one position in the text. Every pass of the loops below has to move it forward or leave,
    // or the splitting would not end.
    qsizetype p = 0;
    const qsizetype end = text.size();
    // Reads text[at] without a check of its own, so callers test for the end of the text first.
    const auto ends_field = [&](qsizetype at) {
        return text[at] == ',' || text[at] == '\n' || text[at] == '\r';
    };
    // Called with p on a CR or LF. A CR followed by an LF is taken as one line end; an LF followed
    // by a CR is two, the CR being left for the next record.
    const auto skip_line_end = [&] {
        if (text[p++] == '\r' && p != end && text[p] == '\n')
            ++p;
    };
    while (p != end) {
        // A blank line leaves this list empty, which keeps it apart from a record of one empty
        // field. The reference holds until the next emplaceBack, which comes after the record is
        // done.
        QList<QByteArray>& fields = records.emplaceBack();
        if (text[p] == '\n' || text[p] == '\r') {
            skip_line_end();
            continue;
        }
        for (;;) {
            QByteArray value;
            // p is inside the text here: the outer loop checked it for the first field, and the
            // comma branch below leaves when nothing follows the comma.
            if (text[p] != '"') {
                // A quote met in here is an ordinary byte, as quoting counts only when the quote
                // is the first byte of the field.
                while (p != end && !ends_field(p))
                    value += text[p++];
            } else {
                ++p;
                for (;;) {
                    // An unclosed quote takes everything up to the end of the text, commas and
                    // line ends included.
                    if (p == end)
                        break;
                    if (text[p] != '"') {
                        value += text[p++];
                        continue;
                    }
                    ++p;
                    // Two quotes in a row inside a quoted field stand for one: the first was
                    // stepped over, the second is kept. With \"x\"\"y\" in the text, the value is
                    // x\"y.
                    if (p != end && text[p] == '"') {
                        value += text[p++];
                        continue;
                    }
                    // Bytes between the closing quote and the next separator still belong to the
                    // value, further quotes among them: \"c\"d\"e gives cd\"e.
                    while (p != end && !ends_field(p))
                        value += text[p++];
                    break;
                }
            }
            fields.append(value);
            // The text may end without a line end; the record is then complete as it stands.
            if (p == end)
                break;
            if (text[p] == ',') {
                ++p;
                // A comma as the very last byte still opens a field: \"a,\" gives a and an empty
                // field. Without this case the next pass would read past the end of the text.
                if (p == end) {
                    fields.append(QByteArray());
                    break;
                }
                continue;
            }
            // The field loops stop at a comma or a line end; the comma and the end of the text are
            // dealt with above, so p is on a CR or LF here.
            skip_line_end();
            break;
        }
    }
    return records;
}

// Gives the reader's records in the same shape as split_byte_by_byte, with quotes resolved by
// csv_value, so that QCOMPARE can set the two side by side. For a blank line the reader must
// report no fields, or the lists would differ.
Records split_by_reader(QByteArrayView text) {
    Records records;
    CsvReader reader(text.begin(), text.end());
    CsvFields fields;
    // One list of fields and one buffer serve all the records, so toByteArray makes each value a
    // byte array of its own before they are used again.
    QByteArray buffer;
    while (!reader.at_end()) {
        reader.read(fields);
        QList<QByteArray>& values = records.emplaceBack();
        for (const CsvField& field : fields)
            values.append(csv_value(field, buffer).toByteArray());
    }
    return records;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// is not a test: it runs before its namesake and fills the rows that QFETCH reads by column name
// and exact type. A new test therefore needs both names to match, and a type mismatch between
// addColumn and QFETCH shows only at run time.
class TestBaseTable : public QObject {
    Q_OBJECT

private slots:
    void shouldSetATranslationOnTheCopyOnly_data();
    void shouldSetATranslationOnTheCopyOnly();
    void shouldKeepTextsThatUtf8CannotHold();
    void shouldReadRowsByTheTableRules_data();
    void shouldReadRowsByTheTableRules();
    void shouldRejectTableSayingWhatAndWhere_data();
    void shouldRejectTableSayingWhatAndWhere();
    void shouldNumberEachRowByTheLineItStartsOn_data();
    void shouldNumberEachRowByTheLineItStartsOn();
    void shouldCountLineEndsAsTheReaderEndsRecords_data();
    void shouldCountLineEndsAsTheReaderEndsRecords();
    void shouldSplitRecordsAsAReaderOfOneByteAtATime_data();
    void shouldSplitRecordsAsAReaderOfOneByteAtATime();
    void shouldSplitFieldsOfEveryShortLengthAsAReaderOfOneByteAtATime();
    void shouldKeepRowsAcrossTheBlocksOfSlices_data();
    void shouldKeepRowsAcrossTheBlocksOfSlices();
    void shouldRefuseATableBeyondTheReachOfTheRows();
    void shouldHoldEachRowInThreeWordsBesidesItsTexts_data();
    void shouldHoldEachRowInThreeWordsBesidesItsTexts();
    void shouldLoadTableFromFolder();
    void shouldLoadTableFromResource_data();
    void shouldLoadTableFromResource();
    void shouldReportMissingTable_data();
    void shouldReportMissingTable();
    void shouldReportUnreadableTable_data();
    void shouldReportUnreadableTable();
};

void TestBaseTable::shouldReadRowsByTheTableRules_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<TranslationRows>("expected");

    QTest::newRow("completely empty file") << QByteArray() << TranslationRows{};
    QTest::newRow("only a header") << QByteArray("Key,Source,Target") << TranslationRows{};
    QTest::newRow("only a header with line end") << HEADER << TranslationRows{};
    QTest::newRow("only a byte order mark") << QByteArray("\xEF\xBB\xBF") << TranslationRows{};
    QTest::newRow("plain records in file order")
        << HEADER + "a::1,Schwert,Meč\na::2,Größe,Velikost\n"
        << TranslationRows{row("a::1", "Schwert", "Meč"), row("a::2", "Größe", "Velikost")};
    QTest::newRow("last record without line end") << HEADER + "k,s,t" << TranslationRows{row("k", "s", "t")};

    QTest::newRow("byte order mark at start skipped") << "\xEF\xBB\xBF" + HEADER + "k,s,t\n"
                                                      << TranslationRows{row("k", "s", "t")};
    // Just one mark is skipped. The second becomes part of the first column's name, so no column
    // is called Key and the key stays empty while Source and Target are still found.
    QTest::newRow("second byte order mark belongs to the first name")
        << "\xEF\xBB\xBF\xEF\xBB\xBF" + HEADER + "k,s,t\n"
        << TranslationRows{row("", "s", "t")};
    QTest::newRow("byte order mark inside a field stays")
        << HEADER + "k,\xEF\xBB\xBFs,t\xEF\xBB\xBF\n"
        << TranslationRows{row("k", s(u"\uFEFFs"), s(u"t\uFEFF"))};
    // The doubled quote means that the value can't be taken straight from the file's bytes; the
    // marks have to survive that path as well.
    QTest::newRow("two byte order marks opening a field stay")
        << HEADER + "k,\"\xEF\xBB\xBF\xEF\xBB\xBF\"\"s\",t\n"
        << TranslationRows{row("k", s(u"\uFEFF\uFEFF\"s"), "t")};
    QTest::newRow("byte order mark opening a record stays") << HEADER + "\xEF\xBB\xBFk,s,t\n"
                                                            << TranslationRows{row(s(u"\uFEFFk"), "s", "t")};

    QTest::newRow("columns in another order")
        << QByteArray("Target,Key,Source\nt,k,s\n") << TranslationRows{row("k", "s", "t")};
    QTest::newRow("other columns ignored")
        << QByteArray("Id,Key,Note,Source,Target\n7,k,n,s,t\n") << TranslationRows{row("k", "s", "t")};
    // The names read are \" Source\" and \" Target\" with their space, which match no known
    // column, so s and t are dropped.
    QTest::newRow("space after each comma finds only the key")
        << QByteArray("Key, Source, Target\nk,s,t\n") << TranslationRows{row("k", "", "")};
    QTest::newRow("names are case-sensitive")
        << QByteArray("key,SOURCE,Target\nk,s,t\n") << TranslationRows{row("", "", "t")};
    QTest::newRow("quoted header names")
        << QByteArray("\"Key\",\"Source\",\"Target\"\r\nk,s,t\r\n") << TranslationRows{row("k", "s", "t")};
    // Key stands in columns 0 and 2, and the cell of column 2 is used.
    QTest::newRow("later column of a doubled name wins")
        << QByteArray("Key,Source,Key,Target\nk1,s,k2,t\n") << TranslationRows{row("k2", "s", "t")};
    // The last Key is column 3 and the record has just columns 0 to 2. The key is empty then;
    // there is no falling back to k1 in column 0.
    QTest::newRow("later column of a doubled name wins even when missing")
        << QByteArray("Key,Source,Target,Key\nk1,s,t\n") << TranslationRows{row("", "s", "t")};
    // The blank line is a header without names, so the line of names after it is a record like any
    // other. Both records yield a row, with no column to fill it from.
    QTest::newRow("blank first line is the header")
        << QByteArray("\nKey,Source,Target\nk,s,t\n") << TranslationRows{row("", "", ""), row("", "", "")};

    QTest::newRow("short record leaves fields empty")
        << HEADER + "k,s\nk2\n"
        << TranslationRows{row("k", "s", ""), row("k2", "", "")};
    QTest::newRow("cells beyond the header ignored") << HEADER + "k,s,t,extra,\"more\"\n"
                                                     << TranslationRows{row("k", "s", "t")};
    QTest::newRow("blank lines of every kind skipped")
        << HEADER + "\nk,s,t\r\n\r\n\rk2,s2,t2\n\n"
        << TranslationRows{row("k", "s", "t"), row("k2", "s2", "t2")};
    // Blank means a line without a single byte. The two quotes make a field, though an empty one,
    // and so a row.
    QTest::newRow("record of an empty quoted field is not blank") << HEADER + "\"\"\n"
                                                                  << TranslationRows{row("", "", "")};
    QTest::newRow("record of one comma is not blank") << HEADER + ",\n" << TranslationRows{row("", "", "")};
    QTest::newRow("record of spaces is not blank") << HEADER + "  \n" << TranslationRows{row("  ", "", "")};
    QTest::newRow("white space around fields kept") << HEADER + " k , s\t,t \n"
                                                    << TranslationRows{row(" k ", " s\t", "t ")};
    QTest::newRow("trailing comma gives an empty last field")
        << QByteArray("Key,Target,Source\nk,t,\n") << TranslationRows{row("k", "", "t")};

    QTest::newRow("records end at CR LF, LF and lone CR")
        << QByteArray("Key,Source,Target\r\na,1,x\rb,2,y\nc,3,z\r")
        << TranslationRows{row("a", "1", "x"), row("b", "2", "y"), row("c", "3", "z")};
    QTest::newRow("quoted field holds commas") << HEADER + "k,\"a, b,\",t\n"
                                               << TranslationRows{row("k", "a, b,", "t")};
    QTest::newRow("doubled quotes stand for one") << HEADER + "k,\"Sag \"\"Hallo\"\"\",\"\"\"\"\n"
                                                  << TranslationRows{row("k", "Sag \"Hallo\"", "\"")};
    QTest::newRow("line breaks inside quotes kept as they stand")
        << HEADER + "k,\"a\nb\",\"c\r\nd\re\"\n"
        << TranslationRows{row("k", "a\nb", "c\r\nd\re")};
    QTest::newRow("quote inside an unquoted field is ordinary")
        << HEADER + "k,a\"b\"c,t\"\n"
        << TranslationRows{row("k", "a\"b\"c", "t\"")};
    // The quoted part and what follows are joined: \"ab\"cd gives abcd, and \"x\"\"y\"z\"w gives
    // x\"yz\"w, where the quote after z is ordinary.
    QTest::newRow("text after the closing quote appended") << HEADER + "k,\"ab\"cd,\"x\"\"y\"z\"w\n"
                                                           << TranslationRows{row("k", "abcd", "x\"yz\"w")};
    // The field opens with a space, so its quotes are plain text and the comma splits it. That
    // makes four cells: k, then a space with \"a, then b\", then t, which lies beyond the header
    // and is ignored.
    QTest::newRow("space before the opening quote keeps the quotes")
        << HEADER + "k, \"a,b\",t\n"
        << TranslationRows{row("k", " \"a", "b\"")};
    // The quote before s never closes, so the comma, the line ends and the whole next line go into
    // Source. The doubled quotes around x still become single ones, and Target is left empty.
    QTest::newRow("unclosed quote takes the rest of the file")
        << HEADER + "k,\"s,t\nk2,\"\"x\"\",t2\n"
        << TranslationRows{row("k", "s,t\nk2,\"x\",t2\n", "")};
    QTest::newRow("lone quote at the end still makes a record")
        << HEADER + "k,s,t\n\"" << TranslationRows{row("k", "s", "t"), row("", "", "")};

    // These three rows sit exactly on the limit of 131072 characters and must pass. Here the field
    // takes 262144 bytes, so a limit that counted bytes would refuse it.
    const QString two_byte_limit = QString(131072, QChar(u'č'));
    QTest::newRow("field of 131072 two-byte characters") << HEADER + "k," + two_byte_limit.toUtf8() + ",t\n"
                                                         << TranslationRows{row("k", two_byte_limit, "t")};
    // Each of these characters takes four bytes in UTF-8 and two units in a QString: the field is
    // 262144 units long and still counts as 131072 characters.
    const QString astral_limit = s(u"\U0001F600").repeated(131072);
    QTest::newRow("four-byte characters count once") << HEADER + "k,t," + astral_limit.toUtf8() + "\n"
                                                     << TranslationRows{row("k", "t", astral_limit)};
    // The 262144 quotes in the file stand for 131072 characters; the limit applies to the value
    // and not to its spelling.
    QTest::newRow("doubled quotes count once")
        << HEADER + "k,\"" + QByteArray("\"\"").repeated(131072) + "\",t\n"
        << TranslationRows{row("k", QString(131072, QChar(u'"')), "t")};
}

void TestBaseTable::shouldReadRowsByTheTableRules() {
    QFETCH(QByteArray, bytes);
    QFETCH(TranslationRows, expected);
    try {
        QCOMPARE(parse_base_table(bytes), expected);
    } catch (const Error& error) {
        // Caught here, an Error fails the row with its own description, which says what the parser
        // objected to and on which line.
        QFAIL(qPrintable(error.description()));
    }
}

void TestBaseTable::shouldRejectTableSayingWhatAndWhere_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("description");

    const QString utf8 =
        QStringLiteral("Soubor tarnhold_export_cz.csv není platný text v kódování UTF-8 (řádek %1).");
    QTest::newRow("invalid byte in the header") << QByteArray("Key,\xFFSource,Target\n") << utf8.arg(1);
    // These three bytes spell U+D800, which UTF-8 does not allow even though the byte pattern
    // looks well formed.
    QTest::newRow("surrogate") << HEADER + "k,s,t\nk,\xED\xA0\x80,t\n" << utf8.arg(3);
    QTest::newRow("overlong slash") << HEADER + "k,\xC0\xAF,t\n" << utf8.arg(2);
    // The byte C4 announces a second byte that the text no longer has.
    QTest::newRow("sequence cut off by the end") << HEADER + "k,s,\xC4" << utf8.arg(2);
    QTest::newRow("lines counted inside quotes and at lone CR")
        << HEADER + "k,\"a\r\nb\",t\rk2,s,t\n\xE2\x82" << utf8.arg(5);

    const QString nul = QStringLiteral("Soubor tarnhold_export_cz.csv obsahuje znak NUL (řádek %1).");
    // The length is given because the constructor would otherwise stop at the NUL: 19 bytes here,
    // 10 in the next row.
    QTest::newRow("NUL in the header") << QByteArray("Key,Sou\0rce,Target\n", 19) << nul.arg(1);
    QTest::newRow("NUL inside quotes") << HEADER + QByteArray("k,\"a\n\0\",t\n", 10) << nul.arg(3);

    // The first number counts records without the header and the blank lines, the second counts
    // lines of the file.
    const QString record = QStringLiteral("Pole v záznamu %1 (řádek %2) je delší než 131 072 znaků.");
    // One character over the limit: 131072 letters and one more that takes two bytes.
    QTest::newRow("131073 characters, one of them two-byte")
        << HEADER + "k," + QByteArray(131072, 'a') + "\xC4\x8D,t\n"
        << record.arg(1).arg(2);
    QTest::newRow("text after the closing quote counts")
        << HEADER + "k,s,t\nk,\"" + QByteArray(131072, 'a') + "\"b,t\n"
        << record.arg(2).arg(3);
    QTest::newRow("blank lines are not records")
        << HEADER + "\nk,s,t\n\n\"\n\",s," + QByteArray(131073, 'x') << record.arg(2).arg(6);
    // The limit holds for cells whose text no row would keep, here a column of another name and
    // below a cell past the last column.
    QTest::newRow("ignored column counts too")
        << QByteArray("Key,Note,Source,Target\nk,") + QByteArray(131073, 'n') + ",s,t\n"
        << record.arg(1).arg(2);
    QTest::newRow("cell beyond the header counts too") << HEADER + "k,s,t," + QByteArray(131073, 'n') + "\n"
                                                       << record.arg(1).arg(2);
    // The header is not a numbered record, so it has a message of its own.
    QTest::newRow("header field") << QByteArray("Key,Source,") + QByteArray(131073, 'T') + "\n"
                                  << QStringLiteral("Pole v záhlaví (řádek 1) je delší než 131 072 znaků.");
}

void TestBaseTable::shouldRejectTableSayingWhatAndWhere() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, description);
    try {
        (void)parse_base_table(bytes);
        // Reached only when the parser threw nothing.
        QFAIL("the table was accepted");
    } catch (const Error& error) {
        QCOMPARE(error.description(), description);
    }
}

void TestBaseTable::shouldNumberEachRowByTheLineItStartsOn_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<qsizetype>>("lines");

    QTest::newRow("LF") << HEADER + "a,b,c\nd,e,f\n" << QList<qsizetype>{2, 3};
    QTest::newRow("CR LF") << QByteArray("Key,Source,Target\r\na,b,c\r\nd,e,f") << QList<qsizetype>{2, 3};
    QTest::newRow("lone CR") << QByteArray("Key,Source,Target\ra,b,c\rd,e,f\r") << QList<qsizetype>{2, 3};
    QTest::newRow("lone CR inside quotes") << HEADER + "a,\"b\rc\",d\ne,f,g\n" << QList<qsizetype>{2, 4};
    QTest::newRow("blank lines of each kind")
        << HEADER + "\r\n\r\n\na,b,c\r\rd,e,f" << QList<qsizetype>{5, 7};
    QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + HEADER + "a,b,c\r" + QByteArray(20, 'x')
                                     << QList<qsizetype>{2, 3};
}

void TestBaseTable::shouldNumberEachRowByTheLineItStartsOn() {
    QFETCH(QByteArray, bytes);
    QFETCH(QList<qsizetype>, lines);
    // The lines are a list beside the rows, matched by index, so there must be one for each row
    // parsed and none for the header or blank lines.
    QCOMPARE(parse_base_table(bytes).size(), lines.size());
    QCOMPARE(base_table_row_lines(bytes), lines);
}

void TestBaseTable::shouldCountLineEndsAsTheReaderEndsRecords_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qsizetype>("from");
    QTest::addColumn<qsizetype>("to");
    QTest::addColumn<qsizetype>("count");

    // Words of eight bytes are tested at once: line ends on either side of a word's edge.
    const QByteArray mixed = "abc\ndef\r\nghi\rjkl\r\r\n\n\rmno";
    // The seven are an LF, a CR LF, two lone CRs, a CR LF, an LF and a lone CR, in that order.
    QTest::newRow("whole text") << mixed << qsizetype(0) << mixed.size() << qsizetype(7);
    QTest::newRow("CR LF across a word's edge")
        << QByteArray("abcdefg\r\nhijklmnop") << qsizetype(0) << qsizetype(19) << qsizetype(1);
    QTest::newRow("lone CR at a word's end")
        << QByteArray("abcdefg\rhijklmnop") << qsizetype(0) << qsizetype(18) << qsizetype(1);
    // The CR is byte 7 and the LF byte 8, just outside the range. The pair counts where its LF
    // lies, as the next row shows, so neighbouring ranges add up without counting it twice.
    QTest::newRow("range ends between CR and LF")
        << QByteArray("abcdefg\r\nhijklmnop") << qsizetype(0) << qsizetype(8) << qsizetype(0);
    QTest::newRow("range starts at the LF of a CR LF")
        << QByteArray("abcdefg\r\nhijklmnop") << qsizetype(8) << qsizetype(19) << qsizetype(1);
    QTest::newRow("lone CR at the text's end")
        << QByteArray("abcdefghijklmno\r") << qsizetype(0) << qsizetype(16) << qsizetype(1);
    // Two whole words and one byte over, with a line end in each byte.
    QTest::newRow("lone CRs only") << QByteArray(17, '\r') << qsizetype(0) << qsizetype(17) << qsizetype(17);
    QTest::newRow("CR LF pairs only")
        << QByteArray("\r\n").repeated(9) << qsizetype(0) << qsizetype(18) << qsizetype(9);
    // An LF, CR LF pairs, and a lone CR at the end.
    QTest::newRow("LF and CR alternating")
        << QByteArray("\n\r").repeated(9) << qsizetype(0) << qsizetype(18) << qsizetype(10);
}

void TestBaseTable::shouldCountLineEndsAsTheReaderEndsRecords() {
    QFETCH(QByteArray, text);
    QFETCH(qsizetype, from);
    QFETCH(qsizetype, to);
    QFETCH(qsizetype, count);
    QCOMPARE(count_line_ends(text, from, to), count);
}

void TestBaseTable::shouldSplitRecordsAsAReaderOfOneByteAtATime_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("tiny fields") << QByteArray("k,a,b\r\nk2,,c\nd,e,f\rg,h,i\r\n");
    QTest::newRow("fields across words")
        << QByteArray("key_0001,source text,target text\r\nab,cdefghijk,l\n");
    QTest::newRow("blank lines") << QByteArray("a\n\n\r\n\r\rb,c\r\n\n,\n");
    QTest::newRow("quoted") << QByteArray("\"a,b\",\"c\r\nd\",e\n\"\",\"\"\"\",f\r\n");
    QTest::newRow("malformed quotes") << QByteArray("a\"b,\"c\"d\"e,f\n \"g\",\"h\"\"\"i,j\n\"open,k\nl");
    QTest::newRow("trailing commas") << QByteArray(",,\n,a,\r\n,");
    QTest::newRow("long fields") << QByteArray(40, 'x') + ',' + QByteArray(17, 'y') + "\r\n" +
                                        QByteArray(9, 'z');
    // In the unshifted text zzz takes bytes 5 to 7, so the comma that ends it is the first byte of
    // the next word.
    QTest::newRow("a field ending where a word does") << QByteArray("x,yy,zzz,a\nx,yy,zz\r\nb,c");
    // The first 63 letters and their comma fill one block exactly, the next 64 letters fill
    // another, and the comma after them opens the third.
    QTest::newRow("fields across blocks") << QByteArray(63, 'a') + ',' + QByteArray(64, 'b') + ",\r\n" +
                                                 QByteArray(65, 'c') + "\n\"" + QByteArray(70, 'q') +
                                                 "\",d\r" + QByteArray(127, 'e') + ",,f";
}

// The text's shifts within a word of eight bytes and around the end of a block of 64.
const QList<qsizetype> shifts = [] {
    // Built once at startup: 0 to 8 and 56 to 72, 26 shifts in all. Each one is tried with every
    // prefix of the text, so a longer list costs time in proportion.
    QList<qsizetype> all;
    for (qsizetype shift = 0; shift < 9; ++shift)
        all << shift;
    for (qsizetype shift = 56; shift < 73; ++shift)
        all << shift;
    return all;
}();

// The reader keeps the marks of a word or block for the fields after; they must hold wherever
// it starts and wherever the text ends: every shift of the text, every prefix of it.
void TestBaseTable::shouldSplitRecordsAsAReaderOfOneByteAtATime() {
    QFETCH(QByteArray, text);
    for (const qsizetype shift : shifts) {
        // The filler lengthens the first field and adds no record. Where the text opens with a
        // quote, a shift above zero makes that quote ordinary, so the quoted reading of that first
        // field is tried at shift 0 alone.
        const QByteArray shifted = QByteArray(shift, 's') + text;
        // The prefixes run from no bytes, which must give no record, to the whole text. On the way
        // the text ends inside quotes, after a comma and between a CR and its LF.
        for (qsizetype size = 0; size <= shifted.size(); ++size) {
            const QByteArrayView prefix = QByteArrayView(shifted).first(size);
            QCOMPARE(split_by_reader(prefix), split_byte_by_byte(prefix));
        }
    }
}

// Fields of every short length one after another, so that some end on each byte of a word or
// block whichever field it was read for.
void TestBaseTable::shouldSplitFieldsOfEveryShortLengthAsAReaderOfOneByteAtATime() {
    QByteArray text;
    // Gives 9 x 9 x 9 = 729 records, the first of them three empty fields, with LF and CR LF line
    // ends chosen by whether the total length is even or odd.
    for (qsizetype first = 0; first < 9; ++first)
        for (qsizetype second = 0; second < 9; ++second)
            for (qsizetype third = 0; third < 9; ++third)
                text += QByteArray(first, 'x') + ',' + QByteArray(second, 'y') + ',' +
                        QByteArray(third, 'z') + ((first + second + third) % 2 ? "\r\n" : "\n");
    // Shifts 0 to 64 move each field end through all the positions of a block of 64 and back to
    // the first.
    for (qsizetype shift = 0; shift < 65; ++shift) {
        const QByteArray shifted = QByteArray(shift, 's') + text;
        QCOMPARE(split_by_reader(shifted), split_byte_by_byte(shifted));
    }
}

void TestBaseTable::shouldKeepRowsAcrossTheBlocksOfSlices_data() {
    // The counts lie around the edges of a block, where the last row of one block and the first of
    // the next could be mixed up.
    QTest::addColumn<qsizetype>("count");
    QTest::newRow("one") << qsizetype(1);
    QTest::newRow("a block but one") << TranslationRows::RowSlices::BLOCK_ROWS - 1;
    QTest::newRow("a block") << TranslationRows::RowSlices::BLOCK_ROWS;
    QTest::newRow("a block and one") << TranslationRows::RowSlices::BLOCK_ROWS + 1;
    QTest::newRow("two blocks and one") << 2 * TranslationRows::RowSlices::BLOCK_ROWS + 1;
}

void TestBaseTable::shouldKeepRowsAcrossTheBlocksOfSlices() {
    QFETCH(qsizetype, count);
    // The target carries quotes, so it differs from its spelling in the file and can't be a plain
    // slice of the file's bytes.
    const auto numbered = [](qsizetype i) {
        return row(QStringLiteral("k%1").arg(i), QStringLiteral("s%1").arg(i),
                   QStringLiteral("\"t%1\"").arg(i));
    };
    QByteArray bytes = HEADER;
    TranslationRows appended;
    for (qsizetype i = 0; i < count; ++i) {
        // The same row as numbered(i), as CSV: of three quotes in a row, one opens or closes the
        // field and two stand for one quote. Row 5 thus has the target \"t5\" with its quotes.
        bytes += QStringLiteral("k%1,s%1,\"\"\"t%1\"\"\"\n").arg(i).toUtf8();
        appended.append(numbered(i));
    }
    const TranslationRows read = parse_base_table(bytes);
    // Rows cut from a file and rows appended one by one must compare equal, however each list
    // holds its texts.
    QCOMPARE(read, appended);
    QCOMPARE(read.size(), count);
    for (const qsizetype i : {qsizetype(0), count / 2, count - 1})
        QCOMPARE(read.at(i), numbered(i));

    // A copy grows and shrinks on its own, over the edge of a block and back.
    TranslationRows copy = read;
    // Two rows more and then three fewer leave count - 1 rows; appending the last one again must
    // restore equality with the source. With a count of one the copy becomes empty on the way.
    copy.append(numbered(count));
    copy.append(numbered(count + 1));
    QCOMPARE(copy.size(), count + 2);
    QCOMPARE(copy.at(count + 1), numbered(count + 1));
    // The growth of the copy must not show in the list it was copied from.
    QCOMPARE(read.size(), count);
    for (qsizetype i = 0; i < 3; ++i)
        copy.removeLast();
    QCOMPARE(copy.size(), count - 1);
    copy.append(numbered(count - 1));
    QCOMPARE(copy, read);
}

// No machine holds such a file, but the size alone decides: the bytes are never read.
void TestBaseTable::shouldRefuseATableBeyondTheReachOfTheRows() {
    // The array made from it claims far more bytes than the single one that exists, so the parser
    // has to decide by the size before it looks at any byte.
    static const char byte = 'k';
    // A table one byte larger than half of SLICE_END is refused already, not just one that reaches
    // SLICE_END.
    for (const qsizetype size : {TranslationRows::SLICE_END / 2 + 1, TranslationRows::SLICE_END}) {
        const QByteArray huge = QByteArray::fromRawData(&byte, size);
        try {
            (void)parse_base_table_sharing(huge);
            QFAIL("a table beyond the rows' reach was read");
        } catch (const Error& error) {
            QCOMPARE(error.description(), QStringLiteral("Soubor tarnhold_export_cz.csv je příliš velký."));
        }
    }
}

void TestBaseTable::shouldHoldEachRowInThreeWordsBesidesItsTexts_data() {
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("record");
    // Bytes a row keeps besides the file: the values that quotes change.
    QTest::addColumn<qsizetype>("unquoted");
    QTest::newRow("tiny rows") << HEADER << QByteArray("k,a,b\r\n") << qsizetype(0);
    // The quotes lie outside the values, so each value is still an unbroken piece of the file and
    // needs no bytes of its own.
    QTest::newRow("quoted") << HEADER << QByteArray("\"k\",\"a\",\"b\"\n") << qsizetype(0);
    // The file has a\"\" where the value is a\", so the two bytes of the value must be kept apart
    // from the file.
    QTest::newRow("doubled quotes") << HEADER << QByteArray("k,\"a\"\"\",b\n") << qsizetype(2);
    QTest::newRow("blank lines between") << HEADER << QByteArray("k,a,b\n\n\r\n\r") << qsizetype(0);
    QTest::newRow("lone CR line ends") << HEADER << QByteArray("k,a,b\r") << qsizetype(0);
    QTest::newRow("one named column") << QByteArray("Key\n") << QByteArray("k\n") << qsizetype(0);
    // Cells that no column names must cost nothing, and in the next row neither may the cells that
    // are missing.
    QTest::newRow("more cells than columns") << HEADER << QByteArray("k,a,b,c,d,e\n") << qsizetype(0);
    QTest::newRow("fewer cells than columns") << HEADER << QByteArray("k\n") << qsizetype(0);
}

// The window keeps two lists of millions of rows: what a row costs besides its texts counts.
void TestBaseTable::shouldHoldEachRowInThreeWordsBesidesItsTexts() {
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, record);
    QFETCH(qsizetype, unquoted);
    constexpr qsizetype ROWS = 100'000;
    // Three words of eight bytes, 24 bytes a row.
    constexpr std::size_t ROW_BYTES = 3 * sizeof(quint64);
    QByteArray bytes = header;
    for (qsizetype i = 0; i < ROWS; ++i)
        bytes += record;
    // Taken after the file's bytes are built, so that they do not count towards what the rows
    // hold.
    const std::size_t before = heap_in_use();
    {
        // Where the heap's figures are not to be had (a sanitizer's heap), nothing is measured.
        const QByteArray known(1 << 20, 'x');
        // A block of known size, 1 MiB, must show in the figures. It is freed at the closing
        // brace, before the rows are made, so it does not count either.
        if (heap_in_use() < before + (1 << 20))
            QSKIP("this heap does not report the bytes it hands out");
    }
    // The rows must use the bytes in place: for the tiny rows a copy of the file would add 7 bytes
    // to the 24 of each row and break the limit.
    const TranslationRows rows = parse_base_table_sharing(bytes);
    const std::size_t held = heap_in_use() - before;
    QCOMPARE(rows.size(), ROWS);
    // The 4096 bytes allow for what the list costs once, whatever its length. For the doubled
    // quotes the limit is 26 bytes a row, 24 and the two of the changed value.
    QCOMPARE_LE(held, ROWS * (ROW_BYTES + std::size_t(unquoted)) + 4096);
}

void TestBaseTable::shouldLoadTableFromFolder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray bytes =
        "\xEF\xBB\xBF" + HEADER + "Module_01/CZ/a.xml::x,\"Ja,\r\nnein\",\"Ano,\r\nne\"\r\n";
    const QString data_dir = write_table(dir, bytes);
    const TranslationRows expected{row("Module_01/CZ/a.xml::x", "Ja,\r\nnein", "Ano,\r\nne")};
    try {
        QCOMPARE(load_embedded_base_rows(data_dir), expected);
        // A folder given with a slash at its end must lead to the same file.
        QCOMPARE(load_embedded_base_rows(data_dir + QLatin1Char('/')), expected);
    } catch (const Error& error) {
        QFAIL(qPrintable(error.description()));
    }
}

void TestBaseTable::shouldLoadTableFromResource_data() {
    QTest::addColumn<QString>("data_dir");
    // True where the resource is kept without compression, so that its bytes can be used directly.
    QTest::addColumn<bool>("stored_as_it_is");
    QTest::addColumn<QString>("failure");
    QTest::newRow("stored as it is") << QStringLiteral(":/stored") << true << QString();
    QTest::newRow("compressed") << QStringLiteral(":/compressed") << false << QString();
    QTest::newRow("stored, invalid UTF-8")
        << QStringLiteral(":/stored_bad_utf8") << true
        << QStringLiteral("Soubor tarnhold_export_cz.csv není platný text v kódování UTF-8 (řádek 3).");
    QTest::newRow("stored, NUL character")
        << QStringLiteral(":/stored_nul") << true
        << QStringLiteral("Soubor tarnhold_export_cz.csv obsahuje znak NUL (řádek 3).");
    QTest::newRow("no table under the root")
        << QStringLiteral(":/no_table") << true
        << QStringLiteral("Soubor tarnhold_export_cz.csv nebyl nalezen.");
}

// A table carried as it is must be read where it lies; it passes every check a file does.
void TestBaseTable::shouldLoadTableFromResource() {
    QFETCH(QString, data_dir);
    QFETCH(bool, stored_as_it_is);
    QFETCH(QString, failure);
    const QResource resource(QDir(data_dir).filePath(BASE_TABLE_FILE_NAME));
    // The case without a table has no resource to ask. For the others this makes sure that the
    // build stored the table the way the row claims, without which the check of the keys below
    // would prove nothing.
    if (resource.isValid())
        QCOMPARE(resource.compressionAlgorithm() == QResource::NoCompression, stored_as_it_is);
    if (!failure.isEmpty()) {
        QCOMPARE(load_failure(data_dir), failure);
        return;
    }
    try {
        const TranslationRows rows = load_embedded_base_rows(data_dir);
        // uncompressedData gives the plain bytes in both cases, so one comparison serves the
        // stored and the compressed table.
        QCOMPARE(rows, parse_base_table(resource.uncompressedData()));
        // For the stored table the keys must point into the resource's own memory. A compressed
        // one has to be unpacked elsewhere, so its keys can't lie there.
        QCOMPARE(keys_lie_in(rows, resource), stored_as_it_is);
    } catch (const Error& error) {
        QFAIL(qPrintable(error.description()));
    }
}

void TestBaseTable::shouldReportMissingTable_data() {
    QTest::addColumn<QString>("child");
    QTest::newRow("empty folder") << QString();
    QTest::newRow("folder that does not exist") << QStringLiteral("missing");
}

void TestBaseTable::shouldReportMissingTable() {
    QFETCH(QString, child);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // An empty child stands for the temporary folder itself, which exists but holds no table. Both
    // cases must give the same message.
    const QString data_dir = child.isEmpty() ? dir.path() : QDir(dir.path()).filePath(child);
    QCOMPARE(load_failure(data_dir), QStringLiteral("Soubor tarnhold_export_cz.csv nebyl nalezen."));
}

void TestBaseTable::shouldReportUnreadableTable_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder in place of the file") << QStringLiteral("folder");
    QTest::newRow("file without read permission") << QStringLiteral("no read permission");
#ifdef Q_OS_WIN
    QTest::newRow("file held open by another program") << QStringLiteral("held open");
#endif
}

void TestBaseTable::shouldReportUnreadableTable() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = QDir(dir.path()).filePath(BASE_TABLE_FILE_NAME);
    if (kind == "folder") {
        // A folder under the table's name exists but can't be read as a file, so it must be
        // reported as unreadable and not as missing.
        QVERIFY(QDir(dir.path()).mkdir(BASE_TABLE_FILE_NAME));
    } else {
        write_table(dir, HEADER + "k,s,t\n");
    }
    if (kind == "no read permission") {
        QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
        // Tries whether taking the permission away had any effect; where the file still opens,
        // there is no failure to test. The file opened for the trial is closed again at the end of
        // the condition.
        if (QFile(path).open(QIODevice::ReadOnly)) {
#ifdef Q_OS_WIN
            QSKIP(
                "Windows files have no read permission; the row held open by another program stands for it");
#else
            QSKIP("Running as root: a file without read permission is still readable");
#endif
        }
    }
#ifdef Q_OS_WIN
    // Has to live until load_failure has run, as the file is held only while this object exists.
    // In the other rows it stays empty.
    const std::optional<ExclusiveFile> holder =
        kind == "held open" ? std::make_optional<ExclusiveFile>(path) : std::nullopt;
    QVERIFY(!holder || holder->is_open());
#endif
    const QString description = load_failure(dir.path());
    // What follows the prefix is the system's reason, which differs by platform and language, so
    // it is only required to be there. Had the table loaded, the empty description would fail the
    // prefix check.
    const QString prefix = QStringLiteral("Soubor tarnhold_export_cz.csv nelze přečíst: ");
    QVERIFY2(description.startsWith(prefix), qPrintable(description));
    QVERIFY2(description.size() > prefix.size(), "the system's own text follows");
}

void TestBaseTable::shouldSetATranslationOnTheCopyOnly_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("changed");
    QTest::newRow("new text") << QStringLiteral("Štít") << true;
    // Equals the target of the second base row once its doubled quotes are resolved.
    QTest::newRow("the base text again") << QStringLiteral("t,\"2\"") << false;
    QTest::newRow("empty") << QString() << true;
    // Half of a surrogate pair has no UTF-8 form, so a target kept as UTF-8 alone would not come
    // back as it was set.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << true;
    // Must count as a change: a comparison that skipped a leading mark would take this for the
    // base text.
    QTest::newRow("byte order mark before the base text") << s(u"\uFEFFt,\"2\"") << true;
}

void TestBaseTable::shouldSetATranslationOnTheCopyOnly() {
    QFETCH(QString, target);
    QFETCH(bool, changed);
    const TranslationRows base_rows = parse_base_table(HEADER + "k1,s1,t1\nk2,s2,\"t,\"\"2\"\"\"\n");
    TranslationRows rows = base_rows;
    // The target is changed first, so that setting the base text again has to undo a real change
    // and not merely find nothing to do.
    rows.set_target(1, QStringLiteral("dočasně"));
    rows.set_target(1, target);
    QCOMPARE(rows.at(1), row("k2", "s2", target));
    // The copy began as one with the base rows, which must keep their own target.
    QCOMPARE(base_rows.at(1), row("k2", "s2", QStringLiteral("t,\"2\"")));
    QCOMPARE(rows.at(0), base_rows.at(0));
    QCOMPARE(rows == base_rows, !changed);
    QCOMPARE(rows.same_targets(base_rows), !changed);
    // A translation equal to the base one keeps the copy one with the base rows.
    QCOMPARE(rows.isSharedWith(base_rows), !changed);
}

void TestBaseTable::shouldKeepTextsThatUtf8CannotHold() {
    // One text has its lone surrogate at the end and the other at the start, so both edges of a
    // text are covered, in a list made at once and in a row appended later.
    const QString lone_high = QStringLiteral("k") + QChar(0xD800);
    const QString lone_low = QChar(0xDC00) + QStringLiteral("s");
    TranslationRows rows{row(lone_high, lone_low, "t"), row("k", "s", "t")};
    QCOMPARE(rows.at(0), row(lone_high, lone_low, "t"));
    // Removing the plain row and appending one with surrogates must leave the texts of the first
    // row untouched.
    rows.removeLast();
    rows.append(row("k3", lone_high, lone_low));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0), row(lone_high, lone_low, "t"));
    QCOMPARE(rows.at(1), row("k3", lone_high, lone_low));
    QVERIFY(rows != (TranslationRows{row(lone_high, lone_low, "t"), row("k3", "?", "?s")}));
}

// Makes a main with a QCoreApplication, so the tests need no display. The moc output is included
// after it because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestBaseTable)
#include "test_base_table.moc"
