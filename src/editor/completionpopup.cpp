/*
 * Shows completion candidates in a floating list and reports the one the user picks. showItems()
 * fills the model, selects the first row and places the window; the editor then passes its key
 * presses to handleKey(), which moves the selection, hides the list or accepts. The delegate reads
 * the label, detail and typed word back through the model's roles and paints the matched
 * characters in bold. Clicks and accepting keys meet in acceptCurrent(), which hides the popup and
 * emits accepted.
 */
#include "editor/completionpopup.h"

#include "connections/icons.h"
#include "connections/objectkind.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace varnhold {

namespace {

// Makes the item type known to the meta-type system under the name the accepted signal uses.
const int registered = qRegisterMetaType<catalog::CompletionItem>("varnhold::catalog::CompletionItem");

constexpr int PopupWidth = 420;
// Longer lists scroll; this caps the height worked out in showItems().
constexpr int VisibleRows = 12;

// Kinds without an icon of their own borrow a close one, such as a CTE using the view's; keywords
// get a null icon.
QIcon completionIcon(catalog::CompletionKind kind)
{
    using catalog::CompletionKind;
    using catalog::ObjectKind;
    switch (kind) {
    case CompletionKind::Schema:
        return kindIcon(ObjectKind::Schema);
    case CompletionKind::Table:
    case CompletionKind::ForeignTable:
    case CompletionKind::ScopeRelation:
        return kindIcon(ObjectKind::Table);
    case CompletionKind::View:
    case CompletionKind::MaterializedView:
    case CompletionKind::Cte:
        return kindIcon(ObjectKind::View);
    case CompletionKind::Column:
        return kindIcon(ObjectKind::Column);
    case CompletionKind::Function:
        return kindIcon(ObjectKind::Function);
    case CompletionKind::Type:
        return kindIcon(ObjectKind::Type);
    case CompletionKind::Snippet:
        return themeIcon(QStringLiteral("insert-text"), themeIcon(QStringLiteral("format-text-code"), QIcon()));
    case CompletionKind::Keyword:
        break;
    }
    return {};
}

// Draws the label one character at a time, so that the characters the typed
// word matched can be bold, and the detail faded on the right.
class Delegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QString text = index.data(Qt::DisplayRole).toString();
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        // With the text cleared the style draws just the background, selection and icon, leaving
        // the label to the loop below.
        opt.text.clear();
        QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

        const QString prefix = index.data(CompletionModel::PrefixRole).toString();
        // The positions have to be in ascending order, as the loop looks them up with a binary
        // search.
        const std::vector<qint64> matched = catalog::matchPositions(prefix, text);
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
        const bool selected = opt.state & QStyle::State_Selected;
        const QColor normalColor = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        // On a selected row matched and other characters share one colour, so only the weight sets
        // them apart.
        const QColor matchColor = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Link);
        const QFont normalFont = opt.font;
        QFont boldFont = opt.font;
        boldFont.setWeight(QFont::Bold);
        const QFontMetrics normalMetrics(normalFont);
        const QFontMetrics boldMetrics(boldFont);

        painter->save();
        int x = textRect.left();
        for (qsizetype i = 0; i < text.size() && x < textRect.right(); ++i) {
            const bool isMatch = std::binary_search(matched.begin(), matched.end(), qint64(i));
            painter->setFont(isMatch ? boldFont : normalFont);
            painter->setPen(isMatch ? matchColor : normalColor);
            const QString character(text.at(i));
            const QRect rect(x, textRect.top(), textRect.right() - x + 1, textRect.height());
            painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, character);
            // Advances by the width in the font just used, as bold characters are usually wider
            // and would otherwise overlap the next one.
            x += (isMatch ? boldMetrics : normalMetrics).horizontalAdvance(character);
        }
        painter->restore();

        const QString detail = index.data(CompletionModel::DetailRole).toString();
        if (detail.isEmpty())
            return;
        QRect detailRect = opt.rect.adjusted(0, 0, -6, 0);
        const int decoration = opt.decorationSize.width();
        // Starts 28 pixels past the label: with a 16-pixel icon and a 100-pixel label, 144 pixels
        // from the row's left edge. The width is measured in the normal font, so bold characters
        // eat a little into that gap.
        detailRect.setLeft(opt.rect.left() + decoration + normalMetrics.horizontalAdvance(text) + 28);
        // A long label can push the left edge past the right one; the negative width ends here
        // too.
        if (detailRect.width() < 30)
            return;
        QColor detailColor = normalColor;
        detailColor.setAlphaF(0.55f);
        painter->save();
        painter->setFont(normalFont);
        painter->setPen(detailColor);
        painter->drawText(detailRect, Qt::AlignRight | Qt::AlignVCenter,
                          normalMetrics.elidedText(detail, Qt::ElideLeft, detailRect.width()));
        painter->restore();
    }
};

} // namespace

