#include "generated_rows.h"

#include "data/base64.h"
#include "data/overlay.h"

#include <QTest>

#include <utility>

using namespace lumivo;
using namespace Qt::StringLiterals;

using Entries = QHash<QString, QString>;

namespace {

// The masking rule of the file format: byte i with key byte i mod 17.
QByteArray masked_with(const QByteArray& plain, const QByteArray& key) {
    QByteArray out = plain;
    // XOR with the same key undoes itself, so this loop both masks and unmasks. Byte 17 meets key
    // byte 0 again, byte 18 key byte 1. The key must hold at least 17 bytes, or the index runs
    // past its end.
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = char(out[i] ^ key[i % 17]);
    return out;
}

// File content for the given plain lines, built with Qt's own Base64 encoder.
QByteArray armour(const QByteArray& plain) {
    // The mask goes on before Base64, so n plain bytes give 4 * ceil(n / 3) characters: 24 bytes
    // become 32. The rows that cut content short count on this.
    return masked_with(plain, SECRET_KEY).toBase64();
}

// Inserts a line break and a space after every fifth character.
QByteArray with_breaks(const QByteArray& text) {
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        // Five is no multiple of the four characters in a Base64 group, so the breaks drift
        // through the groups: the first falls one character into a group, the next two, then
        // three, then between groups.
        if (i % 5 == 4)
            out += "\r\n ";
    }
    return out;
}

// Keys and targets are paired by index, so targets needs at least as many items as keys. The
// source carries the row number, as in "Quelle 0", which gives each row a distinct source text.
TranslationRows rows_of(const QStringList& keys, const QStringList& targets,
                        const QString& source = QStringLiteral("Quelle %1")) {
    TranslationRows rows;
    for (qsizetype i = 0; i < keys.size(); ++i)
        rows.append({keys[i], source.arg(i), targets[i]});
    return rows;
}

// The plain line of a row, written with Qt's own UTF-8 encoder.
QString plain_line(const QString& key, const QString& target) {
    // The copies are needed because replace() changes the string it is called on. A key loses only
    // its TABs, since the first TAB of a line ends the key, while a target keeps its TABs and
    // loses CR and LF. Each replaced character yields one space, so CR LF becomes two.
    return QString(key).replace(u'\t', u' ') + u'\t' +
           QString(target).replace(u'\r', u' ').replace(u'\n', u' ') + u'\n';
}

QStringList targets_of(const TranslationRows& rows) {
    QStringList targets;
    for (const TranslationRow& row : rows)
        targets << row.Target;
    return targets;
}

} // namespace

class TestOverlay : public QObject {
    Q_OBJECT

private slots:
    void shouldKeepSeventeenPrintableKeyBytes();
    void shouldEncodeStandardBase64_data();
    void shouldEncodeStandardBase64();
    void shouldDecodeBase64Leniently_data();
    void shouldDecodeBase64Leniently();
    void shouldEncodeAsQtAtEveryLengthAndByte();
    void shouldDecodeWhatItEncodesForEveryByte();
    void shouldMaskWithTheRepeatedKey();
    void shouldWriteRowsAsMaskedLines_data();
    void shouldWriteRowsAsMaskedLines();
    void shouldWriteOneShortRowAsEightBase64Characters();
    void shouldWriteLongContentInPiecesAsOneWhole();
    void shouldWriteEveryCharacterInAnyRun_data();
    void shouldWriteEveryCharacterInAnyRun();
    void shouldDecodeFileContent_data();
    void shouldDecodeFileContent();
    void shouldReadBackWhatItWrites_data();
    void shouldReadBackWhatItWrites();
    void shouldApplyEntriesToMatchingRows_data();
    void shouldApplyEntriesToMatchingRows();
    void shouldKeepSharingTextsWithUnchangedRows();
    void shouldKeepTheTranslationOfARowTheFileOnlyRepeats_data();
    void shouldFindNoDamageInAnythingItWrites();
    void shouldKeepTheTranslationOfARowTheFileOnlyRepeats();
    void shouldReportChangedTargets_data();
    void shouldReportChangedTargets();
};

void TestOverlay::shouldKeepSeventeenPrintableKeyBytes() {
    // The masking helper and the length check in shouldMaskWithTheRepeatedKey have 17 written into
    // them, so a key of another length has to fail here first.
    QCOMPARE(SECRET_KEY.size(), 17);
    for (const char c : SECRET_KEY)
        QVERIFY2(QChar::isLetterOrNumber(c) || c == '_', SECRET_KEY.constData());
}

