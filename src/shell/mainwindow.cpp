/*
 * Ties the program together: connections and files on the left, pages in tabs on the right, and
 * further windows for detached pages. Requests from the browsers and pages arrive as signals and
 * end in newEditor, openFile, openObject or openMonitoring, the last three of which first look for
 * a page that already shows the same thing. A page can move between windows at any time, so
 * methods look up its tabs with tabsOf when they need them instead of remembering them. Closing
 * asks every page first, and the destructor removes pages before the connection browser goes.
 */
#include "shell/mainwindow.h"

#include "connections/connectionbrowser.h"
#include "connections/icons.h"
#include "connections/session.h"
#include "editor/editorpage.h"
#include "editor/sqleditor.h"
#include "objects/detailqueries.h"
#include "objects/objectpage.h"
#include "objects/resultpage.h"
#include "results/resultmodel.h"
#include "results/resultpanel.h"
#include "results/resultview.h"
#include "shell/application.h"
#include "shell/filebrowser.h"
#include "shell/helpwindow.h"
#include "shell/pagetabwidget.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>

namespace varnhold {

namespace {

const QString leftTabKey = QStringLiteral("window/leftTab");
const QString geometryKey = QStringLiteral("window/geometry");
const QString splitterKey = QStringLiteral("window/mainSplitter");
const QString lastDirectoryKey = QStringLiteral("files/lastDirectory");

// Does nothing for null or for a page without an editor, so callers may pass whatever page is
// current.
void focusEditor(WorkspacePage *page)
{
    if (auto *editor = qobject_cast<EditorPage *>(page))
        editor->editor()->setFocus(Qt::OtherFocusReason);
}

// A tab page that builds its content the first time it is shown: the first
// window shows only one of the left tabs.
class DeferredPage : public QWidget
{
public:
    DeferredPage(std::function<QWidget *(QWidget *parent)> build, QWidget *parent)
        : QWidget(parent)
        , m_build(std::move(build))
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        if (m_build) {
            // The builder is moved out and cleared before it runs, so that another show event
            // during the build can't build the content twice. The explicit null is needed because
            // a moved-from std::function need not be empty.
            const std::function<QWidget *(QWidget *)> build = std::move(m_build);
            m_build = nullptr;
            QWidget *content = build(this);
            layout()->addWidget(content);
            // A child made while its page shows is not shown with it, nor
            // laid out until the next turn of the event loop.
            content->show();
            layout()->activate();
        }
        QWidget::showEvent(event);
    }

private:
    std::function<QWidget *(QWidget *parent)> m_build;
};

// What makes two paths one file: symbolic links and "." or ".." steps
// resolved, so one file never opens in two pages that overwrite each other.
// A file that is gone has no canonical path; its cleaned path stands in.
QString fileIdentity(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // While the file exists, a link and its target give the same string. For a missing file,
    // "/srv/sql/../a.sql" becomes "/srv/a.sql" by text alone, without following links.
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_leftTabs = new QTabWidget(m_splitter);
    m_connectionBrowser = new ConnectionBrowser(&m_settings, true, m_leftTabs);
    // Passes the function itself, so the browser can ask which objects have details without this
    // window in between.
    m_connectionBrowser->setDetailsOffered(catalog::hasDetails);
    m_pageTabs = new PageTabWidget(m_splitter);

    m_leftTabs->setDocumentMode(true);
    m_leftTabs->setTabPosition(QTabWidget::West);
    m_leftTabs->addTab(m_connectionBrowser,
                       themeIcon(QStringLiteral("network-server-database"), QStyle::SP_DriveNetIcon),
                       tr("Connections"));
    // The file browser's models start reading the disk, which waits until
    // the tab is shown.
    auto *filesPage = new DeferredPage(
        [this](QWidget *parent) {
            m_fileBrowser = new FileBrowser(&m_settings, parent);
            connect(m_fileBrowser, &FileBrowser::fileActivated, this, [this](const QString &path) { openFile(path); });
            return m_fileBrowser;
        },
        m_leftTabs);
    m_leftTabs->addTab(filesPage, themeIcon(QStringLiteral("folder"), QStyle::SP_DirIcon), tr("Files"));

    // Connected only after the restore, so that restoring writes nothing.
    m_leftTabs->setCurrentIndex(m_settings.value(leftTabKey, 0).toInt());
    connect(m_leftTabs, &QTabWidget::currentChanged, this,
            [this](int index) { m_settings.setValue(leftTabKey, index); });

    m_splitter->addWidget(m_leftTabs);
    m_splitter->addWidget(m_pageTabs);
    m_splitter->setStretchFactor(1, 1);
    setCentralWidget(m_splitter);
    m_pageTabs->mainWindowTabs = true;

    connectTabs(m_pageTabs);
    connect(m_pageTabs, &QTabWidget::currentChanged, this, [this] { focusEditor(m_pageTabs->currentPage()); });
    // Moving to another window changes the current page without any tab changing, so the focus has
    // to be watched as well.
    connect(qApp, &QApplication::focusChanged, this, &MainWindow::updateActions);

    connect(m_connectionBrowser, &ConnectionBrowser::editorRequested, this,
            [this](Session *session, const QString &database) { newEditor(session, database); });
    connect(m_connectionBrowser, &ConnectionBrowser::objectRequested, this,
            [this](Session *session, const QString &database, catalog::ObjectKind kind, uint oid, const QString &name) {
                openObject(session, database, kind, oid, name);
            });
    connect(
        m_connectionBrowser, &ConnectionBrowser::monitoringRequested, this,
        [this](Session *session, const QString &title, const QByteArray &sql) { openMonitoring(session, title, sql); });

    // Must run before the first page is added: adding it changes the current tab, and
    // updateActions then uses the save actions made here.
    createMenus();
    statusBar();

    newEditor(nullptr, QString());

    // Defaults for the first start. The two widths add up to 1280; restoring from an empty setting
    // changes nothing, so they stay in force until a layout has been stored.
    resize(1280, 800);
    m_splitter->setSizes({ 320, 960 });
    restoreGeometry(m_settings.value(geometryKey).toByteArray());
    m_splitter->restoreState(m_settings.value(splitterKey).toByteArray());
}

MainWindow::~MainWindow()
{
    // Deleting widgets moves the focus, which would otherwise call updateActions on a window being
    // taken apart.
    disconnect(qApp, nullptr, this, nullptr);

    // Each deletion fires the destroyed handler, which removes the window from m_windows, so the
    // loop runs over a copy.
    const QList<PageWindow *> windows = m_windows;
    for (PageWindow *window : windows) {
        disconnect(window->tabs, nullptr, this, nullptr);
        delete window;
    }

    disconnect(m_pageTabs, nullptr, this, nullptr);
    // Deleting a page also removes its tab, so index 0 is the next page each time. The pages go
    // here, while the connection browser that supplied their sessions still exists.
    while (m_pageTabs->count() > 0)
        delete m_pageTabs->widget(0);

    // The browsers outlive the settings object by a moment; nothing they or
    // the left tabs emit on the way out may reach it.
    disconnect(m_leftTabs, nullptr, this, nullptr);
    // Null when the Files tab was never shown, since DeferredPage then never built the browser.
    if (m_fileBrowser)
        disconnect(m_fileBrowser, nullptr, this, nullptr);
    disconnect(m_connectionBrowser, nullptr, this, nullptr);
}

void MainWindow::createMenus()
{
    QMenu *fileMenu = menuBar()->addMenu(tr("&File"));
    fileMenu->addAction(m_connectionBrowser->newConnectionAction());

    QAction *newEditorAction
        = fileMenu->addAction(themeIcon(QStringLiteral("document-new"), QStyle::SP_FileIcon), tr("New SQL &Editor"));
    newEditorAction->setShortcut(QKeySequence::New);
    connect(newEditorAction, &QAction::triggered, this, [this] { newEditor(nullptr, QString()); });

    QAction *openAction = fileMenu->addAction(themeIcon(QStringLiteral("document-open"), QStyle::SP_DialogOpenButton),
                                              tr("&Open File…"));
    openAction->setShortcut(QKeySequence::Open);
    // The default context reaches only the window that holds the action; this one lets the
    // shortcut work from a detached window too. The handlers use currentPage, so they act on the
    // page in the active window.
    openAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(openAction, &QAction::triggered, this, &MainWindow::openFileDialog);

    m_saveAction
        = fileMenu->addAction(themeIcon(QStringLiteral("document-save"), QStyle::SP_DialogSaveButton), tr("&Save"));
    m_saveAction->setShortcut(QKeySequence::Save);
    m_saveAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_saveAction, &QAction::triggered, this, &MainWindow::save);

