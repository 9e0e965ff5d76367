/*
 * Drives main windows and their editor, result and object pages through the operations that span
 * them: reusing a page for an equal request, opening files, saving by focus, showing the manual,
 * closing and quitting. The sessions and the test database are made on first use by
 * connectedSession and shared by the tests that follow, so a test that changes a table has to put
 * it back or cope with what it finds. The windows are built anew in each test, and init gives it
 * an empty file folder and cleared settings. Modal dialogs block the call that opens them, so the
 * helpers that answer them work from timers and must exist before that call. The commit tests hold
 * a lock on the server to keep a page waiting while the windows around it change.
 */
#include "connections/connectionbrowser.h"
#include "connections/session.h"
#include "editor/editorpage.h"
#include "editor/sqleditor.h"
#include "objects/detailqueries.h"
#include "objects/objectpage.h"
#include "objects/resultpage.h"
#include "pg/connection.h"
#include "results/edittarget.h"
#include "results/resultmodel.h"
#include "results/resultpanel.h"
#include "results/resultview.h"
#include "shell/application.h"
#include "shell/helpwindow.h"
#include "shell/mainwindow.h"
#include "shell/pagetabwidget.h"
#include "shell/workspacepage.h"
#include "shelltest.h"
#include "support/askpassmain.h"
#include "support/serverprofile.h"
#include "support/testsupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <libpq-fe.h>

#include <functional>
#include <memory>

using varnhold::EditorPage;
using varnhold::MainWindow;
using varnhold::ObjectPage;
using varnhold::PageWindow;
using varnhold::ResultPage;
using varnhold::Session;
using varnhold::WorkspacePage;
using varnhold::catalog::ObjectKind;
using namespace varnhold::test;

namespace {

// Gives three rows, which the monitoring test counts. The exact bytes matter too: one data row
// appends a blank to get a query that no longer counts as equal.
const QByteArray reportSql = "SELECT g AS n FROM generate_series(1, 3) g";
const QByteArray otherSql = "SELECT 'other' AS word";

// Takes the links the desktop would open, instead of a web browser.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // In order of arrival. cleanup() empties it, so a test sees just the links it caused itself.
    QList<QUrl> urls;

public Q_SLOTS:
    // Called by name: initTestCase registers the string "open", so the slot has to keep that name
    // and its single QUrl argument.
    void open(const QUrl &url) { urls << url; }
};

// The text of the next message box, which it then closes.
QString nextMessageBoxText(const std::function<void()> &open)
{
    // The open function has to block in the box's own event loop. The timer is set first and fires
    // inside that loop, while the local text it writes to by reference is still alive.
    QString text;
    QTimer::singleShot(0, [&] {
        VARNHOLD_TRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Title and text are joined by a bar so that one string comparison covers both, as in
        // "About Varnhold|<h3>...".
        text = box->windowTitle() + QLatin1Char('|') + box->text();
        box->accept();
    });
    open();
    return text;
}

// Finds the connection as a descendant in the page's object tree, and gives null if there is none.
varnhold::pg::Connection *connectionOf(EditorPage *page)
{
    return page->findChild<varnhold::pg::Connection *>();
}

// While the page runs, the first condition already fails and the connection is not looked at. Once
// it is idle, the connection is dereferenced, so the page needs to have one by then. Gives false
// when the time runs out.
bool waitReady(EditorPage *page)
{
    return QTest::qWaitFor(
        [&] { return !page->isRunning() && connectionOf(page)->state() == varnhold::pg::Connection::State::Ready; },
        timeout(20000));
}

// Replaces the whole script, which also leaves the editor modified, and returns without waiting
// for the answer; callers follow it with waitReady() or a retrying check.
void runText(EditorPage *page, const QByteArray &sql)
{
    page->editor()->setText(QString::fromUtf8(sql));
    for (QAction *action : page->findChildren<QAction *>()) {
        // The action is found by its visible label, mnemonic included. If the label changes,
        // nothing is triggered and the callers' waits are what fails.
        if (action->text() == QStringLiteral("&Run Statement"))
            action->trigger();
    }
}

// Answers every modal dialog that comes up: message boxes by the text of a
// button, other dialogs by accepting them. What it met is kept in order.
class DialogAnswers : public QObject
{
public:
    // The button is named without its mnemonic, such as "Discard". With the default empty name no
    // labelled button matches, so message boxes are rejected while other dialogs are still
    // accepted.
    explicit DialogAnswers(QString button = {})
        : m_button(std::move(button))
    {
        // Polls, because the code under test is stuck in the dialog's event loop and timers still
        // run there. The object has to live around the blocking call; its destruction ends the
        // polling.
        connect(&m_timer, &QTimer::timeout, this, [this] { answer(); });
        m_timer.start(20);
    }

    // A message box is kept as "title: text", any other dialog as its class name, for example
    // "varnhold::SaveChangesDialog". Tests compare the list to prove that no further question was
    // asked.
    QStringList seen;

private:
    // Handles at most one dialog per tick. A dialog that opens another is followed up on a later
    // tick, when the new one has become the active modal widget.
    void answer()
    {
        QWidget *modal = QApplication::activeModalWidget();
        // A dialog can stay the active modal widget for several ticks while it closes. Skipping
        // those already met keeps it from being listed or clicked twice.
        if (!modal || m_answered.contains(modal))
            return;
        // Marked before the click, since the click may start another event loop in which this
        // timer fires again.
        m_answered << modal;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            seen << box->windowTitle() + QStringLiteral(": ") + box->text();
            for (QAbstractButton *button : box->buttons()) {
                // Button labels carry a mnemonic mark, so "&Discard" has to lose it before it
                // equals "Discard".
                if (button->text().remove(QLatin1Char('&')) == m_button) {
                    button->click();
                    return;
                }
            }
            // No button of that name: the box is dismissed instead of left open, so the test goes
            // on and can fail on what it finds in the list.
            box->reject();
            return;
        }
        seen << QString::fromLatin1(modal->metaObject()->className());
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->accept();
    }

    QString m_button;
    // Guarded pointers turn null when their dialog is destroyed, so a later dialog at the same
    // address is not taken for one already answered.
    QList<QPointer<QWidget>> m_answered;
    QTimer m_timer;
};

