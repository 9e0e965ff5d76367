/*
 * Tests the main window without a server: its stored state, its menus, and the pages that move
 * between the main tabs and detached windows. init() empties the settings before each test, and a
 * test that needs stored values writes them before it builds a window. TestPage stands in for a
 * work page, so a test can refuse a close and count how often the page was asked. Emptied detached
 * windows are deleted later from the event loop, so tests hold them in QPointer and wait for null.
 * Script numbers are counted per window object, which the expected titles rely on.
 */
#include "connections/connectionbrowser.h"
#include "connections/icons.h"
#include "editor/editorpage.h"
#include "editor/sqleditor.h"
#include "shell/application.h"
#include "shell/filebrowser.h"
#include "shell/mainwindow.h"
#include "shell/pagetabwidget.h"
#include "shell/workspacepage.h"
#include "shelltest.h"
#include "support/askpassmain.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using varnhold::EditorPage;
using varnhold::FileBrowser;
using varnhold::MainWindow;
using varnhold::PageTabWidget;
using varnhold::PageWindow;
using varnhold::WorkspacePage;

using varnhold::test::runMenu;

namespace {

// A work page whose answers the test sets: not an editor page, so it also
// stands for the object and monitoring pages.
class TestPage : public WorkspacePage
{
public:
    explicit TestPage(const QString &title)
        : m_title(title)
    { }

    QString title() const override { return m_title; }
    QColor tabColor() const override { return color; }
    // Counts every question, refused or not, so a test can tell which pages a close got as far as
    // asking.
    bool canClose() override
    {
        ++asked;
        return allowClose;
    }

    void rename(const QString &title)
    {
        // The title is stored before the signal goes out, because the listeners read title() when
        // they receive it.
        m_title = title;
        Q_EMIT titleChanged();
    }

    // An invalid colour, the default, means a tab without a dot. Setting it has no effect on the
    // tab until titleChanged() is emitted.
    QColor color;
    bool allowClose = true;
    int asked = 0;

private:
    QString m_title;
};

// Asks for the menu through the tab bar's signal, as a right click on the middle of the tab would.
// The result is the list of entries; choose names the one to pick.
QStringList tabMenu(PageTabWidget *tabs, int index, const QString &choose = {})
{
    const QPoint point = tabs->tabBar()->tabRect(index).center();
    return runMenu([&] { Q_EMIT tabs->tabBar()->customContextMenuRequested(point); }, choose);
}

// Takes the titles from the pages and not from the tab labels, in tab order. Whether a label
// follows its page has to be checked with tabText().
QStringList tabTitles(PageTabWidget *tabs)
{
    QStringList titles;
    for (WorkspacePage *page : tabs->pages())
        titles << page->title();
    return titles;
}

// Compares both texts exactly, mnemonic marks and ellipsis included, and does not go into
// submenus. Returns null when nothing matches.
QAction *menuAction(MainWindow &window, const QString &menuText, const QString &text)
{
    for (QAction *menuEntry : window.menuBar()->actions()) {
        if (menuEntry->text() != menuText || !menuEntry->menu())
            continue;
        for (QAction *action : menuEntry->menu()->actions()) {
            if (action->text() == text)
                return action;
        }
    }
    return nullptr;
}

} // namespace

class tst_MainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Qt Test calls this before every test function and before every data row of one, so no row
    // sees the settings left by the row before it.
    void init();

    void firstStartWithEmptySettings();
    void menuEntries_data();
    void menuEntries();
    void restoresSavedWindowState();
    void storedLeftTab_data();
    void storedLeftTab();
    void leftTabWrittenOnEveryChange();
    void filesTabIsBuiltWhenFirstShown_data();
    void filesTabIsBuiltWhenFirstShown();
    void applicationIconHasNineSizes();
    void workAfterFirstPaintRunsOnceAfterIt();

    void tabMenuEntries();
    void pagesMoveToWindowsAndBack();
    void detachedWindowsArePlacedByCount();
    void windowTitleFollowsCurrentPage();
    void lastPageClosedOpensNewEditor();
    void detachingOnlyMainPageLeavesMainTabsEmpty();
    void tabColorFollowsTitleChanged();
    void saveActionsFollowPageKind();

    void closeRefusedByPage_data();
    void closeRefusedByPage();
    void closeAcceptedSavesStateAndRemovesWindows();
    void pageWindowCloseStopsAtRefusingPage();
    void takePageOfForeignPage();
};