void TestOverlay::shouldEncodeStandardBase64_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");
    // The rows from "empty" to "foobar" cover zero to six bytes, so each remainder of a division
    // by three comes up twice: one byte left over gives two paddings, two give one, none gives
    // none.
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("f") << QByteArray("f") << QByteArray("Zg==");
    QTest::newRow("fo") << QByteArray("fo") << QByteArray("Zm8=");
    QTest::newRow("foo") << QByteArray("foo") << QByteArray("Zm9v");
    QTest::newRow("foob") << QByteArray("foob") << QByteArray("Zm9vYg==");
    QTest::newRow("fooba") << QByteArray("fooba") << QByteArray("Zm9vYmE=");
    QTest::newRow("foobar") << QByteArray("foobar") << QByteArray("Zm9vYmFy");
    // The bits of FB FF BF split into the six-bit values 62, 63, 62, 63, the last two places of
    // the alphabet.
    QTest::newRow("plus and slash") << QByteArray("\xFB\xFF\xBF") << QByteArray("+/+/");
}

void TestOverlay::shouldEncodeStandardBase64() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    QCOMPARE(base64_encode(bytes), expected);
}

// The rules these rows fix: a byte outside the standard alphabet is skipped, and a padding counts
// only where it can end a group, as the first one after three characters or the second one after
// two. Text that stops inside a group without such an end fails as a whole.
void TestOverlay::shouldDecodeBase64Leniently_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty") << QByteArray() << true << QByteArray();
    QTest::newRow("whole group") << QByteArray("TWFu") << true << QByteArray("Man");
    QTest::newRow("plus and slash") << QByteArray("+/+/") << true << QByteArray("\xFB\xFF\xBF");
    QTest::newRow("one padding") << QByteArray("TWE=") << true << QByteArray("Ma");
    QTest::newRow("two paddings") << QByteArray("TQ==") << true << QByteArray("M");
    QTest::newRow("line breaks and spaces skipped") << QByteArray("T W\r\nF\tu") << true << QByteArray("Man");
    QTest::newRow("url alphabet and high bytes skipped")
        << QByteArray("T-W\xC3\xA9_Fu\x80") << true << QByteArray("Man");
    // The length is given because a QByteArray built from a bare literal would stop at the NUL and
    // hold only "TW".
    QTest::newRow("nul byte skipped") << QByteArray("TW\0Fu", 5) << true << QByteArray("Man");
    QTest::newRow("padding before a group skipped") << QByteArray("==TWFu") << true << QByteArray("Man");
    QTest::newRow("padding after one character skipped") << QByteArray("T=WFu") << true << QByteArray("Man");
    QTest::newRow("single padding after two characters skipped")
        << QByteArray("TW=Fu") << true << QByteArray("Man");
    QTest::newRow("only paddings") << QByteArray("====") << true << QByteArray();
    QTest::newRow("skipped bytes between two paddings") << QByteArray("TW= \n=") << true << QByteArray("M");
    // The first padding comes after two characters and is not enough to end the group. Then x
    // becomes the third character, and the next padding ends it: T, W, x are 19, 22, 49, whose
    // first 16 bits are the bytes "Ml".
    QTest::newRow("data character between paddings") << QByteArray("TW=x=") << true << QByteArray("Ml");
    // The count of paddings has to start anew with each group. If the one in the first group were
    // still counted, the one in the second would end the text as "ManM".
    QTest::newRow("single paddings in two groups skipped")
        << QByteArray("TW=FuTW=Fu") << true << QByteArray("ManMan");
    QTest::newRow("text after padding ignored") << QByteArray("TWE=TWFu") << true << QByteArray("Ma");
    QTest::newRow("garbage after padding ignored") << QByteArray("TQ==x=y") << true << QByteArray("M");
    QTest::newRow("padding after third character ends") << QByteArray("TWF=u") << true << QByteArray("Ma");
    QTest::newRow("groups before the padded one") << QByteArray("TWFuTQ==") << true << QByteArray("ManM");
    // Two characters carry 12 bits but only 8 make a byte. R is 17, binary 010001, and its last
    // four bits are dropped although they are not zero, so the result equals that of "TQ==".
    QTest::newRow("low bits of two characters dropped") << QByteArray("TR==") << true << QByteArray("M");
    QTest::newRow("low bits of three characters dropped") << QByteArray("TWH=") << true << QByteArray("Ma");
    // A failure returns no value at all, not even the "Man" of the complete group before the
    // leftover character.
    QTest::newRow("one character left") << QByteArray("TWFuT") << false << QByteArray();
    QTest::newRow("two characters left") << QByteArray("TW") << false << QByteArray();
    QTest::newRow("three characters left") << QByteArray("TWF") << false << QByteArray();
    QTest::newRow("single padding then end") << QByteArray("TW=") << false << QByteArray();
    QTest::newRow("padding after one character then end") << QByteArray("T==") << false << QByteArray();
    QTest::newRow("skipped bytes do not complete a group") << QByteArray("TWF \n") << false << QByteArray();
}

