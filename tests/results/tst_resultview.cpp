/*
 * Drives a ResultView against a real PostgreSQL server and checks what its pages, labels, buttons,
 * clipboard and exported files hold afterwards. Rows reach the view in two ways: Feeder takes
 * results from a Connection and hands them over with beginRun, appendResult and finishRun, or the
 * view runs a statement itself through a QueryRunner. Tests find widgets by object name, start a
 * run, let the event loop spin until it has ended, and only then compare. The database and its two
 * connections are opened once in initTestCase and shared by the tests after it, so session
 * settings outlive a single test. Modal dialogs block the caller, so the object that answers them
 * has to exist before the action that opens them is triggered.
 */
#include "pg/connection.h"
#include "pg/queryrunner.h"
#include "results/edittarget.h"
#include "results/resultmodel.h"
#include "results/resulttextview.h"
#include "results/resultview_p.h"
#include "support/copyout.h"
#include "support/filesizelimit.h"
#include "support/modalwatcher.h"
#include "support/testsupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <libpq-fe.h>

#include <functional>
#include <memory>

using varnhold::RecordModel;
using varnhold::ResultModel;
using varnhold::ResultTextView;
using varnhold::ResultView;
using varnhold::pg::Connection;
using varnhold::pg::QueryRunner;
using varnhold::pg::Result;
using namespace varnhold::test;

namespace {

// Rows asked for per chunk. Expected numbers build on it: 5500 rows come as five chunks of 1000
// and one of 500, and the error test needs a full chunk before its failing row.
constexpr int chunkRows = 1000;

// Feeds a view from a real connection in chunks of rows, the way an editor
// page does: the first result with columns begins the run, each chunk is
// appended, errors go to the message page unless rows already came.
class Feeder : public QObject
{
public:
    // Both pointers are borrowed. The feeder is the context object of the connections, so its end
    // also ends the delivery. That matters because the Connection is shared between tests: a
    // feeder is declared after its view and is therefore gone before the view is.
    Feeder(ResultView *view, Connection *connection)
        : view(view)
        , connection(connection)
    {
        QObject::connect(connection, &Connection::resultReady, this, [this](const Result &result) { take(result); });
        QObject::connect(connection, &Connection::queryFinished, this, [this] { finish(); });
    }

    // Starts a statement and returns at once, with false if the connection did not take it. The
    // counters are cleared before sending, so waiting for done afterwards waits for this run and
    // not for the one before. afterChunk is left as it is and serves later runs too.
    bool run(const QByteArray &sql)
    {
        this->sql = sql;
        gotRows = false;
        done = false;
        rows = 0;
        chunks = 0;
        error.clear();
        tag.clear();
        return connection->sendQuery(sql, chunkRows);
    }

    // Receives each result of the run. An error ends here without touching the tag; a result with
    // columns goes to the view; a result without columns, as SET gives, leaves only its tag for
    // finish() to show.
    void take(const Result &result)
    {
        if (result.isError()) {
            error = result.errorMessage();
            // Once rows have come the error page is not asked for, so the grid stays in front. The
            // text is kept in error either way, which is what finish() and the tests read.
            if (!gotRows)
                view->showError(error);
            // Handed on as well: the view must not lose the rows it has.
            view->appendResult(result);
            return;
        }
        // In chunked mode libpq delivers the rows as PGRES_TUPLES_CHUNK and closes with a
        // PGRES_TUPLES_OK result that has the columns but no rows. Both must pass, or an empty
        // SELECT would never begin a run.
        if ((result.status() == PGRES_TUPLES_OK || result.status() == PGRES_TUPLES_CHUNK) && result.columns() > 0) {
            // The run begins at the first result with columns, before anything is appended.
            // gotRows then stays set, so later results of the same run are added to it and do not
            // start another.
            if (!gotRows) {
                gotRows = true;
                view->beginRun(QString::fromUtf8(sql));
            }
            view->appendResult(result);
            rows += result.rows();
            // Results without rows, such as the closing one of a chunked query, are not counted:
            // 5500 rows make 6 chunks, not 7.
            if (result.rows() > 0)
                ++chunks;
            // Called after the append, so the hook sees the view with this chunk already in it and
            // the run still open.
            if (afterChunk)
                afterChunk();
        }
        // A chunk comes in the middle of its statement, so the tag is taken from the other results
        // only. With several statements the last one's tag remains.
        if (result.status() != PGRES_TUPLES_CHUNK)
            tag = result.commandStatus();
    }

    // Ends the run in one of three ways: with columns seen, the row count becomes the status; with
    // neither columns nor an error, the tag becomes a message, as in "SET done."; with an error
    // and no columns, the error page set by take() is left alone.
    void finish()
    {
        if (gotRows)
            view->finishRun(QStringLiteral("%1 rows").arg(rows));
        else if (error.isEmpty())
            view->showMessage(QString::fromUtf8(tag) + QStringLiteral(" done."));
        // Set last, so a test that waits for done finds the view in its final state.
        done = true;
    }

    ResultView *view;
    Connection *connection;
    QByteArray sql;
    // True from the first result with columns on, even if that result has no rows.
    bool gotRows = false;
    bool done = false;
    int rows = 0;
    int chunks = 0;
    QString error;
    QByteArray tag;
    // May stay empty; take() checks before calling.
    std::function<void()> afterChunk;
};

// Answers the next modal box with the given button.
class ModalAnswer : public QObject
{
public:
    // Has to be created before the box opens: opening it blocks the test, and only a timer firing
    // in the box's own event loop can still reach it. The object must live until the box is
    // closed.
    explicit ModalAnswer(QMessageBox::StandardButton button)
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [this, button] {
            // Null as long as no modal window is up, and the cast also gives null for a modal
            // window that is not a message box. Both cases just wait for the next tick.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Read before the click, as the click closes the box.
            asked = box->windowTitle() + QLatin1Char('|') + box->text();
            if (QAbstractButton *b = box->button(button))
                b->click();
        });
        timer.start();
    }

    // Title and text joined by a bar, as in "Export|There are no rows to export.". Empty as long
    // as no box has come, so comparing it also proves that one did.
    QString asked;
    QTimer timer;
};

// Hands every new modal window to a function: the export dialog to be filled
// in, the message boxes after it to be read and closed.
struct ModalDriver
{
    // Sorts modal windows into two kinds: message boxes are recorded and closed with Ok, anything
    // else goes to step. Each box must therefore have an Ok button. The watcher's function holds
    // this, so the driver has to stay where it was built.
    explicit ModalDriver(std::function<void(QWidget *)> step)
        : watcher([this, step = std::move(step)](QWidget *modal) {
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                boxes << box->windowTitle() + QLatin1Char('|') + box->text();
                box->button(QMessageBox::Ok)->click();
                return;
            }
            step(modal);
        })
    { }

    // One "title|text" per box in the order they came. An empty list is how a test states that an
    // export went through without a complaint.
    QStringList boxes;
    // Declared after boxes, so it is built later and destroyed earlier: its function never meets a
    // list that does not exist.
    ModalWatcher watcher;
};

// Fills in the export dialog: the row choice, CSV, and a file or the clipboard.
std::function<void(QWidget *)> answerExport(int rowChoice, const QString &path)
{
    // Captured by value, because the returned function runs long after this call has ended.
    return [rowChoice, path](QWidget *dialog) {
        // The tests use 0 for the fetched rows, 1 for the selected rows and 2 for every row of the
        // result.
        dialog->findChild<QComboBox *>(QStringLiteral("rows"))->setCurrentIndex(rowChoice);
        dialog->findChild<QComboBox *>(QStringLiteral("format"))->setCurrentIndex(0);
        // An empty path means the clipboard. With a path only the text is filled in and the
        // destination buttons are left as the dialog set them.
        if (path.isEmpty())
            dialog->findChild<QRadioButton *>(QStringLiteral("toClipboard"))->setChecked(true);
        else
            dialog->findChild<QLineEdit *>(QStringLiteral("path"))->setText(path);
        // Clicked last, once the fields hold their values, as this accepts the dialog.
        dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttons"))->button(QDialogButtonBox::Ok)->click();
    };
}

bool connectReady(Connection &connection, const QByteArray &conninfo)
{
    // Waits for the state to leave Connecting, not for Ready, so a refused connection gives false
    // at once and does not use up the whole timeout.
    connection.connectToServer(conninfo);
    return QTest::qWaitFor([&] { return connection.state() != Connection::State::Connecting; }, timeout(20000))
        && connection.state() == Connection::State::Ready;
}

// Whether a statement holding the marker runs on the server right now.
bool runsOnServer(const QByteArray &marker)
{
    // A blocking connection of its own, since the one under test is busy with the very statement
    // being looked for. The marker is put into the LIKE pattern as it is, so it must hold no
    // quote, percent sign or underscore.
    PGconn *conn = PQconnectdb(serverConninfo().constData());
    // pg_stat_activity lists the backends of every database.
    const QByteArray sql = "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%" + marker
        + "%' AND pid <> pg_backend_pid()";
    PGresult *res = PQexec(conn, sql.constData());
    // A failed connection or query also reads as not running: PQresultStatus reports an error for
    // a null result, and PQgetvalue is not reached.
    const bool active = PQresultStatus(res) == PGRES_TUPLES_OK && QByteArray(PQgetvalue(res, 0, 0)) != "0";
    PQclear(res);
    PQfinish(conn);
    return active;
}

