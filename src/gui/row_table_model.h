#pragma once

#include "data/translation_row.h"

#include <QAbstractTableModel>

namespace lumivo {

// The two-column table over the window's working rows: source and translation.
// Row i of the model is row i of the list; the model holds no copy of the rows.
class RowTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { OriginalColumn = 0, TranslationColumn = 1 };

    explicit RowTableModel(const TranslationRows* rows, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;

    // Every row may have changed (after the list was replaced).
    void reset_rows();
    // The translation of one row has changed.
    void translation_changed(qsizetype row);

private:
    const TranslationRows* rows;
};

} // namespace lumivo