void TestOverlay::shouldDecodeBase64Leniently() {
    QFETCH(QByteArray, text);
    QFETCH(bool, decodes);
    QFETCH(QByteArray, expected);
    const std::optional<QByteArray> decoded = base64_decode_lenient(text);
    // This comes before the value is read: QCOMPARE leaves the test function when it fails, so the
    // dereference below is reached only when a value is there. For rows that must fail, the
    // expected column is not used.
    QCOMPARE(decoded.has_value(), decodes);
    if (decodes)
        QCOMPARE(*decoded, expected);
}

void TestOverlay::shouldEncodeAsQtAtEveryLengthAndByte() {
    QByteArray bytes;
    // Since 7 and 256 share no factor, any 256 bytes in a row hold each value once. With 256
    // starts, each value therefore comes up at each position of a slice. The second 256 bytes
    // leave room for the slices with late starts, the last of which ends at 255 + 26 = 281.
    for (int value = 0; value < 2 * 256; ++value)
        bytes += char(value * 7);
    for (qsizetype start = 0; start < 256; ++start)
        for (qsizetype length = 0; length <= 26; ++length) {
            const QByteArray slice = bytes.sliced(start, length);
            QCOMPARE(base64_encode(slice), slice.toBase64());
        }
}

void TestOverlay::shouldDecodeWhatItEncodesForEveryByte() {
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes += char(value);
    for (qsizetype length = 0; length <= 5; ++length) {
        // Dropping zero to five bytes from the front gives sizes 256 down to 251, so each padding
        // form is decoded twice, and the first byte of a group differs from one slice to the next.
        const QByteArray slice = bytes.last(bytes.size() - length);
        // A failed decode is replaced by the text "failed", which differs from the slice, so the
        // test reports a mismatch instead of reading an empty optional.
        QCOMPARE(base64_decode_lenient(base64_encode(slice)).value_or("failed"), slice);
    }
}

void TestOverlay::shouldMaskWithTheRepeatedKey() {
    const QByteArray plain = "Schwert der Morgenröte\tMeč jitřenky\n";
    // More than 34 bytes means that the key starts over at least twice, which a mask that stopped
    // after one round of the key would not survive.
    QVERIFY(plain.size() > 2 * 17);
    QCOMPARE(obfuscate_bytes(plain), armour(plain));
    QCOMPARE(deobfuscate_bytes(armour(plain)).value_or("failed"), plain);
    // With one character gone, the last Base64 group is incomplete, and the failure of the decoder
    // has to come through as an empty optional.
    QVERIFY(!deobfuscate_bytes(armour(plain).chopped(1)).has_value());
}

void TestOverlay::shouldWriteRowsAsMaskedLines_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<QString>("plain");
    QTest::newRow("no rows") << QStringList() << QStringList() << QString();
    QTest::newRow("rows in order") << QStringList{"b", "a"} << QStringList{"2", "1"} << "b\t2\na\t1\n";
    QTest::newRow("tab in key becomes space") << QStringList{"k\ty"} << QStringList{"v"} << "k y\tv\n";
    QTest::newRow("tab in target stays") << QStringList{"k"} << QStringList{"a\tb"} << "k\ta\tb\n";
    QTest::newRow("cr lf in target becomes two spaces")
        << QStringList{"k"} << QStringList{"x\r\ny"} << "k\tx  y\n";
    QTest::newRow("lone cr and lf in target") << QStringList{"k"} << QStringList{"\ra\nb"} << "k\t a b\n";
    // Null strings are written like empty ones. The row still gets its line; it is the reader that
    // skips a line with an empty key.
    QTest::newRow("missing texts") << QStringList{QString()} << QStringList{QString()} << "\t\n";
    QTest::newRow("white space kept") << QStringList{" k "} << QStringList{" v "} << " k \t v \n";
    QTest::newRow("czech and astral characters")
        << QStringList{"CZ/Dialoge/a.xml::7"} << QStringList{u"Příliš žluťoučký kůň \U0001F40E"_s}
        << u"CZ/Dialoge/a.xml::7\tPříliš žluťoučký kůň \U0001F40E\n"_s;
    // Lone surrogates become "?", as in any UTF-8 Qt writes.
    QTest::newRow("lone surrogates") << QStringList{u"k"_s + QChar(0xD800), QChar(0xDC00) + u"k"_s}
                                     << QStringList{u"a"_s + QChar(0xDBFF), QChar(0xDFFF) + u"\U0001F40E"_s}
                                     << (u"k"_s + QChar(0xD800) + u"\ta"_s + QChar(0xDBFF) + u"\n"_s +
                                         QChar(0xDC00) + u"k\t"_s + QChar(0xDFFF) + u"\U0001F40E\n"_s);
}