void tst_MainWindow::initTestCase()
{
    // Comes before the first QSettings object, since a default-built one takes its location from
    // the application's names.
    varnhold::setApplicationIdentity();
    // As the program does: every window shows the application's icon.
    QGuiApplication::setWindowIcon(varnhold::applicationIcon());
    // init() clears the whole store, so the run must stop here if the settings were to lie outside
    // the test's own folder.
    QVERIFY2(QSettings().fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")),
             "the settings must live in the test's folder");
}

void tst_MainWindow::init()
{
    QSettings settings;
    settings.clear();
    // Writes the clearing out at once instead of leaving it to a later turn of the event loop.
    settings.sync();
}

void tst_MainWindow::firstStartWithEmptySettings()
{
    MainWindow window;
    QCOMPARE(window.size(), QSize(1280, 800));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();

    const QList<int> sizes = window.splitter()->sizes();
    QCOMPARE(sizes.size(), 2);
    // The left side opens 320 wide and the pages get the rest. sizes() leaves out the handle, so
    // its width is added before comparing with the splitter's.
    QCOMPARE(sizes.at(0), 320);
    QCOMPARE(sizes.at(0) + sizes.at(1) + window.splitter()->handleWidth(), window.splitter()->width());
    QCOMPARE(window.leftTabs()->currentIndex(), 0);
    QCOMPARE(window.leftTabs()->tabText(0), QStringLiteral("Connections"));
    QCOMPARE(window.leftTabs()->tabText(1), QStringLiteral("Files"));
    QCOMPARE(tabTitles(window.pageTabs()), QStringList { QStringLiteral("Script 1") });
    QVERIFY(window.windowTitle().isEmpty());

    auto *page = qobject_cast<EditorPage *>(window.pageTabs()->currentPage());
    QVERIFY(page);
    QVERIFY(!page->session());
    // The first editor has no session but takes the focus, so the user can type straight away.
    // Focus arrives with the window's activation, hence the wait.
    VARNHOLD_TRY_COMPARE(QApplication::focusWidget(), page->editor());

    // Building the window restores; it stores nothing of the window itself.
    QSettings settings;
    QVERIFY(!settings.contains(QStringLiteral("window/leftTab")));
    QVERIFY(!settings.contains(QStringLiteral("window/geometry")));
    QVERIFY(!settings.contains(QStringLiteral("window/mainSplitter")));
}

void tst_MainWindow::menuEntries_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QKeySequence>("shortcut");
    // Compared only for entries that have a shortcut; in the rows without one the value has no
    // effect.
    QTest::addColumn<bool>("applicationWide");

    const QString file = QStringLiteral("&File");
    const QString help = QStringLiteral("&Help");
    QTest::newRow("new connection") << file << QStringLiteral("&New Connection…") << QKeySequence() << false;
    // Standard keys are used in the expected values too, so the rows hold on platforms with other
    // key bindings.
    QTest::newRow("new editor") << file << QStringLiteral("New SQL &Editor") << QKeySequence(QKeySequence::New)
                                << false;
    QTest::newRow("open") << file << QStringLiteral("&Open File…") << QKeySequence(QKeySequence::Open) << true;
    QTest::newRow("save") << file << QStringLiteral("&Save") << QKeySequence(QKeySequence::Save) << true;
    QTest::newRow("save as") << file << QStringLiteral("Save &As…") << QKeySequence(QKeySequence::SaveAs) << true;
    QTest::newRow("close tab") << file << QStringLiteral("&Close Tab") << QKeySequence(QKeySequence::Close) << true;
    QTest::newRow("quit") << file << QStringLiteral("&Quit") << QKeySequence(QKeySequence::Quit) << false;
    QTest::newRow("manual") << help << QStringLiteral("&Manual") << QKeySequence(QKeySequence::HelpContents) << true;
    QTest::newRow("about") << help << QStringLiteral("&About Varnhold") << QKeySequence() << false;
    QTest::newRow("about qt") << help << QStringLiteral("About &Qt") << QKeySequence() << false;
}

void tst_MainWindow::menuEntries()
{
    QFETCH(QString, menu);
    QFETCH(QString, text);
    QFETCH(QKeySequence, shortcut);
    QFETCH(bool, applicationWide);

    MainWindow window;
    QAction *action = menuAction(window, menu, text);
    QVERIFY2(action, qPrintable(text));
    QCOMPARE(action->shortcut(), shortcut);
    if (!shortcut.isEmpty())
        QCOMPARE(action->shortcutContext() == Qt::ApplicationShortcut, applicationWide);
    // The menu shows the browser's own action, so it is compared by pointer and not only by text.
    if (text == QStringLiteral("&New Connection…"))
        QCOMPARE(action, window.connectionBrowser()->newConnectionAction());
}