// The rows of the page's section of that title, or -1 while it has none.
int sectionRows(const ObjectPage *page, const QString &title)
{
    // The first section with exactly this title counts. An existing but empty section gives 0, so
    // a caller that waits for "> 0" waits for both the section and its rows.
    for (const varnhold::catalog::DetailSection &section : page->details().sections) {
        if (section.title == title)
            return int(section.rows.size());
    }
    return -1;
}

// A gate on the server: a deferred constraint trigger on the table "gated"
// makes the COMMIT of a transaction that inserted there wait until the test
// opens the gate, so that the page waits in its event loop as long as the test
// needs.
class CommitGate
{
public:
    // Two connections take part: db sets up the table and trigger, while m_conn takes the lock and
    // keeps it. The lock belongs to the session of m_conn, which therefore has to stay connected
    // as long as the gate is shut.
    explicit CommitGate(const TestDatabase &db)
        : m_conn(PQconnectdb(db.conninfo().constData()), &PQfinish)
    {
        // The table is dropped and made again, trigger included, so each gate starts with an empty
        // one and a test can count exactly its own rows. The trigger function takes the lock and
        // releases it at once: it waits for the gate but doesn't keep the lock for itself. Because
        // the trigger is initially deferred, the INSERT returns straight away and the wait falls
        // into the COMMIT. If the setup fails, the lock is not even tried.
        m_ready = db.exec("DROP TABLE IF EXISTS gated;"
                          "CREATE TABLE gated (id int);"
                          "CREATE OR REPLACE FUNCTION gated_commit() RETURNS trigger LANGUAGE plpgsql AS $$"
                          "BEGIN PERFORM pg_advisory_lock(4242); PERFORM pg_advisory_unlock(4242); RETURN NULL; END $$;"
                          "CREATE CONSTRAINT TRIGGER gated_commit AFTER INSERT ON gated "
                          "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION gated_commit()")
            && exec("SELECT pg_advisory_lock(4242)");
    }

    bool isReady() const { return m_ready; }
    // Has to go through m_conn, as a session's advisory lock can be released just by the session
    // that holds it. The COMMIT waiting in the trigger then gets the lock and finishes.
    void open() { exec("SELECT pg_advisory_unlock(4242)"); }

private:
    // Counts just an answer with rows as success. That suits the SELECTs used here; a command
    // without rows, such as CREATE, would come back as false.
    bool exec(const char *sql)
    {
        PGresult *result = PQexec(m_conn.get(), sql);
        const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
        return ok;
    }

    std::unique_ptr<PGconn, decltype(&PQfinish)> m_conn;
    bool m_ready = false;
};

// Once the page's COMMIT is under way: does meanwhile, then opens the gate as
// soon as done holds.
class DuringCommit : public QObject
{
public:
    // The page must be idle at this point, because the first time it is seen running is taken for
    // its COMMIT. The gate is held as a plain pointer and has to outlive this object.
    DuringCommit(EditorPage *page, CommitGate *gate, std::function<void()> meanwhile, std::function<bool()> done)
        : m_page(page)
    {
        // Works in two steps on separate ticks: the first tick that sees the page running calls
        // meanwhile, and later ticks ask done until it holds. Opening the gate sooner would let
        // the COMMIT finish before the windows have changed.
        connect(&m_timer, &QTimer::timeout, this, [this, gate, meanwhile, done] {
            if (!m_started && m_page && m_page->isRunning()) {
                // Set before the call, so that a tick arriving while meanwhile runs an event loop
                // of its own does not start it a second time.
                m_started = true;
                meanwhile();
            } else if (m_started && !opened && done()) {
                opened = true;
                gate->open();
            }
        });
        m_timer.start(10);
    }

    // Lets the test check that the close it called came back after the gate was opened, and so did
    // wait for the COMMIT.
    bool opened = false;

private:
    // The page may be destroyed while the timer still runs; it is looked at just until the COMMIT
    // has been noticed.
    QPointer<EditorPage> m_page;
    bool m_started = false;
    QTimer m_timer;
};

} // namespace

// The main window's page operations on real pages: finding equal pages, the
// manual of the current page, and the About box.
class tst_PageOperations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void equalMonitoringPageRunsAgain_data();
    void equalMonitoringPageRunsAgain();
    void browserReportRequestOpensPage();
    void equalObjectPageIsRefreshed_data();
    void equalObjectPageIsRefreshed();
    void objectRequestsOpenPages();
    void manualTopicFollowsCurrentPage_data();
    void manualTopicFollowsCurrentPage();
    void manualFallsBackToWebAddress();
    void aboutBoxNamesVersionAndAddress();

    void sameFileByAnyPathOpensOnce_data();
    void sameFileByAnyPathOpensOnce();
    void openDialogFillsBlankPageThenNewOnes();
    void failedOpenLeavesNoPageBehind_data();
    void failedOpenLeavesNoPageBehind();
    void saveFollowsTheFocus();
    void closeAllStopsAtUnsavedScript();
    void quitWithTheManualOpenEndsTheProgram();
    void closingWhileACommitWaits_data();
    void closingWhileACommitWaits();

private:
    EditorPage *pageWithGatedTransaction(MainWindow &window, Session *session);

    // Takes 0 or 1, the places in m_sessions, and gives null when there is no connected session.
    Session *connectedSession(int index);
    uint oidOf(const QByteArray &relation) const;
    // The first value of the statement's answer, empty on an error.
    QByteArray valueOf(const QByteArray &sql) const;
    QString manualPlace() const;

    QTemporaryDir m_data;
    // Replaced by init() before each test, which removes the former folder with everything in it.
    std::unique_ptr<QTemporaryDir> m_files;
    // Made by the first connectedSession() call. valueOf() and oidOf() dereference it, so a test
    // needs a session before it uses them.
    std::unique_ptr<TestDatabase> m_db;
    // Declared after m_db, so that members being destroyed in reverse order ends the sessions
    // before the database object goes.
    std::unique_ptr<Session> m_sessions[2];
    UrlCatcher m_catcher;
};

void tst_PageOperations::initTestCase()
{
    // Comes first, since both the settings and the data folder that manualPlace() asks for depend
    // on the application's identity.
    varnhold::setApplicationIdentity();
    QVERIFY(m_data.isValid());
    // The help collection and the manual of this run stay in its own folder.
    qputenv("XDG_DATA_HOME", m_data.filePath(QStringLiteral("data")).toUtf8());
    // Points to a folder that is not made here, which keeps a manual installed on the machine from
    // being found through the system's data folders.
    qputenv("XDG_DATA_DIRS", m_data.filePath(QStringLiteral("none")).toUtf8());
    // Applies to https links alone; links with another scheme would still go to the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_catcher, "open");
}

