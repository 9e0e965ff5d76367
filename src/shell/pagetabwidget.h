#pragma once

#include "shell/workspacepage.h"

#include <QList>
#include <QTabWidget>
#include <QWidget>

#include <functional>

class QCloseEvent;
class QPoint;

namespace varnhold {

// The tabs of work pages, in the main window and in every detached window.
// It shows pages and reports what the user asks for; moving and closing pages
// is the main window's work.
class PageTabWidget : public QTabWidget
{
    Q_OBJECT

public:
    explicit PageTabWidget(QWidget *parent = nullptr);

    // Adds a tab for the page and makes it current; the page becomes a child.
    void addPage(WorkspacePage *page);
    // Re-reads the page's title, tooltip and colour into its tab, if it has one.
    void refreshTab(WorkspacePage *page);
    // Removes the page's tab and gives the page to the caller (no parent).
    void takePage(WorkspacePage *page);
    WorkspacePage *currentPage() const;
    QList<WorkspacePage *> pages() const;

    // True for the main window's tabs, which have no "Move to Main Window".
    bool mainWindowTabs = false;

Q_SIGNALS:
    void detachRequested(varnhold::WorkspacePage *page);
    void moveToMainRequested(varnhold::WorkspacePage *page);
    // The last tab is gone.
    void emptied();

protected:
    void tabRemoved(int index) override;

private:
    void showTabMenu(const QPoint &pos);
};

// Asks each page that pages() lists to close, showing it first, until every
// page listed has agreed; false at the first refusal, or when owner is gone.
// A page may run an event loop while it answers (a COMMIT, a cancel), in
// which pages close, move or come and windows go, so the list is read again
// after every answer and nothing is kept of it but guarded pointers.
bool askPagesToClose(QObject *owner, const std::function<QList<WorkspacePage *>()> &pages,
                     const std::function<void(WorkspacePage *)> &show);

// A top-level window of its own holding pages moved out of the main window.
// It deletes itself once it is closed with every page's consent.
class PageWindow : public QWidget
{
    Q_OBJECT

public:
    explicit PageWindow(QWidget *parent = nullptr);

    // The title of the current page, or none.
    void updateTitle();

    PageTabWidget *tabs = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
};

} // namespace varnhold