void tst_MainWindow::restoresSavedWindowState()
{
    // Filled from the splitter after setSizes(), since the splitter may adjust what it is asked
    // for. In a window 1000 wide, 200 and 795 leave 5 for the handle.
    QList<int> saved;
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(1000, 640);
        window.splitter()->setSizes({ 200, 795 });
        saved = window.splitter()->sizes();
        window.leftTabs()->setCurrentIndex(1);
        // Closing is what stores the geometry and the splitter. The block then destroys this
        // window, so the second one can only know them from the settings.
        QVERIFY(window.close());
    }
    QSettings settings;
    QVERIFY(settings.contains(QStringLiteral("window/geometry")));
    QVERIFY(settings.contains(QStringLiteral("window/mainSplitter")));

    MainWindow window;
    // Checked before show(), because the size is restored while the window is being built.
    QCOMPARE(window.size(), QSize(1000, 640));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.splitter()->sizes(), saved);
    QCOMPARE(window.leftTabs()->currentIndex(), 1);
    // A new run numbers its scripts from one again.
    QCOMPARE(tabTitles(window.pageTabs()), QStringList { QStringLiteral("Script 1") });
}

void tst_MainWindow::storedLeftTab_data()
{
    // A variant and not an int, since one row stores text to see how the window copes with a value
    // that is no index.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("current");
    QTest::newRow("files") << QVariant(1) << 1;
    QTest::newRow("connections") << QVariant(0) << 0;
    // With only the tabs 0 and 1 to choose from, an index outside them falls back to 0, the
    // connections.
    QTest::newRow("out of range") << QVariant(7) << 0;
    QTest::newRow("negative") << QVariant(-1) << 0;
    QTest::newRow("not a number") << QVariant(QStringLiteral("files")) << 0;
}

void tst_MainWindow::storedLeftTab()
{
    QFETCH(QVariant, stored);
    QFETCH(int, current);
    QSettings().setValue(QStringLiteral("window/leftTab"), stored);

    MainWindow window;
    QCOMPARE(window.leftTabs()->currentIndex(), current);
    // Building the window does not write the index back. A stored 7 shows tab 0 but stays 7 until
    // the user changes tabs.
    QCOMPARE(window.settings()->value(QStringLiteral("window/leftTab")), stored);
    // 1 - current is always the other tab, so this is a real change. For the stored 7 the window
    // goes from 0 to 1, and 1 replaces the 7.
    window.leftTabs()->setCurrentIndex(1 - current);
    QCOMPARE(window.settings()->value(QStringLiteral("window/leftTab")).toInt(), 1 - current);
}

void tst_MainWindow::leftTabWrittenOnEveryChange()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Starts with 1 because empty settings open on tab 0; that way each step is a change and
    // causes a write.
    for (const int index : { 1, 0, 1 }) {
        window.leftTabs()->setCurrentIndex(index);
        // Another settings object reads what the store holds now.
        window.settings()->sync();
        QCOMPARE(QSettings().value(QStringLiteral("window/leftTab")).toInt(), index);
    }
    // The window's size and splitter are changed but the window is not closed, so neither may
    // reach the store yet.
    window.resize(900, 700);
    window.splitter()->setSizes({ 100, 795 });
    window.settings()->sync();
    QVERIFY(!QSettings().contains(QStringLiteral("window/geometry")));
    QVERIFY(!QSettings().contains(QStringLiteral("window/mainSplitter")));
}

void tst_MainWindow::filesTabIsBuiltWhenFirstShown_data()
{
    QTest::addColumn<int>("storedTab");
    QTest::newRow("connections first") << 0;
    QTest::newRow("files first") << 1;
}

