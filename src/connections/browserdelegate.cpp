/*
 * Draws a row with detail text in two passes: the style paints everything except the text, then
 * the name and the dimmed detail are drawn by hand inside the style's text rectangle. A row
 * without detail goes to the base class unchanged. The size hint adds the same gap that painting
 * leaves, so a row given its hinted width has room for both texts.
 */
#include "connections/browserdelegate.h"

#include "connections/browsermodel.h"

#include <QApplication>
#include <QColor>
#include <QPainter>
#include <QStyle>
#include <QWidget>

namespace varnhold {

namespace {

// The gap between the name and the detail text, and the detail's opacity.
constexpr int detailGap = 8;
constexpr qreal detailAlpha = 0.55;

QString detailOf(const QModelIndex &index)
{
    return index.model() ? index.data(BrowserModel::DetailRole).toString() : QString();
}

} // namespace

void BrowserDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QString detail = detailOf(index);
    if (detail.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString name = opt.text;
    // Cleared only in the copy, after the name was kept, or the style would draw the name a second
    // time under the hand-drawn one.
    opt.text.clear();
    const QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    // Background, selection, focus frame and icon; the texts are drawn below.
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget).adjusted(2, 0, -2, 0);
    painter->save();
    painter->setFont(opt.font);

    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Active : QPalette::Disabled;
    // From the view's palette: the prepared copy's text colour already holds
    // the row's foreground, which the detail never takes.
    const QColor base = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const QVariant foreground = index.data(Qt::ForegroundRole);
    // A row's own colour, such as the red of a failed connection, gives way to the highlighted
    // text colour while selected, to stay readable on the selection background.
    painter->setPen(!selected && foreground.canConvert<QColor>() ? foreground.value<QColor>() : base);

    const QString elided = opt.fontMetrics.elidedText(name, Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, elided);

    // Measured on the elided name, so a shortened name leaves the detail little or no room. In a
    // rectangle 100 wide, a name of 60 puts the detail at 68 with 32 left; a name of 95 drops it.
    const int nameWidth = opt.fontMetrics.horizontalAdvance(elided);
    if (nameWidth + detailGap < textRect.width()) {
        const QRect detailRect = textRect.adjusted(nameWidth + detailGap, 0, 0, 0);
        QColor dimmed = base;
        dimmed.setAlphaF(detailAlpha);
        painter->setPen(dimmed);
        painter->drawText(detailRect, Qt::AlignLeft | Qt::AlignVCenter,
                          opt.fontMetrics.elidedText(detail, Qt::ElideRight, detailRect.width()));
    }
    painter->restore();
}

QSize BrowserDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QString detail = detailOf(index);
    // A detail 30 wide adds 38, the gap included.
    if (!detail.isEmpty())
        size.rwidth() += option.fontMetrics.horizontalAdvance(detail) + detailGap;
    return size;
}

} // namespace varnhold
