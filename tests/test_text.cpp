#include "unicode_case_table.h"

#include "data/text.h"
#include "data/utf8.h"

#include <QRandomGenerator>
#include <QTest>
#include <QUtf8StringView>

#include <algorithm>
#include <iterator>

using namespace lumivo;

namespace {

// QString::fromUtf16 drops a leading byte-order mark; the tests need it kept.
QString s(const char16_t* text) {
    return QStringView(text).toString();
}

template <std::size_t n> bool in(const unicode_case_table::Range (&ranges)[n], char32_t c) {
    const auto* after =
        std::upper_bound(std::begin(ranges), std::end(ranges), c,
                         [](char32_t code_point, const auto& range) { return code_point < range.first; });
    return after != std::begin(ranges) && c <= std::prev(after)->last;
}

// Unicode's full lower-case mapping from the table made of the Unicode Character Database,
// with the one context rule, Final_Sigma: a capital sigma preceded by a cased letter and
// then any case-ignorables, and not followed by any case-ignorables and then a cased letter,
// becomes the final form. Both repetitions are possessive, so a code point that is cased and
// case-ignorable at once counts as case-ignorable.
QString reference_lower(const QString& text) {
    const QList<uint> code_points = text.toUcs4();
    const qsizetype n = code_points.size();
    const auto cased_beyond = [&](qsizetype i, qsizetype step) {
        for (; i >= 0 && i < n; i += step)
            if (!in(unicode_case_table::case_ignorable, code_points[i]))
                return in(unicode_case_table::cased, code_points[i]);
        return false;
    };
    QList<char32_t> lower;
    for (qsizetype i = 0; i < n; ++i) {
        const char32_t c = code_points[i];
        if (c == 0x03A3) {
            lower.append(cased_beyond(i - 1, -1) && !cased_beyond(i + 1, 1) ? 0x03C2 : 0x03C3);
            continue;
        }
        const auto* mapping =
            std::lower_bound(std::begin(unicode_case_table::lower), std::end(unicode_case_table::lower), c,
                             [](const unicode_case_table::Lower& entry, char32_t code_point) {
                                 return entry.code_point < code_point;
                             });
        if (mapping == std::end(unicode_case_table::lower) || mapping->code_point != c) {
            lower.append(c);
            continue;
        }
        for (const char32_t to : mapping->lower)
            if (to != 0)
                lower.append(to);
    }
    return QString::fromUcs4(lower.constData(), lower.size());
}

QString code_point_text(char32_t c) {
    return QString::fromUcs4(&c, 1);
}

QString hex(const QString& text) {
    QStringList code_points;
    for (const uint c : text.toUcs4())
        code_points << QString::number(c, 16).toUpper().rightJustified(4, u'0');
    return code_points.join(u' ');
}

} // namespace

class TestText : public QObject {
    Q_OBJECT

private slots:
    void shouldGroupTheDigitsOfALimit_data();
    void shouldGroupTheDigitsOfALimit();
    void shouldTrimExactlyTheListedCharacters_data();
    void shouldTrimExactlyTheListedCharacters();
    void shouldShareTextWithNothingToTrim();
    void shouldFoldCaseWithTheFullMapping_data();
    void shouldFoldCaseWithTheFullMapping();
    void shouldFoldEveryCodePointInEveryContextAsUnicodeDoes();
    void shouldFoldUtf8AsTheGeneralFolding_data();
    void shouldFoldUtf8AsTheGeneralFolding();
    void shouldFoldEveryCodePointOfUtf8AsTheGeneralFolding();
    void shouldFindFirstInvalidUtf8Byte_data();
    void shouldFindFirstInvalidUtf8Byte();
    void shouldFindInvalidUtf8AtEveryPlaceOfABlock_data();
    void shouldFindInvalidUtf8AtEveryPlaceOfABlock();
    void shouldJudgeRandomBytesAsQtsValidatorDoes();
    void shouldDecodeValidUtf8AsQtDoesKeepingMarks_data();
    void shouldDecodeValidUtf8AsQtDoesKeepingMarks();
    void shouldDropMaximalInvalidSubparts_data();
    void shouldDropMaximalInvalidSubparts();
    void shouldEncodeUtf8AsQtDoesSpacingControls_data();
    void shouldEncodeUtf8AsQtDoesSpacingControls();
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
    // In UTF-8 these share their first bytes with listed characters.
    const QString neighbours = s(u"\u0084\u0086\u009F\u00A1\u1681\u1FFF\u200B\u2027\u202E\u2030"
                                 u"\u205E\u2060\u2FFF\u3001\U0001F600");
    QTest::newRow("neighbours of listed characters stay")
        << neighbours + "x" + neighbours << neighbours + "x" + neighbours;
    QTest::newRow("long sequences next to listed characters")
        << s(u"\u3000\U0001F600\u00A0x\u00A0\u010D\u2029") << s(u"\U0001F600\u00A0x\u00A0\u010D");
}