    m_saveAsAction = fileMenu->addAction(themeIcon(QStringLiteral("document-save-as"), QStyle::SP_DialogSaveButton),
                                         tr("Save &As…"));
    m_saveAsAction->setShortcut(QKeySequence::SaveAs);
    m_saveAsAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_saveAsAction, &QAction::triggered, this, [this] {
        if (auto *editor = qobject_cast<EditorPage *>(currentPage()))
            editor->saveAs();
    });

    QAction *closeAction = fileMenu->addAction(tr("&Close Tab"));
    closeAction->setShortcut(QKeySequence::Close);
    closeAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(closeAction, &QAction::triggered, this, [this] { closePage(currentPage()); });

    fileMenu->addSeparator();
    QAction *quitAction = fileMenu->addAction(tr("&Quit"));
    quitAction->setShortcut(QKeySequence::Quit);
    // Quit ends the program: once every page agreed, the manual's window
    // goes too (closing the main window alone leaves it open).
    connect(quitAction, &QAction::triggered, this, [this] {
        // close returns false when closeEvent refused, that is when some page did not agree; the
        // manual then stays open as well.
        if (!close())
            return;
        if (HelpWindow *help = helpWindow())
            help->close();
    });

    QMenu *helpMenu = menuBar()->addMenu(tr("&Help"));
    QAction *manualAction
        = helpMenu->addAction(themeIcon(QStringLiteral("help-contents"), QStyle::SP_DialogHelpButton), tr("&Manual"));
    manualAction->setShortcut(QKeySequence::HelpContents);
    manualAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(manualAction, &QAction::triggered, this, &MainWindow::showManual);
    helpMenu->addSeparator();
    connect(helpMenu->addAction(tr("&About Varnhold")), &QAction::triggered, this, &MainWindow::about);
    connect(helpMenu->addAction(tr("About &Qt")), &QAction::triggered, qApp, &QApplication::aboutQt);
}