// Its models read the disk as soon as they exist, so the tab waits until it
// is shown; from then on it works as one built with the window.
void tst_MainWindow::filesTabIsBuiltWhenFirstShown()
{
    QFETCH(int, storedTab);
    // Stored before the window is built, because the window picks its tab from it at that point.
    QSettings().setValue(QStringLiteral("window/leftTab"), storedTab);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString script = folder.filePath(QStringLiteral("opened.sql"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("select 1;\n") > 0);
    file.close();

    MainWindow window;
    // Holds for both rows: even when Files is the stored tab, its contents are not built before
    // the window is shown.
    QVERIFY(!window.findChild<FileBrowser *>());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Showing the window shows its current tab, so the browser exists by now only if that tab was
    // Files.
    QCOMPARE(window.findChild<FileBrowser *>() != nullptr, storedTab == 1);
    // Builds the browser in the first row. In the second row the tab is already current and
    // nothing changes.
    window.leftTabs()->setCurrentIndex(1);
    FileBrowser *browser = window.fileBrowser();
    QVERIFY(browser);
    // Comparing the whole list also proves that no second browser was made.
    QCOMPARE(window.findChildren<FileBrowser *>(), QList<FileBrowser *> { browser });
    QVERIFY(browser->isVisible());
    QCOMPARE(browser->parentWidget(), window.leftTabs()->currentWidget());
    // Laid out with the tab, before the frame that shows it.
    VARNHOLD_TRY_COMPARE(browser->geometry(), window.leftTabs()->currentWidget()->rect());

    // The signal stands in for the user's activation of the file and opens it in an editor page.
    Q_EMIT browser->fileActivated(script);
    auto *page = qobject_cast<EditorPage *>(window.pageTabs()->currentPage());
    QVERIFY(page);
    QCOMPARE(page->filePath(), QFileInfo(script).canonicalFilePath());
    // Leaving the tab and coming back must give the same browser, not build it anew.
    window.leftTabs()->setCurrentIndex(0);
    window.leftTabs()->setCurrentIndex(1);
    QCOMPARE(window.fileBrowser(), browser);
}

void tst_MainWindow::applicationIconHasNineSizes()
{
    const QIcon icon = varnhold::applicationIcon();
    // The order counts as well as the sizes, since the lists are compared element by element.
    const QList<QSize> expected { { 16, 16 }, { 22, 22 },   { 24, 24 },   { 32, 32 },  { 48, 48 },
                                  { 64, 64 }, { 128, 128 }, { 256, 256 }, { 512, 512 } };
    QCOMPARE(icon.availableSizes(), expected);
    for (const QSize &size : expected) {
        const QImage image = icon.pixmap(size).toImage();
        QCOMPARE(image.size(), size);
        // Drawn, not empty: the centre is opaque.
        QCOMPARE(qAlpha(image.pixel(size.width() / 2, size.height() / 2)), 255);
    }
    QVERIFY(QFile::exists(QStringLiteral(":/icons/varnhold.svg")));
    // What the first window opens with: the sizes up to the given one, also
    // when their images are read on a worker thread while the window is built.
    const QIcon first = varnhold::applicationIcon(128);
    // The sizes from 16 to 128 are the first seven of the nine, so a limit of 128 includes 128
    // itself.
    QCOMPARE(first.availableSizes(), expected.mid(0, 7));
    varnhold::StartupWork startup;
    startup.applicationReady();
    const QIcon early = startup.windowIcon();
    QCOMPARE(early.availableSizes(), expected.mid(0, 7));
    for (const QSize &size : expected.mid(0, 7)) {
        // Both sides are brought to one pixel format, because QImage treats images of different
        // formats as unequal even when they look the same.
        QCOMPARE(early.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32),
                 first.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32));
    }
}

// The start leaves work for after the first painted frame.
void tst_MainWindow::workAfterFirstPaintRunsOnceAfterIt()
{
    QWidget window;
    window.resize(300, 200);
    int paints = 0;
    // Starts at -1 so that work which never ran cannot be confused with work that ran before any
    // paint, which would leave 0.
    int paintsBeforeWork = -1;
    int runs = 0;
    varnhold::afterFirstPaint(&window, [&] {
        paintsBeforeWork = paints;
        ++runs;
    });
    struct PaintCounter : QObject
    {
        int *count;
        explicit PaintCounter(int *c)
            : count(c)
        { }
        // Returns false so that the window still gets its events; filtering the paint out would
        // stop the very thing being counted.
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                ++*count;
            return false;
        }
    } counter(&paints);
    // Installed after the work was registered. Qt calls the filter installed last first, so a
    // paint is counted before any earlier filter sees it.
    window.installEventFilter(&counter);

    QCoreApplication::processEvents();
    QCOMPARE(runs, 0); // hidden: nothing painted yet
    window.show();
    VARNHOLD_TRY_COMPARE(runs, 1);
    QVERIFY(paintsBeforeWork >= 1);
    // A second paint must not start the work again, so the count stays at one.
    window.repaint();
    QCoreApplication::processEvents();
    QCOMPARE(runs, 1);
}