void TestText::shouldTrimExactlyTheListedCharacters() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(trim(input), expected);
    // The same on UTF-8, as a slice of it.
    const QByteArray utf8 = input.toUtf8();
    const QByteArrayView trimmed = trim_utf8(utf8);
    QCOMPARE(trimmed.toByteArray(), expected.toUtf8());
    QVERIFY(trimmed.isEmpty() || (trimmed.data() >= utf8.constData() &&
                                  trimmed.data() + trimmed.size() <= utf8.constData() + utf8.size()));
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
    QTest::newRow("sigma after feminine ordinal") << s(u"ΑªΣ") << s(u"αªς");
    QTest::newRow("sigma after roman numeral") << s(u"Ⅻ Σ ⅫΣ") << s(u"ⅻ σ ⅻς");
    QTest::newRow("sigma before circled letter") << s(u"ΑΣⒶ ΑΣⓐ") << s(u"ασⓐ ασⓐ");
    QTest::newRow("sigma before squared letter") << s(u"ΑΣ\U0001F130") << s(u"ασ\U0001F130");
    QTest::newRow("sigma after ypogegrammeni alone") << s(u"\u0345Σ") << s(u"\u0345σ");
    QTest::newRow("sigma after letter and modifier letter") << s(u"Αʰ·Σ 1") << s(u"αʰ·ς 1");
    QTest::newRow("sigma before modifier letter then space") << s(u"ΑΣʰ Β") << s(u"αςʰ β");
}

void TestText::shouldFoldCaseWithTheFullMapping() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(fold_case(input), expected);
}

// Each code point on its own and in the four places that decide a sigma's form: after a
// sigma's word and before one, each alone and between letters. Together they show whether the
// code point is cased, case-ignorable, both or neither, and how it lower-cases. The pieces of
// a block of code points go through as one text, apart at spaces (neither cased nor
// case-ignorable), and one by one only where the block differs.
void TestText::shouldFoldEveryCodePointInEveryContextAsUnicodeDoes() {
    QVERIFY2(QChar::currentUnicodeVersion() == unicode_case_table::version,
             "Qt implements another Unicode version: the table and the case lists of text.cpp need its data");
    const QString alpha = s(u"Α");
    const QString sigma = s(u"Σ");
    constexpr char32_t block = 0x1000;
    qsizetype mismatches = 0;
    QString first_mismatch;
    for (char32_t first = 0; first <= 0x10FFFF; first += block) {
        QStringList pieces;
        for (char32_t c = first; c < first + block; ++c) {
            if (QChar::isSurrogate(c))
                continue;
            const QString x = code_point_text(c);
            pieces << x << x + sigma << alpha + x + sigma << alpha + sigma + x << alpha + sigma + x + alpha;
        }
        const QString text = pieces.join(u' ');
        if (fold_case(text) == reference_lower(text))
            continue;
        for (const QString& piece : std::as_const(pieces)) {
            const QString folded = fold_case(piece);
            const QString expected = reference_lower(piece);
            if (folded != expected && mismatches++ == 0)
                first_mismatch =
                    QStringLiteral("%1 gives %2, not %3").arg(hex(piece), hex(folded), hex(expected));
        }
    }
    QVERIFY2(mismatches == 0,
             qPrintable(QStringLiteral("%1 mismatches, first: %2").arg(mismatches).arg(first_mismatch)));
}

QByteArray folded_utf8(const QString& text) {
    QByteArray out("before ");
    append_folded_utf8(out, text.toUtf8());
    return out;
}

