#include "data/utf8.h"

#include "data/word_bits.h"

#include <QUtf8StringView>

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LUMIVO_UTF8_BLOCKS
#endif

namespace lumivo {

namespace {

using word_bits::every_byte;
using word_bits::every_unit;
using word_bits::load;
using word_bits::some_byte_below;
using word_bits::some_unit_below;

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

#ifdef LUMIVO_UTF8_BLOCKS
// Whether bytes are valid UTF-8, sixteen bytes at a time (SSE2 is part of every x86-64).
// German and Czech text holds ASCII and two-byte sequences almost only, and a block of those
// is valid exactly when every continuation byte follows a two-byte lead and every such lead
// precedes a continuation byte: two masks compared at once. A block with any other byte
// above ASCII (the lead of a longer sequence, or a byte no sequence starts with) is walked
// one sequence at a time.
bool valid_utf8_blocks(const unsigned char* s, qsizetype size) noexcept {
    const __m128i continuation_end = _mm_set1_epi8(char(0xC0));
    const __m128i below_two_byte_lead = _mm_set1_epi8(char(0xC1));
    const __m128i three_byte_lead = _mm_set1_epi8(char(0xE0));
    qsizetype i = 0;
    // Whether the byte before i is a two-byte lead, still to be followed by its continuation.
    bool pending = false;
    const auto take_pending = [&] {
        if (!pending)
            return true;
        pending = false;
        return i < size && (s[i++] & 0xC0) == 0x80;
    };
    // Whole sequences from i to end, the last of which may end beyond it.
    const auto walk_to = [&](qsizetype end) {
        while (i < end) {
            char32_t c;
            const qsizetype n = sequence_at(s, size, i, c);
            if (n < 0)
                return false;
            i += n;
        }
        return true;
    };
    while (size - i >= 16) {
        // Compared as signed bytes: 0x80..0xBF are the lowest, then 0xC0..0xFF, then ASCII.
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const unsigned high = unsigned(_mm_movemask_epi8(block));
        if (high == 0) {
            if (pending)
                return false;
            i += 16;
            continue;
        }
        const unsigned continuations = unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(block, continuation_end)));
        const unsigned leads = unsigned(_mm_movemask_epi8(_mm_and_si128(
            _mm_cmpgt_epi8(block, below_two_byte_lead), _mm_cmplt_epi8(block, three_byte_lead))));
        if ((high & ~(continuations | leads)) == 0) {
            if ((((leads << 1) | unsigned(pending)) & 0xFFFF) != continuations)
                return false;
            pending = (leads >> 15) != 0;
            i += 16;
            continue;
        }
        // The next block starts after the sequence that ends beyond this one.
        const qsizetype block_end = i + 16;
        if (!take_pending() || !walk_to(block_end))
            return false;
    }
    return take_pending() && walk_to(size);
}
#endif

char ascii_byte(char16_t unit, SpacedControls spaced) {
    return unit < 16 && (spaced >> unit & 1) ? ' ' : char(unit);
}

// The low bytes of four UTF-16 units below 0x100, packed in the units' order in memory (on either
// byte order).
quint32 narrow(quint64 units) {
    units = (units | units >> 8) & 0x0000FFFF0000FFFFu;
    return quint32(units | units >> 16);
}

// Appends the UTF-8 of the character at in (a pair of surrogates counts as one), moving in past
// it; a lone surrogate becomes "?". The end of what was written.
char* append_utf8(char* out, const char16_t*& in, const char16_t* end, SpacedControls spaced) {
    const char16_t unit = *in++;
    if (unit < 0x80) {
        *out++ = ascii_byte(unit, spaced);
    } else if (unit < 0x800) {
        *out++ = char(0xC0 | (unit >> 6));
        *out++ = char(0x80 | (unit & 0x3F));
    } else if (!QChar::isSurrogate(unit)) {
        *out++ = char(0xE0 | (unit >> 12));
        *out++ = char(0x80 | ((unit >> 6) & 0x3F));
        *out++ = char(0x80 | (unit & 0x3F));
    } else if (QChar::isHighSurrogate(unit) && in != end && QChar::isLowSurrogate(*in)) {
        const char32_t code_point = QChar::surrogateToUcs4(unit, *in++);
        *out++ = char(0xF0 | (code_point >> 18));
        *out++ = char(0x80 | ((code_point >> 12) & 0x3F));
        *out++ = char(0x80 | ((code_point >> 6) & 0x3F));
        *out++ = char(0x80 | (code_point & 0x3F));
    } else {
        *out++ = '?';
    }
    return out;
}

} // namespace