void tst_PageOperations::cleanupTestCase()
{
    // The handler is registered for the whole process, while the catcher is a member of this
    // object and goes with it.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void tst_PageOperations::init()
{
    // Settings outlast a window, for example "files/lastDirectory" from the open dialog test. They
    // are emptied and written out before the next window can read them.
    QSettings settings;
    settings.clear();
    settings.sync();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
}

void tst_PageOperations::cleanup()
{
    // The help window belongs to no single main window and would outlive the test. Deleting null
    // is fine for the tests that opened none.
    delete varnhold::helpWindow();
    // Leaves the next test without a manual in this place unless it puts one there itself.
    QFile::remove(manualPlace() + QStringLiteral("/varnhold.qch"));
    m_catcher.urls.clear();
}

// Makes the session on the first call for an index and hands out the same one afterwards. A
// session that failed to connect is kept and not opened again, so later calls for that index give
// null as well.
Session *tst_PageOperations::connectedSession(int index)
{
    std::unique_ptr<Session> &session = m_sessions[index];
    if (!session) {
        if (!m_db) {
            m_db = std::make_unique<TestDatabase>(
                Server::Main,
                "CREATE TABLE people (id int PRIMARY KEY, name text);"
                "INSERT INTO people VALUES (1, 'Ann'), (2, 'Bob');"
                "CREATE TABLE pets (id int PRIMARY KEY, owner int REFERENCES people, name text);"
                "CREATE VIEW people_names AS SELECT name FROM people");
            if (!m_db->isValid())
                return nullptr;
        }
        // Both sessions go to the same server and database. The "another session" rows therefore
        // differ in the Session object and its name, not in what it connects to.
        const ServerProfile target = serverProfile(Server::Main, m_db->name());
        varnhold::config::ConnectionProfile profile = target.profile;
        // Index 0 becomes "Server 1", the name that shows up in page titles such as "Script 2 ·
        // Server 1".
        profile.name = QStringLiteral("Server %1").arg(index + 1);
        session = std::make_unique<Session>(profile, Session::Credentials { target.password, {} }, nullptr);
        session->open();
    }
    // Opening goes on in the event loop, so this waits until the state leaves Connecting, whether
    // for success or failure. For a session already connected it returns at once.
    QTest::qWaitFor([&] { return session->state() != Session::Connecting; }, timeout(10000));
    return session->state() == Session::Connected ? session.get() : nullptr;
}

// The name goes into the SQL text as it stands, so callers pass plain constants. An unknown
// relation makes the statement fail, and the empty answer turns into 0, which is no valid oid.
uint tst_PageOperations::oidOf(const QByteArray &relation) const
{
    return valueOf("SELECT '" + relation + "'::regclass::oid").toUInt();
}

// Uses a new connection for each call and so sees committed data alone. That is what makes a count
// read here proof that a page's COMMIT went through.
QByteArray tst_PageOperations::valueOf(const QByteArray &sql) const
{
    PGconn *conn = PQconnectdb(m_db->conninfo().constData());
    PGresult *result = PQexec(conn, sql.constData());
    // The value is copied into the byte array before PQclear frees the result it points into. An
    // SQL NULL comes back as an empty value too.
    const QByteArray value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0
        ? QByteArray(PQgetvalue(result, 0, 0))
        : QByteArray();
    PQclear(result);
    PQfinish(conn);
    return value;
}

// Asked anew on each call, after initTestCase has moved the data folder into the run's own
// directory.
QString tst_PageOperations::manualPlace() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void tst_PageOperations::equalMonitoringPageRunsAgain_data()
{
    QTest::addColumn<int>("session");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<bool>("samePage");
    // A page counts as equal by its session and its SQL. The title plays no part, which the second
    // row shows.
    QTest::newRow("same session and SQL") << 0 << QStringLiteral("Numbers") << reportSql << true;
    QTest::newRow("another title") << 0 << QStringLiteral("Renamed") << reportSql << true;
    QTest::newRow("another session") << 1 << QStringLiteral("Numbers") << reportSql << false;
    QTest::newRow("other SQL") << 0 << QStringLiteral("Numbers") << otherSql << false;
    // The SQL is compared as it stands, without trimming: one blank at the end asks for a new
    // page.
    QTest::newRow("SQL differing in a blank") << 0 << QStringLiteral("Numbers") << QByteArray(reportSql + ' ') << false;
}

// Opens a report, hides it behind an editor in a detached window, then asks for a report again. An
// equal request must find the page there, bring it to front and run it again; any other opens a
// new page in the main window and leaves the first alone.
void tst_PageOperations::equalMonitoringPageRunsAgain()
{
    QFETCH(int, session);
    QFETCH(QString, title);
    QFETCH(QByteArray, sql);
    QFETCH(bool, samePage);
    VARNHOLD_REQUIRE_SERVER(Server::Main);
    Session *first = connectedSession(0);
    Session *asked = connectedSession(session);
    QVERIFY(first && asked);

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ResultPage *report = window.openMonitoring(first, QStringLiteral("Numbers"), reportSql);
    QVERIFY(report);
    QCOMPARE(window.pageTabs()->currentPage(), report);
    QCOMPARE(report->title(), QStringLiteral("Numbers"));
    // Set up before control returns to the event loop, so that the end of the first run is
    // counted. The second run brings the count to 2.
    QSignalSpy finished(report->view(), &varnhold::ResultView::finished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, timeout(10000));
    QCOMPARE(report->view()->model()->rowCount(), 3);

    // The page sits behind another in a window of its own.
    PageWindow *detached = window.detachPage(report);
    QVERIFY(detached);
    // Moves the editor that the main window started with into the report's window, by way of a
    // window of its own. Being added last makes it current there, which puts the report behind it.
    window.detachPage(window.pageTabs()->currentPage());
    PageWindow *other = window.detachedWindows().last();
    WorkspacePage *editor = other->tabs->currentPage();
    other->tabs->takePage(editor);
    detached->tabs->addPage(editor);
    QCOMPARE(detached->tabs->currentPage(), editor);
    // Two at this point, the starting editor and the report, so an equal request must leave 2 and
    // another one must give 3.
    const int pages = int(window.allPages().size());

    ResultPage *opened = window.openMonitoring(asked, title, sql);
    QVERIFY(opened);
    if (samePage) {
        QCOMPARE(opened, report);
        QCOMPARE(window.allPages().size(), pages);
        QCOMPARE(detached->tabs->currentPage(), report);
        // Bringing the page to front is not enough: a second finish proves that the query ran
        // again.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, timeout(10000));
        // The title it was opened with stays.
        QCOMPARE(report->title(), QStringLiteral("Numbers"));
    } else {
        QVERIFY(opened != report);
        QCOMPARE(window.allPages().size(), pages + 1);
        // The new page goes to the main window's tabs, which are empty by now, and not beside the
        // report in the detached window.
        QCOMPARE(window.tabsOf(opened), window.pageTabs());
        QCOMPARE(window.pageTabs()->currentPage(), opened);
        QCOMPARE(opened->title(), title);
        QCOMPARE(opened->session(), asked);
        QCOMPARE(opened->sql(), sql);
        // Asking for another report must not have run the first one again.
        QCOMPARE(finished.size(), 1);
    }
}

void tst_PageOperations::browserReportRequestOpensPage()
{
    VARNHOLD_REQUIRE_SERVER(Server::Main);
    Session *session = connectedSession(0);
    QVERIFY(session);
    MainWindow window;
    // Sends the browser's signal directly, which tests the main window's connection to it without
    // going through the tree.
    Q_EMIT window.connectionBrowser()->monitoringRequested(session, QStringLiteral("Numbers"), reportSql);
    auto *page = qobject_cast<ResultPage *>(window.pageTabs()->currentPage());
    QVERIFY(page);
    QCOMPARE(page->sql(), reportSql);
    QCOMPARE(window.pageTabs()->tabText(window.pageTabs()->currentIndex()), QStringLiteral("Numbers"));
    Q_EMIT window.connectionBrowser()->monitoringRequested(session, QStringLiteral("Again"), reportSql);
    // Same session and SQL under another title, so no third page: the starting editor and the one
    // report.
    QCOMPARE(window.allPages().size(), 2);
}

void tst_PageOperations::equalObjectPageIsRefreshed_data()
{
    QTest::addColumn<int>("session");
    QTest::addColumn<QString>("database"); // "test": the test database
    QTest::addColumn<ObjectKind>("kind");
    QTest::addColumn<QByteArray>("relation");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("samePage");
    QTest::newRow("same object") << 0 << "test" << ObjectKind::Table << QByteArray("people") << "people" << true;
    // An object is known by session, kind and oid. Naming another database, or giving no name at
    // all, still leads to the page already open.
    QTest::newRow("another database named")
        << 0 << "postgres" << ObjectKind::Table << QByteArray("people") << "people" << true;
    QTest::newRow("no name") << 0 << "test" << ObjectKind::Table << QByteArray("people") << "" << true;
    QTest::newRow("another session") << 1 << "test" << ObjectKind::Table << QByteArray("people") << "people" << false;
    QTest::newRow("another object") << 0 << "test" << ObjectKind::Table << QByteArray("pets") << "pets" << false;
    // Asks for a table's oid as if it were a view, so that the kind alone differs from the open
    // page.
    QTest::newRow("another kind") << 0 << "test" << ObjectKind::View << QByteArray("people") << "people" << false;
}

// Follows the pattern of the monitoring test, with a column added on the server as the sign that
// an equal page has read its details again.
void tst_PageOperations::equalObjectPageIsRefreshed()
{
    QFETCH(int, session);
    QFETCH(QString, database);
    QFETCH(ObjectKind, kind);
    QFETCH(QByteArray, relation);
    QFETCH(QString, name);
    QFETCH(bool, samePage);
    VARNHOLD_REQUIRE_SERVER(Server::Main);
    Session *first = connectedSession(0);
    Session *asked = connectedSession(session);
    QVERIFY(first && asked);
    // The real name of the test database is not known when the data rows are built, so "test"
    // stands for it there.
    if (database == QStringLiteral("test"))
        database = m_db->name();
    const uint people = oidOf("people");
    QVERIFY(people != 0);

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ObjectPage *page = window.openObject(first, m_db->name(), ObjectKind::Table, people, QStringLiteral("people"));
    QVERIFY(page);
    QCOMPARE(window.pageTabs()->currentPage(), page);
    QCOMPARE(page->title(), QStringLiteral("people"));
    // Until the details arrive the page shows the name it was opened with; afterwards the title
    // has the schema as well, as checked below.
    QTRY_VERIFY_WITH_TIMEOUT(sectionRows(page, QStringLiteral("Columns")) > 0, timeout(20000));
    // Two for the table as created, id and name, so the refreshed page has to show three.
    const int columns = sectionRows(page, QStringLiteral("Columns"));
    QCOMPARE(page->title(), QStringLiteral("public.people"));

    // Behind another page in a window of its own.
    PageWindow *detached = window.detachPage(page);
    WorkspacePage *editor = window.pageTabs()->currentPage();
    window.tabsOf(editor)->takePage(editor);
    detached->tabs->addPage(editor);
    const int pages = int(window.allPages().size());

    // A column added since: a refreshed page shows it.
    QVERIFY(m_db->exec("ALTER TABLE people ADD COLUMN added text"));
    ObjectPage *opened = window.openObject(asked, database, kind, oidOf(relation), name);
    QVERIFY(opened);
    if (samePage) {
        QCOMPARE(opened, page);
        QCOMPARE(window.allPages().size(), pages);
        QCOMPARE(detached->tabs->currentPage(), page);
        QTRY_COMPARE_WITH_TIMEOUT(sectionRows(page, QStringLiteral("Columns")), columns + 1, timeout(20000));
        // The request may have named "postgres"; the page found keeps the database it was opened
        // with.
        QCOMPARE(page->database(), m_db->name());
    } else {
        QVERIFY(opened != page);
        QCOMPARE(window.allPages().size(), pages + 1);
        QCOMPARE(window.pageTabs()->currentPage(), opened);
        QCOMPARE(opened->session(), asked);
        QCOMPARE(opened->kind(), kind);
        QCOMPARE(opened->oid(), oidOf(relation));
        // Checked before the event loop runs again, so the title is still the name handed over and
        // not yet the one with the schema.
        QCOMPARE(opened->title(), name);
    }
    // The table is shared with the other rows and tests. With the column left in place, the next
    // ADD COLUMN would fail and the counts would be off.
    QVERIFY(m_db->exec("ALTER TABLE people DROP COLUMN added"));
}

void tst_PageOperations::objectRequestsOpenPages()
{
    VARNHOLD_REQUIRE_SERVER(Server::Main);
    Session *session = connectedSession(0);
    QVERIFY(session);
    MainWindow window;

    // From the connection tree.
    Q_EMIT window.connectionBrowser()->objectRequested(session, m_db->name(), ObjectKind::Table, oidOf("people"),
                                                       QStringLiteral("people"));
    auto *people = qobject_cast<ObjectPage *>(window.pageTabs()->currentPage());
    QVERIFY(people);
    QCOMPARE(people->oid(), oidOf("people"));

    // From a neighbour in the page's diagram: no name is known yet.
    Q_EMIT people->objectRequested(session, m_db->name(), ObjectKind::Table, oidOf("pets"));
    auto *pets = qobject_cast<ObjectPage *>(window.pageTabs()->currentPage());
    QVERIFY(pets && pets != people);
    QCOMPARE(pets->oid(), oidOf("pets"));
    // The title for an object without a known name, checked before the event loop can deliver the
    // details that replace it.
    QCOMPARE(pets->title(), QStringLiteral("Loading…"));
    QTRY_COMPARE_WITH_TIMEOUT(pets->title(), QStringLiteral("public.pets"), timeout(20000));
    // The tab has to follow when the page's title changes after it was added.
    QCOMPARE(window.pageTabs()->tabText(window.pageTabs()->indexOf(pets)), QStringLiteral("public.pets"));

    // And back to the first: brought to front, not opened twice.
    Q_EMIT pets->objectRequested(session, m_db->name(), ObjectKind::Table, oidOf("people"));
    QCOMPARE(window.pageTabs()->currentPage(), people);
    // The starting editor, people and pets. Going back to people added none.
    QCOMPARE(window.allPages().size(), 3);
}

void tst_PageOperations::manualTopicFollowsCurrentPage_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("page");
    // The second column is the file part of the address that the help browser shows.
    QTest::newRow("editor page") << QStringLiteral("editor") << QStringLiteral("editor.html");
    QTest::newRow("monitoring page") << QStringLiteral("monitoring") << QStringLiteral("results.html");
    QTest::newRow("object page") << QStringLiteral("object") << QStringLiteral("objects.html");
    QTest::newRow("no page") << QStringLiteral("none") << QStringLiteral("index.html");
}