void MainWindow::updateActions()
{
    // The cast gives null for other page kinds and for no page at all, which disables both
    // actions.
    const bool editor = qobject_cast<EditorPage *>(currentPage()) != nullptr;
    m_saveAction->setEnabled(editor);
    m_saveAsAction->setEnabled(editor);
}

// Shared by the main tabs and those of each detached window, so a page behaves alike wherever it
// sits.
void MainWindow::connectTabs(PageTabWidget *tabs)
{
    // The index is resolved when the signal arrives, because tabs can be moved or closed. If the
    // widget there is no page, the cast gives null, which closePage refuses.
    connect(tabs, &QTabWidget::tabCloseRequested, this,
            [this, tabs](int index) { closePage(qobject_cast<WorkspacePage *>(tabs->widget(index))); });
    connect(tabs, &QTabWidget::currentChanged, this, &MainWindow::updateActions);
    connect(tabs, &PageTabWidget::detachRequested, this, &MainWindow::detachPage);
    connect(tabs, &PageTabWidget::moveToMainRequested, this, &MainWindow::moveToMain);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The pages are passed as a function, not as a finished list, so that they can be looked up
    // afresh while the questions run; the second function shows the user which page is asking.
    const bool agreed = askPagesToClose(
        this, [this] { return allPages(); }, [this](WorkspacePage *page) { bringToFront(page); });
    if (!agreed) {
        event->ignore();
        return;
    }
    // Stored only once closing is certain, and before the detached windows are taken down.
    m_settings.setValue(geometryKey, saveGeometry());
    m_settings.setValue(splitterKey, m_splitter->saveState());
    // deleteLater keeps m_windows unchanged during the loop; an immediate delete would fire the
    // destroyed handler and alter the list being walked. Hiding makes the windows vanish together
    // with this one.
    for (PageWindow *window : std::as_const(m_windows)) {
        disconnect(window->tabs, nullptr, this, nullptr);
        window->hide();
        window->deleteLater();
    }
    event->accept();
}

