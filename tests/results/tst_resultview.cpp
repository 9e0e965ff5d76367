#include "pg/connection.h"
#include "pg/queryrunner.h"
#include "results/resultmodel.h"
#include "results/resulttextview.h"
#include "results/resultview.h"
#include "support/testsupport.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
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

constexpr int chunkRows = 1000;

// Feeds a view from a real connection in chunks of rows, the way an editor
// page does: the first result with columns begins the run, each chunk is
// appended, errors go to the message page unless rows already came.
class Feeder : public QObject
{
public:
    Feeder(ResultView *view, Connection *connection)
        : view(view)
        , connection(connection)
    {
        QObject::connect(connection, &Connection::resultReady, this, [this](const Result &result) { take(result); });
        QObject::connect(connection, &Connection::queryFinished, this, [this] { finish(); });
    }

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

    void take(const Result &result)
    {
        if (result.isError()) {
            error = result.errorMessage();
            if (!gotRows)
                view->showError(error);
            // Handed on as well: the view must not lose the rows it has.
            view->appendResult(result);
            return;
        }
        if ((result.status() == PGRES_TUPLES_OK || result.status() == PGRES_TUPLES_CHUNK) && result.columns() > 0) {
            if (!gotRows) {
                gotRows = true;
                view->beginRun(QString::fromUtf8(sql));
            }
            view->appendResult(result);
            rows += result.rows();
            if (result.rows() > 0)
                ++chunks;
            if (afterChunk)
                afterChunk();
        }
        if (result.status() != PGRES_TUPLES_CHUNK)
            tag = result.commandStatus();
    }

    void finish()
    {
        if (gotRows)
            view->finishRun(QStringLiteral("%1 rows").arg(rows));
        else if (error.isEmpty())
            view->showMessage(QString::fromUtf8(tag) + QStringLiteral(" done."));
        done = true;
    }

    ResultView *view;
    Connection *connection;
    QByteArray sql;
    bool gotRows = false;
    bool done = false;
    int rows = 0;
    int chunks = 0;
    QString error;
    QByteArray tag;
    std::function<void()> afterChunk;
};

// Answers the next modal box with the given button.
class ModalAnswer : public QObject
{
public:
    explicit ModalAnswer(QMessageBox::StandardButton button)
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [this, button] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            asked = box->windowTitle() + QLatin1Char('|') + box->text();
            if (QAbstractButton *b = box->button(button))
                b->click();
        });
        timer.start();
    }

    QString asked;
    QTimer timer;
};

bool connectReady(Connection &connection, const QByteArray &conninfo)
{
    connection.connectToServer(conninfo);
    return QTest::qWaitFor([&] { return connection.state() != Connection::State::Connecting; }, 20000)
        && connection.state() == Connection::State::Ready;
}

// Whether a statement holding the marker runs on the server right now.
bool runsOnServer(const QByteArray &marker)
{
    PGconn *conn = PQconnectdb(serverConninfo().constData());
    const QByteArray sql = "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%" + marker
        + "%' AND pid <> pg_backend_pid()";
    PGresult *res = PQexec(conn, sql.constData());
    const bool active = PQresultStatus(res) == PGRES_TUPLES_OK && QByteArray(PQgetvalue(res, 0, 0)) != "0";
    PQclear(res);
    PQfinish(conn);
    return active;
}

