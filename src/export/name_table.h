#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <memory>
#include <vector>

namespace lumivo {

// Distinct byte strings, each kept once and numbered in the order they came. Interning costs a
// hash and a probe or two whatever the number of strings: the strings sit back to back in
// large blocks (no allocation per string, freed a block at a time), and the index is one flat
// array that keeps each string's hash, so growing it hashes nothing again. The spellings stay
// where they are for the life of the table, also when it is moved.
class NameTable {
public:
    struct Interned {
        qsizetype index;
        bool is_new;
    };

    NameTable();

    // The number of the string spelled so, and whether this call added it.
    Interned intern(QByteArrayView bytes);
    [[nodiscard]] qsizetype size() const noexcept { return qsizetype(m_strings.size()); }
    [[nodiscard]] QByteArrayView at(qsizetype index) const { return m_strings[size_t(index)]; }

private:
    struct Slot {
        std::uint32_t hash;
        std::int32_t index; // -1: empty
    };

    [[nodiscard]] std::uint64_t hash(QByteArrayView bytes) const noexcept;
    QByteArrayView keep(QByteArrayView bytes);
    void grow();

    std::uint64_t m_seed;
    std::vector<QByteArrayView> m_strings;
    // Open addressing with linear probing, a power of two in size, at most half full.
    std::vector<Slot> m_slots;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_free = nullptr;
    qsizetype m_room = 0;
};

} // namespace lumivo