void TestOverlay::shouldWriteRowsAsMaskedLines() {
    QFETCH(QStringList, keys);
    QFETCH(QStringList, targets);
    QFETCH(QString, plain);
    // rows_of gives every row a Source, which must not appear in the content.
    QCOMPARE(encode_overlay(rows_of(keys, targets)), armour(plain.toUtf8()));
}

void TestOverlay::shouldWriteOneShortRowAsEightBase64Characters() {
    const QByteArray content = encode_overlay({{"a", "Quelle", "b"}});
    // The row is four bytes, a, TAB, b and LF. They fill one Base64 group of three bytes and leave
    // one over, hence two groups of four characters, the last with two paddings.
    QCOMPARE(content.size(), 8);
    QVERIFY(content.endsWith("=="));
    QCOMPARE(deobfuscate_bytes(content).value_or("failed"), QByteArray("a\tb\n"));
}

void TestOverlay::shouldWriteLongContentInPiecesAsOneWhole() {
    // Long texts with an astral character at every length up to a few thousand units, so that
    // surrogate pairs and multi-byte characters fall on every boundary of the encoder's work.
    TranslationRows rows;
    QString plain;
    for (int i = 0; i < 300; ++i) {
        // The key ends in a TAB that has to become a space, so each row also exercises the
        // replacement in the key, next to the CR LF in the target.
        const QString key = u"Base/Languages/CZ/a.xml::%1\t"_s.arg(i);
        // The run of two-byte characters grows by 29 per row, from 0 to 8671, and the tail of zero
        // to six x shifts where the following row starts.
        const QString target = QString(i * 29 % 9000, u'ř') + u"\U0001F40E\r\n"_s + QString(i % 7, u'x');
        rows.append({key, QString(), target});
        plain += plain_line(key, target);
    }
    const QByteArray expected = armour(plain.toUtf8());
    // The runs of ř alone are 1,300,650 characters, or 2,601,300 bytes, which is about 3.47
    // million characters of Base64. That takes at least 14 pieces of 262144, so the check for more
    // than ten pieces below holds with room to spare.
    QVERIFY(expected.size() > 10 * 262144);

    QByteArray joined;
    int pieces = 0;
    // The callback returns whether to go on. An oversized piece makes it return false, which ends
    // the encoding and fails the QVERIFY, so the size limit is checked for each piece handed over.
    QVERIFY(encode_overlay_in_pieces(rows, [&](QByteArrayView piece) {
        ++pieces;
        joined += piece;
        return piece.size() <= 262144;
    }));
    QCOMPARE(joined, expected);
    QVERIFY(pieces > 10);
    QCOMPARE(encode_overlay(rows), expected);

    // A piece that can't be written ends the encoding.
    int calls = 0;
    // The third call returns false. The count of exactly 3 shows that the callback is not called
    // again after a refusal, and the result has to be false as well.
    QVERIFY(!encode_overlay_in_pieces(rows, [&](QByteArrayView) { return ++calls < 3; }));
    QCOMPARE(calls, 3);
}

void TestOverlay::shouldWriteEveryCharacterInAnyRun_data() {
    QTest::addColumn<QString>("filler");
    QTest::addColumn<QString>("special");
    const QString ascii = u"a"_s;
    const QString czech = u"ř"_s;
    const QString pair = u"\U0001F40E"_s;
    const QString high = QString(QChar(0xD800));
    const QString low = QString(QChar(0xDC00));
    QTest::newRow("tab among ascii") << ascii << u"\t"_s;
    QTest::newRow("cr among ascii") << ascii << u"\r"_s;
    QTest::newRow("lf among ascii") << ascii << u"\n"_s;
    QTest::newRow("cr lf among ascii") << ascii << u"\r\n"_s;
    QTest::newRow("other controls among ascii") << ascii << u"\x01\x0b\x0c\x0e\x0f\x10\x1f"_s;
    QTest::newRow("delete among ascii") << ascii << u"\x7f"_s;
    // U+0080 and U+07FF are the first and last characters that take two bytes in UTF-8, and U+0800
    // and U+FFFF are the limits for three. An encoder with a boundary off by one fails on one of
    // them.
    QTest::newRow("two bytes after ascii") << ascii << u"\u0080"_s;
    QTest::newRow("last of two bytes after ascii") << ascii << u"\u07ff"_s;
    QTest::newRow("three bytes after ascii") << ascii << u"\u0800€\uffff"_s;
    QTest::newRow("pair after ascii") << ascii << pair;
    QTest::newRow("lone high surrogate after ascii") << ascii << high;
    QTest::newRow("lone low surrogate after ascii") << ascii << low;
    // Low before high is no pair, so each half is written as its own "?". In the next row the
    // first high surrogate stands alone, and the one after it must still join its low half into a
    // four-byte character.
    QTest::newRow("reversed pair after ascii") << ascii << low + high;
    QTest::newRow("lone high surrogate before pair") << ascii << high + pair;
    QTest::newRow("ascii among czech") << czech << ascii;
    QTest::newRow("tab among czech") << czech << u"\t"_s;
    QTest::newRow("cr lf among czech") << czech << u"\r\n"_s;
    QTest::newRow("other control among czech") << czech << u"\x01"_s;
    QTest::newRow("three bytes among czech") << czech << u"€"_s;
    QTest::newRow("pair among czech") << czech << pair;
    QTest::newRow("lone high surrogate among czech") << czech << high;
    QTest::newRow("tab among three bytes") << u"€"_s << u"\t"_s;
    QTest::newRow("ascii among pairs") << pair << ascii;
    // The filler itself ends in a low surrogate, so the extra one must not be taken as part of the
    // pair before it.
    QTest::newRow("lone low surrogate among pairs") << pair << low;
}

