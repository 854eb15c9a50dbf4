#pragma once

#include <QByteArrayView>
#include <QList>
#include <QSharedData>
#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace lumivo {

// One row of the translation table, as a plain value.
struct TranslationRow {
    QString Key;
    QString Source;
    QString Target;

    friend bool operator==(const TranslationRow&, const TranslationRow&) = default;
};

// The rows of a table in order; a row's index is its identity. The texts are kept as UTF-8:
// those that stand in the base table file as they are, as slices of the file's bytes, which
// copies share; others (unquoted fields, appended rows) in a second buffer. A row costs three
// words, one a text with its offset and size, rather than three strings with a heap block each.
// A translation set later, and a text that UTF-8 can't hold (a lone surrogate) or a slice can't
// reach, is kept as a string beside the buffers.
class TranslationRows {
public:
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using iterator_concept = std::forward_iterator_tag;
        using value_type = TranslationRow;
        using difference_type = std::ptrdiff_t;
        using reference = TranslationRow;
        using pointer = void;

        const_iterator() = default;
        const_iterator(const TranslationRows* rows, qsizetype row) : m_rows(rows), m_row(row) {}

        TranslationRow operator*() const { return m_rows->at(m_row); }
        const_iterator& operator++() {
            ++m_row;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++m_row;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.m_row == b.m_row;
        }

    private:
        const TranslationRows* m_rows = nullptr;
        qsizetype m_row = 0;
    };

    enum Field : qsizetype { KEY, SOURCE, TARGET, FIELDS };

    // One text as it is kept: a string, or else valid UTF-8 bytes.
    struct StoredText {
        QByteArrayView utf8;
        const QString* string = nullptr;
    };

    // Where a text stands in the buffers, in one word: its offset (into the file, or from the
    // file's size on into extra) in the low bits, its size in bytes above them. A table's field
    // has at most 131,072 code points of four bytes at most, which the size holds; the offset
    // reaches 16 TiB, twice any file that a machine can hold beside its texts.
    using TextSlice = quint64;
    static constexpr int SLICE_OFFSET_BITS = 44;
    static constexpr qsizetype SLICE_END = qsizetype(1) << SLICE_OFFSET_BITS;
    static constexpr qsizetype SLICE_SIZE_LIMIT = (qsizetype(1) << (64 - SLICE_OFFSET_BITS)) - 1;

    // The slice of size bytes from offset, both within the limits above.
    static constexpr TextSlice slice(qsizetype offset, qsizetype size) {
        return TextSlice(offset) | TextSlice(size) << SLICE_OFFSET_BITS;
    }

    // The slices of rows, a row's fields in their order, in blocks of a fixed number of rows:
    // they grow without a copy and without room counted beforehand, and only the last block
    // has room unused. A row is written in place, as the table's reader appends millions.
    class RowSlices {
    public:
        static constexpr int BLOCK_BITS = 13;
        static constexpr qsizetype BLOCK_ROWS = qsizetype(1) << BLOCK_BITS;

        RowSlices() = default;
        RowSlices(const RowSlices& other);
        RowSlices(RowSlices&&) noexcept = default;
        RowSlices& operator=(const RowSlices& other);
        RowSlices& operator=(RowSlices&&) noexcept = default;
        ~RowSlices() = default;

        [[nodiscard]] qsizetype rows() const { return m_rows; }
        [[nodiscard]] TextSlice at(qsizetype row, Field field) const {
            return m_blocks[std::size_t(row >> BLOCK_BITS)][FIELDS * (row & (BLOCK_ROWS - 1)) + field];
        }

        void append(const std::array<TextSlice, FIELDS>& row) {
            if (m_rows == m_room)
                make_room();
            TextSlice* const slices = m_blocks.back().get() + FIELDS * (m_rows & (BLOCK_ROWS - 1));
            slices[KEY] = row[KEY];
            slices[SOURCE] = row[SOURCE];
            slices[TARGET] = row[TARGET];
            ++m_rows;
        }

        void remove_last();
        // Gives back the room that the last block has unused.
        void squeeze();

    private:
        // A new block, or the last one, given back its room, made whole again.
        void make_room();
        // The last block with room for rows in all.
        void resize_last_block(qsizetype rows);

        std::vector<std::unique_ptr<TextSlice[]>> m_blocks;
        qsizetype m_rows = 0;
        // The rows that the blocks have room for.
        qsizetype m_room = 0;
    };

    TranslationRows() = default;
    TranslationRows(std::initializer_list<TranslationRow> rows);
    // Rows whose texts are the slices of file and extra, which must be valid UTF-8.
    TranslationRows(const QByteArray& file, const QByteArray& extra, RowSlices slices);

    [[nodiscard]] qsizetype size() const { return m_table->slices.rows(); }
    [[nodiscard]] bool isEmpty() const { return size() == 0; }

    [[nodiscard]] TranslationRow at(qsizetype row) const;
    [[nodiscard]] TranslationRow operator[](qsizetype row) const { return at(row); }
    [[nodiscard]] QString key(qsizetype row) const { return text(row, KEY); }
    [[nodiscard]] QString source(qsizetype row) const { return text(row, SOURCE); }
    [[nodiscard]] QString target(qsizetype row) const { return text(row, TARGET); }
    [[nodiscard]] QString text(qsizetype row, Field field) const;

    // The text in place, valid until the list is next changed.
    [[nodiscard]] StoredText stored(qsizetype row, Field field) const;

    [[nodiscard]] const_iterator begin() const { return {this, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, size()}; }
    [[nodiscard]] const_iterator cbegin() const { return begin(); }
    [[nodiscard]] const_iterator cend() const { return end(); }

    void append(const TranslationRow& row);
    void removeLast();
    void set_target(qsizetype row, const QString& target);

    // Whether every row has the same translation in both lists; cheap where one is a copy of the other.
    [[nodiscard]] bool same_targets(const TranslationRows& other) const;

    // Whether both lists are one and the same data: the same buffers and no strings of their own.
    [[nodiscard]] bool isSharedWith(const TranslationRows& other) const {
        return m_table == other.m_table && m_strings.empty() && other.m_strings.empty();
    }

    friend bool operator==(const TranslationRows& a, const TranslationRows& b);

private:
    struct Table : QSharedData {
        QByteArray file;
        QByteArray extra;
        RowSlices slices;
    };

    [[nodiscard]] QByteArrayView utf8(qsizetype row, Field field) const;

    QSharedDataPointer<Table> m_table{new Table};
    // By FIELDS * row + field.
    std::map<qsizetype, QString> m_strings;
};

} // namespace lumivo