EditorPage *MainWindow::newEditor(Session *session, const QString &database)
{
    // Numbers count the editors made, not those open: closing "Script 2" does not free its number.
    ++m_scriptCounter;
    auto *page = new EditorPage(m_connectionBrowser, tr("Script %1").arg(m_scriptCounter));
    connect(page, &EditorPage::objectRequested, this,
            [this](Session *session, const QString &database, catalog::ObjectKind kind, uint oid) {
                openObject(session, database, kind, oid, QString());
            });

    QString chosenDatabase = database;
    // Without a given session the choice falls on the browser's current one, with its database,
    // then on the first connected one, with the database passed in. If nothing is connected, the
    // page opens unbound.
    if (!session) {
        QString current;
        session = m_connectionBrowser->currentSession(&current);
        if (session) {
            chosenDatabase = current;
        } else {
            const std::vector<Session *> connected = m_connectionBrowser->connectedSessions();
            if (!connected.empty())
                session = connected.front();
        }
    }
    if (session)
        page->bindSession(session, chosenDatabase);

    addPage(page);
    focusEditor(page);
    return page;
}

void MainWindow::openFileDialog()
{
    const QStringList files
        = QFileDialog::getOpenFileNames(this, tr("Open SQL Script"), m_settings.value(lastDirectoryKey).toString(),
                                        tr("SQL scripts (*.sql *.psql);;All files (*)"));
    // Each file is opened by itself, so one that fails does not stop the rest.
    for (const QString &file : files)
        openFile(file);
    // A cancelled dialog returns no files and keeps the remembered folder. It is stored even if
    // opening failed, as it records where the user looked.
    if (!files.isEmpty())
        m_settings.setValue(lastDirectoryKey, QFileInfo(files.first()).absolutePath());
}

EditorPage *MainWindow::openFile(const QString &path)
{
    // Both sides are compared by fileIdentity, so a file reached through a link finds the page
    // that opened it by its real path. Pages without a file are skipped.
    const QString identity = fileIdentity(path);
    for (WorkspacePage *page : allPages()) {
        auto *editor = qobject_cast<EditorPage *>(page);
        if (editor && !editor->filePath().isEmpty() && fileIdentity(editor->filePath()) == identity) {
            bringToFront(editor);
            return editor;
        }
    }

    auto *current = qobject_cast<EditorPage *>(currentPage());
    // A pristine editor takes the file itself, so no empty page is left beside it. Otherwise the
    // new page inherits the session and database of the current editor, if there is one.
    EditorPage *page = current && current->isPristine() ? current : nullptr;
    const bool made = !page;
    // Remembered because newEditor makes its page current; after a failed load the user gets the
    // earlier tab back. The guarded pointer turns null if that page is gone by then.
    const QPointer<QWidget> before = m_pageTabs->currentWidget();
    if (!page)
        page = current ? newEditor(current->session(), current->database()) : newEditor(nullptr, QString());

    QString error;
    if (!page->loadFile(path, &error)) {
        // A page made for a file that could not be read would be left empty;
        // it goes, and its number is given to the next page.
        if (made) {
            m_pageTabs->takePage(page);
            delete page;
            --m_scriptCounter;
            if (before)
                m_pageTabs->setCurrentWidget(before);
        }
        QMessageBox::warning(this, tr("Open File"), tr("Could not open %1:\n%2").arg(path, error));
        return nullptr;
    }
    m_pageTabs->setCurrentWidget(page);
    return page;
}

void MainWindow::save()
{
    auto *editor = qobject_cast<EditorPage *>(currentPage());
    if (!editor)
        return;
    // Ctrl+S in a grid with edits saves the edits, not the script.
    ResultView *view = editor->resultPanel()->resultView();
    QWidget *focus = QApplication::focusWidget();
    // The focus may sit in a child of the grid, such as a cell's editor, so ancestors count too. A
    // focused grid without changes falls through to saving the script.
    if (focus && (focus == view || view->isAncestorOf(focus)) && view->model()->hasChanges()) {
        editor->saveChanges(true);
        return;
    }
    editor->save();
}

