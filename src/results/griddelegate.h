#pragma once

#include <QStyledItemDelegate>

namespace varnhold {

// Paints the result grid's cells. A cell that shows one line of text, whole
// or cut, is laid out once or twice here; the style's own item drawing lays
// each text out five or six times to measure, cut and draw it. Anything else
// (several lines in sight, the focused or edited cell, styles that draw items
// their own way) is left to the style, so the grid looks the same either way.
class GridDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace varnhold
