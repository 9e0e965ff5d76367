/*
 * Shows work pages as tabs, in the main window or in a window of its own, and asks pages for
 * consent before their window closes. The tab menu moves nothing itself: it emits a signal naming
 * the page, and the receiver takes the page out and adds it elsewhere. Closing runs through one
 * loop that re-reads the page list after each answer, since an answer may change the list or
 * delete the window.
 */
#include "shell/pagetabwidget.h"

#include "connections/icons.h"

#include <QCloseEvent>
#include <QMenu>
#include <QPointer>
#include <QTabBar>
#include <QVBoxLayout>

namespace varnhold {

PageTabWidget::PageTabWidget(QWidget *parent)
    : QTabWidget(parent)
{
    setDocumentMode(true);
    setTabsClosable(true);
    setMovable(true);
    // The bar emits customContextMenuRequested only under this policy; the position it sends is in
    // the bar's own coordinates, which showTabMenu relies on.
    tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tabBar(), &QWidget::customContextMenuRequested, this, &PageTabWidget::showTabMenu);
}

void PageTabWidget::addPage(WorkspacePage *page)
{
    addTab(page, page->title());
    refreshTab(page);
    setCurrentWidget(page);
}

void PageTabWidget::refreshTab(WorkspacePage *page)
{
    const int index = indexOf(page);
    if (index < 0)
        return;
    setTabText(index, page->title());
    setTabToolTip(index, page->toolTip());
    const QColor color = page->tabColor();
    // An invalid colour sets an empty icon, so a dot shown earlier disappears.
    setTabIcon(index, color.isValid() ? connectionIcon(color.name(), true) : QIcon());
}

void PageTabWidget::takePage(WorkspacePage *page)
{
    const int index = indexOf(page);
    // Removing the last tab emits emptied() from within this call, before the page has lost its
    // parent.
    if (index >= 0)
        removeTab(index);
    page->setParent(nullptr);
}

WorkspacePage *PageTabWidget::currentPage() const
{
    return qobject_cast<WorkspacePage *>(currentWidget());
}

QList<WorkspacePage *> PageTabWidget::pages() const
{
    QList<WorkspacePage *> result;
    for (int i = 0; i < count(); ++i) {
        if (auto *page = qobject_cast<WorkspacePage *>(widget(i)))
            result.append(page);
    }
    return result;
}

void PageTabWidget::tabRemoved(int index)
{
    QTabWidget::tabRemoved(index);
    if (count() == 0)
        Q_EMIT emptied();
}

void PageTabWidget::showTabMenu(const QPoint &pos)
{
    const int index = tabBar()->tabAt(pos);
    auto *page = index < 0 ? nullptr : qobject_cast<WorkspacePage *>(widget(index));
    if (!page)
        return;
    QMenu menu(this);
    connect(menu.addAction(tr("Move to New Window")), &QAction::triggered, this,
            [this, page] { Q_EMIT detachRequested(page); });
    if (!mainWindowTabs) {
        connect(menu.addAction(tr("Move to Main Window")), &QAction::triggered, this,
                [this, page] { Q_EMIT moveToMainRequested(page); });
    }
    menu.exec(tabBar()->mapToGlobal(pos));
}

PageWindow::PageWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , tabs(new PageTabWidget(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs);
    connect(tabs, &QTabWidget::currentChanged, this, &PageWindow::updateTitle);
}

void PageWindow::updateTitle()
{
    WorkspacePage *page = tabs->currentPage();
    setWindowTitle(page ? page->title() : QString());
}

bool askPagesToClose(QObject *owner, const std::function<QList<WorkspacePage *>()> &pages,
                     const std::function<void(WorkspacePage *)> &show)
{
    const QPointer<QObject> guard(owner);
    QList<QPointer<WorkspacePage>> agreed;
    for (;;) {
        QPointer<WorkspacePage> next;
        for (WorkspacePage *page : pages()) {
            // A deleted page's entry turns null and matches no live page. With A agreed and C
            // arriving while B answers, the next round picks C.
            if (!agreed.contains(page)) {
                next = page;
                break;
            }
        }
        if (!next)
            return true;
        show(next);
        const bool closes = next->canClose();
        // The owner is tested before the next round because the callbacks may use it.
        if (!guard || !closes)
            return false;
        agreed.append(next);
    }
}

void PageWindow::closeEvent(QCloseEvent *event)
{
    // The event belongs to the caller and outlives a window deleted while a
    // page answered; the window itself may then not be touched.
    const QPointer<PageWindow> self(this);
    const bool agreed = askPagesToClose(
        this, [this] { return tabs->pages(); }, [this](WorkspacePage *page) { tabs->setCurrentWidget(page); });
    // Ignoring keeps the window open; accepting lets WA_DeleteOnClose delete it, together with the
    // pages still in its tabs.
    if (!self || !agreed) {
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace varnhold