bool MainWindow::closePage(WorkspacePage *page)
{
    if (!page || !tabsOf(page))
        return false;
    // While the page answers (it may wait for a COMMIT) it can move to
    // another window, and the window it left may be gone: look again after.
    const QPointer<WorkspacePage> guarded(page);
    // The guarded pointer turns null if the page was destroyed while it answered; it is tested
    // after canClose, because only then can that have happened.
    if (!page->canClose() || !guarded)
        return false;
    PageTabWidget *tabs = tabsOf(guarded);
    if (!tabs)
        return false;
    tabs->takePage(guarded);
    delete guarded.data();
    // Looks at the main window's tabs whichever window the page was in, so that closing the last
    // page there puts a new editor in its place.
    if (m_pageTabs->pages().isEmpty())
        newEditor(nullptr, QString());
    return true;
}

PageWindow *MainWindow::detachPage(WorkspacePage *page)
{
    PageTabWidget *from = tabsOf(page);
    if (!from)
        return nullptr;

    // Has no parent, so it is a window of its own that does not stay above this one; its lifetime
    // is managed through m_windows and the handlers below.
    auto *window = new PageWindow;
    window->setWindowIcon(windowIcon());
    m_windows.append(window);
    connectTabs(window->tabs);
    // Deferred, since the signal comes from the window's own tabs, which must not be destroyed
    // while they are still emitting it.
    connect(window->tabs, &PageTabWidget::emptied, window, &QObject::deleteLater);
    // By the time destroyed is emitted only the QObject part is left, so the handler uses the
    // pointer just as a value to find in the list.
    connect(window, &QObject::destroyed, this, [this, window] {
        m_windows.removeAll(window);
        updateActions();
    });

    from->takePage(page);
    // Goes to the tab widget directly, not through MainWindow::addPage, which would connect
    // titleChanged a second time.
    window->tabs->addPage(page);
    window->setWindowTitle(page->title());

    const QRect frame = frameGeometry();
    // Three fifths of this window, but at least 500 by 350: a frame of 1280 by 800 gives 768 by
    // 480, while 640 by 400 would give 384 by 240 and is raised to the minimum.
    window->resize(QSize(frame.width() * 3 / 5, frame.height() * 3 / 5).expandedTo(QSize(500, 350)));
    // The new window is already counted: the first is placed 120 pixels down and right of this
    // one, the second 160, so that they don't cover each other.
    const int offset = (int(m_windows.size()) + 2) * 40;
    window->move(frame.topLeft() + QPoint(offset, offset));
    window->show();
    return window;
}

void MainWindow::moveToMain(WorkspacePage *page)
{
    PageTabWidget *from = tabsOf(page);
    // Does nothing for a page that is in no window or already here. A detached window left empty
    // is deleted through its emptied signal.
    if (!from || from == m_pageTabs)
        return;
    from->takePage(page);
    m_pageTabs->addPage(page);
    raise();
    activateWindow();
}

ObjectPage *MainWindow::openObject(Session *session, const QString &database, catalog::ObjectKind kind, uint oid,
                                   const QString &name)
{
    for (WorkspacePage *page : allPages()) {
        auto *object = qobject_cast<ObjectPage *>(page);
        // The name plays no part in the match and only goes to a new page. A page that is found
        // may show old data, so it is refreshed.
        if (object && object->session() == session && object->kind() == kind && object->oid() == oid) {
            bringToFront(object);
            object->refresh();
            return object;
        }
    }
    auto *page = new ObjectPage(session, database, kind, oid, name);
    connect(page, &ObjectPage::objectRequested, this,
            [this](Session *session, const QString &database, catalog::ObjectKind kind, uint oid) {
                openObject(session, database, kind, oid, QString());
            });
    // The page only asks; the connection browser does the work, by profile id. The session can
    // arrive as null, and then there is nothing to look up.
    connect(page, &ObjectPage::reconnectRequested, this, [this](Session *session) {
        if (session)
            m_connectionBrowser->reconnect(session->profile().id, true);
    });
    connect(page, &ObjectPage::disconnectRequested, this, [this](Session *session) {
        if (session)
            m_connectionBrowser->disconnectProfile(session->profile().id, true);
    });
    addPage(page);
    return page;
}

