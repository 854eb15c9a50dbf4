#pragma once

#include <QColor>
#include <QStyledItemDelegate>

namespace lumivo {

// Background of the selected row, on every platform and style.
inline const QColor SELECTION_BACKGROUND(0xcd, 0xe6, 0xff);

// Paints the table's rows itself, so that every style shows the same rows: 22 px
// high, the stripes from the model and the selection in SELECTION_BACKGROUND. The
// style paints only the text and the focus frame: no selection, hover or row panel of
// its own (the native Windows styles paint those from the system theme). Text keeps the
// palette's colour where it reads well on these fixed backgrounds (selected text the
// colour for selected text, else the normal one), otherwise it is black.
class RowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

} // namespace lumivo
