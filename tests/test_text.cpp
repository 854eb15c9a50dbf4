#include "data/text.h"
#include "data/utf8.h"

#include <QTest>

using namespace lumivo;

namespace {

// QString::fromUtf16 drops a leading byte-order mark; the tests need it kept.
QString s(const char16_t* text) {
    return QStringView(text).toString();
}

} // namespace

class TestText : public QObject {
    Q_OBJECT

private slots:
    void shouldTrimExactlyTheListedCharacters_data();
    void shouldTrimExactlyTheListedCharacters();
    void shouldShareTextWithNothingToTrim();
    void shouldFoldCaseWithTheFullMapping_data();
    void shouldFoldCaseWithTheFullMapping();
    void shouldFindFirstInvalidUtf8Byte_data();
    void shouldFindFirstInvalidUtf8Byte();
    void shouldDropMaximalInvalidSubparts_data();
    void shouldDropMaximalInvalidSubparts();
};

void TestText::shouldTrimExactlyTheListedCharacters_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    const QString all = s(u"\t\n\v\f\r\u001C\u001D\u001E\u001F \u0085\u00A0\u1680\u2000\u2005"
                          u"\u200A\u2028\u2029\u202F\u205F\u3000");
    QTest::newRow("every listed character") << all + "a b" + all << "a b";
    QTest::newRow("zero width space stays") << s(u"\u200Bx\u200B") << s(u"\u200Bx\u200B");
    QTest::newRow("byte order mark stays") << s(u" \uFEFFx ") << s(u"\uFEFFx");
    QTest::newRow("inside stays") << " a\n\tb "
                                  << "a\n\tb";
    QTest::newRow("only blanks") << " \r\n\t "
                                 << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("unit separator range end") << s(u"\u001Bx\u0021") << s(u"\u001Bx\u0021");
}

void TestText::shouldTrimExactlyTheListedCharacters() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(trim(input), expected);
}

void TestText::shouldShareTextWithNothingToTrim() {
    const QString text = QString::fromLatin1("Schwert");
    QVERIFY(trim(text).isSharedWith(text));
}

void TestText::shouldFoldCaseWithTheFullMapping_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("czech capitals") << s(u"ČŘŽÝÁÍÉŮ") << s(u"čřžýáíéů");
    QTest::newRow("ascii") << "DE"
                           << "de";
    QTest::newRow("dotted capital i expands") << s(u"\u0130") << s(u"i\u0307");
    QTest::newRow("final sigma at word end") << s(u"ΟΔΟΣ") << s(u"οδος");
    QTest::newRow("sigma inside word") << s(u"ΣΟΣ Α") << s(u"σος α");
    QTest::newRow("lone sigma") << s(u" Σ ") << s(u" σ ");
    QTest::newRow("sigma before apostrophe then space") << s(u"ΑΣ' Β") << s(u"ας' β");
    QTest::newRow("sigma before apostrophe then letter") << s(u"ΑΣ'Β") << s(u"ασ'β");
    QTest::newRow("sigma after combining mark") << s(u"Α\u0301Σ.") << s(u"α\u0301ς.");
}

void TestText::shouldFoldCaseWithTheFullMapping() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(fold_case(input), expected);
}

void TestText::shouldFindFirstInvalidUtf8Byte_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("offset");
    QTest::newRow("valid mix") << QByteArray("Gr\xC3\xBC\xC3\x9F"
                                             "e \xE2\x82\xAC \xF0\x9F\x98\x80")
                               << qsizetype(-1);
    QTest::newRow("surrogate") << QByteArray("ab\xED\xA0\x80") << qsizetype(2);
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << qsizetype(0);
    QTest::newRow("overlong three byte") << QByteArray("x\xE0\x80\xAF") << qsizetype(1);
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << qsizetype(0);
    QTest::newRow("truncated at end") << QByteArray("12345678\xC3") << qsizetype(8);
    QTest::newRow("lone continuation after ascii run") << QByteArray("0123456789abcdef\x80") << qsizetype(16);
    QTest::newRow("highest code point") << QByteArray("\xF4\x8F\xBF\xBF") << qsizetype(-1);
}

void TestText::shouldFindFirstInvalidUtf8Byte() {
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, offset);
    QCOMPARE(find_invalid_utf8(bytes), offset);
}

void TestText::shouldDropMaximalInvalidSubparts_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("valid") << QByteArray("\xC4\x8D") << s(u"č");
    QTest::newRow("broken sequence rereads breaking byte") << QByteArray("a\xE2\x82"
                                                                         "b")
                                                           << "ab";
    QTest::newRow("each bad lead dropped") << QByteArray("\xC0\xAF"
                                                         "x")
                                           << "x";
    QTest::newRow("surrogate bytes dropped one by one") << QByteArray("\xED\xA0\x80!") << "!";
    QTest::newRow("truncated four byte at end") << QByteArray("z\xF0\x9F\x98") << "z";
    QTest::newRow("bom kept") << QByteArray("\xEF\xBB\xBFk") << s(u"\uFEFFk");
    QTest::newRow("astral") << QByteArray("\xF0\x9F\x98\x80\xFF") << s(u"\U0001F600");
}

void TestText::shouldDropMaximalInvalidSubparts() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(decode_utf8_lenient(bytes), expected);
}

QTEST_GUILESS_MAIN(TestText)
#include "test_text.moc"