void TestOverlay::shouldWriteEveryCharacterInAnyRun() {
    // The special characters at every place of a run of every length up to 20 characters, and
    // of runs a few thousand units long, as the key and as the target.
    QFETCH(QString, filler);
    QFETCH(QString, special);
    // Each entry holds the number of fillers before and after the special text. Lengths 0 to 20
    // give 231 entries, and the 31 long ones move the special text by one filler at a time.
    QList<std::pair<int, int>> runs;
    for (int length = 0; length <= 20; ++length)
        for (int before = 0; before <= length; ++before)
            runs.append({before, length - before});
    for (int before = 4080; before <= 4110; ++before)
        runs.append({before, 3});
    // Texts kept as UTF-8 (as the table gives them) and translations set later, kept as strings.
    TranslationRows rows;
    TranslationRows edited;
    QString plain;
    for (const auto& [before, after] : runs) {
        const QString text = filler.repeated(before) + special + filler.repeated(after);
        rows.append({text, QString(), text});
        // The target starts out empty and is set afterwards, so these rows reach the encoder by
        // the other way of storing a target. Both tables must give the same bytes.
        edited.append({text, QString(), QString()});
        edited.set_target(edited.size() - 1, text);
        plain += plain_line(text, text);
    }
    const QByteArray expected = armour(plain.toUtf8());
    QCOMPARE(encode_overlay(rows), expected);
    QCOMPARE(encode_overlay(edited), expected);
    QByteArray joined;
    QVERIFY(encode_overlay_in_pieces(rows, [&](QByteArrayView piece) {
        joined += piece;
        return true;
    }));
    QCOMPARE(joined, expected);
}

