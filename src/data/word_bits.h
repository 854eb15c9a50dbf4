#pragma once

// Tests on eight bytes, or four UTF-16 units, at a time in one 64-bit word: the readers and
// writers of the formats skip plain runs this way, as the common case costs one test per word.

#include <QtGlobal>

#include <cstring>

namespace lumivo::word_bits {

// The byte repeated in each of the word's eight bytes.
constexpr quint64 every_byte(quint8 byte) {
    return 0x0101010101010101u * byte;
}

// The unit repeated in each of the word's four 16-bit units.
constexpr quint64 every_unit(quint16 unit) {
    return 0x0001000100010001u * unit;
}

// The eight bytes at p as they lie in memory (native byte order).
inline quint64 load(const void* p) {
    quint64 word;
    std::memcpy(&word, p, 8);
    return word;
}

inline void store(void* p, quint64 word) {
    std::memcpy(p, &word, 8);
}

// Whether every byte is below 0x80.
constexpr bool all_ascii(quint64 word) {
    return (word & every_byte(0x80)) == 0;
}

// Non-zero exactly when some byte is below limit (at most 0x80); which bits are set says
// nothing more, as a borrow runs upwards from the lowest such byte.
constexpr quint64 some_byte_below(quint64 word, quint8 limit) {
    return (word - every_byte(limit)) & ~word & every_byte(0x80);
}

// Non-zero exactly when some unit is below limit (at most 0x8000), as some_byte_below.
constexpr quint64 some_unit_below(quint64 word, quint16 limit) {
    return (word - every_unit(limit)) & ~word & every_unit(0x8000);
}

// The top bit of each byte that equals byte. Exact for the lowest such byte; a borrow may
// mark bytes above it as well.
constexpr quint64 bytes_equal(quint64 word, char byte) {
    const quint64 x = word ^ every_byte(quint8(byte));
    return (x - every_byte(1)) & ~x & every_byte(0x80);
}

// The number of bytes whose top bit is set in a word that has no other bit set, as
// bytes_exactly_equal gives it. By a multiply that sums the eight bytes into the top one:
// the x86-64 baseline has no instruction that counts bits, and the library's count is a call.
constexpr int count_marked(quint64 marks) {
    return int(((marks >> 7) * every_byte(1)) >> 56);
}

// The top bit of exactly the bytes that equal byte.
constexpr quint64 bytes_exactly_equal(quint64 word, char byte) {
    constexpr quint64 low_seven = every_byte(0x7F);
    const quint64 x = word ^ every_byte(quint8(byte));
    return ~(((x & low_seven) + low_seven) | x) & ~low_seven;
}

// The top bit of exactly the bytes that equal a, b or c; cheaper than the three tests apart,
// as the bytes that differ from all three are found together.
constexpr quint64 bytes_exactly_equal(quint64 word, char a, char b, char c) {
    constexpr quint64 low_seven = every_byte(0x7F);
    // The top bit of each byte of x that is not zero.
    const auto nonzero = [](quint64 x) { return ((x & low_seven) + low_seven) | x; };
    return ~(nonzero(word ^ every_byte(quint8(a))) & nonzero(word ^ every_byte(quint8(b))) &
             nonzero(word ^ every_byte(quint8(c)))) &
           ~low_seven;
}

} // namespace lumivo::word_bits
