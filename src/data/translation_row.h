#pragma once

#include <QByteArrayView>
#include <QList>
#include <QSharedData>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <map>

namespace lumivo {

// One row of the translation table, as a plain value.
struct TranslationRow {
    QString Key;
    QString Source;
    QString Target;

    friend bool operator==(const TranslationRow&, const TranslationRow&) = default;
};

class TranslationRows;
TranslationRows parse_base_table(QByteArrayView bytes);

// The rows of a table in order; a row's index is its identity. All texts stand one after
// another in one buffer, which copies share, and a row costs three offsets into it rather than
// three strings with a heap block each. A translation set later is kept beside the buffer,
// so a copy that gets edited still shares every other text.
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

    TranslationRows() = default;
    TranslationRows(std::initializer_list<TranslationRow> rows);

    [[nodiscard]] qsizetype size() const { return m_table->ends.size() / FIELDS; }
    [[nodiscard]] bool isEmpty() const { return size() == 0; }

    [[nodiscard]] TranslationRow at(qsizetype row) const;
    [[nodiscard]] TranslationRow operator[](qsizetype row) const { return at(row); }
    [[nodiscard]] QString key(qsizetype row) const { return key_view(row).toString(); }
    [[nodiscard]] QString source(qsizetype row) const { return source_view(row).toString(); }
    [[nodiscard]] QString target(qsizetype row) const;

    // The texts in place, valid until the list is next changed.
    [[nodiscard]] QStringView key_view(qsizetype row) const { return stored(row, KEY); }
    [[nodiscard]] QStringView source_view(qsizetype row) const { return stored(row, SOURCE); }
    [[nodiscard]] QStringView target_view(qsizetype row) const;

    [[nodiscard]] const_iterator begin() const { return {this, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, size()}; }
    [[nodiscard]] const_iterator cbegin() const { return begin(); }
    [[nodiscard]] const_iterator cend() const { return end(); }

    void reserve(qsizetype rows) { m_table->ends.reserve(FIELDS * rows); }
    void append(const TranslationRow& row);
    void removeLast();
    void set_target(qsizetype row, const QString& target);

    // Whether every row has the same translation in both lists; cheap where one is a copy of the other.
    [[nodiscard]] bool same_targets(const TranslationRows& other) const;

    // Whether both lists are one and the same data: one buffer and no translation of their own.
    [[nodiscard]] bool isSharedWith(const TranslationRows& other) const {
        return m_table == other.m_table && m_targets.empty() && other.m_targets.empty();
    }

    friend bool operator==(const TranslationRows& a, const TranslationRows& b);

private:
    friend TranslationRows parse_base_table(QByteArrayView bytes);

    enum Field : qsizetype { KEY, SOURCE, TARGET, FIELDS };

    struct Table : QSharedData {
        QString text;
        // Where each field ends in text, three per row; a field starts where the one before ends.
        QList<qsizetype> ends;
    };

    [[nodiscard]] QStringView stored(qsizetype row, Field field) const {
        const qsizetype index = FIELDS * row + field;
        const qsizetype begin = index == 0 ? 0 : m_table->ends[index - 1];
        return QStringView(m_table->text).sliced(begin, m_table->ends[index] - begin);
    }

    QSharedDataPointer<Table> m_table{new Table};
    std::map<qsizetype, QString> m_targets;
};

} // namespace lumivo
