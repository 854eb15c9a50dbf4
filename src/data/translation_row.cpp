/*
 * Keeps the rows of a translation table compactly and gives back their texts. Reads go through
 * stored(), where a string in m_strings wins over the bytes that the row's slice marks in file or
 * extra. Buffers and slices sit in a table that copies share: append() and removeLast() detach
 * from it before they write, while set_target() changes only m_strings and leaves it shared.
 * RowSlices holds the slices in blocks of 8,192 rows.
 */
#include "data/translation_row.h"

#include "data/utf8.h"

#include <algorithm>

namespace lumivo {

namespace {

bool equal(const TranslationRows::StoredText& a, const TranslationRows::StoredText& b) {
    // A text has just one valid UTF-8 form, so comparing the bytes is enough and nothing is
    // decoded.
    if (!a.string && !b.string)
        return a.utf8 == b.utf8;
    return (a.string ? *a.string : decode_valid_utf8(a.utf8)) ==
           (b.string ? *b.string : decode_valid_utf8(b.utf8));
}

} // namespace

TranslationRows::RowSlices::RowSlices(const RowSlices& other) : m_rows(other.m_rows), m_room(other.m_rows) {
    m_blocks.reserve(other.m_blocks.size());
    for (qsizetype first = 0; first < m_rows; first += BLOCK_ROWS) {
        // The last block gets only the rows in use: 10,000 rows make blocks of 8,192 and 1,808,
        // and the copy starts without spare room.
        const qsizetype rows = std::min(BLOCK_ROWS, m_rows - first);
        m_blocks.push_back(std::make_unique_for_overwrite<TextSlice[]>(std::size_t(FIELDS * rows)));
        std::copy_n(other.m_blocks[std::size_t(first >> BLOCK_BITS)].get(), FIELDS * rows,
                    m_blocks.back().get());
    }
}

TranslationRows::RowSlices& TranslationRows::RowSlices::operator=(const RowSlices& other) {
    if (this != &other)
        *this = RowSlices(other);
    return *this;
}

// Here rows counts the last block alone and must cover the rows already in it; entries past them
// stay uninitialised until append() writes them.
void TranslationRows::RowSlices::resize_last_block(qsizetype rows) {
    const qsizetype first = qsizetype(m_blocks.size() - 1) << BLOCK_BITS;
    auto block = std::make_unique_for_overwrite<TextSlice[]>(std::size_t(FIELDS * rows));
    std::copy_n(m_blocks.back().get(), FIELDS * (m_rows - first), block.get());
    m_blocks.back() = std::move(block);
    m_room = first + rows;
}

void TranslationRows::RowSlices::make_room() {
    // The last block was cut short by squeeze() or a copy. It is widened before another is added,
    // because at() finds a block by shifting the row index, which needs all blocks before the last
    // to be whole.
    if (m_rows & (BLOCK_ROWS - 1)) {
        resize_last_block(BLOCK_ROWS);
        return;
    }
    m_blocks.push_back(std::make_unique_for_overwrite<TextSlice[]>(std::size_t(FIELDS * BLOCK_ROWS)));
    m_room = m_rows + BLOCK_ROWS;
}

void TranslationRows::RowSlices::remove_last() {
    --m_rows;
    if ((m_rows & (BLOCK_ROWS - 1)) == 0) {
        // An emptied block goes at once, so that m_blocks.back() holds the last row; m_room drops
        // too, and the next append() adds a block.
        m_blocks.pop_back();
        m_room = m_rows;
    }
}

void TranslationRows::RowSlices::squeeze() {
    if (m_room > m_rows)
        resize_last_block(m_rows - (qsizetype(m_blocks.size() - 1) << BLOCK_BITS));
}

TranslationRows::TranslationRows(std::initializer_list<TranslationRow> rows) {
    for (const TranslationRow& row : rows)
        append(row);
    m_table->slices.squeeze();
}

TranslationRows::TranslationRows(const QByteArray& file, const QByteArray& extra, RowSlices slices) {
    Table& table = *m_table;
    table.file = file;
    table.extra = extra;
    table.slices = std::move(slices);
}

QByteArrayView TranslationRows::utf8(qsizetype row, Field field) const {
    const TextSlice slice = m_table->slices.at(row, field);
    const qsizetype begin = qsizetype(slice & (SLICE_END - 1));
    const qsizetype size = qsizetype(slice >> SLICE_OFFSET_BITS);
    const qsizetype file_size = m_table->file.size();
    // Offsets from the file's size on count into extra: with a file of 1,000 bytes, offset 1,020
    // is byte 20 of extra.
    if (begin < file_size)
        return QByteArrayView(m_table->file).sliced(begin, size);
    return QByteArrayView(m_table->extra).sliced(begin - file_size, size);
}

TranslationRows::StoredText TranslationRows::stored(qsizetype row, Field field) const {
    if (!m_strings.empty())
        if (const auto string = m_strings.find(FIELDS * row + field); string != m_strings.end())
            return {{}, &string->second};
    return {utf8(row, field), nullptr};
}

QString TranslationRows::text(qsizetype row, Field field) const {
    const StoredText text = stored(row, field);
    return text.string ? *text.string : decode_valid_utf8(text.utf8);
}

TranslationRow TranslationRows::at(qsizetype row) const {
    return TranslationRow{key(row), source(row), target(row)};
}

void TranslationRows::append(const TranslationRow& row) {
    const qsizetype first = FIELDS * size();
    Table& table = *m_table;
    std::array<TextSlice, FIELDS> slices{};
    for (const Field field : {KEY, SOURCE, TARGET}) {
        const QString& text = field == KEY ? row.Key : field == SOURCE ? row.Source : row.Target;
        const qsizetype begin = table.file.size() + table.extra.size();
        // UTF-8 has no lone surrogates, and a slice has its limits (a unit takes at most three
        // bytes): such a text stays a string.
        if (text.isValidUtf16() && text.size() <= SLICE_SIZE_LIMIT / 3 && begin < SLICE_END) {
            // The longest text let in has 349,525 units, at most 1,048,575 bytes, which is exactly
            // SLICE_SIZE_LIMIT.
            table.extra += text.toUtf8();
            slices[std::size_t(field)] = slice(begin, table.file.size() + table.extra.size() - begin);
        } else {
            // The slice stays zero, which reads as an empty text, but stored() finds the string
            // first.
            m_strings.insert_or_assign(first + field, text);
        }
    }
    table.slices.append(slices);
}

void TranslationRows::removeLast() {
    const qsizetype last = size() - 1;
    // The next append() reuses these indices, so a string left behind could hide the new row's
    // text. Bytes in extra are not reclaimed.
    for (const Field field : {KEY, SOURCE, TARGET})
        m_strings.erase(FIELDS * last + field);
    m_table->slices.remove_last();
}

void TranslationRows::set_target(qsizetype row, const QString& target) {
    // A translation equal to the buffer's needs no room of its own.
    const QByteArrayView bytes = utf8(row, TARGET);
    if (equal({bytes, nullptr}, {{}, &target}))
        m_strings.erase(FIELDS * row + TARGET);
    else
        m_strings.insert_or_assign(FIELDS * row + TARGET, target);
}

// With a shared table the cost depends on the strings alone. Both maps are walked, since a target
// may be set in just one list; index 17, for example, is the target of row 5.
bool TranslationRows::same_targets(const TranslationRows& other) const {
    if (size() != other.size())
        return false;
    if (m_table != other.m_table) {
        for (qsizetype row = 0; row < size(); ++row)
            if (!equal(stored(row, TARGET), other.stored(row, TARGET)))
                return false;
        return true;
    }
    // The same buffers: only texts kept as strings can differ.
    for (const auto* strings : {&m_strings, &other.m_strings})
        for (const auto& [index, string] : *strings)
            if (index % FIELDS == TARGET &&
                !equal(stored(index / FIELDS, TARGET), other.stored(index / FIELDS, TARGET)))
                return false;
    return true;
}

bool operator==(const TranslationRows& a, const TranslationRows& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype row = 0; row < a.size(); ++row)
        for (const auto field : {TranslationRows::KEY, TranslationRows::SOURCE, TranslationRows::TARGET})
            if (!equal(a.stored(row, field), b.stored(row, field)))
                return false;
    return true;
}

} // namespace lumivo
