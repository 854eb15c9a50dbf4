// The overlay codec against a reference written here from the format: the encoder's bytes
// against UTF-8 lines masked by exclusive-or with the key and armoured by Qt's own Base64;
// the lenient decoder against a reference decoder of its rules (Base64 read leniently, the
// key taken off, invalid UTF-8 dropped by maximal subparts, lines split, trimmed and filed,
// the last line per key winning). The input is tried as armoured text, as plain content
// armoured, and as rows; what the encoder writes never reads back as damaged.
#include "data/overlay.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace lumivo;

namespace {

QByteArray masked(QByteArrayView bytes) {
    QByteArray out(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = char(bytes[i] ^ SECRET_KEY[i % SECRET_KEY.size()]);
    return out;
}

int data_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Base64 read leniently: bytes that are neither data characters nor "=" are skipped; "=" ends
// the text after a group's third data character, or as the second "=" after its second with
// no data character between; any other "=" is skipped. Without such an end the data characters
// must fill whole groups.
std::optional<QByteArray> lenient_base64(QByteArrayView text) {
    QByteArray out;
    int group[4];
    int count = 0;
    bool one_padding = false;
    for (const char c : text) {
        const int value = data_value(c);
        if (value >= 0) {
            one_padding = false;
            group[count++] = value;
            if (count == 4) {
                out += char(group[0] << 2 | group[1] >> 4);
                out += char((group[1] & 0xF) << 4 | group[2] >> 2);
                out += char((group[2] & 0x3) << 6 | group[3]);
                count = 0;
            }
            continue;
        }
        if (c != '=')
            continue;
        if (count == 3) {
            out += char(group[0] << 2 | group[1] >> 4);
            out += char((group[1] & 0xF) << 4 | group[2] >> 2);
            return out;
        }
        if (count == 2) {
            if (one_padding) {
                out += char(group[0] << 2 | group[1] >> 4);
                return out;
            }
            one_padding = true;
        }
    }
    if (count != 0)
        return std::nullopt;
    return out;
}

// How many bytes from i form a valid UTF-8 sequence (positive), or the length of the maximal
// subpart of one that stands there (negative, at least one byte).
int utf8_sequence(QByteArrayView bytes, qsizetype i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80)
        return 1;
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return -1;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    for (int k = 1; k < length; ++k) {
        if (i + k >= bytes.size())
            return -k;
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if (next < low || next > high)
            return -k;
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// UTF-8 to text; unlike QString::fromUtf8 it keeps a byte-order mark at the start.
QString utf8_keeping_mark(const QByteArray& utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

QString utf8_without_invalid(QByteArrayView bytes) {
    QByteArray valid;
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = utf8_sequence(bytes, i);
        if (length > 0)
            valid += bytes.sliced(i, length);
        i += length > 0 ? length : -length;
    }
    return utf8_keeping_mark(valid);
}

bool is_trim_char(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || (u >= 0x1C && u <= 0x20) || u == 0x85 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
           u == 0x3000;
}

QString trimmed(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && is_trim_char(text[begin]))
        ++begin;
    while (end > begin && is_trim_char(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

QHash<QString, QString> reference_decode(QByteArrayView content) {
    QHash<QString, QString> entries;
    const std::optional<QByteArray> decoded = lenient_base64(content);
    if (!decoded)
        return entries;
    const QString text = utf8_without_invalid(masked(*decoded));
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'\n' && text[i] != u'\r')
            continue;
        const QStringView line = QStringView(text).sliced(start, i - start);
        if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
        const qsizetype tab = line.indexOf(u'\t');
        if (trimmed(line).isEmpty() || tab < 0)
            continue;
        const QString key = trimmed(line.first(tab));
        if (!key.isEmpty())
            entries.insert(key, trimmed(line.sliced(tab + 1)));
    }
    return entries;
}

// Fields are separated by 0xFF, a byte that never occurs in UTF-8, and taken in pairs
// (key, target). A key can't hold CR or LF in this format, so those are left out of keys.
TranslationRows rows_from(QByteArrayView bytes) {
    QList<QByteArrayView> fields;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes[i] == '\xFF') {
            fields.append(bytes.sliced(start, i - start));
            start = i + 1;
        }
    }
    TranslationRows rows;
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        QString key = QString::fromUtf8(fields[i]);
        key.remove(u'\r').remove(u'\n');
        rows.append(TranslationRow{key, QStringLiteral("Quelle"), QString::fromUtf8(fields[i + 1])});
    }
    return rows;
}

QByteArray reference_encode(const TranslationRows& rows) {
    QString plain;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const TranslationRow row = rows[i];
        QString key = row.Key;
        QString target = row.Target;
        plain += key.replace(u'\t', u' ') + u'\t' + target.replace(u'\r', u' ').replace(u'\n', u' ') + u'\n';
    }
    return masked(plain.toUtf8()).toBase64();
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    if (obfuscate_bytes(bytes) != masked(bytes).toBase64())
        fail("masked bytes differ");
    const std::optional<QByteArray> plain = deobfuscate_bytes(bytes);
    const std::optional<QByteArray> decoded = lenient_base64(bytes);
    if (plain.has_value() != decoded.has_value() || (plain && *plain != masked(*decoded)))
        fail("lenient decoding differs");
    if (decode_overlay_to_dict(bytes) != reference_decode(bytes))
        fail("entries of armoured input differ");
    const QByteArray armoured = masked(bytes).toBase64();
    if (decode_overlay_to_dict(armoured) != reference_decode(armoured))
        fail("entries of plain input differ");

    const TranslationRows rows = rows_from(bytes);
    const QByteArray encoded = encode_overlay(rows);
    if (encoded != reference_encode(rows))
        fail("encoded rows differ");
    if (decode_overlay_to_dict(encoded) != reference_decode(encoded))
        fail("entries of encoded rows differ");
    if (decode_overlay(encoded).damage)
        fail("encoded rows read back as damaged");
    return 0;
}
