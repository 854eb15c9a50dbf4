#include "gui/row_delegate.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <initializer_list>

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

// The first of the palette's colours that reads well on a background the table fixes, or
// black: the palette belongs to the user's colour scheme, and a dark scheme's light text is
// unreadable on the light rows (light grey on white is about 1.1 : 1; white selected text on
// SELECTION_BACKGROUND, as some light themes give, about 1.3 : 1).
QColor readable_text_colour(std::initializer_list<QColor> palette_colours, const QColor& background) {
    for (const QColor& colour : palette_colours)
        if (contrast(colour, background) >= readable_contrast)
            return colour;
    return Qt::black;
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
    const QBrush background = selected ? QBrush(SELECTION_BACKGROUND) : item.backgroundBrush;
    painter->fillRect(item.rect, background);
    if (background.style() != Qt::NoBrush) {
        const QPalette::ColorGroup group = colour_group(item);
        const QColor text = item.palette.color(group, QPalette::Text);
        item.palette.setColor(
            QPalette::Text,
            selected ? readable_text_colour({item.palette.color(group, QPalette::HighlightedText), text},
                                            SELECTION_BACKGROUND)
                     : readable_text_colour({text}, background.color()));
    }
    item.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver);
    item.backgroundBrush = Qt::NoBrush;
    const QStyle* style = item.widget ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
}

} // namespace lumivo