// Finds a widget by type and object name at any depth. A missing one gives null, which most
// callers dereference straight away, so the warning is what tells which name was wrong.
template<typename T> T *child(const ResultView &view, const char *name)
{
    T *found = view.findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

QWidget *currentPage(const ResultView &view)
{
    // This is the page itself, which for the Record page is a container around the table. Tests on
    // that page compare with the table's parent.
    return child<QStackedWidget>(view, "pages")->currentWidget();
}

QString labelText(const ResultView &view, const char *name)
{
    return child<QLabel>(view, name)->text();
}

QAction *actionNamed(QWidget *owner, const QString &text)
{
    // Actions a widget shows, then those it owns.
    for (QAction *action : owner->actions() + owner->findChildren<QAction *>()) {
        // The text must match to the letter, with the mnemonic sign: the export entry is found as
        // "&Export…", not as "Export…". The first match wins, and null comes back if there is
        // none.
        if (action->text() == text)
            return action;
    }
    qWarning("no action %s", qPrintable(text));
    return nullptr;
}

// What the Record page's table lays out: one "name=value" per row it shows.
QStringList shownRecord(QTableView *record)
{
    QStringList shown;
    // Counts the header's sections and not the model's rows, since the sections are what the table
    // really lays out. A table that missed a change in its model shows here as missing or extra
    // rows.
    for (int row = 0; row < record->verticalHeader()->count(); ++row) {
        if (record->isRowHidden(row))
            continue;
        shown << record->model()->index(row, 0).data().toString() + QLatin1Char('=')
                + record->model()->index(row, 1).data().toString();
    }
    return shown;
}

// Where a grid row is drawn within the view.
QPoint rowPosition(const ResultView &view, const QTableView *grid, int row)
{
    // visualRect counts from the viewport's corner, so the point is mapped to the view. That way a
    // grid pushed down by a toolbar gives another result even if it did not scroll.
    return grid->viewport()->mapTo(&view, grid->visualRect(grid->model()->index(row, 0)).topLeft());
}

const QString idleText
    = QStringLiteral("Run a statement with Ctrl+Enter, or double-click an item under DBA Tools or System Info.");

} // namespace

