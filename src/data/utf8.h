#pragma once

#include <QByteArrayView>
#include <QString>

namespace lumivo {

// Offset of the first byte that does not start a valid UTF-8 sequence, or -1 when
// the whole buffer is valid. Strict: surrogates, overlong forms and code points
// above U+10FFFF are invalid.
[[nodiscard]] qsizetype find_invalid_utf8(QByteArrayView bytes) noexcept;

// Decodes bytes already known to be valid UTF-8. Unlike QString::fromUtf8, every
// byte-order mark, those at the start included, stays in the text as U+FEFF.
[[nodiscard]] QString decode_valid_utf8(QByteArrayView bytes);

// Decodes bytes already known to be valid UTF-8 into out, which has room for bytes.size()
// units, and returns the end of what it wrote. Every byte-order mark stays in the text.
char16_t* decode_valid_utf8_to(QByteArrayView bytes, char16_t* out) noexcept;

// Decodes UTF-8, dropping each maximal invalid subpart instead of replacing it.
// Every byte-order mark stays in the text.
[[nodiscard]] QString decode_utf8_lenient(QByteArrayView bytes);

// A set of the ASCII controls below 16, one bit each (bit n for U+000n), that the encoders
// below write as spaces: all of them lie below 16, so that a word can be checked for any of
// them at once.
using SpacedControls = quint16;

// Encodes the UTF-16 units from in to slice_end as UTF-8 at out, with each control in spaced
// written as a space and a lone surrogate as "?" (as QString::toUtf8 writes it), and moves in
// past them; reads on up to end only to complete a surrogate pair that slice_end splits. Writes
// at most three bytes per unit and one more; returns the end of what it wrote.
char* encode_utf8_to(char* out, const char16_t*& in, const char16_t* slice_end, const char16_t* end,
                     SpacedControls spaced) noexcept;

// Writes each control in spaced as a space, in place, in valid UTF-8: there a byte below 16 is
// always such a control, never part of a longer sequence.
void space_utf8_controls(char* bytes, qsizetype size, SpacedControls spaced) noexcept;

} // namespace lumivo
