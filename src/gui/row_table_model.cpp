/*
 * Serves a view with text, stripes and alignment computed on demand from a row list it only points
 * to. The list must therefore outlive the model, and code that changes it has to call reset_rows
 * or translation_changed, as nothing here notices a change by itself.
 */
#include "gui/row_table_model.h"

#include <QColor>

namespace lumivo {

namespace {

const QColor even_background(0xf1, 0xf1, 0xf1);
const QColor odd_background(0xff, 0xff, 0xff);

} // namespace

RowTableModel::RowTableModel(const TranslationRows* rows, QObject* parent)
    : QAbstractTableModel(parent), rows(rows) {}

int RowTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a table cell, and cells have no children, so the tree view sees a flat
    // list.
    return parent.isValid() ? 0 : int(rows->size());
}

int RowTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant RowTableModel::data(const QModelIndex& index, int role) const {
    // Rejects an index outside the current rows and columns before it reaches the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return index.column() == OriginalColumn ? rows->source(index.row()) : rows->target(index.row());
    case Qt::BackgroundRole:
        return index.row() % 2 == 0 ? even_background : odd_background;
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant RowTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole)
        return section == OriginalColumn ? QStringLiteral("Originál") : QStringLiteral("Překlad");
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

void RowTableModel::reset_rows() {
    beginResetModel();
    endResetModel();
}

void RowTableModel::translation_changed(qsizetype row) {
    const QModelIndex cell = index(int(row), TranslationColumn);
    // Stripe and alignment don't depend on the text, so only the display role is announced.
    emit dataChanged(cell, cell, {Qt::DisplayRole});
}

} // namespace lumivo
