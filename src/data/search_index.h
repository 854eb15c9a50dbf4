#pragma once

#include "data/translation_row.h"

#include <QByteArray>
#include <QList>

#include <map>
#include <optional>

namespace lumivo {

// Case-folded copy of every row's source and translation, for the text search.
// All texts live in one UTF-8 buffer, each followed by the byte 0xFF, which
// valid UTF-8 never holds: a needle can't match across two texts, and a whole
// table is scanned with a single substring search. A changed translation is
// folded once and kept beside the buffer; its old text is masked out in place.
class SearchIndex {
public:
    // Forgets everything; the next search folds the rows again.
    void clear();

    // Records a new translation of one row (folded at once when the index is built).
    void update_target(qsizetype row, const QString& target);

    // The first row, going on from `from` and wrapping around at the end, whose
    // source or translation contains `text` ignoring letter case.
    [[nodiscard]] std::optional<qsizetype> find(const TranslationRows& rows, const QString& text,
                                                qsizetype from);

private:
    void build(const TranslationRows& rows);
    [[nodiscard]] std::optional<qsizetype> find_in(const QByteArray& needle, qsizetype first,
                                                   qsizetype end) const;

    bool built = false;
    QByteArray texts;
    // Byte offset of each row's folded source; its translation follows after the 0xFF.
    QList<qsizetype> row_starts;
    std::map<qsizetype, QByteArray> changed_targets;
};

} // namespace lumivo