// The result view over real results: fed chunk by chunk as an editor page
// does, or running its own query as a monitoring page does.
class tst_ResultView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The steps depend on each other: the fixture's database first, then two connections to it,
    // then the runner on the second one. The fixture has to supply what the tests name, such as
    // "People", loose, plain_items and the sequence rv_counter.
    void initTestCase()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        m_db = std::make_unique<TestDatabase>(Server::Main, readFixture(QStringLiteral("resultview.sql")));
        VARNHOLD_REQUIRE_DATABASE(*m_db);
        QVERIFY(connectReady(m_connection, m_db->conninfo()));
        QVERIFY(connectReady(m_runnerConnection, m_db->conninfo()));
        m_editRunner = std::make_unique<QueryRunner>(&m_runnerConnection);
    }

    void newViewShowsTheIdleText()
    {
        ResultView view;
        QCOMPARE(currentPage(view), child<QLabel>(view, "message"));
        QCOMPARE(labelText(view, "message"), idleText);
        QCOMPARE(child<QTabBar>(view, "pageTabs")->currentIndex(), 0);
        QVERIFY(!child<QToolButton>(view, "runAgainButton")->isEnabled());
        // isHidden() tells whether the widget itself was hidden. isVisible() would be false for
        // every widget here, as the view is never shown.
        QVERIFY(child<QToolButton>(view, "stopButton")->isHidden());
        QVERIFY(!child<QToolButton>(view, "editButton")->isEnabled());
        QVERIFY(child<QToolBar>(view, "editToolBar")->isHidden());
        QVERIFY(child<QLabel>(view, "editBanner")->isHidden());
        // A view counts as complete until its caller says otherwise.
        QVERIFY(view.isComplete());

        // A tab chosen before any result leaves the idle text in sight.
        child<QTabBar>(view, "pageTabs")->setCurrentIndex(1);
        QCOMPARE(currentPage(view), child<QLabel>(view, "message"));
    }

    // Looks at the view from inside the run through afterChunk, then once more at the end. This
    // shows that rows are added and not swapped, and that the grid is usable before the last row
    // is in.
    void fedRowsArriveChunkByChunk()
    {
        ResultView view;
        view.resize(800, 500);
        view.show();
        Feeder feeder(&view, &m_connection);
        QSignalSpy finished(&view, &ResultView::finished);
        QList<int> seenRows;
        QStringList seenStatus;
        QList<QWidget *> seenPages;
        int widthAfterFirstChunk = -1;
        QTableView *grid = child<QTableView>(view, "grid");
        // The lists are filled while QTRY_VERIFY below spins the event loop. Nothing is compared
        // in here, as a failing QCOMPARE would only leave the lambda and not the test.
        feeder.afterChunk = [&] {
            seenRows << view.model()->rowCount();
            seenStatus << labelText(view, "status");
            seenPages << currentPage(view);
            // A width the user sets once rows are in stays for later chunks.
            if (widthAfterFirstChunk < 0 && view.model()->rowCount() > 0) {
                // Column 1 is the hash, whose fitted width would hardly be 333 by chance. If a
                // later chunk fitted the columns again, the check at the end would fail.
                grid->setColumnWidth(1, 333);
                widthAfterFirstChunk = 333;
            }
        };
        QVERIFY(feeder.run("SELECT g AS n, md5(g::text) AS hash FROM generate_series(1, 5500) g"));
        QTRY_VERIFY_WITH_TIMEOUT(feeder.done, timeout(20000));

        // 5 x 1000 + 500 = 5500, so six chunks with rows.
        QCOMPARE(feeder.chunks, 6);
        QCOMPARE(seenRows.first(), 1000);
        QCOMPARE(seenRows.last(), 5500);
        // The row count never falls between two chunks, which it would if a chunk replaced the
        // rows before it.
        QVERIFY(std::is_sorted(seenRows.begin(), seenRows.end()));
        for (QWidget *page : seenPages)
            QCOMPARE(page, grid);
        QCOMPARE(seenStatus.first(), QStringLiteral("Running…"));
        QCOMPARE(labelText(view, "title"), QString::fromUtf8(feeder.sql));
        QCOMPARE(labelText(view, "status"), QStringLiteral("5500 rows"));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(grid->columnWidth(1), 333);
        // The view holds back painting while rows come fast, so it must have switched it on again
        // by the end of the run.
        QVERIFY(grid->updatesEnabled());
        // Rows count from 0, so 5499 is the last one.
        QCOMPARE(view.model()->data(view.model()->index(5499, 0)).toString(), QStringLiteral("5500"));
        // No rerun callback: Run Again stays off after the run.
        QVERIFY(!child<QToolButton>(view, "runAgainButton")->isEnabled());
    }

    // The number is the tab's index and the name is the object name of the widget that tab brings
    // up.
    void pagesShowTheSameRows_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("widget");
        QTest::newRow("grid") << 0 << "grid";
        QTest::newRow("text") << 1 << "textView";
        QTest::newRow("record") << 2 << "recordView";
    }

    void pagesShowTheSameRows()
    {
        QFETCH(int, page);
        QFETCH(QString, widget);
        ResultView view;
        Feeder feeder(&view, &m_connection);
        QVERIFY(feeder.run("SELECT 'first' AS word, 1 AS n UNION ALL SELECT 'second', 2"));
        VARNHOLD_TRY_VERIFY(feeder.done);
        child<QTabBar>(view, "pageTabs")->setCurrentIndex(page);
        QWidget *shown = currentPage(view);
        QWidget *expected = view.findChild<QWidget *>(widget);
        // The Record page's table sits inside a container that also holds the position label, so
        // the page may be the widget or its parent.
        QVERIFY(shown == expected || shown == expected->parentWidget());

        auto *text = child<ResultTextView>(view, "textView");
        auto *record = child<QTableView>(view, "recordView");
        switch (page) {
        case 1:
            // The first column is padded to 6, the length of "second", plus one blank before the
            // bar, hence seven dashes. All rows fit, so no footer follows.
            QCOMPARE(text->text(),
                     QStringLiteral("word   | n\n"
                                    "-------+--\n"
                                    "first  | 1\n"
                                    "second | 2\n"));
            break;
        case 2:
            QCOMPARE(record->model()->rowCount(), 2);
            QCOMPARE(record->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Column"));
            QCOMPARE(record->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Value"));
            QCOMPARE(record->model()->index(0, 0).data().toString(), QStringLiteral("word"));
            QCOMPARE(record->model()->index(0, 1).data().toString(), QStringLiteral("first"));
            // Row 1 of the record is the column n. Its value is aligned as a number, to the right,
            // although it shares the Value column with text.
            QCOMPARE(record->model()->index(1, 1).data(Qt::TextAlignmentRole).toInt(),
                     int(Qt::AlignRight | Qt::AlignVCenter));
            // No cell was made current in the grid, and the record starts at the first row.
            QCOMPARE(labelText(view, "recordPosition"), QStringLiteral("Row 1 of 2"));
            break;
        }

        // The next run replaces what the chosen page shows, the Text page too.
        QVERIFY(feeder.run("SELECT 'third' AS word"));
        VARNHOLD_TRY_VERIFY(feeder.done);
        // The page chosen before stays chosen across runs.
        QVERIFY(currentPage(view) == expected || currentPage(view) == expected->parentWidget());
        // The rule is five dashes, for "third", yet the header "word" has no blank after it: the
        // last column is not padded.
        if (page == 1)
            QCOMPARE(text->text(), QStringLiteral("word\n-----\nthird\n"));
        if (page == 2)
            QCOMPARE(record->model()->index(0, 1).data().toString(), QStringLiteral("third"));
    }

    void textPageHoldsTheFirstTenThousandRows()
    {
        ResultView view;
        Feeder feeder(&view, &m_connection);
        // Chosen before the run, so the Text page is in front while the rows come and not only
        // filled afterwards.
        child<QTabBar>(view, "pageTabs")->setCurrentIndex(1);
        QVERIFY(feeder.run("SELECT g FROM generate_series(1, 25000) g"));
        QTRY_VERIFY_WITH_TIMEOUT(feeder.done, timeout(20000));
        const QStringList lines = child<ResultTextView>(view, "textView")->text().split(u'\n');
        // Header, rule, 10000 rows, the footer and the empty piece after it.
        QCOMPARE(lines.size(), 10004);
        // Row r is on line r + 1, so row 1 is lines[2] and row 10000 is lines[10001]. The numbers
        // are padded to a common width, hence trimmed(). The footer counts the rest: 25000 - 10000
        // = 15000.
        QCOMPARE(lines[2].trimmed(), QStringLiteral("1"));
        QCOMPARE(lines[10001].trimmed(), QStringLiteral("10000"));
        QCOMPARE(lines[10002], QStringLiteral("… 15000 more rows"));
    }

    // Every row is padded to the widest cell of its column: one megabyte
    // value would make each line as long, so long cells are cut there.
    void textPageCutsLongValues()
    {
        ResultView view;
        Feeder feeder(&view, &m_connection);
        child<QTabBar>(view, "pageTabs")->setCurrentIndex(1);
        // One value of 1 MiB and two of one character, so the padding of the short rows shows how
        // wide the column was taken to be.
        QVERIFY(feeder.run("SELECT CASE WHEN g = 1 THEN repeat('x', 1048576) ELSE 'y' END AS a, g "
                           "FROM generate_series(1, 3) g"));
        QTRY_VERIFY_WITH_TIMEOUT(feeder.done, timeout(20000));
        const QStringList lines = child<ResultTextView>(view, "textView")->text().split(u'\n');
        // Header, rule, three rows and the empty piece after the last line break.
        QCOMPARE(lines.size(), 6);
        // 499 characters and the ellipsis make 500. The short row below is padded to the same 500:
        // one "y" and 499 blanks.
        QCOMPARE(lines[2], QString(499, u'x') + QStringLiteral("… | 1"));
        QCOMPARE(lines[3], QStringLiteral("y") + QString(499, u' ') + QStringLiteral(" | 2"));
    }

    void recordStepsThroughTheGridRows()
    {
        ResultView view;
        Feeder feeder(&view, &m_connection);
        QVERIFY(feeder.run("SELECT g AS a, g * 10 AS b FROM generate_series(1, 3) g"));
        VARNHOLD_TRY_VERIFY(feeder.done);
        auto *grid = child<QTableView>(view, "grid");
        // The record takes its row from the grid's current cell, so this has to be set before the
        // tab is changed. Row index 1 is then shown as "Row 2 of 3".
        grid->setCurrentIndex(view.model()->index(1, 1));
        child<QTabBar>(view, "pageTabs")->setCurrentIndex(2);
        QAction *previous = actionNamed(&view, QStringLiteral("Previous Row"));
        QAction *next = actionNamed(&view, QStringLiteral("Next Row"));
        auto *record = child<QTableView>(view, "recordView");
        QCOMPARE(labelText(view, "recordPosition"), QStringLiteral("Row 2 of 3"));
        QCOMPARE(record->model()->index(1, 1).data().toString(), QStringLiteral("20"));
        // The model was checked above; this checks that the table also lays out both of its rows.
        QCOMPARE(shownRecord(record), (QStringList { QStringLiteral("a=2"), QStringLiteral("b=20") }));

        next->trigger();
        QCOMPARE(labelText(view, "recordPosition"), QStringLiteral("Row 3 of 3"));
        QCOMPARE(record->model()->index(0, 1).data().toString(), QStringLiteral("3"));
        QCOMPARE(shownRecord(record), (QStringList { QStringLiteral("a=3"), QStringLiteral("b=30") }));
        // Stepping keeps the grid's current column.
        QCOMPARE(grid->currentIndex(), view.model()->index(2, 1));
        QVERIFY(!next->isEnabled());
        QVERIFY(previous->isEnabled());
        // Triggering a disabled action does nothing, so the position stays at the last row.
        next->trigger();
        QCOMPARE(labelText(view, "recordPosition"), QStringLiteral("Row 3 of 3"));

        // From row 3 back to row 1, where Previous in turn has nowhere to go.
        previous->trigger();
        previous->trigger();
        QCOMPARE(labelText(view, "recordPosition"), QStringLiteral("Row 1 of 3"));
        QVERIFY(!previous->isEnabled());

        // An empty result: no row, nothing to step to.
        QVERIFY(feeder.run("SELECT 1 AS a WHERE false"));
        VARNHOLD_TRY_VERIFY(feeder.done);
        QCOMPARE(currentPage(view), record->parentWidget());
        QCOMPARE(labelText(view, "recordPosition"), QString());
        QCOMPARE(record->model()->rowCount(), 0);
        QCOMPARE(shownRecord(record), QStringList());
        QVERIFY(!previous->isEnabled());
        QVERIFY(!next->isEnabled());
    }

    // Goes from one column to three and then to two. The record has one row per column of the
    // result, so its table must grow and shrink even though the current row number stays 0.
    void recordShowsTheColumnsOfTheNewResult()
    {
        ResultView view;
        Feeder feeder(&view, &m_connection);
        auto *tabs = child<QTabBar>(view, "pageTabs");
        auto *record = child<QTableView>(view, "recordView");
        QVERIFY(feeder.run("SELECT 1 AS a"));
        VARNHOLD_TRY_VERIFY(feeder.done);
        tabs->setCurrentIndex(2);
        QCOMPARE(shownRecord(record), QStringList { QStringLiteral("a=1") });

        // The same row number of a result with more columns.
        tabs->setCurrentIndex(0);
        QVERIFY(feeder.run("SELECT 1 AS a, 2 AS b, 3 AS c"));
        VARNHOLD_TRY_VERIFY(feeder.done);
        tabs->setCurrentIndex(2);
        QCOMPARE(shownRecord(record),
                 (QStringList { QStringLiteral("a=1"), QStringLiteral("b=2"), QStringLiteral("c=3") }));

        // And one with fewer, while the Record page stays in front.
        QVERIFY(feeder.run("SELECT 4 AS d, 5 AS e"));
        VARNHOLD_TRY_VERIFY(feeder.done);
        QCOMPARE(shownRecord(record), (QStringList { QStringLiteral("d=4"), QStringLiteral("e=5") }));
    }

    void errorStaysInSightUntilRowsCome()
    {
        ResultView view;
        Feeder feeder(&view, &m_connection);
        // The division fails before any row is sent, so the feeder shows the error page and no run
        // begins.
        QVERIFY(feeder.run("SELECT 1/0"));
        VARNHOLD_TRY_VERIFY(feeder.done);
        auto *message = child<QLabel>(view, "message");
        QCOMPARE(currentPage(view), message);
        QCOMPARE(message->text(), QStringLiteral("ERROR:  division by zero"));
        QCOMPARE(message->styleSheet(), QStringLiteral("color: #c62828;"));
        // Starts with 1 because tab 0 is current already and choosing it again would change
        // nothing. Ends with 0 so that the grid is the chosen page when the next run brings rows.
        for (int page : { 1, 2, 0 }) {
            child<QTabBar>(view, "pageTabs")->setCurrentIndex(page);
            QCOMPARE(currentPage(view), message);
        }
        QVERIFY(feeder.run("SELECT 1 AS one"));
        VARNHOLD_TRY_VERIFY(feeder.done);
        QCOMPARE(currentPage(view), child<QTableView>(view, "grid"));
        QCOMPARE(view.model()->rowCount(), 1);
    }

    // The server marks the place of an error with a caret on a line of its own, which lines up
    // only if each character is equally wide. The error page therefore uses the fixed font and an
    // ordinary message does not.
    void errorCaretStaysUnderItsCharacter()
    {
        ResultView view;
        Feeder feeder(&view, &m_connection);
        // The misspelt column is intended: the error has to carry a position for the server to
        // quote the line.
        QVERIFY(feeder.run("SELECT nmae FROM (SELECT 1 AS name) s"));
        VARNHOLD_TRY_VERIFY(feeder.done);
        auto *message = child<QLabel>(view, "message");
        QVERIFY2(message->text().contains(QStringLiteral("\nLINE 1: SELECT nmae")), qPrintable(message->text()));
        const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        QCOMPARE(message->font().family(), fixed);
        QVERIFY(feeder.run("SET search_path = public"));
        VARNHOLD_TRY_VERIFY(feeder.done);
        QCOMPARE(currentPage(view), message);
        QCOMPARE(message->font().family(), view.font().family());
        // Guards the test itself: if the normal font were the fixed one, the two checks above
        // could not tell them apart.
        QVERIFY(view.font().family() != fixed);
    }

    void errorAfterSomeRowsKeepsThem()
    {
        ResultView view;
        Feeder feeder(&view, &m_connection);
        // Fails at row 2501, after two full chunks. The divisor is g - g and not a plain 0,
        // because the planner may work out a constant division before any row is read.
        QVERIFY(
            feeder.run("SELECT CASE WHEN g > 2500 THEN 1 / (g - g) ELSE g END AS n FROM generate_series(1, 5000) g"));
        QTRY_VERIFY_WITH_TIMEOUT(feeder.done, timeout(20000));
        QVERIFY2(feeder.error.contains("division by zero"), qPrintable(feeder.error));
        QVERIFY2(feeder.rows >= chunkRows, "the error should come after some chunks of rows");
        // How many rows arrive before the error is left open, so the view is compared with what
        // the feeder counted and not with a fixed number.
        QCOMPARE(view.model()->rowCount(), feeder.rows);
        QCOMPARE(currentPage(view), child<QTableView>(view, "grid"));
        QCOMPARE(labelText(view, "status"), QStringLiteral("%1 rows").arg(feeder.rows));
    }

    void commandTagOnlyResult()
    {
        ResultView view;
        Feeder feeder(&view, &m_connection);
        // Puts a grid in front first, so the message below has something to replace.
        QVERIFY(feeder.run("SELECT 1 AS one"));
        VARNHOLD_TRY_VERIFY(feeder.done);
        QVERIFY(feeder.run("SET work_mem = '8MB'"));
        VARNHOLD_TRY_VERIFY(feeder.done);
        auto *message = child<QLabel>(view, "message");
        QCOMPARE(currentPage(view), message);
        QCOMPARE(message->text(), QStringLiteral("SET done."));
        // An empty style sheet means that the error colour is not in use.
        QCOMPARE(message->styleSheet(), QString());

        // Run by the view itself: no columns, no rows, and the run still ends.
        QueryRunner runner(&m_runnerConnection);
        // Created after the fed runs, so it counts only the run that the view makes itself.
        QSignalSpy finished(&view, &ResultView::finished);
        view.run(&runner, QStringLiteral("Settings"), "SET work_mem = '4MB'");
        VARNHOLD_TRY_COMPARE(finished.size(), 1);
        QCOMPARE(view.model()->columnCount(), 0);
        QVERIFY2(labelText(view, "status").startsWith(QStringLiteral("0 rows, ")),
                 qPrintable(labelText(view, "status")));
        // The view knows this statement and its runner, so it can repeat them. After a fed run it
        // would need a callback.
        QVERIFY(child<QToolButton>(view, "runAgainButton")->isEnabled());
    }

    // Neither the start nor the end of a run changes the flag. Whoever feeds the view has to set
    // it after each run that was cut short and set it back later.
    void completenessIsTheCallersWord()
    {
        ResultView view;
        view.setComplete(false);
        view.beginRun(QStringLiteral("again"));
        view.finishRun(QStringLiteral("done"));
        QVERIFY(!view.isComplete());
        view.setComplete(true);
        QVERIFY(view.isComplete());
    }

    void selfRunShowsTheLastResult()
    {
        ResultView view;
        QueryRunner runner(&m_runnerConnection);
        QSignalSpy finished(&view, &ResultView::finished);
        view.run(&runner, QStringLiteral("Two statements"),
                 "SELECT 'not shown' AS x; SELECT g AS n FROM generate_series(1, 3) g");
        // Checked before the event loop runs again, so run() itself has set the status and shown
        // the Stop button.
        QCOMPARE(labelText(view, "status"), QStringLiteral("Running…"));
        QVERIFY(!child<QToolButton>(view, "stopButton")->isHidden());
        VARNHOLD_TRY_COMPARE(finished.size(), 1);
        // Three rows and the column n: only the second statement's result was kept.
        QCOMPARE(view.model()->rowCount(), 3);
        QCOMPARE(view.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("n"));
        QCOMPARE(labelText(view, "title"), QStringLiteral("Two statements"));
        QVERIFY2(QRegularExpression(QStringLiteral("^3 rows, \\d+ ms$")).match(labelText(view, "status")).hasMatch(),
                 qPrintable(labelText(view, "status")));
        QVERIFY(child<QToolButton>(view, "stopButton")->isHidden());
        QVERIFY(child<QToolButton>(view, "runAgainButton")->isEnabled());

        // A failing query empties the grid and shows the server's error.
        view.run(&runner, QStringLiteral("Broken"), "SELECT * FROM no_such_table");
        // The spy counts from the start of the test, so the second run makes it 2.
        VARNHOLD_TRY_COMPARE(finished.size(), 2);
        QCOMPARE(view.model()->columnCount(), 0);
        QCOMPARE(currentPage(view), child<QLabel>(view, "message"));
        QVERIFY(labelText(view, "message").contains("no_such_table"));
        QCOMPARE(child<QLabel>(view, "message")->styleSheet(), QStringLiteral("color: #c62828;"));
        // After an error the status holds the time alone, without a row count, unlike "3 rows, 12
        // ms" above.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+ ms$")).match(labelText(view, "status")).hasMatch(),
                 qPrintable(labelText(view, "status")));
    }

    void stopCancelsASleepingQuery()
    {
        ResultView view;
        QueryRunner runner(&m_runnerConnection);
        QSignalSpy finished(&view, &ResultView::finished);
        // Leaves one row in the view, which the checks below use to show that a new run does not
        // clear the old rows at its start.
        view.run(&runner, QStringLiteral("Rows"), "SELECT 7 AS seven");
        VARNHOLD_TRY_COMPARE(finished.size(), 1);

        // The SQL comment travels to the server with the statement, which lets runsOnServer() find
        // it by that text.
        view.run(&runner, QStringLiteral("Sleep"), "SELECT pg_sleep(60) /* stop-me */");
        auto *stop = child<QToolButton>(view, "stopButton");
        QVERIFY(!stop->isHidden());
        // The rows of the previous run stay while the query runs.
        QCOMPARE(currentPage(view), child<QTableView>(view, "grid"));
        QCOMPARE(view.model()->rowCount(), 1);
        // Stopping any earlier could miss: a cancel request that comes before the server has begun
        // the statement has no effect.
        QTRY_VERIFY_WITH_TIMEOUT(runsOnServer("stop-me"), timeout(10000));
        stop->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, timeout(10000));
        // The server reports a cancel as an error of the statement, so it takes the same way to
        // the message page as any failed query.
        QVERIFY2(labelText(view, "message").contains("canceling statement due to user request"),
                 qPrintable(labelText(view, "message")));
        QCOMPARE(currentPage(view), child<QLabel>(view, "message"));
        QVERIFY(stop->isHidden());
        QVERIFY(child<QToolButton>(view, "runAgainButton")->isEnabled());
    }

    void runAgainRunsTheSameQueryFromAnywhereInTheView()
    {
        ResultView view;
        view.resize(600, 400);
        view.show();
        // Shortcuts work only in an active window, so the key presses below need the view shown
        // and activated.
        QApplication::setActiveWindow(&view);
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QueryRunner runner(&m_runnerConnection);
        QSignalSpy finished(&view, &ResultView::finished);
        // Each execution raises the sequence by one, so the value in the grid tells how often the
        // query has really run. It must be 1 here, so no other test may draw from this sequence.
        view.run(&runner, QStringLiteral("Counter"), "SELECT nextval('rv_counter') AS n");
        // Run Again does nothing while the run is under way.
        child<QToolButton>(view, "runAgainButton")->defaultAction()->trigger();
        VARNHOLD_TRY_COMPARE(finished.size(), 1);
        QCOMPARE(view.model()->data(view.model()->index(0, 0)).toString(), QStringLiteral("1"));

        child<QTabBar>(view, "pageTabs")->setCurrentIndex(1);
        auto *text = child<ResultTextView>(view, "textView");
        text->setFocus();
        QTest::keyClick(text, Qt::Key_F5);
        VARNHOLD_TRY_COMPARE(finished.size(), 2);
        QCOMPARE(view.model()->data(view.model()->index(0, 0)).toString(), QStringLiteral("2"));
        QVERIFY(text->text().contains(QStringLiteral("2")));

        child<QTableView>(view, "grid")->setFocus();
        // The Text page is still in front and the grid is hidden, so the key is sent to whatever
        // widget holds the focus at this point.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::ControlModifier);
        VARNHOLD_TRY_COMPARE(finished.size(), 3);
        QCOMPARE(view.model()->data(view.model()->index(0, 0)).toString(), QStringLiteral("3"));
        QCOMPARE(finished.size(), 3);
    }

    // For a fed view, Run Again is enabled only while a callback is set and no run is open. Each
    // disabled state is also triggered, to show that the callback is not reached then. No server
    // takes part.
    void fedRunAgainCallsTheCallback()
    {
        ResultView view;
        int calls = 0;
        view.setRerunCallback([&calls] { ++calls; });
        auto *again = child<QToolButton>(view, "runAgainButton");
        QVERIFY(again->isEnabled());
        view.beginRun(QStringLiteral("fed"));
        QVERIFY(!again->isEnabled());
        again->defaultAction()->trigger();
        QCOMPARE(calls, 0);
        view.finishRun(QStringLiteral("done"));
        QVERIFY(again->isEnabled());
        again->defaultAction()->trigger();
        QCOMPARE(calls, 1);
        // An empty function takes the callback away and the button goes off with it.
        view.setRerunCallback({});
        QVERIFY(!again->isEnabled());
        again->defaultAction()->trigger();
        QCOMPARE(calls, 1);
    }

    void olderAnswerIsDropped()
    {
        ResultView view;
        QueryRunner runner(&m_runnerConnection);
        QSignalSpy finished(&view, &ResultView::finished);
        // The sleep keeps the first answer back until the second run has been asked for.
        view.run(&runner, QStringLiteral("Old"), "SELECT 'old' AS v FROM pg_sleep(0.2)");
        view.run(&runner, QStringLiteral("New"), "SELECT 'new' AS v");
        // Two runs but one finished signal: the dropped answer reports nothing. If it were taken,
        // the grid could hold "old" when the count reaches 1.
        VARNHOLD_TRY_COMPARE(finished.size(), 1);
        QCOMPARE(view.model()->data(view.model()->index(0, 0)).toString(), QStringLiteral("new"));
        QCOMPARE(labelText(view, "title"), QStringLiteral("New"));
    }

    void goneRunnerMeansNotConnected()
    {
        ResultView view;
        QSignalSpy finished(&view, &ResultView::finished);
        // An earlier run by hand gives a status text and one finished signal, so the checks at the
        // end can show that the refused run adds to neither.
        view.beginRun(QStringLiteral("before"));
        view.finishRun(QStringLiteral("kept status"));
        auto runner = std::make_unique<QueryRunner>(&m_connection);
        // The QPointer turns null as soon as the runner is deleted, so run() below is given no
        // runner at all.
        QPointer<QueryRunner> gone = runner.get();
        runner.reset();
        view.run(gone, QStringLiteral("Report"), "SELECT 1");
        auto *message = child<QLabel>(view, "message");
        QCOMPARE(currentPage(view), message);
        QCOMPARE(message->text(), QStringLiteral("Not connected"));
        QCOMPARE(message->styleSheet(), QStringLiteral("color: #c62828;"));
        QCOMPARE(labelText(view, "status"), QStringLiteral("kept status"));
        // Still the one signal from finishRun() above.
        QCOMPARE(finished.size(), 1);
    }

    // Each row puts text that looks like markup into one of the labels: the message page, the
    // title and the edit banner. "sql" only prepares the view, "label" names the label to look at.
    void serverTextIsShownPlain_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("expected");
        QTest::newRow("server error")
            << QByteArray("DO $$BEGIN RAISE EXCEPTION '<b>x</b>'; END$$") << "message"
            << "ERROR:  <b>x</b>\nCONTEXT:  PL/pgSQL function inline_code_block line 1 at RAISE";
        QTest::newRow("title holding SQL") << QByteArray("SELECT '<i>y</i>' AS \"<u>z</u>\"") << "title"
                                           << "SELECT '<i>y</i>' AS \"<u>z</u>\"";
        QTest::newRow("edit banner") << QByteArray("SELECT 1 AS id") << "editBanner"
                                     << "Editing <i>s</i>.<b>t</b>";
        QTest::newRow("message") << QByteArray("SELECT 1 WHERE false") << "message"
                                 << "<h1>big</h1>";
    }

    void serverTextIsShownPlain()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QString, label);
        QFETCH(QString, expected);
        ResultView view;
        view.resize(900, 300);
        view.show();
        Feeder feeder(&view, &m_connection);
        QVERIFY(feeder.run(sql));
        VARNHOLD_TRY_VERIFY(feeder.done);
        // Decided by the name of the row, since the server error row looks at the same label but
        // must keep the text that came from the server.
        if (QTest::currentDataTag() == QLatin1String("message"))
            view.showMessage(expected);
        if (label == QStringLiteral("editBanner")) {
            // A target made by hand for the single column id: columns and readOnly have one entry
            // per column of the result, and keyColumns holds the index 0.
            varnhold::catalog::EditTarget target;
            target.schema = QStringLiteral("<i>s</i>");
            target.table = QStringLiteral("<b>t</b>");
            target.columns = { QStringLiteral("id") };
            target.readOnly = { false };
            target.keyColumns = { 0 };
            view.model()->setEditTarget(target);
        }
        auto *shown = child<QLabel>(view, qPrintable(label));
        QCOMPARE(shown->text(), expected);
        // Taken as markup the text would lay out differently from the same
        // characters in a plain label.
        QLabel plain;
        // The reference label gets the font, margin, wrapping, alignment and flags of the real
        // one, so the text format is the only thing left that could change the size.
        plain.setTextFormat(Qt::PlainText);
        plain.setFont(shown->font());
        plain.setMargin(shown->margin());
        plain.setWordWrap(shown->wordWrap());
        plain.setAlignment(shown->alignment());
        plain.setTextInteractionFlags(shown->textInteractionFlags());
        plain.setText(expected);
        // text() gives back the raw characters in both cases and proves nothing about how they are
        // drawn. The size does: read as a heading, "<h1>big</h1>" would be larger and much
        // shorter.
        QCOMPARE(shown->sizeHint(), plain.sizeHint());
    }

    // A long value and a long name meet different limits: 400 for the first column, whose cells
    // are long, and 600 for the second, whose header is long. The third shows that short content
    // stays narrow.
    void columnsFitWithinTheirCaps()
    {
        ResultView view;
        view.resize(1600, 400);
        view.show();
        Feeder feeder(&view, &m_connection);
        // PostgreSQL cuts names to 63 bytes by default, so the header gets fewer than these 120
        // letters, still enough to reach the limit.
        const QByteArray longName(120, 'w');
        QVERIFY(feeder.run("SELECT repeat('v', 300) AS short, 1 AS \"" + longName + "\", 'ab' AS tiny"));
        VARNHOLD_TRY_VERIFY(feeder.done);
        auto *grid = child<QTableView>(view, "grid");
        QCOMPARE(grid->columnWidth(0), 400);
        QCOMPARE(grid->columnWidth(1), 600);
        QVERIFY(grid->columnWidth(2) < 200);
    }

    void emptyResultFitsUntilRowsArrive()
    {
        ResultView view;
        view.show();
        auto *grid = child<QTableView>(view, "grid");
        // The run is opened by hand and finishRun() is not called anywhere in this test, which the
        // last check relies on.
        view.beginRun(QStringLiteral("fed by hand"));
        // Only the column descriptions: the header shows and sets the widths.
        QueryRunner runner(&m_runnerConnection);
        QObject receiver;
        std::vector<Result> results;
        // One call with three statements gives three results with the same column: without rows,
        // with a wide value, and with a narrow one. They are copied out, to be appended one at a
        // time.
        runner.run("SELECT 'x' AS a WHERE false; SELECT repeat('y', 60) AS a; SELECT 'z' AS a", &receiver,
                   [&results](const varnhold::pg::QueryOutcome &outcome) { results = outcome.results; });
        VARNHOLD_TRY_COMPARE(results.size(), std::size_t(3));
        view.appendResult(results[0]);
        QCOMPARE(currentPage(view), grid);
        QCOMPARE(view.model()->columnCount(), 1);
        const int headerOnly = grid->columnWidth(0);
        // The first rows fit the column again, beyond the width that the header alone had given
        // it.
        view.appendResult(results[1]);
        const int fitted = grid->columnWidth(0);
        QVERIFY2(fitted > headerOnly, qPrintable(QStringLiteral("%1 <= %2").arg(fitted).arg(headerOnly)));
        grid->setColumnWidth(0, 50);
        // From here on the width belongs to the user: a later chunk leaves the 50 as it is.
        view.appendResult(results[2]);
        QCOMPARE(grid->columnWidth(0), 50);
        // Rows that come fast are painted in batches, yet a run that never
        // reports its end still shows them.
        VARNHOLD_TRY_VERIFY(grid->updatesEnabled());
    }

    void sortedGridOrdersTextAndRecord()
    {
        ResultView view;
        view.setSortingEnabled(true);
        QueryRunner runner(&m_runnerConnection);
        QSignalSpy finished(&view, &ResultView::finished);
        view.run(&runner, QStringLiteral("Sizes"), "SELECT * FROM (VALUES ('b', 2), ('c', 3), ('a', 1)) v(name, n)");
        VARNHOLD_TRY_COMPARE(finished.size(), 1);
        auto *grid = child<QTableView>(view, "grid");
        // By n descending the grid reads c, b, a. The Text page must give that order and not the
        // one the server sent.
        grid->sortByColumn(1, Qt::DescendingOrder);
        child<QTabBar>(view, "pageTabs")->setCurrentIndex(1);
        QCOMPARE(child<ResultTextView>(view, "textView")->text(),
                 QStringLiteral("name | n\n"
                                "-----+--\n"
                                "c    | 3\n"
                                "b    | 2\n"
                                "a    | 1\n"));
        // Row 2 of the sorted grid is a, with n = 1.
        grid->setCurrentIndex(view.model()->index(2, 0));
        child<QTabBar>(view, "pageTabs")->setCurrentIndex(2);
        QCOMPARE(child<QTableView>(view, "recordView")->model()->index(0, 1).data().toString(), QStringLiteral("a"));
        // A sort while the Record page shows follows the current row.
        grid->sortByColumn(1, Qt::AscendingOrder);
        // Sorted ascending, a moves from row 3 to row 1. The record stays with the row and not
        // with the position.
        QCOMPARE(labelText(view, "recordPosition"), QStringLiteral("Row 1 of 3"));
        QCOMPARE(child<QTableView>(view, "recordView")->model()->index(0, 1).data().toString(), QStringLiteral("a"));
    }

    // One result that can be edited and two that cannot: a table without a key, and values that
    // come from no table. reasonShown says that the tooltip has to explain why.
    void editControlsFollowTheTarget_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<QString>("banner");
        QTest::addColumn<bool>("reasonShown");
        QTest::newRow("table with a key")
            << QByteArray("SELECT * FROM \"People\" ORDER BY id") << true << "Editing public.People" << false;
        QTest::newRow("table without a key") << QByteArray("SELECT * FROM loose") << false << "Read-only" << true;
        QTest::newRow("computed values") << QByteArray("SELECT 1 AS one") << false << "Read-only" << true;
    }

    void editControlsFollowTheTarget()
    {
        QFETCH(QByteArray, sql);
        QFETCH(bool, editable);
        QFETCH(QString, banner);
        QFETCH(bool, reasonShown);
        ResultView view;
        QVERIFY(loadEditable(view, sql));
        auto *label = child<QLabel>(view, "editBanner");
        QVERIFY(!label->isHidden());
        QCOMPARE(label->text(), banner);
        if (editable)
            QCOMPARE(label->toolTip(),
                     QStringLiteral("Double-click a cell to change it. Changes are saved with Save."));
        else
            QCOMPARE(label->toolTip(), view.model()->editTarget().error);
        // The comparison above would also hold for two empty strings, so the tooltip is checked to
        // have a text as well.
        QCOMPARE(!label->toolTip().isEmpty(), editable || reasonShown);
        QCOMPARE(child<QToolButton>(view, "editButton")->isEnabled(), editable);
        QCOMPARE(child<QTableView>(view, "grid")->editTriggers() != QAbstractItemView::NoEditTriggers, editable);
        // The tools stay hidden until asked for.
        QVERIFY(child<QToolBar>(view, "editToolBar")->isHidden());

        // The next run starts read-only, with no banner until a target comes.
        view.beginRun(QStringLiteral("next"));
        QVERIFY(label->isHidden());
        QVERIFY(!child<QToolButton>(view, "editButton")->isEnabled());
    }

    // The Edit button shows and hides the tools freely until something is changed. From then on
    // they stay in sight, so Save and Discard cannot be out of reach while changes wait.
    void pendingChangesKeepTheToolsInSight()
    {
        ResultView view;
        QVERIFY(loadEditable(view, "SELECT * FROM \"People\" ORDER BY id"));
        auto *edit = child<QToolButton>(view, "editButton");
        auto *tools = child<QToolBar>(view, "editToolBar");
        QAction *save = actionNamed(tools, QStringLiteral("Save"));
        QAction *discard = actionNamed(tools, QStringLiteral("Discard"));
        QVERIFY(!save->isEnabled());
        edit->click();
        QVERIFY(!tools->isHidden());
        edit->click();
        QVERIFY(tools->isHidden());

        // Changed through the model, as the cell editor would do it. The view has to notice and
        // bring up the tools by itself.
        QVERIFY(view.model()->setData(view.model()->index(0, 1), QStringLiteral("Changed")));
        QVERIFY(edit->isChecked());
        QVERIFY(!tools->isHidden());
        QVERIFY(save->isEnabled());
        QVERIFY(discard->isEnabled());
        // With a change pending the click does not switch the button off.
        edit->click();
        QVERIFY(edit->isChecked());
        QVERIFY(!tools->isHidden());

        // Save only asks: the view emits the signal and leaves the saving to whoever listens.
        // Nobody does here, so the change is still there for Discard.
        QSignalSpy saveRequested(&view, &ResultView::saveRequested);
        save->trigger();
        QCOMPARE(saveRequested.size(), 1);

        discard->trigger();
        QVERIFY(!view.model()->hasChanges());
        QVERIFY(!save->isEnabled());
        QVERIFY(!discard->isEnabled());
        edit->click();
        QVERIFY(!edit->isChecked());
        QVERIFY(tools->isHidden());
    }

    void editingKeepsTheGridInPlace()
    {
        ResultView view;
        showActive(view);
        QVERIFY(loadEditable(view, "SELECT * FROM \"People\" ORDER BY id"));
        auto *grid = child<QTableView>(view, "grid");
        auto *tools = child<QToolBar>(view, "editToolBar");
        // Lets the layout settle first, as a position taken before that would not be the final
        // one.
        QApplication::processEvents();
        const QPoint before = rowPosition(view, grid, 1);

        // The first edit brings the tools up.
        QVERIFY(view.model()->setData(view.model()->index(1, 1), QStringLiteral("Changed")));
        QApplication::processEvents();
        QVERIFY(tools->isVisible());
        // The toolbar now takes up room inside the view, yet row 1 must be drawn where it was, or
        // the cell would slip away under the mouse after the first edit.
        QCOMPARE(rowPosition(view, grid, 1), before);

        // And the Edit button takes them away again.
        actionNamed(tools, QStringLiteral("Discard"))->trigger();
        child<QToolButton>(view, "editButton")->click();
        QApplication::processEvents();
        QVERIFY(tools->isHidden());
        QCOMPARE(rowPosition(view, grid, 1), before);
    }

    // Both tables need at least two rows and two columns, with a value in the second cell of the
    // first row: the read-only case is proved by that cell not being NULL.
    void gridShortcutsEditOnlyAnEditableResult_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<bool>("editable");
        QTest::newRow("table with a key") << QByteArray("SELECT * FROM \"People\" ORDER BY id") << true;
        QTest::newRow("table without a key") << QByteArray("SELECT * FROM loose ORDER BY a") << false;
    }

    void gridShortcutsEditOnlyAnEditableResult()
    {
        QFETCH(QByteArray, sql);
        QFETCH(bool, editable);
        ResultView view;
        showActive(view);
        QVERIFY(loadEditable(view, sql));
        auto *grid = child<QTableView>(view, "grid");
        QVERIFY(child<QToolBar>(view, "editToolBar")->isHidden());
        grid->setFocus();
        const int fetched = view.model()->rowCount();

        grid->setCurrentIndex(view.model()->index(0, 1));
        // This shortcut sets the current cell to NULL, which cellValue() reports as an empty
        // optional.
        QTest::keyClick(grid, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(!view.model()->cellValue(0, 1).has_value(), editable);

        grid->setCurrentIndex(view.model()->index(1, 1));
        QTest::keySequence(grid, QKeySequence::Delete);
        // A deleted row stays in the grid, struck out, until the changes are saved or discarded.
        QCOMPARE(view.model()->data(view.model()->index(1, 1), Qt::FontRole).value<QFont>().strikeOut(), editable);

        QTest::keyClick(grid, Qt::Key_Insert, Qt::ControlModifier);
        // Inserting adds one row at the end and makes its first cell current. In a read-only
        // result the count stays as fetched.
        QCOMPARE(view.model()->rowCount(), fetched + (editable ? 1 : 0));
        if (editable)
            QCOMPARE(grid->currentIndex(), view.model()->index(fetched, 0));
        QCOMPARE(view.model()->hasChanges(), editable);
    }

    // Without a selection every row is copied. With one, the rows come in the grid's order, each
    // once: 4, 1 and 4 give d and then a. Without a source table the statement uses the name
    // table_name.
    void copyAsWritesRowsInTheGridsOrder_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QString>("expected");
        QTest::newRow("CSV, nothing selected") << "CSV" << QList<int> {} << "k,v\ne,5\nd,4\nc,3\nb,2\na,1\n";
        QTest::newRow("CSV, rows 5, 2 and 5 of the sorted grid")
            << "CSV" << QList<int> { 4, 1, 4 } << "k,v\nd,4\na,1\n";
        QTest::newRow("text table, one row") << "Text table" << QList<int> { 0 } << "k | v\n--+--\ne | 5\n";
        QTest::newRow("INSERT without a table")
            << "SQL INSERT" << QList<int> { 2 } << "INSERT INTO table_name (k, v) VALUES ('c', 3);\n";
    }

    void copyAsWritesRowsInTheGridsOrder()
    {
        QFETCH(QString, format);
        QFETCH(QList<int>, selected);
        QFETCH(QString, expected);
        ResultView view;
        view.setSortingEnabled(true);
        QueryRunner runner(&m_runnerConnection);
        QSignalSpy finished(&view, &ResultView::finished);
        // Sorted by v descending: e, d, c, b, a; the grid's rows 5 and 2 are a and d.
        view.run(&runner, QStringLiteral("Letters"),
                 "SELECT * FROM (VALUES ('c', 3), ('a', 1), ('e', 5), ('b', 2), ('d', 4)) t(k, v)");
        VARNHOLD_TRY_COMPARE(finished.size(), 1);
        auto *grid = child<QTableView>(view, "grid");
        grid->sortByColumn(1, Qt::DescendingOrder);
        // Single cells in column 0 are selected, yet the expected text has both columns: a
        // selected cell stands for its whole row.
        for (int row : selected)
            grid->selectionModel()->select(view.model()->index(row, 0), QItemSelectionModel::Select);
        // A known text, so the comparison below proves that the copy has written something.
        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        copyAction(view, format)->trigger();
        QCOMPARE(QApplication::clipboard()->text(), expected);
    }

    // A row that was added but not saved is left out of a copy. For CSV the header remains; for
    // INSERT nothing does, and the clipboard becomes empty instead of keeping its old text.
    void copyOfNewRowsAndTargetTable_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("newRowOnly");
        QTest::addColumn<QString>("expected");
        QTest::newRow("CSV of a new row") << "CSV" << true << "id,name\n";
        QTest::newRow("INSERT of a new row") << "SQL INSERT" << true << "";
        QTest::newRow("INSERT names the edit target")
            << "SQL INSERT" << false << "INSERT INTO public.\"People\" (id, name) VALUES (1, 'Ann');\n";
    }

    void copyOfNewRowsAndTargetTable()
    {
        QFETCH(QString, format);
        QFETCH(bool, newRowOnly);
        QFETCH(QString, expected);
        ResultView view;
        QVERIFY(loadEditable(view, "SELECT * FROM \"People\" ORDER BY id"));
        auto *grid = child<QTableView>(view, "grid");
        if (newRowOnly) {
            // Add Row makes the new row current, and the next line selects just that one.
            actionNamed(child<QToolBar>(view, "editToolBar"), QStringLiteral("Add Row"))->trigger();
            grid->selectionModel()->select(grid->currentIndex(), QItemSelectionModel::ClearAndSelect);
        } else {
            // Column 1 only, though the statement holds both columns.
            grid->selectionModel()->select(view.model()->index(0, 1), QItemSelectionModel::ClearAndSelect);
        }
        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        copyAction(view, format)->trigger();
        QCOMPARE(QApplication::clipboard()->text(), expected);
    }

    // Covers the quoting of names: mixed case, a blank and a keyword need quotes, plain_items does
    // not. The column "Note" shows the same for column names.
    void copiedInsertReadsBackIntoItsTable_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("expected");
        QTest::newRow("mixed case") << QByteArray("\"People\"")
                                    << "INSERT INTO public.\"People\" (id, name) VALUES (1, 'Ann');\n";
        QTest::newRow("plain name") << QByteArray("plain_items")
                                    << "INSERT INTO public.plain_items (id, name) VALUES (1, 'one');\n";
        QTest::newRow("blank in the schema, keyword as the table")
            << QByteArray("\"Sales Dept\".\"order\"")
            << "INSERT INTO \"Sales Dept\".\"order\" (id, \"Note\") VALUES (1, 'first');\n";
    }

    // The copied statements run on the server put the row back into the table
    // it came from.
    void copiedInsertReadsBackIntoItsTable()
    {
        QFETCH(QByteArray, table);
        QFETCH(QString, expected);
        ResultView view;
        // Sorted by position, as the tables do not share their column names.
        QVERIFY(loadEditable(view, "SELECT * FROM " + table + " ORDER BY 1"));
        auto *grid = child<QTableView>(view, "grid");
        grid->selectionModel()->select(view.model()->index(0, 1), QItemSelectionModel::ClearAndSelect);
        copyAction(view, QStringLiteral("SQL INSERT"))->trigger();
        const QString copied = QApplication::clipboard()->text();
        QCOMPARE(copied, expected);
        PGconn *conn = PQconnectdb(m_db->conninfo().constData());
        // The table is emptied inside a transaction, so a row with id 1 can only come from the
        // copied statement. Sent as one string, the script stops at its first error, and PQexec
        // returns that error.
        const QByteArray script = "BEGIN; DELETE FROM " + table + "; " + copied.toUtf8();
        PGresult *res = PQexec(conn, script.constData());
        // Copied before PQclear() frees the text it points to. The same holds for the count below.
        const QByteArray error = PQresultErrorMessage(res);
        PQclear(res);
        res = PQexec(conn, "SELECT count(*) FROM " + table + " WHERE id = 1");
        const QByteArray count = PQresultStatus(res) == PGRES_TUPLES_OK ? PQgetvalue(res, 0, 0) : "";
        PQclear(res);
        // Gives the table its rows back, also after an error, so the other tests find it
        // unchanged.
        PQclear(PQexec(conn, "ROLLBACK"));
        PQfinish(conn);
        // Checked only after the rollback and PQfinish(), because a failing QVERIFY2 leaves the
        // function at once.
        QVERIFY2(error.isEmpty(), error.constData());
        QCOMPARE(count, QByteArray("1"));
    }

    // A view without a result has no columns to write, so the copy does nothing at all, unlike the
    // copy of a new row, which empties the clipboard.
    void copyOfNothingLeavesTheClipboard()
    {
        ResultView view;
        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        copyAction(view, QStringLiteral("CSV"))->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("untouched"));
    }

    void runAgainAsksBeforeDroppingChanges_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("runs");
        QTest::newRow("cancel") << QMessageBox::Cancel << false;
        QTest::newRow("discard") << QMessageBox::Discard << true;
    }

    void runAgainAsksBeforeDroppingChanges()
    {
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, runs);
        ResultView view;
        QVERIFY(loadEditable(view, "SELECT * FROM \"People\" ORDER BY id"));
        QVERIFY(view.model()->setData(view.model()->index(0, 1), QStringLiteral("Changed")));
        // Created after loadEditable(), whose own run would be counted otherwise.
        QSignalSpy finished(&view, &ResultView::finished);
        ModalAnswer modal(answer);
        // Returns only once the box is answered, so asked can be compared right after it.
        child<QToolButton>(view, "runAgainButton")->defaultAction()->trigger();
        QCOMPARE(modal.asked, QStringLiteral("Run Again|Running the query again discards the changes not saved yet."));
        if (runs) {
            VARNHOLD_TRY_COMPARE(finished.size(), 1);
            QVERIFY(!view.model()->hasChanges());
            // Nothing was saved, so the second run reads the old name from the table again.
            QCOMPARE(view.model()->data(view.model()->index(0, 1)).toString(), QStringLiteral("Ann"));
        } else {
            // Cancel leaves everything as it was: no run was started and the change is still
            // pending.
            QCOMPARE(labelText(view, "status").contains(QStringLiteral("Running")), false);
            QVERIFY(view.model()->hasChanges());
            QCOMPARE(view.model()->data(view.model()->index(0, 1)).toString(), QStringLiteral("Changed"));
        }
    }

    // Every row is expected in the grid's order, sorted by v descending. Choice 2 gives the same
    // file as choice 0 here, since a complete result has no rows left to fetch.
    void exportWritesTheChosenRows_data()
    {
        QTest::addColumn<int>("rowChoice");
        QTest::addColumn<bool>("toClipboard");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("fetched rows to a file") << 0 << false << QByteArray("k,v\ne,5\nd,4\nc,3\nb,2\na,1\n");
        QTest::newRow("selected rows to a file") << 1 << false << QByteArray("k,v\nd,4\na,1\n");
        QTest::newRow("selected rows to the clipboard") << 1 << true << QByteArray("k,v\nd,4\na,1\n");
        QTest::newRow("all rows of a complete result") << 2 << false << QByteArray("k,v\ne,5\nd,4\nc,3\nb,2\na,1\n");
    }

    void exportWritesTheChosenRows()
    {
        QFETCH(int, rowChoice);
        QFETCH(bool, toClipboard);
        QFETCH(QByteArray, expected);
        ResultView view;
        view.setSortingEnabled(true);
        QueryRunner runner(&m_runnerConnection);
        QSignalSpy finished(&view, &ResultView::finished);
        view.run(&runner, QStringLiteral("Letters"),
                 "SELECT * FROM (VALUES ('c', 3), ('a', 1), ('e', 5), ('b', 2), ('d', 4)) t(k, v)");
        VARNHOLD_TRY_COMPARE(finished.size(), 1);
        auto *grid = child<QTableView>(view, "grid");
        grid->sortByColumn(1, Qt::DescendingOrder);
        for (int row : { 4, 1 })
            grid->selectionModel()->select(view.model()->index(row, 0), QItemSelectionModel::Select);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rows.csv"));
        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        QSignalSpy exportAll(&view, &ResultView::exportAllRequested);
        // Created before the action is triggered, as the dialog blocks until the driver has
        // answered it.
        ModalDriver driver(answerExport(rowChoice, toClipboard ? QString() : path));
        actionNamed(child<QToolButton>(view, "exportButton")->menu(), QStringLiteral("&Export…"))->trigger();
        QCOMPARE(driver.boxes, QStringList());
        // The view wrote the rows itself. The signal is meant for results that still have rows on
        // the server.
        QCOMPARE(exportAll.size(), 0);
        if (toClipboard) {
            QCOMPARE(QApplication::clipboard()->text().toUtf8(), expected);
            QVERIFY(!QFile::exists(path));
        } else {
            QCOMPARE(readFile(path), expected);
            QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("untouched"));
        }
    }

    // Holds the four cases CR LF, a lone CR, a lone LF and an LF at the end of a value, and
    // compares the file byte for byte with what the server's own COPY writes for the same query.
    void exportKeepsLineBreaksInValues()
    {
        const QByteArray query = "SELECT * FROM (VALUES (1, E'a\\r\\nb'), (2, E'c\\rd'), (3, E'e\\nf'), "
                                 "(4, E'tail\\n')) t(k, v)";
        ResultView view;
        QueryRunner runner(&m_runnerConnection);
        QSignalSpy finished(&view, &ResultView::finished);
        view.run(&runner, QStringLiteral("Breaks"), query);
        VARNHOLD_TRY_COMPARE(finished.size(), 1);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("breaks.csv"));
        ModalDriver driver(answerExport(0, path));
        actionNamed(child<QToolButton>(view, "exportButton")->menu(), QStringLiteral("&Export…"))->trigger();
        QCOMPARE(driver.boxes, QStringList());
        const std::optional<QByteArray> theirs
            = copyOut(m_db->conninfo(), "COPY (" + query + ") TO STDOUT (FORMAT csv, HEADER)");
        QVERIFY(theirs);
        // Makes sure that the reference still has its CR LF. If it had been changed on the way,
        // the comparison would say nothing about line breaks.
        QVERIFY(theirs->contains("\r\n"));
        QCOMPARE(readFile(path), *theirs);
    }

    void exportOfEveryRowOfAStoppedResult_data()
    {
        QTest::addColumn<bool>("toClipboard");
        QTest::newRow("to a file") << false;
        QTest::newRow("to the clipboard") << true;
    }

    // With the result marked incomplete, the view cannot write every row from what it has. For a
    // file it passes the options and the path to its owner and writes nothing; for the clipboard
    // it refuses and explains.
    void exportOfEveryRowOfAStoppedResult()
    {
        QFETCH(bool, toClipboard);
        ResultView view;
        Feeder feeder(&view, &m_connection);
        QVERIFY(feeder.run("SELECT g FROM generate_series(1, 3) g"));
        VARNHOLD_TRY_VERIFY(feeder.done);
        // Stands in for a stopped run: all three rows are here, but the view is told that there
        // are more.
        view.setComplete(false);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("all.csv"));
        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        QSignalSpy exportAll(&view, &ResultView::exportAllRequested);
        ModalDriver driver(answerExport(2, toClipboard ? QString() : path));
        actionNamed(child<QToolButton>(view, "exportButton")->menu(), QStringLiteral("&Export…"))->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("untouched"));
        QVERIFY(!QFile::exists(path));
        if (toClipboard) {
            QCOMPARE(driver.boxes,
                     QStringList { QStringLiteral("Export|Only the rows that were fetched can be copied "
                                                  "to the clipboard. Save them to a file instead.") });
            QCOMPARE(exportAll.size(), 0);
        } else {
            QCOMPARE(driver.boxes, QStringList());
            QCOMPARE(exportAll.size(), 1);
            const auto options = exportAll[0][0].value<varnhold::catalog::ExportOptions>();
            QCOMPARE(options.format, int(varnhold::catalog::Csv));
            // The rows are left empty, so it is the receiver that has to get them.
            QVERIFY(options.rows.empty());
            QCOMPARE(exportAll[0][1].toString(), path);
        }
    }

    void exportToAFolderThatIsMissingWarns()
    {
        ResultView view;
        Feeder feeder(&view, &m_connection);
        QVERIFY(feeder.run("SELECT 1 AS one"));
        VARNHOLD_TRY_VERIFY(feeder.done);
        QTemporaryDir dir;
        // The folder is not created, so the file cannot be opened for writing.
        const QString path = dir.filePath(QStringLiteral("missing/rows.csv"));
        ModalDriver driver(answerExport(0, path));
        actionNamed(child<QToolButton>(view, "exportButton")->menu(), QStringLiteral("&Export…"))->trigger();
        QCOMPARE(driver.boxes.size(), 1);
        const QString prefix = QStringLiteral("Export|Could not write %1: ").arg(path);
        // The text must go on after the prefix, so a message without a reason would not pass.
        QVERIFY2(driver.boxes[0].startsWith(prefix) && driver.boxes[0].size() > prefix.size(),
                 qPrintable(driver.boxes[0]));
        QVERIFY(!QFile::exists(path));
    }

    void exportToAFileThatCannotGrowWarns_data()
    {
        QTest::addColumn<bool>("oneByteShort"); // else the disk fills at 64 KiB
        QTest::newRow("far from the end") << false;
        QTest::newRow("one byte short") << true;
    }

    // A write cut short (the disk full) leaves the old file and says so; the
    // save file alone would commit the part it got.
    void exportToAFileThatCannotGrowWarns()
    {
        QFETCH(bool, oneByteShort);
        ResultView view;
        Feeder feeder(&view, &m_connection);
        QVERIFY(feeder.run("SELECT g, repeat('z', 200) AS filler FROM generate_series(1, 5000) g"));
        QTRY_VERIFY_WITH_TIMEOUT(feeder.done, timeout(20000));
        // The first export runs without a limit, just to learn how long the complete file is. The
        // size is needed to stop one byte before its end.
        qint64 size = 0;
        {
            QTemporaryDir fresh;
            const QString whole = fresh.filePath(QStringLiteral("rows.csv"));
            ModalDriver driver(answerExport(0, whole));
            actionNamed(child<QToolButton>(view, "exportButton")->menu(), QStringLiteral("&Export…"))->trigger();
            QCOMPARE(driver.boxes, QStringList());
            size = QFileInfo(whole).size();
        }
        // A smaller file would fit under the 64 KiB limit and the first case would meet no error.
        // 5000 rows of more than 200 characters make about 1 MB.
        QVERIFY(size > 64 * 1024);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rows.csv"));
        {
            // Closed at the end of the block, so the old content is on disk before the export
            // starts.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old\n");
        }
        ModalDriver driver(answerExport(0, path));
        {
            // In a block of its own, so the limit covers the export and nothing after it.
            const FileSizeLimit limit(oneByteShort ? size - 1 : 64 * 1024);
            QVERIFY(limit.isSet());
            actionNamed(child<QToolButton>(view, "exportButton")->menu(), QStringLiteral("&Export…"))->trigger();
        }
        QCOMPARE(driver.boxes.size(), 1);
        const QString prefix = QStringLiteral("Export|Could not write %1: ").arg(path);
        QVERIFY2(driver.boxes[0].startsWith(prefix) && driver.boxes[0].size() > prefix.size(),
                 qPrintable(driver.boxes[0]));
        // Stricter than the check above: the reason has to be the system's own text for a file
        // that is too large, and not some later error.
        QCOMPARE(driver.boxes[0], prefix + fileTooLarge());
        QCOMPARE(readFile(path), QByteArray("old\n"));
        // Hidden files are listed too, so a temporary file left over from the save would be found.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("rows.csv") });
    }

    void exportProposesTheTargetTable()
    {
        ResultView view;
        QVERIFY(loadEditable(view, "SELECT * FROM \"People\" ORDER BY id"));
        QString table;
        // Reads the proposed table name and then rejects the dialog, so nothing is exported.
        ModalDriver driver([&table](QWidget *dialog) {
            table = dialog->findChild<QLineEdit *>(QStringLiteral("table"))->text();
            qobject_cast<QDialog *>(dialog)->reject();
        });
        actionNamed(child<QToolButton>(view, "exportButton")->menu(), QStringLiteral("&Export…"))->trigger();
        QCOMPARE(table, QStringLiteral("public.\"People\""));
    }

    void exportWithoutColumnsExplains()
    {
        ResultView view;
        // A plain answer is enough here: without columns a message box comes up and not the export
        // dialog.
        ModalAnswer modal(QMessageBox::Ok);
        actionNamed(child<QToolButton>(view, "exportButton")->menu(), QStringLiteral("&Export…"))->trigger();
        QCOMPARE(modal.asked, QStringLiteral("Export|There are no rows to export."));
    }

