#include "export/name_table.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace lumivo {

namespace {

constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;
constexpr size_t first_slots = 16;
// Names are short: a block holds thousands of them.
constexpr qsizetype block_size = 16 * 1024;

std::uint64_t mix(std::uint64_t h, std::uint64_t word) noexcept {
    h = (h ^ word) * multiplier;
    return h ^ (h >> 29);
}

} // namespace

// A seed of its own for each table: a file can't be made of names that all fall on one slot.
NameTable::NameTable() : m_seed(QRandomGenerator::global()->generate64()), m_slots(first_slots, 0) {}

std::uint32_t NameTable::hash(QByteArrayView bytes) const noexcept {
    std::uint64_t h = m_seed ^ (std::uint64_t(bytes.size()) * multiplier);
    const char* p = bytes.data();
    qsizetype left = bytes.size();
    for (; left >= 8; p += 8, left -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = mix(h, word);
    }
    // The last few bytes by fixed-size loads, which may overlap: a copy of a variable length
    // would cost more than the rest of a short name's hash. With the length mixed in above,
    // the word still tells apart any two tails of the same length.
    if (left >= 4) {
        std::uint32_t first;
        std::uint32_t last;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + left - 4, 4);
        h = mix(h, (std::uint64_t(first) << 32) | last);
    } else if (left > 0) {
        h = mix(h, (std::uint64_t(uchar(p[0])) << 16) | (std::uint64_t(uchar(p[left / 2])) << 8) |
                       uchar(p[left - 1]));
    }
    h = mix(h, h >> 32);
    return std::uint32_t(h ^ (h >> 32));
}

NameTable::Interned NameTable::intern(QByteArrayView bytes) {
    return intern(bytes, false);
}

NameTable::Interned NameTable::intern_lasting(QByteArrayView bytes) {
    return intern(bytes, true);
}

NameTable::Interned NameTable::intern(QByteArrayView bytes, bool lasting) {
    const std::uint32_t full_hash = hash(bytes);
    const std::uint32_t mask = std::uint32_t(m_slots.size() - 1);
    const std::uint32_t tag = full_hash & ~mask;
    std::uint32_t position = full_hash & mask;
    for (;; position = (position + 1) & mask) {
        const std::uint32_t slot = m_slots[position];
        if (slot == 0)
            break;
        // The string is looked at only when the hash bits that the slot keeps agree.
        if ((slot & ~mask) != tag)
            continue;
        const auto index = std::int32_t((slot & mask) - 1);
        const String& string = m_strings[size_t(index)];
        if (QByteArrayView(string.data, string.size) == bytes)
            return {index, false};
    }
    // Numbers and sizes go into 32 bits; a table that large would not fit in memory beside its file.
    if (size() >= std::numeric_limits<std::int32_t>::max() ||
        bytes.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::bad_alloc();
    const auto index = std::int32_t(size());
    const QByteArrayView kept = lasting ? bytes : keep(bytes);
    m_strings.push_back({kept.data(), std::uint32_t(kept.size()), full_hash});
    m_slots[position] = tag | std::uint32_t(index + 1);
    if (size_t(size()) * 2 > m_slots.size())
        grow();
    return {index, true};
}

QByteArrayView NameTable::keep(QByteArrayView bytes) {
    if (bytes.size() > m_room) {
        const qsizetype size = std::max(block_size, bytes.size());
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(size_t(size)));
        m_free = m_blocks.back().get();
        m_room = size;
    }
    char* const kept = m_free;
    if (!bytes.isEmpty())
        std::memcpy(kept, bytes.data(), size_t(bytes.size()));
    m_free += bytes.size();
    m_room -= bytes.size();
    return QByteArrayView(kept, bytes.size());
}

void NameTable::grow() {
    std::vector<std::uint32_t> grown(m_slots.size() * 2, 0);
    const auto mask = std::uint32_t(grown.size() - 1);
    for (size_t index = 0; index < m_strings.size(); ++index) {
        const std::uint32_t full_hash = m_strings[index].hash;
        std::uint32_t position = full_hash & mask;
        while (grown[position] != 0)
            position = (position + 1) & mask;
        grown[position] = (full_hash & ~mask) | std::uint32_t(index + 1);
    }
    m_slots = std::move(grown);
}

} // namespace lumivo
