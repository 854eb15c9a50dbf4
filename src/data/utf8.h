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

} // namespace lumivo