void tst_PageOperations::manualTopicFollowsCurrentPage()
{
    QFETCH(QString, current);
    QFETCH(QString, page);
    QVERIFY(installBuiltManual());

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The "editor" row needs no branch, as a new main window starts with an editor page. The other
    // pages get no session: their type alone decides the topic, so no server is needed.
    if (current == QStringLiteral("monitoring")) {
        window.addPage(new ResultPage(nullptr, QStringLiteral("Numbers"), reportSql));
    } else if (current == QStringLiteral("object")) {
        window.addPage(new ObjectPage(nullptr, QString(), ObjectKind::Table, 1, QStringLiteral("people")));
    } else if (current == QStringLiteral("none")) {
        // Detaching its one page leaves the main window empty. The new window may have become the
        // active one, so the main window is activated again before currentPage() is expected to be
        // null.
        window.detachPage(window.pageTabs()->currentPage());
        window.activateWindow();
        VARNHOLD_TRY_VERIFY(window.isActiveWindow());
        QVERIFY(!window.currentPage());
    }

    window.showManual();
    varnhold::HelpWindow *help = varnhold::helpWindow();
    QVERIFY(help);
    QVERIFY(help->isVisible());
    QCOMPARE(help->browser()->source().fileName(), page);
    // With a manual that opens, the fallback to the web address must not be used as well.
    QVERIFY(m_catcher.urls.isEmpty());
}

