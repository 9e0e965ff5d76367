/*
 * Drives a Connection through the event loop against running PostgreSQL servers and checks the
 * states, results, notices and errors it reports. Many tests connect with connectReady, attach a
 * SignalLog and then send SQL, so that the log holds only what followed and its lines can be
 * compared in order. Failures are provoked with a closed port, a listener that stays silent, a
 * terminated backend and a stopped cluster. Waiting is done with the TRY macros, which keep the
 * event loop turning until a condition holds; results and later state changes arrive while it
 * turns.
 */
#include "pg/connection.h"
#include "support/connectionwait.h"
#include "support/ports.h"
#include "support/testsupport.h"
#include "support/throwawaycluster.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <libpq-fe.h>

#include <limits>
#include <memory>

using varnhold::pg::Connection;
using varnhold::pg::Result;
using namespace varnhold::test;

using State = Connection::State;

// Lets a data column hold the server a row runs against.
Q_DECLARE_METATYPE(varnhold::test::Server)

namespace {

// Records every signal of a connection as one line each, to check their order.
class SignalLog : public QObject
{
public:
    // The log is the context object of its connections, so they end with it. That is what allows a
    // log on the stack to go away while the connection it watched lives on, as in backendPid.
    explicit SignalLog(Connection *connection)
    {
        connect(connection, &Connection::stateChanged, this, [this](State state) {
            lines << QByteArray("state ") + QMetaEnum::fromType<State>().valueToKey(int(state));
        });
        connect(connection, &Connection::resultReady, this, [this](const Result &result) {
            results.push_back(result);
            // The number is libpq's result status: 1 for a command without rows, 2 for rows, 3 for
            // the start of a COPY to the client.
            lines << "result " + QByteArray::number(result.status());
        });
        connect(connection, &Connection::queryFinished, this, [this] { lines << "finished"; });
        // Notices are kept out of the lines, so that a message from the server cannot upset a
        // comparison of the signal order.
        connect(connection, &Connection::notice, this, [this](const QString &message) { notices << message; });
    }

    QList<QByteArray> lines;
    std::vector<Result> results;
    QStringList notices;
};

// Returns 0 if the query fails or brings no result, which cannot be mistaken for a real process
// id. It uses the connection itself, so that must be ready and not busy.
int backendPid(Connection &connection)
{
    SignalLog log(&connection);
    if (!runToEnd(connection, "SELECT pg_backend_pid()") || log.results.empty())
        return 0;
    return log.results.front().value(0, 0).toInt();
}

// Goes through execSql with its own conninfo and not through the connection under test, which may
// be busy with a statement at that moment.
bool terminateBackend(int pid)
{
    return execSql(serverConninfo(), "SELECT pg_terminate_backend(" + QByteArray::number(pid) + ")");
}

// A listener that accepts connections and never says a word: a server that
// hangs during the connect.
struct SilentServer
{
    QTcpServer server;
    // The server must be listening before this is called, since the port is 0 until then. The
    // blank before the extra options keeps them apart from sslmode.
    QByteArray conninfo(const QByteArray &extra) const
    {
        return "host=127.0.0.1 port=" + QByteArray::number(server.serverPort()) + " user=nobody dbname=none "
            + "sslmode=disable " + extra;
    }
};

} // namespace

