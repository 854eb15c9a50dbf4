#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <memory>
#include <vector>

namespace lumivo {

// Distinct byte strings, each kept once and numbered in the order they came. Interning costs a
// hash and a probe or two whatever the number of strings: the strings sit back to back in
// large blocks (no allocation per string, freed a block at a time), each string's hash is kept
// beside it, so growing the index hashes nothing again, and the index itself is one flat array
// of numbers. The spellings stay where they are for the life of the table, also when it is moved.
class NameTable {
public:
    struct Interned {
        qsizetype index;
        bool is_new;
    };

    NameTable();

    // The number of the string spelled so, and whether this call added it (with a copy).
    Interned intern(QByteArrayView bytes);
    // The same for bytes that stay where they are for the life of the table: a new string is
    // kept as these bytes, not copied.
    Interned intern_lasting(QByteArrayView bytes);
    [[nodiscard]] qsizetype size() const noexcept { return qsizetype(m_strings.size()); }
    [[nodiscard]] QByteArrayView at(qsizetype index) const {
        const String& string = m_strings[size_t(index)];
        return QByteArrayView(string.data, string.size);
    }

private:
    struct String {
        const char* data;
        std::uint32_t size;
        std::uint32_t hash;
    };

    [[nodiscard]] std::uint32_t hash(QByteArrayView bytes) const noexcept;
    Interned intern(QByteArrayView bytes, bool lasting);
    QByteArrayView keep(QByteArrayView bytes);
    void grow();

    std::uint64_t m_seed;
    std::vector<String> m_strings;
    // Open addressing with linear probing, a power of two in size, at most half full. A slot
    // holds its string's number plus one (0: empty) in the bits that place a hash in the index,
    // and the hash's other bits above them: a probe that meets another string mostly tells it
    // apart without reading it.
    std::vector<std::uint32_t> m_slots;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_free = nullptr;
    qsizetype m_room = 0;
};

} // namespace lumivo
