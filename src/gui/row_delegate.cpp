#include "gui/row_delegate.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace lumivo {

namespace {

constexpr int row_height = 22;
// The contrast that normal text needs to read well (WCAG 2, level AA).
constexpr double readable_contrast = 4.5;

// Relative luminance of an sRGB colour, as WCAG 2 defines it.
double luminance(const QColor& colour) {
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette::ColorGroup colour_group(const QStyleOptionViewItem& option) {
    if (!(option.state & QStyle::State_Enabled))
        return QPalette::Disabled;
    return (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
}

// The theme's colour for selected text where it reads well on the selection, otherwise
// the normal text colour (white on SELECTION_BACKGROUND, as some themes give, is about 1.3 : 1).
QColor selected_text_colour(const QPalette& palette, QPalette::ColorGroup group) {
    const QColor theme = palette.color(group, QPalette::HighlightedText);
    return contrast(theme, SELECTION_BACKGROUND) >= readable_contrast ? theme
                                                                      : palette.color(group, QPalette::Text);
}

} // namespace

QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return {QStyledItemDelegate::sizeHint(option, index).width(), row_height};
}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const bool selected = item.state & QStyle::State_Selected;
    painter->fillRect(item.rect, selected ? QBrush(SELECTION_BACKGROUND) : item.backgroundBrush);
    if (selected) {
        const QPalette::ColorGroup group = colour_group(item);
        item.palette.setColor(group, QPalette::Text, selected_text_colour(item.palette, group));
    }
    item.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver);
    item.backgroundBrush = Qt::NoBrush;
    const QStyle* style = item.widget ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
}

} // namespace lumivo