void tst_MainWindow::tabMenuEntries()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The added page becomes the current one, which is why currentPage() is the page detached
    // further down.
    window.addPage(new TestPage(QStringLiteral("second")));

    const QStringList mainEntries = tabMenu(window.pageTabs(), 0);
    QCOMPARE(mainEntries, QStringList { QStringLiteral("Move to New Window") });

    PageWindow *detached = window.detachPage(window.pageTabs()->currentPage());
    QVERIFY(detached);
    QVERIFY(QTest::qWaitForWindowExposed(detached));
    // A page in a detached window is offered one more entry, the way back to the main window.
    const QStringList windowEntries = tabMenu(detached->tabs, 0);
    QCOMPARE(windowEntries,
             (QStringList { QStringLiteral("Move to New Window"), QStringLiteral("Move to Main Window") }));

    // Beside the tabs there is no page to offer anything for.
    const QPoint empty(detached->tabs->tabBar()->width() - 2, detached->tabs->tabBar()->height() / 2);
    // Makes sure that the point, two pixels from the right edge, really lies beside the tabs;
    // otherwise an empty menu would prove nothing.
    QVERIFY(detached->tabs->tabBar()->tabAt(empty) < 0);
    const QStringList none = runMenu([&] { Q_EMIT detached->tabs->tabBar()->customContextMenuRequested(empty); });
    QVERIFY(none.isEmpty());
}

void tst_MainWindow::pagesMoveToWindowsAndBack()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *script = qobject_cast<EditorPage *>(window.pageTabs()->currentPage());
    QVERIFY(script);
    // The text serves to show after the moves that the editor is still the same with its contents.
    // Marked unmodified, the script is not unsaved work.
    script->editor()->setText(QStringLiteral("select 1;"));
    script->editor()->setModified(false);
    auto *other = new TestPage(QStringLiteral("other"));
    window.addPage(other);

    // Through the tab menu, as the user does it.
    tabMenu(window.pageTabs(), 0, QStringLiteral("Move to New Window"));
    QCOMPARE(window.detachedWindows().size(), 1);
    QPointer<PageWindow> first = window.detachedWindows().first();
    QCOMPARE(first->tabs->pages(), QList<WorkspacePage *> { script });
    // QTabWidget keeps its pages in an inner stacked widget, so the tab widget is the page's
    // grandparent.
    QCOMPARE(script->parentWidget()->parentWidget(), first->tabs);
    QCOMPARE(first->windowTitle(), QStringLiteral("Script 1"));
    QCOMPARE(tabTitles(window.pageTabs()), QStringList { QStringLiteral("other") });
    QVERIFY(first->isVisible());
    // The window's own icon, drawn as the application's (a null icon on both
    // sides would compare equal by any key).
    QVERIFY(first->testAttribute(Qt::WA_SetWindowIcon));
    const QImage shown = first->windowIcon().pixmap(32).toImage();
    QVERIFY(!shown.isNull());
    QCOMPARE(shown, varnhold::applicationIcon().pixmap(32).toImage());
    QCOMPARE(shown, window.windowIcon().pixmap(32).toImage());

    // A second page joins the first window's tabs from the main window...
    window.detachPage(other);
    QCOMPARE(window.detachedWindows().size(), 2);
    // New windows are appended to the list, so the last one is the window just made for this page.
    QPointer<PageWindow> second = window.detachedWindows().last();
    window.moveToMain(other);
    // Taking its only page away empties the window, which then deletes itself. The first window
    // still holds the script and must stay.
    VARNHOLD_TRY_VERIFY(second.isNull());
    QCOMPARE(window.detachedWindows().size(), 1);
    QCOMPARE(window.pageTabs()->currentPage(), other);

    // ...and the window holding only the script goes away when it moves back.
    tabMenu(first->tabs, 0, QStringLiteral("Move to Main Window"));
    VARNHOLD_TRY_VERIFY(first.isNull());
    QVERIFY(window.detachedWindows().isEmpty());
    // A page that moves back is added at the end, so the script that once came first now follows
    // the other page.
    QCOMPARE(tabTitles(window.pageTabs()), (QStringList { QStringLiteral("other"), QStringLiteral("Script 1") }));
    QCOMPARE(script->editor()->text(), QStringLiteral("select 1;"));
    QCOMPARE(window.pageTabs()->currentPage(), script);

    // Moving a page that is already in the main tabs changes nothing.
    window.moveToMain(script);
    // Nothing was added a second time: both pages are there once.
    QCOMPARE(window.pageTabs()->count(), 2);
    // Belongs to no tabs of this window. Both calls must refuse it without asking canClose(), as
    // they must refuse a null page.
    TestPage stray(QStringLiteral("stray"));
    QVERIFY(!window.detachPage(&stray));
    QVERIFY(!window.closePage(&stray));
    QVERIFY(!window.closePage(nullptr));
    QCOMPARE(stray.asked, 0);
}