void tst_PageOperations::manualFallsBackToWebAddress()
{
    // A manual that is no help file, where the program looks.
    QVERIFY(QDir().mkpath(manualPlace()));
    QFile damaged(manualPlace() + QStringLiteral("/varnhold.qch"));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("not a help file");
    // Closed before the manual is asked for, so that the bytes are in the file when the program
    // looks at it.
    damaged.close();

    MainWindow window;
    window.showManual();
    QVERIFY(!varnhold::helpWindow());
    QCOMPARE(m_catcher.urls, QList<QUrl> { QUrl(varnhold::projectAddress) });

    // And with no manual at all.
    QVERIFY(damaged.remove());
    window.showManual();
    // One link for the damaged manual and one for the absent one.
    QCOMPARE(m_catcher.urls.size(), 2);
}

void tst_PageOperations::aboutBoxNamesVersionAndAddress()
{
    MainWindow window;
    const QString text = nextMessageBoxText([&] { window.about(); });
    QVERIFY2(text.startsWith(QStringLiteral("About Varnhold|<h3>Varnhold 0.1.0</h3><p>A PostgreSQL client.</p>")),
             qPrintable(text));
    // Both places marked %1 are filled by the single arg() call, so the address has to appear as
    // the link's target and as its text.
    QVERIFY2(text.contains(QStringLiteral("<a href=\"%1\">%1</a>").arg(varnhold::projectAddress)), qPrintable(text));
}

void tst_PageOperations::sameFileByAnyPathOpensOnce_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("samePage");
    // Paths are relative to the test's folder, except "relative", which the test replaces by a
    // path from the working folder. Either side may go through a link: what counts is the file
    // reached, not the spelling.
    QTest::newRow("the same path") << "scripts/a.sql"
                                   << "scripts/a.sql" << true;
    QTest::newRow("a step up and back") << "scripts/a.sql"
                                        << "scripts/sub/../a.sql" << true;
    QTest::newRow("a step in place") << "scripts/a.sql"
                                     << "scripts/./a.sql" << true;
    QTest::newRow("doubled separators") << "scripts/a.sql"
                                        << "scripts//a.sql" << true;
    QTest::newRow("a link to the file") << "scripts/a.sql"
                                        << "link.sql" << true;
    QTest::newRow("a link to its folder") << "scripts/a.sql"
                                          << "linked/a.sql" << true;
    QTest::newRow("first through the link") << "link.sql"
                                            << "scripts/a.sql" << true;
    QTest::newRow("relative to the working folder") << "scripts/a.sql"
                                                    << "relative" << true;
    // Guards against matching by file name alone.
    QTest::newRow("same name in another folder") << "scripts/a.sql"
                                                 << "other/a.sql" << false;
}