private:
    // Runs the query in the view, then looks its table up and sets the edit
    // target as an editor page does.
    bool loadEditable(ResultView &view, const QByteArray &sql)
    {
        // Kept by the test, so Run Again finds it.
        QueryRunner &runner = *m_editRunner;
        // Returns false only if the server does not answer in time. A result that cannot be edited
        // still gives true, with the reason in the target, so the tests can look at the read-only
        // state as well.
        QSignalSpy finished(&view, &ResultView::finished);
        view.run(&runner, QStringLiteral("Editable"), sql);
        if (!QTest::qWaitFor([&] { return finished.size() == 1; }, timeout(10000)))
            return false;
        QString error;
        // Zero means that the rows do not come from one table that could be edited, and error says
        // why. The target then gets only that text, which makes the view read-only.
        const uint oid = varnhold::catalog::sourceTable(view.model()->rowStore(), &error);
        if (!oid) {
            varnhold::catalog::EditTarget target;
            target.error = error;
            view.model()->setEditTarget(target);
            return true;
        }
        std::vector<Result> lookup;
        bool answered = false;
        QObject receiver;
        // Uses the same runner, which is free because the first run has ended. The results are
        // copied out, as they are needed after the callback has returned.
        runner.run(varnhold::catalog::editTargetLookupSql(oid), &receiver,
                   [&](const varnhold::pg::QueryOutcome &outcome) {
                       lookup = outcome.results;
                       answered = true;
                   });
        if (!QTest::qWaitFor([&] { return answered; }, timeout(10000)))
            return false;
        // Set last, when both the rows and the answer about their table are there. Setting it is
        // what switches on the banner and the Edit button.
        view.model()->setEditTarget(varnhold::catalog::resolveEditTarget(view.model()->rowStore(), lookup));
        return true;
    }

    static void showActive(ResultView &view)
    {
        view.resize(800, 500);
        view.show();
        QApplication::setActiveWindow(&view);
        // A warning and not a QVERIFY, which would leave only this helper and let the test go on
        // anyway.
        if (!QTest::qWaitForWindowActive(&view))
            qWarning("the view's window did not become active");
    }

    static QAction *copyAction(ResultView &view, const QString &format)
    {
        // The format is the rest of the entry's text: "CSV" finds "Copy as CSV".
        return actionNamed(child<QToolButton>(view, "exportButton")->menu(), QStringLiteral("Copy as ") + format);
    }

    // Declared first, so it is destroyed last, after both connections to it are gone.
    std::unique_ptr<TestDatabase> m_db;
    // Built in initTestCase, once the connection it uses is ready.
    std::unique_ptr<QueryRunner> m_editRunner;
    // Fed runs and self-run queries each on a connection of their own.
    Connection m_connection;
    Connection m_runnerConnection;
};

// Supplies main() with a QApplication, which widgets and the clipboard need. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_ResultView)
#include "tst_resultview.moc"