// The reader's rules: CR, LF or CR LF ends a line, the first TAB splits it, and both parts are
// trimmed. Lines without a TAB or with an empty key are skipped, and a later line replaces an
// earlier one with the same key.
void TestOverlay::shouldDecodeFileContent_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Entries>("expected");
    const QByteArray two_lines = "key\tvalue\nsecond\ttarget\n";
    QTest::newRow("zero bytes") << QByteArray() << Entries{};
    QTest::newRow("lines at lf") << armour("a\t1\nb\t2\n") << Entries{{"a", "1"}, {"b", "2"}};
    QTest::newRow("lines at cr, last without end") << armour("a\t1\rb\t2") << Entries{{"a", "1"}, {"b", "2"}};
    QTest::newRow("lines at cr lf") << armour("a\t1\r\nb\t2\r\n") << Entries{{"a", "1"}, {"b", "2"}};
    // Only CR and LF split lines. U+2028 and the vertical tab stay inside the texts, while the
    // form feed goes because it stands at the end of the target, where white space is trimmed.
    QTest::newRow("other separators stay in the line")
        << armour(u"a\u2028b\t1\v2\f\n"_s.toUtf8()) << Entries{{u"a\u2028b"_s, "1\v2"}};
    QTest::newRow("empty target") << armour("a\t\n") << Entries{{"a", ""}};
    // The bytes are a no-break space and an ideographic space, so trimming has to know Unicode
    // white space and not just ASCII.
    QTest::newRow("keys and targets trimmed")
        << armour(" a \xC2\xA0\t  1 \xE3\x80\x80\n") << Entries{{"a", "1"}};
    QTest::newRow("later line wins") << armour("a\t1\nb\t2\na\t3\n") << Entries{{"a", "3"}, {"b", "2"}};
    QTest::newRow("further tabs stay in target") << armour("a\t1\t2\n") << Entries{{"a", "1\t2"}};
    QTest::newRow("line without tab skipped") << armour("no tab here\na\t1\n") << Entries{{"a", "1"}};
    // The second line starts with a TAB, so its key is empty. It is skipped whole and not read as
    // key "a" with target "b".
    QTest::newRow("empty key skipped") << armour(" \t1\n\ta\tb\na\t2\n") << Entries{{"a", "2"}};
    QTest::newRow("blank lines skipped") << armour("\n \n\r\n\r\ra\t1\n\n") << Entries{{"a", "1"}};
    // C3 opens a two-byte character, but a TAB follows. The broken byte is dropped without taking
    // the TAB along, or the line would lose its separator. ED A0 80 spells a surrogate, which
    // UTF-8 does not allow, and goes too.
    QTest::newRow("invalid utf-8 dropped") << armour("a\xFF\xC3\tx\xED\xA0\x80\n") << Entries{{"a", "x"}};
    // Qt's UTF-8 decoding can take a leading byte order mark for a signature and remove it. Here
    // each mark belongs to the key, whether there is one or several, and an invalid byte later in
    // the text must not change that.
    for (const int marks : {1, 2, 3}) {
        const QString key = QString(marks, QChar(0xFEFF)) + u'a';
        QTest::addRow("%d byte order marks kept", marks)
            << armour((key + u"\t1\n"_s).toUtf8()) << Entries{{key, "1"}};
        QTest::addRow("%d byte order marks kept beside invalid utf-8", marks)
            << armour((key + u"\t1"_s).toUtf8() + "\xFF\n") << Entries{{key, "1"}};
    }
    QTest::newRow("base64 broken over lines")
        << with_breaks(armour(two_lines)) << Entries{{"key", "value"}, {"second", "target"}};
    // The 24 plain bytes are 32 characters. With 31 left, the last group is incomplete, and
    // content that does not decode gives no entries rather than those of its first groups.
    QTest::newRow("cut short by one character") << armour(two_lines).chopped(1) << Entries{};
    // 28 characters are whole groups and decode to 21 bytes, so just "et" and the LF are lost and
    // the cut line still counts.
    QTest::newRow("cut short by four characters")
        << armour(two_lines).chopped(4) << Entries{{"key", "value"}, {"second", "targ"}};
    // 16 characters decode to 12 bytes, which end in "se". That rest has no TAB and is skipped.
    QTest::newRow("cut short inside the next key")
        << armour(two_lines).chopped(16) << Entries{{"key", "value"}};
    // The four bytes of the first text end in two paddings, and decoding stops there, so the
    // second text is not read.
    QTest::newRow("second base64 text appended")
        << armour("a\t1\n") + armour("b\t2\n") << Entries{{"a", "1"}};
    // Masking with a key that differs in bit 5 of every byte turns ")" into TAB and "*" into LF.
    QByteArray other_key = SECRET_KEY;
    for (char& c : other_key)
        c = char(c ^ 0x20);
    // Unmasking with the real key leaves bit 5 flipped: "a)b*" reads as A, TAB, B, LF. The real
    // TAB turns into ")", so "KEY)VALUE" has no separator and is skipped. C3 A9 becomes E3 89, a
    // cut-off character that is dropped before V.
    QTest::newRow("masked with another key")
        << masked_with("a)b*key\tvalue*k)\xC3\xA9v*", other_key).toBase64()
        << Entries{{"A", "B"}, {"K", "V"}};
}

void TestOverlay::shouldDecodeFileContent() {
    QFETCH(QByteArray, content);
    QFETCH(Entries, expected);
    QCOMPARE(decode_overlay_to_dict(content), expected);
}

// The expected entries show what a round trip does not keep: line breaks in targets, TABs in keys,
// white space at the ends, rows with an empty key, and all but the last of several rows sharing a
// key.
void TestOverlay::shouldReadBackWhatItWrites_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<Entries>("expected");
    QTest::newRow("no rows") << QStringList() << QStringList() << Entries{};
    QTest::newRow("czech text") << QStringList{"CZ/a.xml::1", "CZ/a.xml::2"}
                                << QStringList{u"Meč jitřenky"_s, u"Ďábelský kůň \U0001F40E"_s}
                                << Entries{{"CZ/a.xml::1", u"Meč jitřenky"_s},
                                           {"CZ/a.xml::2", u"Ďábelský kůň \U0001F40E"_s}};
    QTest::newRow("cr lf in target") << QStringList{"k"} << QStringList{"x\r\ny"} << Entries{{"k", "x  y"}};
    QTest::newRow("tab in key") << QStringList{"a\tb"} << QStringList{"v"} << Entries{{"a b", "v"}};
    QTest::newRow("white space at the ends")
        << QStringList{" k\t"} << QStringList{"v "} << Entries{{"k", "v"}};
    QTest::newRow("empty target") << QStringList{"k"} << QStringList{""} << Entries{{"k", ""}};
    QTest::newRow("empty key lost") << QStringList{"", "k"} << QStringList{"x", "y"} << Entries{{"k", "y"}};
    for (const int marks : {1, 2, 3}) {
        const QString key = QString(marks, QChar(0xFEFF)) + u'k';
        const QString target = QString(marks, QChar(0xFEFF)) + u'v';
        QTest::addRow("%d byte order marks opening the first key and target", marks)
            << QStringList{key} << QStringList{target} << Entries{{key, target}};
    }
    QTest::newRow("shared key keeps the last")
        << QStringList{"k", "k"} << QStringList{"1", "2"} << Entries{{"k", "2"}};
}