void tst_PageOperations::sameFileByAnyPathOpensOnce()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, samePage);
    const QDir dir(m_files->path());
    QVERIFY(dir.mkpath(QStringLiteral("scripts/sub")));
    QVERIFY(dir.mkpath(QStringLiteral("other")));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("scripts/a.sql")), "SELECT 'a';\n"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("other/a.sql")), "SELECT 'other';\n"));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("scripts/a.sql")), dir.filePath(QStringLiteral("link.sql"))));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("scripts")), dir.filePath(QStringLiteral("linked"))));
    // The path from the working folder is only known at run time. The other names are joined to
    // the folder as they stand, so that "..", "." and "//" reach openFile() unchanged.
    if (second == QStringLiteral("relative"))
        second = QDir::current().relativeFilePath(dir.filePath(QStringLiteral("scripts/a.sql")));
    else
        second = m_files->path() + QLatin1Char('/') + second;

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *blank = qobject_cast<EditorPage *>(window.pageTabs()->currentPage());
    QVERIFY(blank);
    EditorPage *opened = window.openFile(dir.filePath(first));
    // The first file fills the blank page the window started with instead of adding one.
    QCOMPARE(opened, blank);
    QCOMPARE(opened->editor()->utf8Text(), QByteArray("SELECT 'a';\n"));

    // Changed on disk since: bringing the page to front does not read it again.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("scripts/a.sql")), "SELECT 'changed';\n"));
    // A blank editor in front is a trap: a file wrongly taken for a new one would be loaded into
    // it, which the checks on next below would show.
    EditorPage *next = window.newEditor(nullptr, QString());
    QCOMPARE(window.pageTabs()->currentPage(), next);

    EditorPage *again = window.openFile(second);
    QVERIFY(again);
    QCOMPARE(window.pageTabs()->currentPage(), again);
    if (samePage) {
        QCOMPARE(again, opened);
        QCOMPARE(opened->editor()->utf8Text(), QByteArray("SELECT 'a';\n"));
        QVERIFY(next->isPristine());
    } else {
        QCOMPARE(again, next);
        QCOMPARE(again->editor()->utf8Text(), QByteArray("SELECT 'other';\n"));
    }
    // Two in both cases: either the open page is brought to front, or the other file fills the
    // blank editor.
    QCOMPARE(window.allPages().size(), 2);
}

void tst_PageOperations::openDialogFillsBlankPageThenNewOnes()
{
    VARNHOLD_REQUIRE_SERVER(Server::Main);
    Session *session = connectedSession(0);
    QVERIFY(session);
    const QDir dir(m_files->path());
    QVERIFY(writeFile(dir.filePath(QStringLiteral("a.sql")), "SELECT 'a';\n"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("b.sql")), "SELECT 'b';\n"));

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    EditorPage *blank = window.newEditor(session, m_db->name());
    // The window's own first editor is Script 1.
    QCOMPARE(blank->title(), QStringLiteral("Script 2 · Server 1"));

    // The dialog, answered as a user would: both files chosen in the folder.
    QString caption;
    QStringList filters;
    // Set before openFileDialog(), which blocks until the dialog is closed. The lambda runs inside
    // the dialog's event loop and may therefore write to the locals by reference.
    QTimer::singleShot(0, [&] {
        VARNHOLD_TRY_VERIFY(qobject_cast<QFileDialog *>(QApplication::activeModalWidget()));
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        caption = dialog->windowTitle();
        filters = dialog->nameFilters();
        // The folder comes first, as the names typed into the field below are taken relative to
        // it. Several names are given in quotes with blanks between them, the form QFileDialog
        // itself uses.
        dialog->setDirectory(dir);
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("\"a.sql\" \"b.sql\""));
        // QFileDialog::accept() is protected, so it is called through the base class; being
        // virtual, it still runs the file dialog's own version.
        static_cast<QDialog *>(dialog)->accept();
    });
    window.openFileDialog();
    QCOMPARE(caption, QStringLiteral("Open SQL Script"));
    QCOMPARE(filters, (QStringList { QStringLiteral("SQL scripts (*.sql *.psql)"), QStringLiteral("All files (*)") }));

    QCOMPARE(blank->filePath(), dir.filePath(QStringLiteral("a.sql")));
    const QList<WorkspacePage *> pages = window.pageTabs()->pages();
    // The starting editor, the blank page that took a.sql, and a new one for b.sql, which inherits
    // the session and database of the page the files were opened from.
    QCOMPARE(pages.size(), 3);
    auto *second = qobject_cast<EditorPage *>(pages.last());
    QVERIFY(second);
    QCOMPARE(window.pageTabs()->currentPage(), second);
    QCOMPARE(second->filePath(), dir.filePath(QStringLiteral("b.sql")));
    QCOMPARE(second->session(), session);
    QCOMPARE(second->database(), m_db->name());
    // The page number counts on under the file's name.
    QCOMPARE(window.newEditor(nullptr, QString())->title().section(QLatin1Char(' '), 0, 1), QStringLiteral("Script 4"));
    // Written out first, as the value is then read through a separate QSettings object.
    window.settings()->sync();
    QCOMPARE(QSettings().value(QStringLiteral("files/lastDirectory")).toString(), dir.absolutePath());
}

void tst_PageOperations::failedOpenLeavesNoPageBehind_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents"); // null: nothing is made there
    QTest::newRow("missing file") << QStringLiteral("missing.sql") << QByteArray();
    // The contents "folder" are a marker: the test makes a directory of that name in place of a
    // file.
    QTest::newRow("a folder") << QStringLiteral("folder.sql") << QByteArray("folder");
    // The byte e9 is a letter in Latin-1, but in UTF-8 it would need continuation bytes after it,
    // so the text can't be decoded.
    QTest::newRow("not UTF-8 text") << QStringLiteral("latin1.sql") << QByteArray("SELECT 'caf\xe9';\n");
    // The length is given because the data holds zero bytes; taken as a C string it would end
    // after the first 8.
    QTest::newRow("binary") << QStringLiteral("picture.sql") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
}

