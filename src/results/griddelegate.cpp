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
    int lineHeight = 0;
    if (!opt.text.isEmpty()) {
        // The margins, options and line width the style uses, so the line
        // comes out where the style would put it. Without a check box or an
        // icon, the text of a cell that shows its selection whole takes the
        // whole cell; asking the style would lay the text out once more just
        // to measure it.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        textRect
            = opt.showDecorationSelected ? opt.rect : style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
        textRect.adjust(margin, 0, -margin, 0);
        QTextOption textOption;
        textOption.setWrapMode(opt.features & QStyleOptionViewItem::WrapText ? QTextOption::WordWrap
                                                                             : QTextOption::ManualWrap);
        textOption.setTextDirection(opt.direction);
        textOption.setAlignment(QStyle::visualAlignment(opt.direction, opt.displayAlignment));
        layout.setFont(opt.font);
        layout.setTextOption(textOption);
        // Otherwise the glyphs are dropped at the end of the layout and the
        // text is shaped all over again to be drawn.
        layout.setCacheEnabled(true);
        // Lays the text out in lines of the cell's width; true when it takes
        // more than one. Only the first line is ever in sight here.
        const auto layOut = [&](const QString &text) {
            layout.setText(text);
            layout.beginLayout();
            layout.createLine().setLineWidth(textRect.width());
            QTextLine second = layout.createLine();
            if (second.isValid())
                second.setLineWidth(textRect.width());
            layout.endLayout();
            return second.isValid();
        };
        // Texts are cut as the style cuts them. The font metrics would read
        // U+009C as a break between variants of the text, the style does not.
        const QFontMetrics metrics(opt.font);
        const auto cut = [&](const QString &text) {
            return metrics.elidedText(text, opt.textElideMode, textRect.width());
        };
        if (opt.text.contains(QChar(0x9c)))
            return byStyle();
        const bool wrapped = layOut(opt.text);
        const QTextLine line = layout.lineAt(0);
        lineHeight = int(line.height());
        // Lines taller than the cell are the style's to draw.
        if (lineHeight > textRect.height())
            return byStyle();
        if (wrapped) {
            // Only a first line that is the only one in sight, centred, is
            // drawn here: cut after its last word, as the style does.
            if (!(opt.displayAlignment & Qt::AlignVCenter) || 2 * lineHeight <= textRect.height())
                return byStyle();
            QString first = opt.text.mid(line.textStart(), line.textLength());
            if (first.endsWith(QChar::LineSeparator))
                first.chop(1);
            QString shown = cut(first + QChar(0x2026));
            if (!shown.endsWith(QChar::LineSeparator))
                shown += QChar::LineSeparator;
            // Placed where the first line alone would be.
            layOut(shown);
        } else if (line.naturalTextWidth() > textRect.width()) {
            // One line too wide is cut, and placed where the uncut line
            // would have been.
            if (layOut(cut(opt.text)))
                return byStyle();
        }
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
        const QRect lineRect
            = QStyle::alignedRect(opt.direction, opt.displayAlignment, QSize(textRect.width(), lineHeight), textRect);
        layout.draw(painter, QPointF(textRect.x(), lineRect.top()));
    }
    painter->restore();
}

} // namespace varnhold