void tst_MainWindow::detachedWindowsArePlacedByCount()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (int i = 0; i < 4; ++i)
        window.addPage(new TestPage(QStringLiteral("page %1").arg(i)));
    // Position and size of the new windows follow from the main window's frame, title bar and
    // borders included.
    const QRect frame = window.frameGeometry();
    // Three fifths of the frame each way, but at least 500 by 350: a frame of 1280 by 800 gives
    // 768 by 480.
    const QSize size = QSize(frame.width() * 3 / 5, frame.height() * 3 / 5).expandedTo(QSize(500, 350));

    // Index 1 is the first page after the script. Once it is detached the next page moves up, so
    // the same index is used again on the line below.
    QPointer<PageWindow> a = window.detachPage(window.pageTabs()->pages().at(1));
    QPointer<PageWindow> b = window.detachPage(window.pageTabs()->pages().at(1));
    // The first window sits 120 from the frame's corner and each one already open adds 40, so the
    // second sits at 160.
    QCOMPARE(a->pos(), frame.topLeft() + QPoint(120, 120));
    QCOMPARE(b->pos(), frame.topLeft() + QPoint(160, 160));
    QCOMPARE(a->size(), size);

    a->close();
    b->close();
    // The windows must be gone before the next one is placed, since the offset goes by how many
    // are open. With none left, it is 120 again.
    VARNHOLD_TRY_VERIFY(a.isNull() && b.isNull());
    QPointer<PageWindow> c = window.detachPage(window.pageTabs()->pages().at(1));
    QCOMPARE(c->pos(), frame.topLeft() + QPoint(120, 120));

    // A small main window gives windows of the least size.
    window.resize(600, 400);
    QPointer<PageWindow> d = window.detachPage(window.pageTabs()->pages().at(1));
    QVERIFY(d);
    // Three fifths of about 600 by 400 is roughly 360 by 240, below the minimum both ways, so the
    // minimum is used.
    QCOMPARE(d->size(), QSize(500, 350));
}

void tst_MainWindow::windowTitleFollowsCurrentPage()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *first = new TestPage(QStringLiteral("first"));
    auto *second = new TestPage(QStringLiteral("second"));
    window.addPage(first);
    window.addPage(second);
    PageWindow *detached = window.detachPage(first);
    window.detachPage(second);
    // The second page went to a window of its own; bring it into the first.
    PageWindow *other = window.detachedWindows().last();
    // The page is taken out of one tab widget before it is put into the other. That leaves its
    // former window empty, and the wait below sees it go.
    other->tabs->takePage(second);
    detached->tabs->addPage(second);
    VARNHOLD_TRY_COMPARE(window.detachedWindows().size(), 1);

    // The page added last is the current one, so it names the window.
    QCOMPARE(detached->windowTitle(), QStringLiteral("second"));
    detached->tabs->setCurrentIndex(0);
    QCOMPARE(detached->windowTitle(), QStringLiteral("first"));
    // The current page's new title must reach both its tab and the window.
    first->rename(QStringLiteral("first, renamed"));
    QCOMPARE(detached->windowTitle(), QStringLiteral("first, renamed"));
    QCOMPARE(detached->tabs->tabText(0), QStringLiteral("first, renamed"));
    // A page that is not current renames only its tab.
    second->rename(QStringLiteral("second, renamed"));
    QCOMPARE(detached->windowTitle(), QStringLiteral("first, renamed"));
    QCOMPARE(detached->tabs->tabText(1), QStringLiteral("second, renamed"));
}

void tst_MainWindow::lastPageClosedOpensNewEditor()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The close button of the tab.
    QSignalSpy emptied(window.pageTabs(), &PageTabWidget::emptied);
    Q_EMIT window.pageTabs()->tabCloseRequested(0);
    // Told once that the tabs ran empty, the window adds a new editor, so the tabs do not stay
    // empty.
    QCOMPARE(emptied.size(), 1);
    // Numbers are not given out again: Script 1 is closed, and its successor is Script 2.
    QCOMPARE(tabTitles(window.pageTabs()), QStringList { QStringLiteral("Script 2") });

    // A page closed in a detached window while the main tabs are empty.
    auto *kept = new TestPage(QStringLiteral("kept"));
    window.addPage(kept);
    QPointer<PageWindow> detached = window.detachPage(kept);
    // Script 2 was the last page in the main tabs, so a new editor opens although another page is
    // still open in its own window.
    QVERIFY(window.closePage(window.pageTabs()->currentPage()));
    QCOMPARE(tabTitles(window.pageTabs()), QStringList { QStringLiteral("Script 3") });
    QPointer<TestPage> gone = kept;
    QVERIFY(window.closePage(kept));
    // The page is deleted at once, unlike its window, which takes a turn of the event loop to go.
    QVERIFY(gone.isNull());
    VARNHOLD_TRY_VERIFY(detached.isNull());
    // The page closed was not in the main tabs, which still hold a script, so no further editor
    // was opened.
    QCOMPARE(tabTitles(window.pageTabs()), QStringList { QStringLiteral("Script 3") });

    // File > New SQL Editor keeps counting.
    menuAction(window, QStringLiteral("&File"), QStringLiteral("New SQL &Editor"))->trigger();
    QCOMPARE(tabTitles(window.pageTabs()), (QStringList { QStringLiteral("Script 3"), QStringLiteral("Script 4") }));
}