void tst_PageOperations::failedOpenLeavesNoPageBehind()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    const QString path = m_files->filePath(name);
    // A null array makes nothing at the path, which is the missing file. Null and empty differ
    // here: an empty array would still create a file.
    if (contents == "folder")
        QVERIFY(QDir().mkpath(path));
    else if (!contents.isNull())
        QVERIFY(writeFile(path, contents));

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Puts a page that is no editor in front, so that openFile() has to make a page of its own and
    // then take it away again.
    window.addPage(new ResultPage(nullptr, QStringLiteral("Numbers"), reportSql));
    QStringList seen;
    {
        DialogAnswers answers(QStringLiteral("OK"));
        QVERIFY(!window.openFile(path));
        // Copied out because the helper ends with this block, before the checks.
        seen = answers.seen;
    }
    QCOMPARE(seen.size(), 1);
    const QString expected = QStringLiteral("Open File: Could not open %1:\n").arg(path);
    // The message has to go on after the file's name: the longer size means that some reason was
    // given.
    QVERIFY2(seen.first().startsWith(expected) && seen.first().size() > expected.size(), qPrintable(seen.first()));

    // The page made for it is gone again, and the page before is current.
    QCOMPARE(window.allPages().size(), 2);
    auto *report = qobject_cast<ResultPage *>(window.pageTabs()->currentPage());
    QVERIFY(report);
    // The page that failed must not have used up a number: after Script 1, the window's first,
    // comes 2 and not 3.
    QCOMPARE(window.newEditor(nullptr, QString())->title(), QStringLiteral("Script 2"));

    // A blank editor that was there before takes the next try, and stays.
    auto *blank = qobject_cast<EditorPage *>(window.pageTabs()->currentPage());
    QVERIFY(blank && blank->isPristine());
    {
        DialogAnswers answers(QStringLiteral("OK"));
        QVERIFY(!window.openFile(path));
    }
    // The starting editor, the report and the new blank editor. This failure took the blank page,
    // so there was none to remove.
    QCOMPARE(window.allPages().size(), 3);
    QCOMPARE(window.pageTabs()->currentPage(), blank);
    QVERIFY(blank->isPristine());
}

// Makes both kinds of unsaved work on one page, edited rows and a changed script, and checks that
// saving touches just the one that has the focus.
void tst_PageOperations::saveFollowsTheFocus()
{
    VARNHOLD_REQUIRE_SERVER(Server::Main);
    Session *session = connectedSession(0);
    QVERIFY(session);
    // Puts back the name this test itself changes to Anna, so that it starts from the same row on
    // a further run against the database.
    QVERIFY(m_db->exec("UPDATE people SET name = 'Ann' WHERE id = 1"));
    const QString script = m_files->filePath(QStringLiteral("people.sql"));
    QVERIFY(writeFile(script, "-- people\n"));

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    VARNHOLD_TRY_VERIFY(window.isActiveWindow());
    EditorPage *page = window.openFile(script);
    QVERIFY(page);
    page->bindSession(session, QString());
    QVERIFY(waitReady(page));
    // Replaces the script's text in the editor, while the file on disk keeps "-- people". That
    // difference shows later whether the script was saved.
    runText(page, "SELECT id, name FROM people ORDER BY id");
    varnhold::ResultView *view = page->resultPanel()->resultView();
    // Waits for the key columns of the table behind the rows before any cell is edited. The query
    // selects id, the primary key, which tells the rows apart.
    QTRY_VERIFY_WITH_TIMEOUT(!view->model()->editTarget().keyColumns.empty(), timeout(20000));
    QVERIFY(waitReady(page));
    // Rows are ordered by id, so row 0, column 1 is Ann's name.
    QVERIFY(view->model()->setData(view->model()->index(0, 1), QStringLiteral("Anna")));
    QVERIFY(view->model()->hasChanges());

    // In the grid: the edits are saved, after the confirmation; the script is not.
    auto *grid = view->findChild<QTableView *>();
    grid->setFocus(Qt::OtherFocusReason);
    VARNHOLD_TRY_COMPARE(QApplication::focusWidget(), grid);
    QStringList seen;
    {
        // No button is named: the confirmation dialog is accepted, while an unexpected message box
        // would be rejected and appear in the list.
        DialogAnswers answers;
        window.save();
        // The helper has to stay alive until the edits are gone and the page is idle, since saving
        // goes on in the event loop after save() returns.
        QTRY_VERIFY_WITH_TIMEOUT(!view->model()->hasChanges() && !page->isRunning(), timeout(20000));
        seen = answers.seen;
    }
    QCOMPARE(seen, QStringList { QStringLiteral("varnhold::SaveChangesDialog") });
    QTRY_COMPARE_WITH_TIMEOUT(view->model()->index(0, 1).data().toString(), QStringLiteral("Anna"), timeout(20000));
    QCOMPARE(readFile(script), QByteArray("-- people\n"));

    // In the editor: the script is saved, and no edits are asked about.
    QVERIFY(view->model()->setData(view->model()->index(1, 1), QStringLiteral("Bobby")));
    window.activateWindow();
    VARNHOLD_TRY_VERIFY(window.isActiveWindow());
    page->editor()->setFocus(Qt::OtherFocusReason);
    VARNHOLD_TRY_COMPARE(QApplication::focusWidget(), page->editor());
    {
        DialogAnswers answers;
        window.save();
        seen = answers.seen;
    }
    QVERIFY(seen.isEmpty());
    QCOMPARE(readFile(script), QByteArray("SELECT id, name FROM people ORDER BY id"));
    // The edit of Bob's name has to be still pending after the script was saved.
    QVERIFY(view->model()->hasChanges());
    view->model()->discardChanges();
}

void tst_PageOperations::closeAllStopsAtUnsavedScript()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    EditorPage *unsaved = window.newEditor(nullptr, QString());
    // Setting the text makes Script 2 the one page with something to lose; the two others stay
    // blank and must not bring up a question.
    unsaved->editor()->setText(QStringLiteral("SELECT 1"));
    EditorPage *after = window.newEditor(nullptr, QString());
    window.detachPage(after);
    // The unsaved page is put behind another, so that finding it current afterwards shows that the
    // refused close brought it to front.
    window.pageTabs()->setCurrentIndex(0);

    QStringList seen;
    {
        DialogAnswers answers(QStringLiteral("Cancel"));
        QVERIFY(!window.close());
        seen = answers.seen;
    }
    QCOMPARE(seen, QStringList { QStringLiteral("Unsaved Changes: Save the changes to Script 2?") });
    QVERIFY(window.isVisible());
    QCOMPARE(window.allPages().size(), 3);
    QCOMPARE(window.pageTabs()->currentPage(), unsaved);
    // Cancelling stops the whole close: the blank page in its own window must still be there, too.
    QCOMPARE(window.detachedWindows().size(), 1);

    {
        DialogAnswers answers(QStringLiteral("Discard"));
        QVERIFY(window.close());
        seen = answers.seen;
    }
    QCOMPARE(seen.size(), 1);
    QVERIFY(!window.isVisible());
}

