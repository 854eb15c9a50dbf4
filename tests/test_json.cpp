/*
 * Checks the two JSON functions against each other and against fixed input. json_string_array must
 * turn a list of strings into one line without a line feed, and parse_json_string_array must give
 * the same list back from it. The data tables then feed the parser lines written by hand: those it
 * must read, with the strings expected, and those for which it must return an empty optional.
 */
#include "json.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Every Unicode scalar value, U+0000 to U+10FFFF without the surrogates, in order.
QString every_code_point() {
    QString text;
    // Two UTF-16 units per code point is an upper bound: those up to U+FFFF take one, the rest a
    // surrogate pair.
    text.reserve(0x110000 * 2);
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Appended in order, U+DBFF and U+DC00 would meet and form a pair, so the text would no
        // longer hold one entry per code point. Lone surrogates get a value of their own in the
        // test below.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        text += QStringView(QChar::fromUcs4(c));
    }
    return text;
}

} // namespace

class TestJson : public QObject {
    Q_OBJECT

private slots:
    void shouldCarryEveryCharacterThroughAWrittenLine();
    void shouldReadRawAndEscapedCharactersAlike_data();
    void shouldReadRawAndEscapedCharactersAlike();
    void shouldRefuseWhatIsNotAnArrayOfStrings_data();
    void shouldRefuseWhatIsNotAnArrayOfStrings();
};

void TestJson::shouldCarryEveryCharacterThroughAWrittenLine() {
    const QStringList values{u"\uFEFFmark opens the string"_s,
                             u"\uFEFF\uFEFF"_s,
                             every_code_point(),
                             QString(),
                             u"\"quoted\" \\ / \u2028\u2029 \U0001F40E"_s,
                             QString(QChar(0xD800)) + u"lone surrogates"_s + QChar(0xDC00)};
    // every_code_point() holds a line feed, so the next check shows that it is escaped.
    const QByteArray line = json_string_array(values);
    QVERIFY(!line.contains('\n'));
    // Raw: the mark is written as its UTF-8 bytes, not escaped.
    QVERIFY(line.startsWith("[\"\xEF\xBB\xBFmark"));
    const std::optional<QStringList> read = parse_json_string_array(line);
    QVERIFY(read.has_value());
    QCOMPARE(read->size(), values.size());
    // A failure reports the index alone, as one of the values holds over a million characters.
    for (qsizetype i = 0; i < values.size(); ++i)
        QVERIFY2(read->at(i) == values[i], qPrintable(QStringLiteral("value %1 changed").arg(i)));
}

void TestJson::shouldReadRawAndEscapedCharactersAlike_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("expected");
    // The literal is split before the a because a hex escape takes in the hex digits that follow
    // it: \xBFa would be read as one escape.
    QTest::newRow("raw mark opening a string") << QByteArray("[\"\xEF\xBB\xBF"
                                                             "a\",\"\xEF\xBB\xBF\"]")
                                               << QStringList{u"\uFEFFa"_s, u"\uFEFF"_s};
    QTest::newRow("raw marks opening the line's first string")
        << QByteArray("[\"\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF"
                      "a\"]")
        << QStringList{u"\uFEFF\uFEFF\uFEFFa"_s};
    QTest::newRow("escaped mark") << QByteArray(R"(["\ufeffa","\uFEFF"])")
                                  << QStringList{u"\uFEFFa"_s, u"\uFEFF"_s};
    QTest::newRow("short escapes") << QByteArray(R"(["\"\\\/\b\f\n\r\t"])") << QStringList{"\"\\/\b\f\n\r\t"};
    QTest::newRow("escaped control and nul")
        << QByteArray(R"(["\u0000\u001f"])") << QStringList{QString(QChar(0)) + QChar(0x1F)};
    // 0x10000 + (0x3D << 10) + 0x0E gives U+1F40E.
    QTest::newRow("escaped surrogate pair")
        << QByteArray(R"(["\ud83d\udc0e"])") << QStringList{u"\U0001F40E"_s};
    QTest::newRow("raw astral character")
        << QByteArray("[\"\xF0\x9F\x90\x8E\"]") << QStringList{u"\U0001F40E"_s};
    QTest::newRow("escaped lone surrogate")
        << QByteArray(R"(["\uDC00"])") << QStringList{QString(QChar(0xDC00))};
    // The carriage return that a CRLF line end leaves behind counts as white space.
    QTest::newRow("white space around") << QByteArray(" [ \"a\" ,\t\"b\" ]\r") << QStringList{"a", "b"};
    QTest::newRow("empty array") << QByteArray("[]") << QStringList{};
    QTest::newRow("empty string") << QByteArray("[\"\"]") << QStringList{""};
}

void TestJson::shouldReadRawAndEscapedCharactersAlike() {
    QFETCH(QByteArray, line);
    QFETCH(QStringList, expected);
    const std::optional<QStringList> read = parse_json_string_array(line);
    QVERIFY(read.has_value());
    QCOMPARE(*read, expected);
}

void TestJson::shouldRefuseWhatIsNotAnArrayOfStrings_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("empty line") << QByteArray();
    QTest::newRow("object") << QByteArray(R"({"a":"b"})");
    QTest::newRow("number in the array") << QByteArray(R"(["a",1])");
    QTest::newRow("unterminated string") << QByteArray(R"(["a)");
    QTest::newRow("unterminated array") << QByteArray(R"(["a")");
    QTest::newRow("trailing comma") << QByteArray(R"(["a",])");
    QTest::newRow("text after the array") << QByteArray(R"(["a"]x)");
    QTest::newRow("raw control character") << QByteArray("[\"a\tb\"]");
    QTest::newRow("unknown escape") << QByteArray(R"(["\x41"])");
    QTest::newRow("short unicode escape") << QByteArray(R"(["\u41"])");
    // A general number parser would take +041 as hexadecimal 41, so four characters that parse as
    // a number are not enough.
    QTest::newRow("signed unicode escape") << QByteArray(R"(["\u+041"])");
    // 0xC3 opens a two-byte sequence, and the quote after it can't continue one.
    QTest::newRow("invalid utf-8") << QByteArray("[\"\xC3\"]");
}

void TestJson::shouldRefuseWhatIsNotAnArrayOfStrings() {
    QFETCH(QByteArray, line);
    QVERIFY(!parse_json_string_array(line).has_value());
}

QTEST_GUILESS_MAIN(TestJson)
#include "test_json.moc"