void TestOverlay::shouldReadBackWhatItWrites() {
    QFETCH(QStringList, keys);
    QFETCH(QStringList, targets);
    QFETCH(Entries, expected);
    QCOMPARE(decode_overlay_to_dict(encode_overlay(rows_of(keys, targets))), expected);
}

void TestOverlay::shouldApplyEntriesToMatchingRows_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QStringList>("expected");
    const QStringList keys{"a", "b", "c"};
    QTest::newRow("no entries") << keys << Entries{} << QStringList{"A", "B", "C"};
    QTest::newRow("matching keys") << keys << Entries{{"c", "3"}, {"a", "1"}} << QStringList{"1", "B", "3"};
    QTest::newRow("unknown key ignored")
        << keys << Entries{{"x", "9"}, {"b", "2"}} << QStringList{"A", "2", "C"};
    // Keys are compared as they stand, with letter case and spaces counting. "A" is also the
    // target of the first row, so an entry matched against targets would show up here.
    QTest::newRow("exact comparison")
        << keys << Entries{{"A", "1"}, {" b", "2"}, {"c ", "3"}} << QStringList{"A", "B", "C"};
    QTest::newRow("empty target applied") << keys << Entries{{"b", ""}} << QStringList{"A", "", "C"};
    // Only the last of the rows sharing a key takes the entry; the first keeps "A".
    QTest::newRow("shared key reaches the last row")
        << QStringList{"k", "x", "k"} << Entries{{"k", "1"}} << QStringList{"A", "B", "1"};
}

void TestOverlay::shouldApplyEntriesToMatchingRows() {
    QFETCH(QStringList, keys);
    QFETCH(Entries, entries);
    QFETCH(QStringList, expected);
    TranslationRows rows = rows_of(keys, {"A", "B", "C"});
    // The copy keeps the state from before the call, so the loop below can show that keys and
    // sources are left alone.
    const TranslationRows before = rows;
    apply_overlay_entries(rows, entries);
    QCOMPARE(targets_of(rows), expected);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].Key, before[i].Key);
        QCOMPARE(rows[i].Source, before[i].Source);
    }
}

void TestOverlay::shouldReportChangedTargets_data() {
    QTest::addColumn<QStringList>("base_targets");
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<bool>("changed");
    QTest::newRow("no rows") << QStringList() << QStringList() << false;
    QTest::newRow("equal") << QStringList{"a", "b"} << QStringList{"a", "b"} << false;
    // A null QString equals an empty one, so a row without a translation does not count as changed
    // against an empty translation.
    QTest::newRow("missing equals empty") << QStringList{QString()} << QStringList{""} << false;
    QTest::newRow("last row differs") << QStringList{"a", "b"} << QStringList{"a", "c"} << true;
    QTest::newRow("letter case counts") << QStringList{u"meč"_s} << QStringList{u"Meč"_s} << true;
    QTest::newRow("accent counts") << QStringList{u"mec"_s} << QStringList{u"meč"_s} << true;
    QTest::newRow("trailing space counts") << QStringList{"a"} << QStringList{"a "} << true;
}

void TestOverlay::shouldReportChangedTargets() {
    QFETCH(QStringList, base_targets);
    QFETCH(QStringList, targets);
    QFETCH(bool, changed);
    // There are two keys to draw from, so a table row may hold at most two targets. The base
    // targets must be as many, as both tables are built on these keys.
    const QStringList keys = QStringList{"k1", "k2"}.first(targets.size());
    const TranslationRows base_rows = rows_of(keys, base_targets);
    QCOMPARE(has_changes(rows_of(keys, targets), base_rows), changed);
    // Only targets count: a different source changes nothing.
    QCOMPARE(has_changes(rows_of(keys, targets, QStringLiteral("Quelle %1 geändert")), base_rows), changed);
    // A copy of the base rows given these targets, which compares by its own translations only.
    TranslationRows edited = base_rows;
    // Each target is set even where it equals the base text, so setting a target must not count as
    // a change by itself.
    for (qsizetype i = 0; i < targets.size(); ++i)
        edited.set_target(i, targets[i]);
    QCOMPARE(has_changes(edited, base_rows), changed);
}