void tst_PageOperations::quitWithTheManualOpenEndsTheProgram()
{
    QVERIFY(installBuiltManual());
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *unsaved = qobject_cast<EditorPage *>(window.pageTabs()->currentPage());
    QVERIFY(unsaved);
    unsaved->editor()->setText(QStringLiteral("SELECT 1"));
    window.showManual();
    // A guarded pointer, because quitting is expected to destroy the help window and the check
    // below relies on seeing it turn null.
    const QPointer<varnhold::HelpWindow> help = varnhold::helpWindow();
    QVERIFY(help && help->isVisible());
    QAction *quit = nullptr;
    for (QAction *action : window.findChildren<QAction *>()) {
        // Found by its label, so a renamed menu entry fails at the check after the loop.
        if (action->text() == QStringLiteral("&Quit"))
            quit = action;
    }
    QVERIFY(quit);

    // A page that refuses keeps both windows.
    {
        DialogAnswers answers(QStringLiteral("Cancel"));
        quit->trigger();
    }
    QVERIFY(window.isVisible());
    QVERIFY(help && help->isVisible());

    // Once every page agreed, no window is left to keep the program running.
    {
        DialogAnswers answers(QStringLiteral("Discard"));
        quit->trigger();
    }
    QVERIFY(!window.isVisible());
    // Retried, because the window may be destroyed by the event loop some time after the action
    // has returned.
    VARNHOLD_TRY_VERIFY(help.isNull());
    // The list holds hidden top-level widgets as well, which don't keep the program running; just
    // a visible one is a failure, reported by its class.
    for (const QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY2(!widget->isVisible(), widget->metaObject()->className());
}

// A page bound to the session, with a transaction whose COMMIT waits at the gate.
EditorPage *tst_PageOperations::pageWithGatedTransaction(MainWindow &window, Session *session)
{
    // Gives null if a statement doesn't end or the transaction isn't open, so the caller has to
    // check the result. Needs a CommitGate to have made the table "gated" before.
    EditorPage *page = window.newEditor(session, m_db->name());
    if (!waitReady(page))
        return nullptr;
    runText(page, "BEGIN");
    if (!waitReady(page))
        return nullptr;
    runText(page, "INSERT INTO gated VALUES (1)");
    // PQTRANS_INTRANS means idle inside a working transaction. Had the INSERT failed, the status
    // would be PQTRANS_INERROR and there would be nothing to commit.
    if (!waitReady(page) || connectionOf(page)->transactionStatus() != PQTRANS_INTRANS)
        return nullptr;
    // runText() left the script modified. Without this, closing would ask about the script in
    // addition to the transaction, and the test expects exactly one question.
    page->editor()->setModified(false);
    return page;
}

void tst_PageOperations::closingWhileACommitWaits_data()
{
    QTest::addColumn<bool>("quit");
    // The page asked first commits; while it waits, the user closes the other
    // page's own window, which the main window was still to ask.
    QTest::newRow("quit, another window closed meanwhile") << true;
    // Ctrl+W on the page alone in its window; while its COMMIT waits, the user
    // moves it to a new window, and the one it left goes away.
    QTest::newRow("page closed, moved to a new window meanwhile") << false;
}

void tst_PageOperations::closingWhileACommitWaits()
{
    QFETCH(bool, quit);
    VARNHOLD_REQUIRE_SERVER(Server::Main);
    Session *session = connectedSession(0);
    QVERIFY(session);
    // Made after the session, because m_db doesn't exist before, and ahead of the window, so that
    // the gate is still there when the window is destroyed.
    CommitGate gate(*m_db);
    QVERIFY(gate.isReady());

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QPointer<EditorPage> committing = pageWithGatedTransaction(window, session);
    QVERIFY(committing);
    // Turns null when the detached window is destroyed, which is the condition for opening the
    // gate.
    QPointer<PageWindow> other;
    // When quitting, the other window holds a blank page and the transaction stays in the main
    // window. Otherwise the page with the transaction itself is moved out and sits alone in the
    // other window.
    if (quit)
        other = window.detachPage(window.newEditor(nullptr, QString()));
    else
        other = window.detachPage(committing);
    QVERIFY(other);

    bool closed = false;
    QStringList seen;
    {
        DialogAnswers answers(QStringLiteral("Commit"));
        // Watches from its timer while the close below blocks: the answer "Commit" starts the
        // COMMIT, the window changes while it waits, and the gate opens once the other window is
        // gone.
        DuringCommit during(
            committing, &gate,
            [&] {
                if (quit)
                    other->close();
                else
                    Q_EMIT other->tabs->detachRequested(committing);
            },
            [&] { return other.isNull(); });
        // Comes back after the COMMIT has ended, by which time the window that was to be asked
        // next, or the one the page was in, no longer exists.
        closed = quit ? window.close() : window.closePage(committing);
        QVERIFY(during.opened);
        seen = answers.seen;
    }
    QVERIFY(closed);
    QCOMPARE(seen.size(), 1);
    QVERIFY2(seen.first().startsWith(QStringLiteral("Open Transaction: ")), qPrintable(seen.first()));
    // Read over a separate connection, so the row is counted if it was really committed and not
    // just inserted.
    QCOMPARE(valueOf("SELECT count(*) FROM gated"), QByteArray("1"));
    // Retried, as a detached window may go away a little later in the event loop.
    VARNHOLD_TRY_VERIFY(window.detachedWindows().isEmpty());
    if (quit) {
        QVERIFY(!window.isVisible());
    } else {
        QVERIFY(committing.isNull());
        // Just the editor the main window started with is left.
        QCOMPARE(window.allPages().size(), 1);
    }
}

int main(int argc, char **argv)
{
    // QApplication is passed as the application type because the tests show widgets.
    return varnhold::test::askpassTestMain<QApplication, tst_PageOperations>(argc, argv);
}

#include "tst_pageoperations.moc"