void TestText::shouldFoldUtf8AsTheGeneralFolding_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("ascii") << "Key,Source: DE 0-9 ~\t\r\n\x01\x7F";
    QTest::newRow("czech") << s(u"PŘÍLIŠ ŽLUŤOUČKÝ KŮŇ ÚPĚL ĎÁBELSKÉ ÓDY");
    QTest::newRow("german") << s(u"GRÖSSE Größe ÄÖÜ ß");
    QTest::newRow("capital sharp s, three bytes") << s(u"STRAẞE");
    QTest::newRow("dotted capital i grows") << s(u"İSTANBUL İ");
    QTest::newRow("two bytes fold to three") << s(u"ȺȾ");
    QTest::newRow("greek without sigma") << s(u"ΑΒΓ ΆΈΉ");
    QTest::newRow("final sigma") << s(u"ΟΔΟΣ ΣΟΣ Σ");
    QTest::newRow("cyrillic") << s(u"МОСКВА Ѐ");
    QTest::newRow("three bytes after latin") << s(u"Čas € Ω");
    QTest::newRow("astral") << s(u"Ř😀𐐀");
    QTest::newRow("byte order marks") << s(u"﻿A﻿");
}

void TestText::shouldFoldUtf8AsTheGeneralFolding() {
    QFETCH(QString, text);
    QCOMPARE(folded_utf8(text), "before " + fold_case(text).toUtf8());
}