// The non-blocking connection against the real test servers.
class tst_Connection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests, which take the main server for granted from here on.
    void initTestCase() { VARNHOLD_REQUIRE_SERVER(Server::Main); }

    void connectReportsStatesAndServer_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<int>("minimumVersion");
        // The version is libpq's single number, major version times 10000 plus the minor one. The
        // test compares with "at least", so 18.1, reported as 180001, passes as well.
        QTest::newRow("18") << Server::Main << 180000;
        QTest::newRow("15") << Server::Old << 150000;
    }

    void connectReportsStatesAndServer()
    {
        QFETCH(Server, server);
        QFETCH(int, minimumVersion);
        VARNHOLD_REQUIRE_SERVER(server);
        Connection connection;
        // Without a connection the version is 0 and the transaction status unknown; both are valid
        // questions before connecting.
        QCOMPARE(connection.serverVersion(), 0);
        QCOMPARE(connection.transactionStatus(), int(PQTRANS_UNKNOWN));
        // Attached before connecting, so the log also catches the change to Connecting, which
        // happens inside the call below.
        SignalLog log(&connection);
        connection.connectToServer(serverConninfo(server));
        QCOMPARE(connection.state(), State::Connecting);
        QTRY_COMPARE_WITH_TIMEOUT(connection.state(), State::Ready, timeout(20000));
        QCOMPARE(log.lines, (QList<QByteArray> { "state Connecting", "state Ready" }));
        QVERIFY(connection.serverVersion() >= minimumVersion);
        QCOMPARE(connection.transactionStatus(), int(PQTRANS_IDLE));
        QVERIFY(connection.lastError().isEmpty());

        // Connecting again closes the open connection first.
        log.lines.clear();
        QVERIFY(connectReady(connection, serverConninfo(server)));
        QCOMPARE(log.lines, (QList<QByteArray> { "state Disconnected", "state Connecting", "state Ready" }));

        connection.disconnectFromServer();
        QCOMPARE(connection.state(), State::Disconnected);
        // The version belongs to the open connection and must not linger after it is closed.
        QCOMPARE(connection.serverVersion(), 0);
    }

    void connectFailureEndsFailed_data()
    {
        QTest::addColumn<QByteArray>("conninfo");
        QTest::addColumn<QString>("error");
        // The port is looked up while the rows are built, and 0 means that none was found.
        const quint16 closed = closedPort();
        QVERIFY(closed != 0);
        const QByteArray port = QByteArray::number(closed);
        QTest::newRow("refused") << QByteArray("host=127.0.0.1 connect_timeout=10 port=" + port)
                                 << QStringLiteral("Connection refused");
        // This conninfo is rejected while it is parsed, before a server is contacted, yet it must
        // end in the same Failed state as the others.
        QTest::newRow("unknown keyword") << QByteArray("host=127.0.0.1 no_such_option=1")
                                         << QStringLiteral("invalid connection option \"no_such_option\"");
        // When a keyword is repeated libpq takes the last value, so the appended password replaces
        // one given earlier.
        QTest::newRow("wrong password") << serverConninfo() + " password=wrong"
                                        << QStringLiteral("password authentication failed");
    }

    void connectFailureEndsFailed()
    {
        QFETCH(QByteArray, conninfo);
        QFETCH(QString, error);
        Connection connection;
        QSignalSpy states(&connection, &Connection::stateChanged);
        connection.connectToServer(conninfo);
        QTRY_COMPARE_WITH_TIMEOUT(connection.state(), State::Failed, timeout(20000));
        QVERIFY2(connection.lastError().contains(error), qPrintable(connection.lastError()));
        // Messages from libpq end in a line break, which must be gone before the text is shown to
        // a user.
        QCOMPARE(connection.lastError(), connection.lastError().trimmed());
        QCOMPARE(states.last().at(0).value<State>(), State::Failed);
        // A timer left running would fire later on an attempt that has already failed.
        QCOMPARE(connection.findChild<QTimer *>()->isActive(), false);
        QVERIFY(!connection.sendQuery("SELECT 1"));
    }

    // Zero switches the limit off and a missing option falls back to 30 seconds. A value whose
    // milliseconds do not fit an int is held at the largest int, because a timer interval is an
    // int.
    void connectTimeoutArmsTimer_data()
    {
        QTest::addColumn<QByteArray>("option");
        QTest::addColumn<int>("interval");
        QTest::newRow("5 seconds") << QByteArray("connect_timeout=5") << 5000;
        QTest::newRow("zero means none") << QByteArray("connect_timeout=0") << 0;
        QTest::newRow("absent") << QByteArray() << 30000;
        // Times 1000 this wraps a 32-bit int to 704 ms.
        QTest::newRow("too large for milliseconds")
            << QByteArray("connect_timeout=4294968") << std::numeric_limits<int>::max();
    }

    void connectTimeoutArmsTimer()
    {
        QFETCH(QByteArray, option);
        QFETCH(int, interval);
        SilentServer silent;
        QVERIFY(silent.server.listen(QHostAddress::LocalHost));
        Connection connection;
        // The silent listener keeps the attempt pending, so the timer can be examined while it is
        // still armed.
        connection.connectToServer(silent.conninfo(option));
        QCOMPARE(connection.state(), State::Connecting);
        // The timer is found as a child of the connection. findChild returns one match, so a
        // second timer child would leave open which of them is examined here.
        QTimer *timer = connection.findChild<QTimer *>();
        QVERIFY(timer);
        // With a limit of 0 the timer still exists but must not run.
        QCOMPARE(timer->isActive(), interval > 0);
        if (interval > 0)
            QCOMPARE(timer->interval(), interval);
    }

    void silentServerTimesOut()
    {
        SilentServer silent;
        QVERIFY(silent.server.listen(QHostAddress::LocalHost));
        Connection connection;
        QSignalSpy states(&connection, &Connection::stateChanged);
        connection.connectToServer(silent.conninfo("connect_timeout=1"));
        // On a non-blocking connect libpq leaves connect_timeout to its caller, so the failure has
        // to come from the connection's own timer.
        QTRY_COMPARE_WITH_TIMEOUT(connection.state(), State::Failed, timeout(10000));
        QCOMPARE(connection.lastError(), QStringLiteral("Timed out connecting to the server"));
        // Exactly Connecting and Failed: the timeout must not pass through a further state or
        // report the failure twice.
        QCOMPARE(states.size(), 2);
    }

    void resultsComeBeforeReadyAndOneFinish()
    {
        Connection connection;
        QVERIFY(connectReady(connection, serverConninfo()));
        SignalLog log(&connection);
        // Three statements in one text give three results but a single finish.
        QVERIFY(connection.sendQuery("SELECT 1; SELECT 'two', 2; SET search_path = public"));
        QCOMPARE(connection.state(), State::Busy);
        // A second query is refused and not queued while one is running; the log below shows that
        // it left no trace.
        QVERIFY(!connection.sendQuery("SELECT 4"));
        VARNHOLD_TRY_COMPARE(log.lines.size(), 6);
        // Ready comes before the finish, so a slot reacting to the finish already finds the
        // connection free for its next query.
        QCOMPARE(log.lines,
                 (QList<QByteArray> { "state Busy", "result 2", "result 2", "result 1", "state Ready", "finished" }));
        QCOMPARE(log.results[1].value(0, 0), QByteArray("two"));
        QCOMPARE(log.results[2].commandStatus(), QByteArray("SET"));
        // With the statement over there is nothing to cancel, and the call says so by returning
        // false.
        QVERIFY(!connection.cancel());
    }

    void chunkedRowsArriveInChunks()
    {
        Connection connection;
        QVERIFY(connectReady(connection, serverConninfo()));
        SignalLog log(&connection);
        // The last argument limits a chunk to 1000 rows, so 2500 rows arrive as 1000, 1000 and
        // 500. An empty result with the plain rows status then marks the end.
        QVERIFY(runToEnd(connection, "SELECT g, md5(g::text) FROM generate_series(1, 2500) g", 1000));
        QList<int> statuses, rows;
        for (const Result &result : log.results) {
            statuses << result.status();
            rows << result.rows();
        }
        QCOMPARE(statuses,
                 (QList<int> { PGRES_TUPLES_CHUNK, PGRES_TUPLES_CHUNK, PGRES_TUPLES_CHUNK, PGRES_TUPLES_OK }));
        QCOMPARE(rows, (QList<int> { 1000, 1000, 500, 0 }));
        // Row numbers start again at 0 in a chunk: row 499 of the third is 2000 + 500 = 2500
        // overall.
        QCOMPARE(log.results[2].value(499, 0), QByteArray("2500"));
        QCOMPARE(log.lines.last(), QByteArray("finished"));
    }

    void copyOutIsDrained()
    {
        Connection connection;
        QVERIFY(connectReady(connection, serverConninfo()));
        SignalLog log(&connection);
        // About 2 MB of rows flow here. They show up in no result: the log has just the start of
        // the copy and its final command status. Left unread, they would block the next query.
        QVERIFY(runToEnd(connection, "COPY (SELECT g, repeat('x', 100) FROM generate_series(1, 20000) g) TO STDOUT"));
        QCOMPARE(log.lines, (QList<QByteArray> { "state Busy", "result 3", "result 1", "state Ready", "finished" }));
        QCOMPARE(log.results[1].commandStatus(), QByteArray("COPY 20000"));
        // The connection is usable afterwards.
        QVERIFY(runToEnd(connection, "SELECT 1"));
        QCOMPARE(log.results.back().value(0, 0), QByteArray("1"));
    }

    void copyInSendsData_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("bytes");
        // 70000 bytes: a full piece of 65536 and a rest.
        QByteArray big;
        // Counts the lines as they are numbered, so it ends as the expected number of rows.
        int count = 0;
        while (big.size() < 70000) {
            QByteArray line = QByteArray::number(count++) + '\t';
            // The second bound, which sets aside one byte for the line break, keeps the total from
            // passing 70000. Ten lines of 203 bytes, ninety of 204 and 242 of 205 give 2030 +
            // 18360 + 49610 = 70000, so the loop ends after 342 rows.
            line += QByteArray(qMin(200, 70000 - int(big.size()) - int(line.size()) - 1), 'y') + '\n';
            big += line;
        }
        QTest::newRow("70000 bytes") << big << count << int(big.size());
        // Empty data is still data: the copy succeeds with 0 rows, unlike a copy that is given
        // none.
        QTest::newRow("empty data") << QByteArray() << 0 << 0;
    }

    void copyInSendsData()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, rows);
        QFETCH(int, bytes);
        QCOMPARE(data.size(), bytes);
        // The table is created in a database of the test's own, so the name cannot clash with one
        // on the shared server.
        TestDatabase db;
        VARNHOLD_REQUIRE_DATABASE(db);
        Connection connection;
        QVERIFY(connectReady(connection, db.conninfo()));
        SignalLog log(&connection);
        QVERIFY(runToEnd(connection, "CREATE TABLE copied (n int, t text)"));
        // Drops the result of CREATE TABLE, so that the indexes below count from the COPY.
        log.results.clear();
        // The 0 asks for no chunking; the data is sent once the server reports that it is ready
        // for it.
        QVERIFY(runToEnd(connection, "COPY copied FROM STDIN", 0, data));
        QCOMPARE(log.results.size(), std::size_t(2));
        QCOMPARE(log.results[0].status(), int(PGRES_COPY_IN));
        QCOMPARE(log.results[1].commandStatus(), "COPY " + QByteArray::number(rows));
        log.results.clear();
        // Rebuilds the number of bytes sent from what was stored: both columns as text plus 2 for
        // the tab and the line break of a row. Over an empty table sum is NULL, which coalesce
        // turns into 0.
        QVERIFY(runToEnd(connection, "SELECT count(*), coalesce(sum(length(n::text) + length(t) + 2), 0) FROM copied"));
        QCOMPARE(log.results[0].value(0, 0).toInt(), rows);
        QCOMPARE(log.results[0].value(0, 1).toInt(), bytes);
    }

    void copyInWithoutDataFails()
    {
        Connection connection;
        QVERIFY(connectReady(connection, serverConninfo()));
        SignalLog log(&connection);
        // Without data the copy must be ended with an error, as the server would otherwise wait
        // for rows indefinitely. The temporary table leaves nothing behind on the shared server.
        QVERIFY(runToEnd(connection, "CREATE TEMP TABLE nodata (n int); COPY nodata FROM STDIN"));
        QCOMPARE(log.results.size(), std::size_t(3));
        QCOMPARE(log.results[1].status(), int(PGRES_COPY_IN));
        QVERIFY(log.results[2].isError());
        QVERIFY2(log.results[2].errorMessage().contains("No data for COPY FROM STDIN"),
                 qPrintable(log.results[2].errorMessage()));
        // A failed statement is not a failed connection, which must be ready for the next query.
        QCOMPARE(connection.state(), State::Ready);
    }

    void noticesArriveFromTheEventLoop()
    {
        Connection connection;
        QVERIFY(connectReady(connection, serverConninfo()));
        SignalLog log(&connection);
        QVERIFY(connection.sendQuery("DO $$ BEGIN RAISE NOTICE 'first'; RAISE WARNING 'second'; END $$"));
        VARNHOLD_TRY_COMPARE(log.notices.size(), 2);
        // The text is libpq's own, with severity and two blanks, but without the line break at its
        // end.
        QCOMPARE(log.notices, (QStringList { "NOTICE:  first", "WARNING:  second" }));
        // The statement's end may come a turn of the loop after its notices
        // (as it does on a slow machine or under the sanitizers).
        VARNHOLD_TRY_COMPARE(log.lines.last(), QByteArray("finished"));
    }

    void cancelEndsRunningStatement()
    {
        Connection connection;
        QVERIFY(connectReady(connection, serverConninfo()));
        // Nothing is running yet, so there is nothing to cancel.
        QVERIFY(!connection.cancel());
        SignalLog log(&connection);
        QSignalSpy cancelFailed(&connection, &Connection::cancelFailed);
        QSignalSpy cancelFinished(&connection, &Connection::cancelFinished);
        QVERIFY(connection.sendQuery("SELECT pg_sleep(60)"));
        QVERIFY(connection.cancel());
        QVERIFY(connection.isCancelling());
        // While one cancel request is under way a second is refused.
        QVERIFY(!connection.cancel());
        QTRY_COMPARE_WITH_TIMEOUT(connection.state(), State::Ready, timeout(20000));
        QCOMPARE(log.results.size(), std::size_t(1));
        // 57014 is the SQLSTATE of a cancelled query. It arrives as an ordinary error result, and
        // the statement then finishes like any other.
        QCOMPARE(log.results[0].sqlState(), QByteArray("57014"));
        QCOMPARE(log.lines.last(), QByteArray("finished"));
        QCOMPARE(cancelFailed.size(), 0);
        // The cancel request travels on its own and may end after the statement it stopped, so its
        // signal needs a wait of its own.
        VARNHOLD_TRY_COMPARE(cancelFinished.size(), 1);
        QVERIFY(!connection.isCancelling());
        // A finished cancel request leaves room for the next one.
        QVERIFY(connection.sendQuery("SELECT pg_sleep(60)"));
        QVERIFY(connection.cancel());
        QTRY_COMPARE_WITH_TIMEOUT(connection.state(), State::Ready, timeout(20000));
        QCOMPARE(log.results.back().sqlState(), QByteArray("57014"));
    }

    void terminatedBackendFails_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::newRow("idle") << false;
        QTest::newRow("running a statement") << true;
    }

    void terminatedBackendFails()
    {
        QFETCH(bool, busy);
        Connection connection;
        QVERIFY(connectReady(connection, serverConninfo()));
        // Asked for before the log is attached, so that this query leaves no lines in it.
        const int pid = backendPid(connection);
        QVERIFY(pid > 0);
        SignalLog log(&connection);
        if (busy)
            QVERIFY(connection.sendQuery("SELECT pg_sleep(60)"));
        QVERIFY(terminateBackend(pid));
        QTRY_COMPARE_WITH_TIMEOUT(connection.state(), State::Failed, timeout(20000));
        QVERIFY2(connection.lastError().contains("terminating connection due to administrator command"),
                 qPrintable(connection.lastError()));
        // A lost connection reports no finish, even with a statement running. Code that waits for
        // the finish alone would wait forever and must watch for Failed too.
        QVERIFY(!log.lines.contains("finished"));
        QCOMPARE(log.lines.last(), QByteArray("state Failed"));
        if (!busy) {
            // On an idle connection the server's FATAL message is a notice.
            VARNHOLD_TRY_COMPARE(log.notices.size(), 1);
            QCOMPARE(log.notices[0], connection.lastError());
        }
    }

    void stoppedServerFails()
    {
        // Stopping a server would take it from the other tests, hence a cluster of this test's
        // own. It is declared before the connection and so outlives it.
        ThrowawayCluster cluster;
        VARNHOLD_REQUIRE(cluster.isRunning(), "a throwaway PostgreSQL cluster");
        Connection connection;
        QVERIFY(connectReady(connection, cluster.conninfo()));
        QVERIFY(connection.sendQuery("SELECT pg_sleep(60)"));
        QVERIFY(cluster.stop());
        QTRY_COMPARE_WITH_TIMEOUT(connection.state(), State::Failed, timeout(20000));
        QVERIFY2(connection.lastError().contains("terminating connection due to administrator command"),
                 qPrintable(connection.lastError()));
    }

    void disconnectWhileBusyEndsQuietly()
    {
        Connection connection;
        QVERIFY(connectReady(connection, serverConninfo()));
        SignalLog log(&connection);
        QVERIFY(connection.sendQuery("SELECT pg_sleep(60)"));
        // A deliberate disconnect drops the running statement without a result, a finish or an
        // error text.
        connection.disconnectFromServer();
        QCOMPARE(log.lines, (QList<QByteArray> { "state Busy", "state Disconnected" }));
        QVERIFY(connection.lastError().isEmpty());
        QCOMPARE(connection.transactionStatus(), int(PQTRANS_UNKNOWN));
        // Another connection's full round trip: nothing more reaches this one.
        Connection other;
        QVERIFY(connectReady(other, serverConninfo()));
        QVERIFY(runToEnd(other, "SELECT 1"));
        QCOMPARE(log.lines.size(), 2);
    }

    void slotMayDestroyConnection()
    {
        // On the heap, because the slot below deletes it while it is still emitting a signal.
        auto *connection = new Connection;
        QVERIFY(connectReady(*connection, serverConninfo()));
        QObject context;
        int results = 0;
        int others = 0;
        connect(connection, &Connection::resultReady, &context, [&] {
            ++results;
            // Two more results are due at this point. The connection must notice that it is gone
            // after the signal returns and touch none of its members again.
            delete connection;
        });
        connect(connection, &Connection::queryFinished, &context, [&] { ++others; });
        connect(connection, &Connection::stateChanged, &context, [&](State state) {
            // Busy is expected, since sendQuery reports it before the first result. Another state,
            // even one reported during destruction, counts as a signal too many.
            if (state != State::Busy)
                ++others;
        });
        QVERIFY(connection->sendQuery("SELECT 1; SELECT 2; SELECT 3"));
        VARNHOLD_TRY_COMPARE(results, 1);
        // A fresh round trip elsewhere, then nothing more has arrived.
        Connection other;
        QVERIFY(connectReady(other, serverConninfo()));
        QVERIFY(runToEnd(other, "SELECT 1"));
        QCOMPARE(results, 1);
        QCOMPARE(others, 0);
    }

    void textWithNulIsRefused()
    {
        TestDatabase db;
        VARNHOLD_REQUIRE_DATABASE(db);
        Connection connection;
        QVERIFY(connectReady(connection, db.conninfo()));
        QSignalSpy states(&connection, &Connection::stateChanged);
        // The length is given explicitly because a QByteArray built from a plain C string would
        // end at the first NUL.
        const QByteArray sql("CREATE TABLE cut_short (n int);\0DROP TABLE cut_short", 51);
        // libpq takes SQL as a C string and would run only the part before the NUL, so the text is
        // refused as a whole before it is sent. The refusal sets the error text but leaves the
        // state alone.
        QVERIFY(!connection.sendQuery(sql));
        QCOMPARE(connection.state(), State::Ready);
        QCOMPARE(states.size(), 0);
        QCOMPARE(connection.lastError(), QStringLiteral("SQL text contains a NUL byte"));
        SignalLog log(&connection);
        // to_regclass gives NULL for an unknown table, which proves that not even the first
        // statement ran.
        QVERIFY(runToEnd(connection, "SELECT to_regclass('cut_short') IS NULL"));
        QCOMPARE(log.results[0].value(0, 0), QByteArray("t"));
    }

    void resultOutlivesItsConnection()
    {
        Result result;
        {
            Connection connection;
            QVERIFY(connectReady(connection, serverConninfo()));
            QObject context;
            // The slot keeps a copy in the outer variable, which is read after the connection has
            // been destroyed at the end of this block.
            connect(&connection, &Connection::resultReady, &context, [&](const Result &r) { result = r; });
            QVERIFY(runToEnd(connection, "SELECT 1 AS one"));
        }
        // libpq warns about an index out of range through the connection's
        // notice hook, which the result still holds.
        QCOMPARE(result.columnName(5), QString());
        // An index out of range gives an empty value, and the valid lookup below still works after
        // it.
        QCOMPARE(result.value(7, 0), QByteArray());
        QCOMPARE(result.columnName(0), QStringLiteral("one"));
    }
};

// Creates a core application without a GUI, which is enough for the event loop that sockets and
// timers depend on.
QTEST_GUILESS_MAIN(tst_Connection)
#include "tst_connection.moc"
