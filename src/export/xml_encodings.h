#pragma once

#include <QByteArrayView>

#include <array>
#include <optional>

namespace lumivo {

// Code point of every byte of a single-byte encoding; -1 marks a byte the encoding leaves undefined.
using ByteCodePoints = std::array<int, 256>;

// The table of one of the single-byte encodings that we read beside those expat knows itself:
// windows-1250, windows-1252, ISO-8859-2 and ISO-8859-15, under their registered names (ASCII
// case ignored). Nothing for any other encoding.
[[nodiscard]] std::optional<ByteCodePoints> single_byte_encoding(QByteArrayView name);

} // namespace lumivo
