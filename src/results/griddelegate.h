#pragma once

#include <QStyledItemDelegate>

namespace varnhold {

// Paints the result grid's cells. A cell whose text fits on one line, as
// nearly every cell of a fitted grid does, is drawn with one text layout;
// the style's own item drawing lays each text out twice to find out whether
// to cut it. Anything else (cut or wrapped texts, the focused or edited
// cell, styles that draw items their own way) is left to the style, so the
// grid looks the same either way.
class GridDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace varnhold
