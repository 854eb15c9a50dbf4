#include "data/utf8.h"

#include <QUtf8StringView>

#include <cstring>

namespace lumivo {

namespace {

// Length of the valid sequence starting at i, or the length of its maximal
// invalid subpart negated (at least 1) when it is not valid.
Q_ALWAYS_INLINE qsizetype sequence_at(const unsigned char* s, qsizetype size, qsizetype i,
                                      char32_t& code_point) noexcept {
    const unsigned char lead = s[i];
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    int length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong
        else if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return -1;
    }
    char32_t value = lead & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k) {
        if (i + k >= size)
            return -k;
        const unsigned char b = s[i + k];
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF))
            return -k;
        value = (value << 6) | (b & 0x3F);
    }
    code_point = value;
    return length;
}

} // namespace

qsizetype find_invalid_utf8(QByteArrayView bytes) noexcept {
    // Qt's validator is as strict and faster; the walk below only finds where the fault is.
    if (QUtf8StringView(bytes).isValidUtf8())
        return -1;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        // ASCII runs are the common case: skip them eight bytes at a time.
        while (i + 8 <= size) {
            quint64 word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= size)
            break;
        // Two-byte sequences (Latin letters with diacritics) are the common non-ASCII case.
        if (s[i] >= 0xC2 && s[i] <= 0xDF && i + 1 < size && (s[i + 1] & 0xC0) == 0x80) {
            i += 2;
            continue;
        }
        char32_t c;
        const qsizetype n = sequence_at(s, size, i, c);
        if (n < 0)
            return i;
        i += n;
    }
    return -1;
}

QString decode_valid_utf8(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return {};
    // A UTF-16 text never has more units than its UTF-8 has bytes.
    QString text(bytes.size(), Qt::Uninitialized);
    auto* const units = reinterpret_cast<char16_t*>(text.data());
    text.truncate(decode_valid_utf8_to(bytes, units) - units);
    return text;
}

char16_t* decode_valid_utf8_to(QByteArrayView bytes, char16_t* out) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = s + bytes.size();
    while (s != end) {
        // ASCII runs are the common case: widen them eight bytes at a time.
        while (end - s >= 8) {
            quint64 word;
            std::memcpy(&word, s, 8);
            if (word & 0x8080808080808080ULL)
                break;
            for (int k = 0; k < 8; ++k)
                out[k] = s[k];
            s += 8;
            out += 8;
        }
        if (s == end)
            break;
        const unsigned char lead = *s;
        if (lead < 0x80) {
            *out++ = lead;
            s += 1;
        } else if (lead < 0xE0) {
            *out++ = char16_t(((lead & 0x1F) << 6) | (s[1] & 0x3F));
            s += 2;
        } else if (lead < 0xF0) {
            *out++ = char16_t(((lead & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F));
            s += 3;
        } else {
            const char32_t c =
                ((lead & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
            *out++ = QChar::highSurrogate(c);
            *out++ = QChar::lowSurrogate(c);
            s += 4;
        }
    }
    return out;
}

QString decode_utf8_lenient(QByteArrayView bytes) {
    if (find_invalid_utf8(bytes) < 0)
        return decode_valid_utf8(bytes);
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    QString text;
    text.reserve(size);
    for (qsizetype i = 0; i < size;) {
        char32_t c;
        const qsizetype n = sequence_at(s, size, i, c);
        if (n < 0) {
            i += -n;
            continue;
        }
        if (c < 0x10000) {
            text += QChar(char16_t(c));
        } else {
            text += QChar(QChar::highSurrogate(c));
            text += QChar(QChar::lowSurrogate(c));
        }
        i += n;
    }
    return text;
}

} // namespace lumivo
