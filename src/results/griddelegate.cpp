#include "results/griddelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>

#include <cstring>

namespace varnhold {

namespace {

// Styles whose item drawing is the common one: background panel, then the
// text laid out in the text rectangle. Others may draw items differently and
// are left to draw every cell themselves.
bool drawsCommonItems(const QStyle *style)
{
    const char *name = style->metaObject()->className();
    return std::strcmp(name, "QFusionStyle") == 0 || std::strcmp(name, "QWindowsStyle") == 0;
}

} // namespace

void GridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();

    const auto byStyle = [&] {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    };
    constexpr QStyleOptionViewItem::ViewItemFeatures extras
        = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration;
    if ((opt.features & extras) || (opt.state & (QStyle::State_HasFocus | QStyle::State_Editing))
        || !drawsCommonItems(style))
        return byStyle();

    QRect textRect;
    QTextLayout layout;
    if (!opt.text.isEmpty()) {
        // The margins, options and line width the style uses, so the one
        // line comes out where the style would put it.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).adjusted(margin, 0, -margin, 0);
        QTextOption textOption;
        textOption.setWrapMode(opt.features & QStyleOptionViewItem::WrapText ? QTextOption::WordWrap
                                                                             : QTextOption::ManualWrap);
        textOption.setTextDirection(opt.direction);
        textOption.setAlignment(QStyle::visualAlignment(opt.direction, opt.displayAlignment));
        layout.setText(opt.text);
        layout.setFont(opt.font);
        layout.setTextOption(textOption);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(textRect.width());
        const bool more = layout.createLine().isValid();
        layout.endLayout();
        // A cut, a second line or a line taller than the cell is the
        // style's to draw.
        if (more || line.naturalTextWidth() > textRect.width() || line.height() > textRect.height())
            return byStyle();
    }

    painter->save();
    painter->setClipRect(opt.rect, Qt::IntersectClip);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    if (!opt.text.isEmpty()) {
        QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
            group = QPalette::Inactive;
        painter->setPen(
            opt.palette.color(group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        const QTextLine line = layout.lineAt(0);
        const QRect lineRect = QStyle::alignedRect(opt.direction, opt.displayAlignment,
                                                   QSize(textRect.width(), int(line.height())), textRect);
        layout.draw(painter, QPointF(textRect.x(), lineRect.top()));
    }
    painter->restore();
}

} // namespace varnhold