int CompletionModel::rowCount(const QModelIndex &parent) const
{
    // The rows of a flat list have no children, so a valid parent must give 0.
    return parent.isValid() ? 0 : int(items.size());
}

QVariant CompletionModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(items.size()))
        return {};
    const catalog::CompletionItem &item = items[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return item.text;
    case Qt::DecorationRole:
        return completionIcon(item.kind);
    case Qt::ToolTipRole:
    case DetailRole:
        return item.detail;
    // The same word for every row; it is a role because the delegate sees nothing but the index.
    case PrefixRole:
        return prefix;
    default:
        return {};
    }
}

void CompletionModel::setItems(std::vector<catalog::CompletionItem> newItems, const QString &newPrefix)
{
    // The reset makes the view drop its current index along with the old rows, which is why
    // showItems() selects row 0 afterwards.
    beginResetModel();
    items = std::move(newItems);
    prefix = newPrefix;
    endResetModel();
}

CompletionPopup::CompletionPopup(QWidget *parent)
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint)
    , m_view(new QListView(this))
    , m_model(new CompletionModel(this))
{
    // Showing the window must not activate it, or the editor would lose the keyboard.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::StyledPanel);

    m_view->setModel(m_model);
    // The view does not take ownership of a delegate, so it is made the parent as well.
    m_view->setItemDelegate(new Delegate(m_view));
    m_view->setFocusPolicy(Qt::NoFocus);
    // Lets the view measure one row for all, matching showItems(), which derives the height from
    // row 0.
    m_view->setUniformItemSizes(true);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(m_view, &QListView::clicked, this, [this] { acceptCurrent(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_view);
}

void CompletionPopup::showItems(std::vector<catalog::CompletionItem> items, const QString &prefix,
                                QPoint globalPosition)
{
    m_model->setItems(std::move(items), prefix);
    m_view->setCurrentIndex(m_model->index(0, 0));

    const int fontHeight = fontMetrics().height();
    // sizeHintForRow() gives -1 when there is no such row; the font height then serves instead.
    const int rowHeight = std::max(m_view->sizeHintForRow(0), fontHeight + 4);
    const int rows = std::min(m_model->rowCount(), VisibleRows);
    // With rows of 20 pixels, 30 items give 12 * 20 + 4 = 244.
    const int height = rowHeight * rows + 4;

    QPoint position = globalPosition;
    // A point outside every screen gives null, and the position is then used as it is.
    if (const QScreen *screen = QGuiApplication::screenAt(globalPosition)) {
        const QRect available = screen->availableGeometry();
        // Near the bottom the list opens above the word instead.
        if (position.y() + height > available.bottom())
            position.setY(position.y() - (height + fontHeight + 4));
        // On a screen whose right edge is 1919 the popup starts at 1499 at most.
        position.setX(std::min(position.x(), available.right() - PopupWidth));
    }
    resize(PopupWidth, height);
    move(position);
    show();
    raise();
}

bool CompletionPopup::handleKey(QKeyEvent *event)
{
    // Ctrl and Alt combinations stay with the editor, so its shortcuts work while the list is
    // open. Shift is not tested: Shift+Return accepts like Return.
    if (!isVisible() || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return false;
    switch (event->key()) {
    case Qt::Key_Escape:
        hide();
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        acceptCurrent();
        return true;
    case Qt::Key_Up:
        moveSelection(-1);
        return true;
    case Qt::Key_Down:
        moveSelection(1);
        return true;
    case Qt::Key_PageUp:
        moveSelection(-10);
        return true;
    case Qt::Key_PageDown:
        moveSelection(10);
        return true;
    default:
        return false;
    }
}

void CompletionPopup::moveSelection(int delta)
{
    const int rows = m_model->rowCount();
    // Also keeps the modulo below from dividing by zero.
    if (rows == 0)
        return;
    // No current row gives -1, which counts as the first. Adding rows before the modulo keeps the
    // result from going negative: with 5 rows, up from row 0 gives (0 - 1 + 5) % 5 = 4. A page up
    // from row 3 is clamped to 0.
    const int current = std::max(m_view->currentIndex().row(), 0);
    // Single steps wrap around; page steps stop at either end.
    const int next
        = (delta == 1 || delta == -1) ? (current + delta + rows) % rows : std::clamp(current + delta, 0, rows - 1);
    m_view->setCurrentIndex(m_model->index(next, 0));
}

void CompletionPopup::acceptCurrent()
{
    const QModelIndex current = m_view->currentIndex();
    // Hidden before the signal, so that a receiver may open the popup again without it being
    // closed behind its back.
    hide();
    if (!current.isValid() || current.row() >= int(m_model->items.size()))
        return;
    // The signal takes the item by value, so a receiver that refills the model does not pull it
    // away.
    Q_EMIT accepted(m_model->items[size_t(current.row())]);
}

} // namespace varnhold