ResultPage *MainWindow::openMonitoring(Session *session, const QString &title, const QByteArray &sql)
{
    for (WorkspacePage *page : allPages()) {
        auto *report = qobject_cast<ResultPage *>(page);
        // The same report means the same session and exactly the same SQL text; the title is not
        // compared. A page that is found runs again, so its figures are current.
        if (report && report->session() == session && report->sql() == sql) {
            bringToFront(report);
            report->run();
            return report;
        }
    }
    auto *page = new ResultPage(session, title, sql);
    addPage(page);
    return page;
}

WorkspacePage *MainWindow::currentPage() const
{
    for (PageWindow *window : m_windows) {
        // A detached window counts only while it is active. In every other case, also when the
        // manual or another program has the focus, the main window's page is the current one, or
        // null if it has none.
        if (window->isActiveWindow())
            return window->tabs->currentPage();
    }
    return m_pageTabs->currentPage();
}

QList<WorkspacePage *> MainWindow::allPages() const
{
    // A list made at the moment of the call, main window first; it does not follow pages that open
    // or close later, so callers must not keep it across a question to the user.
    QList<WorkspacePage *> pages = m_pageTabs->pages();
    for (PageWindow *window : m_windows)
        pages.append(window->tabs->pages());
    return pages;
}

PageTabWidget *MainWindow::tabsOf(WorkspacePage *page) const
{
    if (m_pageTabs->indexOf(page) >= 0)
        return m_pageTabs;
    for (PageWindow *window : m_windows) {
        if (window->tabs->indexOf(page) >= 0)
            return window->tabs;
    }
    // Null tells callers that the page is in none of the windows, for instance between takePage
    // and the next addPage.
    return nullptr;
}

void MainWindow::bringToFront(WorkspacePage *page)
{
    if (PageTabWidget *tabs = tabsOf(page)) {
        // Selects the tab before raising, so that the window comes up with the right page.
        // tabs->window() is the main or the detached window, whichever holds the page.
        tabs->setCurrentWidget(page);
        tabs->window()->raise();
        tabs->window()->activateWindow();
    }
}

void MainWindow::addPage(WorkspacePage *page)
{
    m_pageTabs->addPage(page);
    // Made once per page and kept when the page moves, because updatePageTitle looks up the page's
    // tabs when the signal arrives.
    connect(page, &WorkspacePage::titleChanged, this, [this, page] { updatePageTitle(page); });
}

void MainWindow::updatePageTitle(WorkspacePage *page)
{
    if (PageTabWidget *tabs = tabsOf(page))
        tabs->refreshTab(page);
    for (PageWindow *window : std::as_const(m_windows)) {
        // A detached window is named after its current page, so a title change in a background tab
        // updates that tab only.
        if (window->tabs->currentPage() == page)
            window->setWindowTitle(page->title());
    }
}

void MainWindow::about()
{
    QMessageBox::about(this, tr("About Varnhold"),
                       tr("<h3>Varnhold %1</h3><p>A PostgreSQL client.</p><p><a href=\"%2\">%2</a></p>")
                           .arg(QCoreApplication::applicationVersion(), projectAddress));
}

void MainWindow::showManual()
{
    WorkspacePage *page = currentPage();
    // Stays empty when no known page is current, and showTopic then opens the "index" page. The
    // names below are looked up as a help ID or keyword first and as a page's file name after
    // that.
    QString topic;
    if (qobject_cast<EditorPage *>(page))
        topic = QStringLiteral("editor");
    else if (qobject_cast<ObjectPage *>(page))
        topic = QStringLiteral("diagrams");
    else if (qobject_cast<ResultPage *>(page))
        topic = QStringLiteral("results");
    // Without a usable manual the project's pages stand in for it.
    if (!showHelp(topic))
        QDesktopServices::openUrl(QUrl(projectAddress));
}

} // namespace varnhold