void tst_MainWindow::detachingOnlyMainPageLeavesMainTabsEmpty()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    PageWindow *detached = window.detachPage(window.pageTabs()->currentPage());
    QVERIFY(detached);
    // Moving the last page away, unlike closing it, does not open a new editor; the page is still
    // in use elsewhere.
    QCOMPARE(window.pageTabs()->count(), 0);
    // currentPage() depends on which window is active. The main window has to be the active one
    // before the missing page can be checked.
    window.activateWindow();
    VARNHOLD_TRY_VERIFY(window.isActiveWindow());
    QVERIFY(!window.currentPage());
    QVERIFY(!window.saveAction()->isEnabled());
    QVERIFY(!window.saveAsAction()->isEnabled());

    // In the active detached window the script is the current page again.
    detached->activateWindow();
    VARNHOLD_TRY_VERIFY(detached->isActiveWindow());
    // With the detached window active, the main window reports that window's page, so the File
    // actions work on it.
    QCOMPARE(window.currentPage(), detached->tabs->currentPage());
    VARNHOLD_TRY_VERIFY(window.saveAction()->isEnabled());
}

void tst_MainWindow::tabColorFollowsTitleChanged()
{
    MainWindow window;
    auto *page = new TestPage(QStringLiteral("object"));
    // Set before the page is added, because the tab takes its tooltip from the page.
    page->setToolTip(QStringLiteral("public.t on db"));
    window.addPage(page);
    const int index = window.pageTabs()->indexOf(page);
    QVERIFY(window.pageTabs()->tabIcon(index).isNull());
    QCOMPARE(window.pageTabs()->tabToolTip(index), QStringLiteral("public.t on db"));

    page->color = QColor(QStringLiteral("#2e7d32"));
    // The colour has no signal of its own; titleChanged() makes the tabs read it again along with
    // the title.
    Q_EMIT page->titleChanged();
    const QIcon icon = window.pageTabs()->tabIcon(index);
    QVERIFY(!icon.isNull());
    // Equal cache keys mean that both icons share one set of data, so this relies on
    // connectionIcon() returning the same icon each time for the same arguments.
    QCOMPARE(icon.cacheKey(), varnhold::connectionIcon(QStringLiteral("#2e7d32"), true).cacheKey());

    // The session went away: the dot goes with it.
    page->color = QColor();
    Q_EMIT page->titleChanged();
    QVERIFY(window.pageTabs()->tabIcon(index).isNull());
}

void tst_MainWindow::saveActionsFollowPageKind()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.saveAction()->isEnabled());
    // The new page becomes current and is no editor page, so there is nothing for Save or Save As
    // to write.
    window.addPage(new TestPage(QStringLiteral("object")));
    QVERIFY(!window.saveAction()->isEnabled());
    QVERIFY(!window.saveAsAction()->isEnabled());
    window.pageTabs()->setCurrentIndex(0);
    QVERIFY(window.saveAction()->isEnabled());
    QVERIFY(window.saveAsAction()->isEnabled());
}

void tst_MainWindow::closeRefusedByPage_data()
{
    QTest::addColumn<bool>("refuserDetached");
    QTest::newRow("page in the main tabs") << false;
    QTest::newRow("page in a detached window") << true;
}

