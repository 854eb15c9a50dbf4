/*
 * Stores a table of keys, sources and translations as slices of two UTF-8 buffers, with a map for
 * texts kept as strings. One cell number, FIELDS * row + field, indexes the slice lists and the
 * map alike, and a string in the map hides the slice of its cell. Appending adds to the second
 * buffer, while changing a translation touches the map alone, which lets two tables with the same
 * buffers be compared through their maps.
 */
#include "data/translation_row.h"

#include "data/utf8.h"

#include <limits>

namespace lumivo {

namespace {

// Valid UTF-8 encodes a text in one way only, so two slices compare as bytes; decoding is needed
// only when one side is a string.
bool equal(const TranslationRows::StoredText& a, const TranslationRows::StoredText& b) {
    if (!a.string && !b.string)
        return a.utf8 == b.utf8;
    return (a.string ? *a.string : decode_valid_utf8(a.utf8)) ==
           (b.string ? *b.string : decode_valid_utf8(b.utf8));
}

} // namespace

TranslationRows::TranslationRows(std::initializer_list<TranslationRow> rows) {
    reserve(qsizetype(rows.size()));
    for (const TranslationRow& row : rows)
        append(row);
}

TranslationRows::TranslationRows(const QByteArray& file, const QByteArray& extra, QList<qsizetype> begins,
                                 QList<quint32> sizes) {
    Table& table = *m_table;
    table.file = file;
    table.extra = extra;
    table.begins = std::move(begins);
    table.sizes = std::move(sizes);
}

void TranslationRows::reserve(qsizetype rows) {
    Table& table = *m_table;
    table.begins.reserve(FIELDS * rows);
    table.sizes.reserve(FIELDS * rows);
}

QByteArrayView TranslationRows::utf8(qsizetype row, Field field) const {
    const qsizetype index = FIELDS * row + field;
    const qsizetype begin = m_table->begins[index];
    const qsizetype size = m_table->sizes[index];
    const qsizetype file_size = m_table->file.size();
    // Offsets run through file and on into extra: with a file of 100 bytes, begin 130 means byte
    // 30 of extra.
    if (begin < file_size)
        return QByteArrayView(m_table->file).sliced(begin, size);
    return QByteArrayView(m_table->extra).sliced(begin - file_size, size);
}

// The result borrows from the map or the buffers, so it must not be kept across a change to the
// table.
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
    for (const Field field : {KEY, SOURCE, TARGET}) {
        const QString& text = field == KEY ? row.Key : field == SOURCE ? row.Source : row.Target;
        const qsizetype begin = table.file.size() + table.extra.size();
        // UTF-8 has no lone surrogates, and a slice no more than 4 GiB: such a text stays a string.
        if (text.isValidUtf16() && text.size() <= std::numeric_limits<quint32>::max() / 3)
            table.extra += text.toUtf8();
        else
            m_strings.insert_or_assign(first + field, text);
        // A text kept as a string added nothing to extra, so it gets a slice of size 0. The entry
        // is still needed to keep the cell numbers in step.
        table.begins << begin;
        table.sizes << quint32(table.file.size() + table.extra.size() - begin);
    }
}

void TranslationRows::removeLast() {
    const qsizetype last = size() - 1;
    // The table must have a row. A string left behind here would hide the slice of the next row
    // appended under the same number. The removed texts' bytes stay in the buffer.
    for (const Field field : {KEY, SOURCE, TARGET})
        m_strings.erase(FIELDS * last + field);
    Table& table = *m_table;
    table.begins.resize(FIELDS * last);
    table.sizes.resize(FIELDS * last);
}

void TranslationRows::set_target(qsizetype row, const QString& target) {
    // A translation equal to the buffer's needs no room of its own.
    const QByteArrayView bytes = utf8(row, TARGET);
    // The comparison is with the slice, not the current text, so setting a translation back to its
    // buffered text drops the string again.
    if (equal({bytes, nullptr}, {{}, &target}))
        m_strings.erase(FIELDS * row + TARGET);
    else
        m_strings.insert_or_assign(FIELDS * row + TARGET, target);
}

// Compares the texts, however each table stores them. With shared buffers both maps are walked,
// because a translation changed in one table only has an entry in that map alone and must be
// checked against the other's slice.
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

// Unlike same_targets, this compares keys and sources too, and visits every cell even when the
// buffers are shared.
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
