#include "data/translation_row.h"

namespace lumivo {

TranslationRows::TranslationRows(std::initializer_list<TranslationRow> rows) {
    reserve(qsizetype(rows.size()));
    for (const TranslationRow& row : rows)
        append(row);
}

TranslationRow TranslationRows::at(qsizetype row) const {
    return TranslationRow{key(row), source(row), target(row)};
}

QString TranslationRows::target(qsizetype row) const {
    const auto changed = m_targets.find(row);
    return changed != m_targets.end() ? changed->second : stored(row, TARGET).toString();
}

QStringView TranslationRows::target_view(qsizetype row) const {
    const auto changed = m_targets.find(row);
    return changed != m_targets.end() ? QStringView(changed->second) : stored(row, TARGET);
}

void TranslationRows::append(const TranslationRow& row) {
    Table& table = *m_table;
    for (const QString* field : {&row.Key, &row.Source, &row.Target}) {
        table.text += *field;
        table.ends.append(table.text.size());
    }
}

void TranslationRows::removeLast() {
    const qsizetype last = size() - 1;
    m_targets.erase(last);
    Table& table = *m_table;
    table.ends.resize(FIELDS * last);
    table.text.truncate(last == 0 ? 0 : table.ends.last());
}

void TranslationRows::set_target(qsizetype row, const QString& target) {
    // A translation equal to the buffer's needs no room of its own.
    if (stored(row, TARGET) == target)
        m_targets.erase(row);
    else
        m_targets.insert_or_assign(row, target);
}

bool TranslationRows::same_targets(const TranslationRows& other) const {
    if (size() != other.size())
        return false;
    if (m_table != other.m_table) {
        for (qsizetype row = 0; row < size(); ++row)
            if (target_view(row) != other.target_view(row))
                return false;
        return true;
    }
    // One buffer: only rows with a translation of their own can differ.
    for (const auto* list : {&m_targets, &other.m_targets})
        for (const auto& [row, target] : *list)
            if (target_view(row) != other.target_view(row))
                return false;
    return true;
}

bool operator==(const TranslationRows& a, const TranslationRows& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype row = 0; row < a.size(); ++row)
        if (a.key_view(row) != b.key_view(row) || a.source_view(row) != b.source_view(row) ||
            a.target_view(row) != b.target_view(row))
            return false;
    return true;
}

} // namespace lumivo