template<typename T> T *child(const ResultView &view, const char *name)
{
    T *found = view.findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

QWidget *currentPage(const ResultView &view)
{
    return child<QStackedWidget>(view, "pages")->currentWidget();
}

QString labelText(const ResultView &view, const char *name)
{
    return child<QLabel>(view, name)->text();
}

QAction *actionNamed(QWidget *owner, const QString &text)
{
    for (QAction *action : owner->findChildren<QAction *>()) {
        if (action->text() == text)
            return action;
    }
    qWarning("no action %s", qPrintable(text));
    return nullptr;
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
    void initTestCase()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        QVERIFY(connectReady(m_connection, serverConninfo()));
        QVERIFY(connectReady(m_runnerConnection, serverConninfo()));
    }

    void newViewShowsTheIdleText()
    {
        ResultView view;
        QCOMPARE(currentPage(view), child<QLabel>(view, "message"));
        QCOMPARE(labelText(view, "message"), idleText);
        QCOMPARE(child<QTabBar>(view, "pageTabs")->currentIndex(), 0);
        QVERIFY(!child<QToolButton>(view, "runAgainButton")->isEnabled());
        QVERIFY(child<QToolButton>(view, "stopButton")->isHidden());
        QVERIFY(!child<QToolButton>(view, "editButton")->isEnabled());
        QVERIFY(child<QToolBar>(view, "editToolBar")->isHidden());
        QVERIFY(child<QLabel>(view, "editBanner")->isHidden());
        QVERIFY(view.isComplete());

        // A tab chosen before any result leaves the idle text in sight.
        child<QTabBar>(view, "pageTabs")->setCurrentIndex(1);
        QCOMPARE(currentPage(view), child<QLabel>(view, "message"));
    }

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
        feeder.afterChunk = [&] {
            seenRows << view.model()->rowCount();
            seenStatus << labelText(view, "status");
            seenPages << currentPage(view);
            // A width the user sets once rows are in stays for later chunks.
            if (widthAfterFirstChunk < 0 && view.model()->rowCount() > 0) {
                grid->setColumnWidth(1, 333);
                widthAfterFirstChunk = 333;
            }
        };
        QVERIFY(feeder.run("SELECT g AS n, md5(g::text) AS hash FROM generate_series(1, 5500) g"));
        QTRY_VERIFY_WITH_TIMEOUT(feeder.done, 20000);

        QCOMPARE(feeder.chunks, 6);
        QCOMPARE(seenRows.first(), 1000);
        QCOMPARE(seenRows.last(), 5500);
        QVERIFY(std::is_sorted(seenRows.begin(), seenRows.end()));
        for (QWidget *page : seenPages)
            QCOMPARE(page, grid);
        QCOMPARE(seenStatus.first(), QStringLiteral("Running…"));
        QCOMPARE(labelText(view, "title"), QString::fromUtf8(feeder.sql));
        QCOMPARE(labelText(view, "status"), QStringLiteral("5500 rows"));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(grid->columnWidth(1), 333);
        QCOMPARE(view.model()->data(view.model()->index(5499, 0)).toString(), QStringLiteral("5500"));
        // No rerun callback: Run Again stays off after the run.
        QVERIFY(!child<QToolButton>(view, "runAgainButton")->isEnabled());
    }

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
        QTRY_VERIFY(feeder.done);
        child<QTabBar>(view, "pageTabs")->setCurrentIndex(page);
        QWidget *shown = currentPage(view);
        QWidget *expected = view.findChild<QWidget *>(widget);
        QVERIFY(shown == expected || shown == expected->parentWidget());

        auto *text = child<ResultTextView>(view, "textView");
        auto *record = child<QTableView>(view, "recordView");
        switch (page) {
        case 1:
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
            QCOMPARE(record->model()->index(1, 1).data(Qt::TextAlignmentRole).toInt(),
                     int(Qt::AlignRight | Qt::AlignVCenter));
            QCOMPARE(labelText(view, "recordPosition"), QStringLiteral("Row 1 of 2"));
            break;
        }

        // The next run replaces what the chosen page shows, the Text page too.
        QVERIFY(feeder.run("SELECT 'third' AS word"));
        QTRY_VERIFY(feeder.done);
        QVERIFY(currentPage(view) == expected || currentPage(view) == expected->parentWidget());
        if (page == 1)
            QCOMPARE(text->text(), QStringLiteral("word\n-----\nthird\n"));
        if (page == 2)
            QCOMPARE(record->model()->index(0, 1).data().toString(), QStringLiteral("third"));
    }

    void textPageHoldsTheFirstTenThousandRows()
    {
        ResultView view;
        Feeder feeder(&view, &m_connection);
        child<QTabBar>(view, "pageTabs")->setCurrentIndex(1);
        QVERIFY(feeder.run("SELECT g FROM generate_series(1, 25000) g"));
        QTRY_VERIFY_WITH_TIMEOUT(feeder.done, 20000);
        const QStringList lines = child<ResultTextView>(view, "textView")->text().split(u'\n');
        // Header, rule, 10000 rows, the footer and the empty piece after it.
        QCOMPARE(lines.size(), 10004);
        QCOMPARE(lines[2].trimmed(), QStringLiteral("1"));
        QCOMPARE(lines[10001].trimmed(), QStringLiteral("10000"));
        QCOMPARE(lines[10002], QStringLiteral("… 15000 more rows"));
    }

    void recordStepsThroughTheGridRows()
    {
        ResultView view;
        Feeder feeder(&view, &m_connection);
        QVERIFY(feeder.run("SELECT g AS a, g * 10 AS b FROM generate_series(1, 3) g"));
        QTRY_VERIFY(feeder.done);
        auto *grid = child<QTableView>(view, "grid");
        grid->setCurrentIndex(view.model()->index(1, 1));
        child<QTabBar>(view, "pageTabs")->setCurrentIndex(2);
        QAction *previous = actionNamed(&view, QStringLiteral("Previous Row"));
        QAction *next = actionNamed(&view, QStringLiteral("Next Row"));
        auto *record = child<QTableView>(view, "recordView");
        QCOMPARE(labelText(view, "recordPosition"), QStringLiteral("Row 2 of 3"));
        QCOMPARE(record->model()->index(1, 1).data().toString(), QStringLiteral("20"));

        next->trigger();
        QCOMPARE(labelText(view, "recordPosition"), QStringLiteral("Row 3 of 3"));
        QCOMPARE(record->model()->index(0, 1).data().toString(), QStringLiteral("3"));
        // Stepping keeps the grid's current column.
        QCOMPARE(grid->currentIndex(), view.model()->index(2, 1));
        QVERIFY(!next->isEnabled());
        QVERIFY(previous->isEnabled());
        next->trigger();
        QCOMPARE(labelText(view, "recordPosition"), QStringLiteral("Row 3 of 3"));

        previous->trigger();
        previous->trigger();
        QCOMPARE(labelText(view, "recordPosition"), QStringLiteral("Row 1 of 3"));
        QVERIFY(!previous->isEnabled());

        // An empty result: no row, nothing to step to.
        QVERIFY(feeder.run("SELECT 1 AS a WHERE false"));
        QTRY_VERIFY(feeder.done);
        QCOMPARE(currentPage(view), record->parentWidget());
        QCOMPARE(labelText(view, "recordPosition"), QString());
        QCOMPARE(record->model()->rowCount(), 0);
        QVERIFY(!previous->isEnabled());
        QVERIFY(!next->isEnabled());
    }

    void errorStaysInSightUntilRowsCome()
    {
        ResultView view;
        Feeder feeder(&view, &m_connection);
        QVERIFY(feeder.run("SELECT 1/0"));
        QTRY_VERIFY(feeder.done);
        auto *message = child<QLabel>(view, "message");
        QCOMPARE(currentPage(view), message);
        QCOMPARE(message->text(), QStringLiteral("ERROR:  division by zero"));
        QCOMPARE(message->styleSheet(), QStringLiteral("color: #c62828;"));
        for (int page : { 1, 2, 0 }) {
            child<QTabBar>(view, "pageTabs")->setCurrentIndex(page);
            QCOMPARE(currentPage(view), message);
        }
        QVERIFY(feeder.run("SELECT 1 AS one"));
        QTRY_VERIFY(feeder.done);
        QCOMPARE(currentPage(view), child<QTableView>(view, "grid"));
        QCOMPARE(view.model()->rowCount(), 1);
    }

    void errorAfterSomeRowsKeepsThem()
    {
        ResultView view;
        Feeder feeder(&view, &m_connection);
        QVERIFY(
            feeder.run("SELECT CASE WHEN g > 2500 THEN 1 / (g - g) ELSE g END AS n FROM generate_series(1, 5000) g"));
        QTRY_VERIFY_WITH_TIMEOUT(feeder.done, 20000);
        QVERIFY2(feeder.error.contains("division by zero"), qPrintable(feeder.error));
        QVERIFY2(feeder.rows >= chunkRows, "the error should come after some chunks of rows");
        QCOMPARE(view.model()->rowCount(), feeder.rows);
        QCOMPARE(currentPage(view), child<QTableView>(view, "grid"));
        QCOMPARE(labelText(view, "status"), QStringLiteral("%1 rows").arg(feeder.rows));
    }

    void commandTagOnlyResult()
    {
        ResultView view;
        Feeder feeder(&view, &m_connection);
        QVERIFY(feeder.run("SELECT 1 AS one"));
        QTRY_VERIFY(feeder.done);
        QVERIFY(feeder.run("SET work_mem = '8MB'"));
        QTRY_VERIFY(feeder.done);
        auto *message = child<QLabel>(view, "message");
        QCOMPARE(currentPage(view), message);
        QCOMPARE(message->text(), QStringLiteral("SET done."));
        QCOMPARE(message->styleSheet(), QString());

        // Run by the view itself: no columns, no rows, and the run still ends.
        QueryRunner runner(&m_runnerConnection);
        QSignalSpy finished(&view, &ResultView::finished);
        view.run(&runner, QStringLiteral("Settings"), "SET work_mem = '4MB'");
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(view.model()->columnCount(), 0);
        QVERIFY2(labelText(view, "status").startsWith(QStringLiteral("0 row(s), ")),
                 qPrintable(labelText(view, "status")));
        QVERIFY(child<QToolButton>(view, "runAgainButton")->isEnabled());
    }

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
        QCOMPARE(labelText(view, "status"), QStringLiteral("Running…"));
        QVERIFY(!child<QToolButton>(view, "stopButton")->isHidden());
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(view.model()->rowCount(), 3);
        QCOMPARE(view.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("n"));
        QCOMPARE(labelText(view, "title"), QStringLiteral("Two statements"));
        QVERIFY2(
            QRegularExpression(QStringLiteral("^3 row\\(s\\), \\d+ ms$")).match(labelText(view, "status")).hasMatch(),
            qPrintable(labelText(view, "status")));
        QVERIFY(child<QToolButton>(view, "stopButton")->isHidden());
        QVERIFY(child<QToolButton>(view, "runAgainButton")->isEnabled());

        // A failing query empties the grid and shows the server's error.
        view.run(&runner, QStringLiteral("Broken"), "SELECT * FROM no_such_table");
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(view.model()->columnCount(), 0);
        QCOMPARE(currentPage(view), child<QLabel>(view, "message"));
        QVERIFY(labelText(view, "message").contains("no_such_table"));
        QCOMPARE(child<QLabel>(view, "message")->styleSheet(), QStringLiteral("color: #c62828;"));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+ ms$")).match(labelText(view, "status")).hasMatch(),
                 qPrintable(labelText(view, "status")));
    }

    void stopCancelsASleepingQuery()
    {
        ResultView view;
        QueryRunner runner(&m_runnerConnection);
        QSignalSpy finished(&view, &ResultView::finished);
        view.run(&runner, QStringLiteral("Rows"), "SELECT 7 AS seven");
        QTRY_COMPARE(finished.size(), 1);

        view.run(&runner, QStringLiteral("Sleep"), "SELECT pg_sleep(60) /* stop-me */");
        auto *stop = child<QToolButton>(view, "stopButton");
        QVERIFY(!stop->isHidden());
        // The rows of the previous run stay while the query runs.
        QCOMPARE(currentPage(view), child<QTableView>(view, "grid"));
        QCOMPARE(view.model()->rowCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(runsOnServer("stop-me"), 10000);
        stop->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10000);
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
        QApplication::setActiveWindow(&view);
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QVERIFY(execSql(serverConninfo(), "DROP SEQUENCE IF EXISTS rv_counter; CREATE SEQUENCE rv_counter"));
        QueryRunner runner(&m_runnerConnection);
        QSignalSpy finished(&view, &ResultView::finished);
        view.run(&runner, QStringLiteral("Counter"), "SELECT nextval('rv_counter') AS n");
        // Run Again does nothing while the run is under way.
        child<QToolButton>(view, "runAgainButton")->defaultAction()->trigger();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(view.model()->data(view.model()->index(0, 0)).toString(), QStringLiteral("1"));

        child<QTabBar>(view, "pageTabs")->setCurrentIndex(1);
        auto *text = child<ResultTextView>(view, "textView");
        text->setFocus();
        QTest::keyClick(text, Qt::Key_F5);
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(view.model()->data(view.model()->index(0, 0)).toString(), QStringLiteral("2"));
        QVERIFY(text->text().contains(QStringLiteral("2")));

        child<QTableView>(view, "grid")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::ControlModifier);
        QTRY_COMPARE(finished.size(), 3);
        QCOMPARE(view.model()->data(view.model()->index(0, 0)).toString(), QStringLiteral("3"));
        QCOMPARE(finished.size(), 3);
        QVERIFY(execSql(serverConninfo(), "DROP SEQUENCE rv_counter"));
    }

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
        view.run(&runner, QStringLiteral("Old"), "SELECT 'old' AS v FROM pg_sleep(0.2)");
        view.run(&runner, QStringLiteral("New"), "SELECT 'new' AS v");
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(view.model()->data(view.model()->index(0, 0)).toString(), QStringLiteral("new"));
        QCOMPARE(labelText(view, "title"), QStringLiteral("New"));
    }

    void goneRunnerMeansNotConnected()
    {
        ResultView view;
        QSignalSpy finished(&view, &ResultView::finished);
        view.beginRun(QStringLiteral("before"));
        view.finishRun(QStringLiteral("kept status"));
        auto runner = std::make_unique<QueryRunner>(&m_connection);
        QPointer<QueryRunner> gone = runner.get();
        runner.reset();
        view.run(gone, QStringLiteral("Report"), "SELECT 1");
        auto *message = child<QLabel>(view, "message");
        QCOMPARE(currentPage(view), message);
        QCOMPARE(message->text(), QStringLiteral("Not connected"));
        QCOMPARE(message->styleSheet(), QStringLiteral("color: #c62828;"));
        QCOMPARE(labelText(view, "status"), QStringLiteral("kept status"));
        QCOMPARE(finished.size(), 1);
    }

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
        QTRY_VERIFY(feeder.done);
        if (QTest::currentDataTag() == QLatin1String("message"))
            view.showMessage(expected);
        if (label == QStringLiteral("editBanner")) {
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
        plain.setTextFormat(Qt::PlainText);
        plain.setFont(shown->font());
        plain.setMargin(shown->margin());
        plain.setWordWrap(shown->wordWrap());
        plain.setAlignment(shown->alignment());
        plain.setTextInteractionFlags(shown->textInteractionFlags());
        plain.setText(expected);
        QCOMPARE(shown->sizeHint(), plain.sizeHint());
    }

    void columnsFitWithinTheirCaps()
    {
        ResultView view;
        view.resize(1600, 400);
        view.show();
        Feeder feeder(&view, &m_connection);
        const QByteArray longName(120, 'w');
        QVERIFY(feeder.run("SELECT repeat('v', 300) AS short, 1 AS \"" + longName + "\", 'ab' AS tiny"));
        QTRY_VERIFY(feeder.done);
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
        view.beginRun(QStringLiteral("fed by hand"));
        // Only the column descriptions: the header shows and sets the widths.
        QueryRunner runner(&m_runnerConnection);
        QObject receiver;
        std::vector<Result> results;
        runner.run("SELECT 'x' AS a WHERE false; SELECT repeat('y', 60) AS a; SELECT 'z' AS a", &receiver,
                   [&results](const varnhold::pg::QueryOutcome &outcome) { results = outcome.results; });
        QTRY_COMPARE(results.size(), std::size_t(3));
        view.appendResult(results[0]);
        QCOMPARE(currentPage(view), grid);
        QCOMPARE(view.model()->columnCount(), 1);
        const int headerOnly = grid->columnWidth(0);
        view.appendResult(results[1]);
        const int fitted = grid->columnWidth(0);
        QVERIFY2(fitted > headerOnly, qPrintable(QStringLiteral("%1 <= %2").arg(fitted).arg(headerOnly)));
        grid->setColumnWidth(0, 50);
        view.appendResult(results[2]);
        QCOMPARE(grid->columnWidth(0), 50);
    }

    void sortedGridOrdersTextAndRecord()
    {
        ResultView view;
        view.setSortingEnabled(true);
        QueryRunner runner(&m_runnerConnection);
        QSignalSpy finished(&view, &ResultView::finished);
        view.run(&runner, QStringLiteral("Sizes"), "SELECT * FROM (VALUES ('b', 2), ('c', 3), ('a', 1)) v(name, n)");
        QTRY_COMPARE(finished.size(), 1);
        auto *grid = child<QTableView>(view, "grid");
        grid->sortByColumn(1, Qt::DescendingOrder);
        child<QTabBar>(view, "pageTabs")->setCurrentIndex(1);
        QCOMPARE(child<ResultTextView>(view, "textView")->text(),
                 QStringLiteral("name | n\n"
                                "-----+--\n"
                                "c    | 3\n"
                                "b    | 2\n"
                                "a    | 1\n"));
        grid->setCurrentIndex(view.model()->index(2, 0));
        child<QTabBar>(view, "pageTabs")->setCurrentIndex(2);
        QCOMPARE(child<QTableView>(view, "recordView")->model()->index(0, 1).data().toString(), QStringLiteral("a"));
        // A sort while the Record page shows follows the current row.
        grid->sortByColumn(1, Qt::AscendingOrder);
        QCOMPARE(labelText(view, "recordPosition"), QStringLiteral("Row 1 of 3"));
        QCOMPARE(child<QTableView>(view, "recordView")->model()->index(0, 1).data().toString(), QStringLiteral("a"));
    }

private:
    // Fed runs and self-run queries each on a connection of their own.
    Connection m_connection;
    Connection m_runnerConnection;
};

QTEST_MAIN(tst_ResultView)
#include "tst_resultview.moc"