void tst_MainWindow::closeRefusedByPage()
{
    QFETCH(bool, refuserDetached);
    // A recognisable text in place of real geometry: if a refused close stored anything, these
    // bytes would be gone.
    const QByteArray marker("kept from the last run");
    QSettings().setValue(QStringLiteral("window/geometry"), marker);

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *agreeing = new TestPage(QStringLiteral("agreeing"));
    auto *refusing = new TestPage(QStringLiteral("refusing"));
    auto *after = new TestPage(QStringLiteral("after"));
    refusing->allowClose = false;
    // The order in which the pages are added is the order in which they are asked, after Script 1.
    window.addPage(agreeing);
    window.addPage(refusing);
    window.addPage(after);
    // Either the refusing page or the one after it goes to a window. In the first row the main
    // tabs keep agreeing and refusing; in the second they keep agreeing and after.
    QPointer<PageWindow> detached = window.detachPage(refuserDetached ? static_cast<WorkspacePage *>(refusing) : after);
    // Makes another page current, so the check below can show that the refusal brought the
    // refusing page to the front.
    window.pageTabs()->setCurrentWidget(agreeing);

    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QVERIFY(detached && detached->isVisible());
    QCOMPARE(refusing->asked, 1);
    // Agreed to close but must still be open, as a single refusal keeps every page.
    QCOMPARE(agreeing->asked, 1);
    // Pages after the refusing one are not asked.
    QCOMPARE(after->asked, refuserDetached ? 1 : 0);
    // The page that refused is shown to the user in whichever tabs hold it.
    QCOMPARE(window.tabsOf(refusing)->currentPage(), refusing);
    window.settings()->sync();
    QCOMPARE(QSettings().value(QStringLiteral("window/geometry")).toByteArray(), marker);
    QVERIFY(!QSettings().contains(QStringLiteral("window/mainSplitter")));
    // Script 1 and the three added pages.
    QCOMPARE(window.allPages().size(), 4);

    // Refused by its tab's close button too: the page stays.
    QVERIFY(!window.closePage(refusing));
    // A refusal also stops a close of the page alone, so the count is unchanged.
    QCOMPARE(window.allPages().size(), 4);
    refusing->allowClose = true;
}

void tst_MainWindow::closeAcceptedSavesStateAndRemovesWindows()
{
    auto window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *page = new TestPage(QStringLiteral("detached"));
    window->addPage(page);
    QPointer<PageWindow> detached = window->detachPage(page);
    // Watches the page separately from its window, to see that it is deleted along with it.
    QPointer<WorkspacePage> watched = page;

    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    // The detached window disappears at once but is deleted later, so it can still be asked here;
    // the next line waits for the deletion.
    QVERIFY(!detached->isVisible());
    VARNHOLD_TRY_VERIFY(detached.isNull());
    QVERIFY(watched.isNull());
    QVERIFY(window->detachedWindows().isEmpty());
    window.reset();
    QSettings settings;
    QVERIFY(settings.contains(QStringLiteral("window/geometry")));
    QVERIFY(settings.contains(QStringLiteral("window/mainSplitter")));
}

void tst_MainWindow::pageWindowCloseStopsAtRefusingPage()
{
    MainWindow window;
    auto *first = new TestPage(QStringLiteral("first"));
    auto *second = new TestPage(QStringLiteral("second"));
    second->allowClose = false;
    window.addPage(first);
    window.addPage(second);
    QPointer<PageWindow> detached = window.detachPage(first);
    // Moves the second page from the main tabs straight into the first page's window, so that one
    // window holds a page that agrees and one that refuses.
    window.tabsOf(second)->takePage(second);
    detached->tabs->addPage(second);
    // Makes the agreeing page current, so that finding the other one current afterwards proves the
    // refusal switched to it.
    detached->tabs->setCurrentWidget(first);

    QVERIFY(!detached->close());
    // Carries out any deletion already scheduled. A window that had queued its own removal despite
    // the refusal would be gone by the next line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(detached);
    QCOMPARE(detached->tabs->currentPage(), second);
    // The first page had agreed but was not removed: pages go only once all of them in the window
    // have agreed.
    QCOMPARE(detached->tabs->pages(), (QList<WorkspacePage *> { first, second }));
    QCOMPARE(first->asked, 1);

    second->allowClose = true;
    QVERIFY(detached->close());
    VARNHOLD_TRY_VERIFY(detached.isNull());
    QVERIFY(window.detachedWindows().isEmpty());
}

void tst_MainWindow::takePageOfForeignPage()
{
    PageTabWidget tabs;
    QWidget holder;
    auto *page = new TestPage(QStringLiteral("elsewhere"));
    // Gives the page a parent outside the tabs, so takePage() meets a page it does not hold.
    page->setParent(&holder);
    QSignalSpy emptied(&tabs, &PageTabWidget::emptied);
    tabs.takePage(page);
    // The page is released from its parent even so, which hands it to the caller; this is why the
    // test deletes it itself.
    QVERIFY(!page->parent());
    // These tabs were empty from the start and lost nothing, so they must not report having run
    // empty.
    QCOMPARE(emptied.size(), 0);
    delete page;
}

int main(int argc, char **argv)
{
    return varnhold::test::askpassTestMain<QApplication, tst_MainWindow>(argc, argv);
}

#include "tst_mainwindow.moc"
