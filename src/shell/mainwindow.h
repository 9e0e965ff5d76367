#pragma once

#include "connections/objectkind.h"
#include "shell/workspacepage.h"

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QSettings>
#include <QString>

class QAction;
class QCloseEvent;
class QSplitter;
class QTabWidget;

namespace varnhold {

class ConnectionBrowser;
class EditorPage;
class FileBrowser;
class ObjectPage;
class PageTabWidget;
class PageWindow;
class ResultPage;
class Session;

// The program's one main window: the connection and file browsers on the
// left, the work pages on the right, the File and Help menus. It makes every
// page, keeps the detached page windows, and decides at close whether the
// program may quit.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Page operations.
    EditorPage *newEditor(Session *session, const QString &database);
    void openFileDialog();
    // The page of the file: one already holding it (the same file by any
    // path), the current blank editor, or a new one; null when unreadable.
    EditorPage *openFile(const QString &path);
    void save();
    bool closePage(WorkspacePage *page);
    PageWindow *detachPage(WorkspacePage *page);
    void moveToMain(WorkspacePage *page);
    // An object page; the page of the same session, kind and object is
    // refreshed instead, whatever its database and name.
    ObjectPage *openObject(Session *session, const QString &database, catalog::ObjectKind kind, uint oid,
                           const QString &name);
    // A monitoring page for the report; the page of the same session and SQL
    // runs again instead, whatever its title.
    ResultPage *openMonitoring(Session *session, const QString &title, const QByteArray &sql);
    // The current page of the active detached window, else of the main tabs.
    WorkspacePage *currentPage() const;
    // Main tabs first, then every detached window in order of creation.
    QList<WorkspacePage *> allPages() const;
    PageTabWidget *tabsOf(WorkspacePage *page) const;
    void addPage(WorkspacePage *page);
    void updatePageTitle(WorkspacePage *page);
    void about();
    void showManual();

    QSettings *settings() { return &m_settings; }
    QSplitter *splitter() const { return m_splitter; }
    QTabWidget *leftTabs() const { return m_leftTabs; }
    ConnectionBrowser *connectionBrowser() const { return m_connectionBrowser; }
    // Null until the Files tab has been shown.
    FileBrowser *fileBrowser() const { return m_fileBrowser; }
    PageTabWidget *pageTabs() const { return m_pageTabs; }
    QList<PageWindow *> detachedWindows() const { return m_windows; }
    QAction *saveAction() const { return m_saveAction; }
    QAction *saveAsAction() const { return m_saveAsAction; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createMenus();
    void updateActions();
    void connectTabs(PageTabWidget *tabs);
    void bringToFront(WorkspacePage *page);

    QSettings m_settings;
    QSplitter *m_splitter = nullptr;
    QTabWidget *m_leftTabs = nullptr;
    ConnectionBrowser *m_connectionBrowser = nullptr;
    FileBrowser *m_fileBrowser = nullptr;
    PageTabWidget *m_pageTabs = nullptr;
    QList<PageWindow *> m_windows;
    QAction *m_saveAction = nullptr;
    QAction *m_saveAsAction = nullptr;
    int m_scriptCounter = 0;
};

} // namespace varnhold