qsizetype find_invalid_utf8(QByteArrayView bytes) noexcept {
    // The validity is settled at speed first; the walk below only finds where the fault is.
#ifdef LUMIVO_UTF8_BLOCKS
    if (valid_utf8_blocks(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
        return -1;
#else
    if (QUtf8StringView(bytes).isValidUtf8())
        return -1;
#endif
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        // ASCII runs are the common case: skip them eight bytes at a time.
        while (i + 8 <= size && word_bits::all_ascii(load(s + i)))
            i += 8;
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
        while (end - s >= 8 && word_bits::all_ascii(load(s))) {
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

char* encode_utf8_to(char* out, const char16_t*& in, const char16_t* slice_end, const char16_t* end,
                     SpacedControls spaced) noexcept {
    // Eight units at a time while they are all ASCII, or all below 0x800 (the letters of most
    // European languages) and none a control below 16.
    while (in < slice_end) {
        if (slice_end - in >= 8) {
            const quint64 low = load(in);
            const quint64 high = load(in + 4);
            if (((low | high) & every_unit(0xFF80)) == 0) {
                const quint32 first = narrow(low);
                const quint32 second = narrow(high);
                std::memcpy(out, &first, 4);
                std::memcpy(out + 4, &second, 4);
                // Some byte is below 16: rare, so checked one by one.
                const quint64 bytes = quint64(first) << 32 | second;
                if (some_byte_below(bytes, 16))
                    for (int i = 0; i < 8; ++i)
                        out[i] = ascii_byte(in[i], spaced);
                in += 8;
                out += 8;
                continue;
            }
            // As above, on units below 0x800: a unit below 16 sets its top bit.
            if (((low | high) & every_unit(0xF800)) == 0 &&
                (some_unit_below(low, 16) | some_unit_below(high, 16)) == 0) {
                // Without branches, which the mix of one- and two-byte letters would mispredict:
                // the second byte of an ASCII character is written and then overwritten.
                for (int i = 0; i < 8; ++i) {
                    const unsigned unit = in[i];
                    const unsigned wide = unit >= 0x80;
                    out[0] = char(wide ? 0xC0 | unit >> 6 : unit);
                    out[1] = char(0x80 | (unit & 0x3F));
                    out += 1 + wide;
                }
                in += 8;
                continue;
            }
        }
        // Four ASCII units at a time, for the ends of texts and of ASCII runs.
        if (slice_end - in >= 4 && (load(in) & every_unit(0xFF80)) == 0) {
            const quint32 bytes = narrow(load(in));
            std::memcpy(out, &bytes, 4);
            if ((bytes - quint32(every_byte(16))) & quint32(every_byte(0x80)))
                for (int i = 0; i < 4; ++i)
                    out[i] = ascii_byte(in[i], spaced);
            in += 4;
            out += 4;
            continue;
        }
        out = append_utf8(out, in, end, spaced);
    }
    return out;
}

void space_utf8_controls(char* bytes, qsizetype size, SpacedControls spaced) noexcept {
    // A word holds a byte below 16 rarely: its bytes are then checked one by one.
    qsizetype i = 0;
    for (; size - i >= 8; i += 8)
        if (some_byte_below(load(bytes + i), 16))
            for (qsizetype j = i; j < i + 8; ++j)
                bytes[j] = ascii_byte(char16_t(uchar(bytes[j])), spaced);
    for (; i < size; ++i)
        bytes[i] = ascii_byte(char16_t(uchar(bytes[i])), spaced);
}

} // namespace lumivo
