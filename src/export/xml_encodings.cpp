/*
 * Turns the encoding name of an XML document into what is needed to decode its bytes, and checks
 * UTF-16 input for broken surrogate pairs. xml_encoding_named maps a spelling to an XmlEncoding.
 * From there, expat_encoding_name gives the spelling for encodings expat decodes itself, and
 * single_byte_code_points builds a byte-to-code-point table for the single-byte ones. US-ASCII and
 * ISO-8859-1 are answered by both. The functions share only constant tables and keep no state, so
 * they can be called in any order.
 */
#include "export/xml_encodings.h"

#include <algorithm>

namespace lumivo {

namespace {

// Bytes 0x80 to 0xFF; the lower half is ASCII in all of these encodings.
using UpperHalf = std::array<int, 128>;

// Eight bytes a line, from 0x80: a byte's line and column can be read off.
// clang-format off
constexpr UpperHalf windows_1250 = {
    0x20AC, -1, 0x201A, -1, 0x201E, 0x2026, 0x2020, 0x2021,
    -1, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    -1, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    -1, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// -1 marks a byte with no character: here 0x81, 0x8D, 0x8F, 0x90 and 0x9D. From 0xA0 on each byte
// stands for the code point of the same value, so only the first four lines differ from
// ISO-8859-1.
constexpr UpperHalf windows_1252 = {
    0x20AC, -1, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, -1, 0x017D, -1,
    -1, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, -1, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// Bytes 0x80 to 0x9F map to the control characters of the same value, so unlike windows_1250 this
// table has no -1. The two are not interchangeable above that either: U+0160 is byte 0xA9 here but
// 0x8A there.
constexpr UpperHalf iso_8859_2 = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087,
    0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E, 0x008F,
    0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097,
    0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F,
    0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7,
    0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD, 0x017D, 0x017B,
    0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7,
    0x00B8, 0x0161, 0x015F, 0x0165, 0x017A, 0x02DD, 0x017E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Differs from ISO-8859-1 in eight bytes only: 0xA4, 0xA6, 0xA8, 0xB4, 0xB8, 0xBC, 0xBD and 0xBE.
constexpr UpperHalf iso_8859_15 = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087,
    0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E, 0x008F,
    0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097,
    0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x20AC, 0x00A5, 0x0160, 0x00A7,
    0x0161, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x017D, 0x00B5, 0x00B6, 0x00B7,
    0x017E, 0x00B9, 0x00BA, 0x00BB, 0x0152, 0x0153, 0x0178, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};
// clang-format on

struct EncodingName {
    // Letter case is free here, since the lookup ignores it; punctuation has to be exact.
    const char* name;
    XmlEncoding encoding;
};

// Every name and alias the IANA character-set registry gives these encodings, and the code page
// names that Windows programs write for its own two. Three registered names hold a colon
// (ISO_646.irv:1991, ISO_8859-1:1987, ISO_8859-2:1987), which XML allows in no encoding
// declaration: expat refuses such a file before it asks for the name.
constexpr EncodingName encoding_names[] = {
    {"US-ASCII", XmlEncoding::UsAscii},
    {"ANSI_X3.4-1968", XmlEncoding::UsAscii},
    {"iso-ir-6", XmlEncoding::UsAscii},
    {"ANSI_X3.4-1986", XmlEncoding::UsAscii},
    {"ISO646-US", XmlEncoding::UsAscii},
    {"us", XmlEncoding::UsAscii},
    {"IBM367", XmlEncoding::UsAscii},
    {"cp367", XmlEncoding::UsAscii},
    {"csASCII", XmlEncoding::UsAscii},
    {"ASCII", XmlEncoding::UsAscii},
    {"ISO-8859-1", XmlEncoding::Iso8859_1},
    {"iso-ir-100", XmlEncoding::Iso8859_1},
    {"ISO_8859-1", XmlEncoding::Iso8859_1},
    {"latin1", XmlEncoding::Iso8859_1},
    {"l1", XmlEncoding::Iso8859_1},
    {"IBM819", XmlEncoding::Iso8859_1},
    {"CP819", XmlEncoding::Iso8859_1},
    {"csISOLatin1", XmlEncoding::Iso8859_1},
    {"UTF-8", XmlEncoding::Utf8},
    {"csUTF8", XmlEncoding::Utf8},
    {"UTF-16", XmlEncoding::Utf16},
    {"csUTF16", XmlEncoding::Utf16},
    {"UTF-16BE", XmlEncoding::Utf16Be},
    {"csUTF16BE", XmlEncoding::Utf16Be},
    {"UTF-16LE", XmlEncoding::Utf16Le},
    {"csUTF16LE", XmlEncoding::Utf16Le},
    {"windows-1250", XmlEncoding::Windows1250},
    {"cswindows1250", XmlEncoding::Windows1250},
    {"cp1250", XmlEncoding::Windows1250},
    {"windows-1252", XmlEncoding::Windows1252},
    {"cswindows1252", XmlEncoding::Windows1252},
    {"cp1252", XmlEncoding::Windows1252},
    {"ISO-8859-2", XmlEncoding::Iso8859_2},
    {"iso-ir-101", XmlEncoding::Iso8859_2},
    {"ISO_8859-2", XmlEncoding::Iso8859_2},
    {"latin2", XmlEncoding::Iso8859_2},
    {"l2", XmlEncoding::Iso8859_2},
    {"csISOLatin2", XmlEncoding::Iso8859_2},
    {"ISO-8859-15", XmlEncoding::Iso8859_15},
    {"ISO_8859-15", XmlEncoding::Iso8859_15},
    {"Latin-9", XmlEncoding::Iso8859_15},
    {"csISO885915", XmlEncoding::Iso8859_15},
};

// Folds only A to Z, by hand, so the result does not depend on the locale and bytes above 0x7F
// must match exactly. The sizes are compared first because std::equal reads as many bytes from b
// as a has.
bool equal_ignoring_ascii_case(QByteArrayView a, QByteArrayView b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Null means that the encoding has no table, which covers US-ASCII and ISO-8859-1 as well as the
// UTF encodings; single_byte_code_points tells these apart. An encoding added with a table needs
// its case here, or it ends up among them.
const UpperHalf* upper_half(XmlEncoding encoding) {
    switch (encoding) {
    case XmlEncoding::Windows1250:
        return &windows_1250;
    case XmlEncoding::Windows1252:
        return &windows_1252;
    case XmlEncoding::Iso8859_2:
        return &iso_8859_2;
    case XmlEncoding::Iso8859_15:
        return &iso_8859_15;
    default:
        return nullptr;
    }
}

// The UTF-16 byte order in which expat reads a document, as its detection of the first two
// bytes decides: a byte-order mark, or a zero byte that stands beside the opening "<".
std::optional<XmlEncoding> utf16_byte_order(QByteArrayView bytes, const char* read_as) {
    if (bytes.size() >= 2) {
        // The bytes themselves come before the name. "<" is 00 3C in big-endian order and 3C 00 in
        // little-endian, so the place of the zero gives the order even without a mark.
        if (bytes.startsWith("\xFE\xFF") || bytes[0] == '\0')
            return XmlEncoding::Utf16Be;
        if (bytes.startsWith("\xFF\xFE") || bytes[1] == '\0')
            return XmlEncoding::Utf16Le;
    }
    // Reached when the first bytes show no order, as with "<?" in UTF-8. A null or unknown name
    // then leaves the order unset.
    const std::optional<XmlEncoding> told = read_as ? xml_encoding_named(read_as) : std::nullopt;
    // Plain "UTF-16" names no order; with nothing in the bytes to settle it, big-endian is taken.
    if (told == XmlEncoding::Utf16 || told == XmlEncoding::Utf16Be)
        return XmlEncoding::Utf16Be;
    if (told == XmlEncoding::Utf16Le)
        return XmlEncoding::Utf16Le;
    return std::nullopt;
}

} // namespace

// Walks the 16-bit units once, remembering only whether the previous one was a high surrogate.
// Input not read as UTF-16 gives false, and an odd last byte is not looked at.
bool has_unpaired_surrogate(QByteArrayView bytes, const char* read_as) {
    const std::optional<XmlEncoding> order = utf16_byte_order(bytes, read_as);
    if (!order)
        return false;
    const bool big_endian = *order == XmlEncoding::Utf16Be;
    bool after_high = false;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        // Plain char may be signed; without the cast a byte such as 0xD8 would turn negative and
        // spoil the combined unit.
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        // Little-endian bytes 3D D8 give 0xD8 << 8 | 0x3D = 0xD83D, a high surrogate.
        const unsigned unit = big_endian ? first << 8 | second : second << 8 | first;
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        // A low surrogate must come exactly when a high one went before, so one comparison catches
        // both errors. D83D DE00 passes; D83D 0041 fails at the second unit, and a DE00 with no
        // high one before it fails at once.
        if (after_high != low)
            return true;
        after_high = high;
    }
    // A high surrogate in the last unit has nothing left to pair with.
    return after_high;
}

// Compares the whole name, without trimming: "LATIN1" is found, "latin-1" is not. An empty name
// matches no entry.
std::optional<XmlEncoding> xml_encoding_named(QByteArrayView name) {
    const auto match =
        std::find_if(std::begin(encoding_names), std::end(encoding_names), [name](const EncodingName& known) {
            return equal_ignoring_ascii_case(name, QByteArrayView(known.name));
        });
    if (match == std::end(encoding_names))
        return std::nullopt;
    return match->encoding;
}

// Null for the encodings that expat does not have built in, the four with an upper-half table;
// these need single_byte_code_points instead. The strings are literals, so the pointer stays
// valid.
const char* expat_encoding_name(XmlEncoding encoding) {
    switch (encoding) {
    case XmlEncoding::UsAscii:
        return "US-ASCII";
    case XmlEncoding::Iso8859_1:
        return "ISO-8859-1";
    case XmlEncoding::Utf8:
        return "UTF-8";
    case XmlEncoding::Utf16:
        return "UTF-16";
    case XmlEncoding::Utf16Be:
        return "UTF-16BE";
    case XmlEncoding::Utf16Le:
        return "UTF-16LE";
    default:
        return nullptr;
    }
}

// Starts with every byte standing for its own value, then replaces the upper half where the
// encoding differs. Byte 0xA4 becomes -1 for US-ASCII, stays 0xA4 for ISO-8859-1, and becomes
// 0x20AC for ISO-8859-15, from entry 0xA4 - 0x80 = 36 of its table.
std::optional<ByteCodePoints> single_byte_code_points(XmlEncoding encoding) {
    ByteCodePoints code_points{};
    for (int byte = 0; byte < 0x100; ++byte)
        code_points[byte] = byte;
    if (encoding == XmlEncoding::UsAscii) {
        std::fill(code_points.begin() + 0x80, code_points.end(), -1);
    } else if (const UpperHalf* upper = upper_half(encoding)) {
        std::copy(upper->begin(), upper->end(), code_points.begin() + 0x80);
    } else if (encoding != XmlEncoding::Iso8859_1) {
        // The UTF encodings spread characters over several bytes, which a table of single bytes
        // cannot express.
        return std::nullopt;
    }
    // ISO-8859-1 arrives here with the table unchanged, as its bytes equal the first 256 Unicode
    // code points.
    return code_points;
}

} // namespace lumivo