void TestOverlay::shouldKeepSharingTextsWithUnchangedRows() {
    const TranslationRows base_rows{{"a", "A", "eins"}, {"b", "B", "zwei"}};
    TranslationRows rows = base_rows;
    apply_overlay_entries(rows, {{"a", "eins"}, {"b", "zwei"}});
    // Entries equal to the present targets must not write to the table, because a write would
    // detach it from the shared data. Sharing thus shows that nothing was written.
    QVERIFY(rows.isSharedWith(base_rows));
    // One differing entry is enough to detach the table. The first row must still equal its base
    // row, and only the second takes the new target.
    apply_overlay_entries(rows, {{"a", "eins"}, {"b", "dva"}});
    QVERIFY(!rows.isSharedWith(base_rows));
    QCOMPARE(rows.at(0), base_rows.at(0));
    QCOMPARE(rows.at(1).Target, QStringLiteral("dva"));
}

void TestOverlay::shouldKeepTheTranslationOfARowTheFileOnlyRepeats_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("edited");
    QTest::addColumn<QString>("restored");
    // An empty edit: the row as the save writes it while it stays untouched.
    QTest::newRow("CR LF") << u"Úder\r\ns razantností"_s << QString() << u"Úder\r\ns razantností"_s;
    QTest::newRow("LF and CR alone") << u"a\nb\rc"_s << QString() << u"a\nb\rc"_s;
    QTest::newRow("white space at the ends") << u" \tMeč\u00A0"_s << QString() << u" \tMeč\u00A0"_s;
    QTest::newRow("line break at an end") << u"Štít\r\n"_s << QString() << u"Štít\r\n"_s;
    QTest::newRow("line separator at an end") << u"a\u2028"_s << QString() << u"a\u2028"_s;
    QTest::newRow("lone surrogate") << u"x"_s + QChar(0xD800) << QString() << u"x"_s + QChar(0xD800);
    QTest::newRow("plain text") << u"Meč"_s << QString() << u"Meč"_s;
    // Edits come back as the file keeps them.
    QTest::newRow("break typed in the editor") << u"ab"_s << u"a\nb"_s << u"a b"_s;
    QTest::newRow("one of two spaces removed") << u"a\r\nb"_s << u"a b"_s << u"a b"_s;
    QTest::newRow("other text") << u"a\r\nb"_s << u"c"_s << u"c"_s;
    QTest::newRow("emptied") << u" a\n"_s << u""_s << u""_s;
    // The one edit that reads back as the row's own overlay form: the row keeps its translation.
    QTest::newRow("break replaced by spaces") << u"a\r\nb"_s << u"a  b"_s << u"a\r\nb"_s;
}

void TestOverlay::shouldKeepTheTranslationOfARowTheFileOnlyRepeats() {
    QFETCH(QString, base);
    QFETCH(QString, edited);
    QFETCH(QString, restored);
    const TranslationRows base_rows{{"k0", "Quelle", "Nova hra\r\n"}, {"k1", "Quelle", base}};
    TranslationRows saved = base_rows;
    if (!edited.isNull())
        saved.set_target(1, edited);
    TranslationRows rows = base_rows;
    apply_overlay_entries(rows, decode_overlay_to_dict(encode_overlay(saved)));
    QCOMPARE(rows.at(0), base_rows.at(0));
    QCOMPARE(rows.at(1).Target, restored);
    QCOMPARE(has_changes(rows, base_rows), restored != base);
}

void TestOverlay::shouldFindNoDamageInAnythingItWrites() {
    for (int count = 0; count <= 300; ++count) {
        const TranslationRows rows = generated_rows(count);
        // The same texts set later, which the encoder takes from strings rather than the buffer.
        TranslationRows edited = rows;
        for (qsizetype i = 0; i < count; ++i)
            edited.set_target(i, rows.target(i) + u'!');
        for (const TranslationRows* written : {&rows, &std::as_const(edited)}) {
            const DecodedOverlay decoded = decode_overlay(encode_overlay(*written));
            QVERIFY2(!decoded.damage, qPrintable(QStringLiteral("%1 rows").arg(count)));
            QCOMPARE(decoded.entries.size(), count);
        }
    }
}

// The guiless main runs the tests with a QCoreApplication, so no display is needed. The moc file
// has to be included after it because a class with Q_OBJECT is defined in a source file and not in
// a header.
QTEST_GUILESS_MAIN(TestOverlay)
#include "test_overlay.moc"
