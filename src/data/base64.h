#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace lumivo {

// Standard Base64 (RFC 4648 alphabet), padded with "=" to a multiple of four characters.
[[nodiscard]] QByteArray base64_encode(QByteArrayView bytes);

// Size of the Base64 text of size bytes.
[[nodiscard]] constexpr qsizetype base64_encoded_size(qsizetype size) {
    return (size + 2) / 3 * 4;
}

// base64_encode into out, which has room for base64_encoded_size(bytes.size()) characters;
// the end of the text written.
char* base64_encode_to(char* out, QByteArrayView bytes);

// What a lenient decoding passed over beyond white space (space, TAB, LF, VT, FF, CR).
struct Base64Skipped {
    // Bytes outside the alphabet, or a "=" that ended nothing.
    bool foreign = false;
    // Anything but white space after the "=" that ended the text.
    bool after_end = false;
};

// Lenient Base64 decoding: bytes outside the alphabet are skipped, and so is every "="
// that does not end a group. A "=" after the third data character of a group, or a
// second "=" after its second one, ends the decoding and the rest is ignored. Nothing
// when the input runs out with one to three data characters in the last group. What was
// skipped is told in skipped, when given.
[[nodiscard]] std::optional<QByteArray> base64_decode_lenient(QByteArrayView text,
                                                              Base64Skipped* skipped = nullptr);

} // namespace lumivo
