#pragma once

#include <QStyledItemDelegate>

namespace varnhold {

// Paints a connection tree row's name followed by its dimmed detail text (an
// object's short description, or a connection's "connecting…" or "failed");
// rows without detail text look as with the standard delegate.
class BrowserDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace varnhold