// Every code point alone, between letters, doubled and after a Greek letter, one text each so
// that a code point below U+0800 goes through the table; then every block of code points in the
// contexts that decide a sigma's form, one text a block.
void TestText::shouldFoldEveryCodePointOfUtf8AsTheGeneralFolding() {
    qsizetype mismatches = 0;
    QString first_mismatch;
    const auto check = [&](const QString& text) {
        const QByteArray folded = folded_utf8(text);
        const QByteArray expected = "before " + fold_case(text).toUtf8();
        if (folded != expected && mismatches++ == 0)
            first_mismatch = QStringLiteral("%1 gives %2, not %3")
                                 .arg(hex(text), QString::fromLatin1(folded.toHex(' ')),
                                      QString::fromLatin1(expected.toHex(' ')));
    };
    constexpr char32_t block = 0x1000;
    for (char32_t first = 0; first <= 0x10FFFF; first += block) {
        QStringList pieces;
        for (char32_t c = first; c < first + block; ++c) {
            if (QChar::isSurrogate(c))
                continue;
            const QString x = code_point_text(c);
            if (c < 0x800)
                for (const QString& piece : {x, u'A' + x + u'b', x + x, s(u"Α") + x})
                    check(piece);
            pieces << x << x + s(u"Σ") << s(u"Α") + x + s(u"Σ") << s(u"ΑΣ") + x << s(u"ΑΣ") + x + s(u"Α");
        }
        check(pieces.join(u' '));
    }
    QVERIFY2(mismatches == 0,
             qPrintable(QStringLiteral("%1 mismatches, first: %2").arg(mismatches).arg(first_mismatch)));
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

// A sequence at every offset of the first three blocks of sixteen bytes, among ASCII or among
// two-byte letters, followed by more of them or ending the text: it meets every place where a
// block ends, and the blocks of ASCII and two-byte letters that are checked at once.
void TestText::shouldFindInvalidUtf8AtEveryPlaceOfABlock_data() {
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<qsizetype>("invalid_at");
    QTest::addColumn<bool>("letters");
    QTest::addColumn<bool>("at_end");
    const std::pair<const char*, std::pair<QByteArray, qsizetype>> pieces[] = {
        {"two-byte letter", {"\xC4\x8D", -1}},
        {"three bytes", {"\xE2\x82\xAC", -1}},
        {"four bytes", {"\xF0\x9F\x98\x80", -1}},
        {"highest code point", {"\xF4\x8F\xBF\xBF", -1}},
        {"lone continuation", {"\x80", 0}},
        {"continuation BF", {"\xBF", 0}},
        {"two-byte lead before ascii",
         {"\xC3"
          "a",
          0}},
        {"two-byte lead alone", {"\xC3", 0}},
        {"lowest two-byte lead alone", {"\xC2", 0}},
        {"highest two-byte lead alone", {"\xDF", 0}},
        {"second continuation", {"\xC3\xA9\xA9", 2}},
        {"overlong C0", {"\xC0\x80", 0}},
        {"overlong C1", {"\xC1\xBF", 0}},
        {"overlong three bytes", {"\xE0\x9F\xBF", 0}},
        {"surrogate", {"\xED\xA0\x80", 0}},
        {"three bytes cut short",
         {"\xE2\x82"
          "a",
          0}},
        {"above U+10FFFF", {"\xF4\x90\x80\x80", 0}},
        {"F5", {"\xF5\x80\x80\x80", 0}},
        {"FF", {"\xFF", 0}},
    };
    for (const auto& [name, piece] : pieces) {
        for (const bool letters : {false, true}) {
            for (const bool at_end : {false, true})
                QTest::addRow("%s among %s%s", name, letters ? "letters" : "ascii",
                              at_end ? ", at the end" : "")
                    << piece.first << piece.second << letters << at_end;
        }
    }
}

void TestText::shouldFindInvalidUtf8AtEveryPlaceOfABlock() {
    QFETCH(QByteArray, piece);
    QFETCH(qsizetype, invalid_at);
    QFETCH(bool, letters);
    QFETCH(bool, at_end);
    // Exactly `length` bytes of ASCII, or of "é" and an "x" to make up an odd length.
    const auto text = [&](qsizetype length) {
        QByteArray bytes;
        while (letters && bytes.size() + 2 <= length)
            bytes += "\xC3\xA9";
        return bytes + QByteArray(length - bytes.size(), 'x');
    };
    for (qsizetype offset = 0; offset < 48; ++offset) {
        const QByteArray bytes = text(offset) + piece + (at_end ? QByteArray() : text(40));
        const qsizetype expected = invalid_at < 0 ? -1 : offset + invalid_at;
        QVERIFY2(find_invalid_utf8(bytes) == expected, qPrintable(QStringLiteral("offset %1").arg(offset)));
        QCOMPARE(expected < 0, QUtf8StringView(bytes).isValidUtf8());
    }
}

// Bytes drawn mostly from the edges of the sequences' ranges, compared with Qt's strict
// validator: the same verdict, and where invalid, a first invalid byte that Qt also refuses
// while it accepts all before it.
void TestText::shouldJudgeRandomBytesAsQtsValidatorDoes() {
    const unsigned char alphabet[] = {'a',  'a',  'a',  'a',  '\n', 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                                      0xA0, 0xA9, 0xBF, 0xBF, 0xC0, 0xC1, 0xC2, 0xC3, 0xC3, 0xC4,
                                      0xDF, 0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    QRandomGenerator random(20240611);
    qsizetype valid = 0;
    for (int round = 0; round < 20000; ++round) {
        const int length = int(random.bounded(80));
        QByteArray bytes;
        while (bytes.size() < length) {
            // Mostly whole letters, so that long runs of valid text occur.
            const quint32 draw = random.bounded(24);
            if (draw == 0)
                bytes += char(alphabet[random.bounded(int(std::size(alphabet)))]);
            else if (draw < 5)
                bytes += "\xC3\xA9";
            else
                bytes += 'a';
        }
        const qsizetype invalid = find_invalid_utf8(bytes);
        QVERIFY2((invalid < 0) == QUtf8StringView(bytes).isValidUtf8(), bytes.toHex().constData());
        if (invalid < 0) {
            ++valid;
            continue;
        }
        QVERIFY2(QUtf8StringView(bytes.first(invalid)).isValidUtf8(), bytes.toHex().constData());
    }
    // Both verdicts were tried often.
    QVERIFY(valid > 2000 && valid < 18000);
}

void TestText::shouldDecodeValidUtf8AsQtDoesKeepingMarks_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("byte order marks") << s(u"﻿﻿a﻿");
    QTest::newRow("every length of ascii run before a letter") << [] {
        QString text;
        for (int length = 0; length <= 17; ++length)
            text += QString(length, u'x') + s(u"č");
        return text;
    }();
    QTest::newRow("one, two, three and four bytes") << s(u"a߿ࠀ￿𐀀􏿿");
    QTest::newRow("every code point") << [] {
        QString text;
        for (char32_t c = 1; c <= 0x10FFFF; ++c)
            if (!QChar::isSurrogate(c))
                text += code_point_text(c);
        return text;
    }();
}

void TestText::shouldDecodeValidUtf8AsQtDoesKeepingMarks() {
    QFETCH(QString, text);
    const QByteArray utf8 = text.toUtf8();
    QList<char16_t> units(utf8.size() + 1, u'#');
    char16_t* const end = decode_valid_utf8_to(utf8, units.data());
    QCOMPARE(QStringView(units.data(), end), QStringView(text));
    QCOMPARE(*end, u'#');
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

void TestText::shouldGroupTheDigitsOfALimit_data() {
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QString>("grouped");
    QTest::newRow("one digit") << qint64(7) << "7";
    QTest::newRow("three digits") << qint64(256) << "256";
    QTest::newRow("four digits") << qint64(1024) << "1 024";
    QTest::newRow("the field limit") << qint64(131072) << "131 072";
    QTest::newRow("seven digits") << qint64(4756957) << "4 756 957";
    QTest::newRow("negative") << qint64(-131072) << "-131 072";
}

void TestText::shouldGroupTheDigitsOfALimit() {
    QFETCH(qint64, number);
    QFETCH(QString, grouped);
    QCOMPARE(grouped_number(number), grouped);
}

void TestText::shouldEncodeUtf8AsQtDoesSpacingControls_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<SpacedControls>("spaced");
    // Units handed to the encoder at a time, as a writer of pieces hands them.
    QTest::addColumn<qsizetype>("slice");

    const SpacedControls tab = 1u << '\t';
    const SpacedControls line_ends = 1u << '\r' | 1u << '\n';
    const QString ascii = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    const QString czech = s(u"Příliš žluťoučký kůň úpěl ďábelské ódy");
    const QString pair = s(u"\U0001F600");
    QTest::newRow("ASCII") << ascii << tab << qsizetype(4096);
    QTest::newRow("controls in a word of ASCII, some spaced")
        << QStringLiteral("abc\tdef\rgh\nijk\x01lmnop\tqrstuvw\x0F") << SpacedControls(tab | line_ends)
        << qsizetype(4096);
    QTest::newRow("controls not spaced stay")
        << QStringLiteral("ab\tcdefgh\rijklmnop\n") << SpacedControls(0) << qsizetype(4096);
    QTest::newRow("control in a word of Czech")
        << czech + QStringLiteral("\t") + czech << tab << qsizetype(4096);
    QTest::newRow("two and three bytes") << czech + s(u"€漢字") + czech << tab << qsizetype(4096);
    QTest::newRow("pair split by the slice")
        << QStringLiteral("abc") + pair + QStringLiteral("def") << tab << qsizetype(4);
    QTest::newRow("lone surrogates") << QChar(0xD800) + ascii + QChar(0xDC00) + pair + QChar(0xD800) << tab
                                     << qsizetype(4096);
    QTest::newRow("lone high surrogate at the text's end") << ascii + QChar(0xD83D) << tab << qsizetype(4096);
    QTest::newRow("every slice length") << czech + pair + ascii + pair + czech << line_ends << qsizetype(1);
}

void TestText::shouldEncodeUtf8AsQtDoesSpacingControls() {
    QFETCH(QString, text);
    QFETCH(SpacedControls, spaced);
    QFETCH(qsizetype, slice);
    QString expected = text;
    for (QChar& c : expected)
        if (c.unicode() < 16 && (spaced >> c.unicode() & 1))
            c = u' ';
    for (qsizetype length = slice; length <= (slice == 1 ? text.size() : slice); ++length) {
        QByteArray out(3 * text.size() + 1, '#');
        const char16_t* in = QStringView(text).utf16();
        const char16_t* const end = in + text.size();
        char* written = out.data();
        while (in != end)
            written = encode_utf8_to(written, in, in + std::min<qsizetype>(end - in, length), end, spaced);
        QCOMPARE(QByteArrayView(out.constData(), written), expected.toUtf8());
    }
}

QTEST_GUILESS_MAIN(TestText)
#include "test_text.moc"
