#pragma once

#include <QByteArrayView>

#include <array>
#include <optional>

namespace lumivo {

// The encodings that we read: those expat knows itself and a few single-byte ones beside them.
enum class XmlEncoding {
    UsAscii,
    Iso8859_1,
    Utf8,
    Utf16,
    Utf16Be,
    Utf16Le,
    Windows1250,
    Windows1252,
    Iso8859_2,
    Iso8859_15,
};

// The encoding that a name of the IANA character-set registry (its name or any of its aliases)
// stands for, ASCII letter case ignored; nothing for a name of an encoding we don't read.
[[nodiscard]] std::optional<XmlEncoding> xml_encoding_named(QByteArrayView name);

// The name under which expat reads the encoding itself; null for the single-byte encodings
// that it reads only through a table.
[[nodiscard]] const char* expat_encoding_name(XmlEncoding encoding);

// Code point of every byte of a single-byte encoding; -1 marks a byte the encoding leaves undefined.
using ByteCodePoints = std::array<int, 256>;

// The table of a single-byte encoding (ASCII and ISO-8859-1 included); nothing for UTF-8 and UTF-16.
[[nodiscard]] std::optional<ByteCodePoints> single_byte_code_points(XmlEncoding encoding);

// Whether the file, read as UTF-16 in the byte order that expat takes for it (told to read it
// in read_as, or in the encoding it finds when that is null), holds a code unit that is not
// half of a surrogate pair. XML 1.0 makes that a fatal error, and expat would pair a high
// surrogate with whatever unit follows it. False for a file that expat reads in a byte encoding.
[[nodiscard]] bool has_unpaired_surrogate(QByteArrayView bytes, const char* read_as);

} // namespace lumivo
