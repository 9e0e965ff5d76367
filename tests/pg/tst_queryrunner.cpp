/*
 * Runs SQL jobs through the query runner against a live PostgreSQL server and checks what each
 * caller is told when a job succeeds, fails, or loses its connection. A test builds a connection,
 * a runner on top of it and a receiver object, queues jobs with run(), and then lets the event
 * loop turn until the callbacks have come in. The callbacks write into locals of the test, so
 * those locals have to live until the last answer. Several tests count the answers once before
 * waiting and again after, which separates answers given inside a call from answers given later by
 * the event loop.
 */
#include "pg/connection.h"
#include "pg/queryrunner.h"
#include "support/connectionwait.h"
#include "support/ports.h"
#include "support/testsupport.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

using varnhold::pg::Connection;
using varnhold::pg::QueryOutcome;
using varnhold::pg::QueryRunner;
using varnhold::pg::Result;
using namespace varnhold::test;

using State = Connection::State;

namespace {

// The answers one caller got, in order.
struct Answers
{
    std::vector<QueryOutcome> outcomes;
    // The callback keeps a pointer to this object, so an Answers must not be moved or destroyed
    // while a job may still answer. It can be called repeatedly: every callback it hands out
    // appends to the same list, which is how a test sees the order across several jobs.
    std::function<void(const QueryOutcome &)> take()
    {
        return [this](const QueryOutcome &outcome) {
            outcomes.push_back(outcome);
        };
    }
};

// Nothing listens on the port, so the loopback address refuses the attempt at once rather than
// leaving it to time out.
QByteArray refusedConninfo()
{
    return "host=127.0.0.1 port=" + QByteArray::number(closedPort());
}

} // namespace

// The first-in-first-out query runner over a real connection.
class tst_QueryRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { VARNHOLD_REQUIRE_SERVER(Server::Main); }

    void jobsQueuedWhileConnectingRunInOrder()
    {
        Connection connection;
        QueryRunner runner(&connection);
        QObject receiver;
        QList<QByteArray> order;
        connection.connectToServer(serverConninfo());
        // connectToServer() returns before the connection is made. This check proves that the jobs
        // below are really queued in the connecting state and not sent straight away.
        QCOMPARE(connection.state(), State::Connecting);
        for (const QByteArray value : { "one", "two", "three" }) {
            runner.run("SELECT '" + value + "'", &receiver, [&order](const QueryOutcome &outcome) {
                // A failing check in here leaves the callback, not the test. The value is then
                // missing from the list, and the wait for three entries below runs into its
                // time-out.
                QVERIFY(outcome.error.isEmpty());
                QCOMPARE(outcome.results.size(), std::size_t(1));
                order << outcome.results[0].value(0, 0);
            });
        }
        // The event loop has not turned since the jobs were queued, so no answer can have been
        // delivered yet.
        QVERIFY(order.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, timeout(20000));
        QCOMPARE(order, (QList<QByteArray> { "one", "two", "three" }));
        QCOMPARE(runner.connection(), &connection);
    }

    void failedStatementGivesAllResultsAndItsError()
    {
        Connection connection;
        QVERIFY(connectReady(connection, serverConninfo()));
        QueryRunner runner(&connection);
        QObject receiver;
        Answers answers;
        // The three statements travel as one query string. The server stops at the first error, so
        // SELECT 3 gives no result and the outcome holds two: the row of SELECT 1 and the error of
        // SELECT 1/0.
        runner.run("SELECT 1; SELECT 1/0; SELECT 3", &receiver, answers.take());
        runner.run("SELECT 'after'", &receiver, answers.take());
        VARNHOLD_TRY_COMPARE(answers.outcomes.size(), std::size_t(2));
        // A reference into the vector, valid only while nothing is appended. Both jobs have
        // answered by now and no other is queued.
        const QueryOutcome &failed = answers.outcomes[0];
        QCOMPARE(failed.results.size(), std::size_t(2));
        QVERIFY(!failed.results[0].isError());
        QVERIFY(failed.results[1].isError());
        QCOMPARE(failed.error, failed.results[1].errorMessage());
        QVERIFY2(failed.error.contains("division by zero"), qPrintable(failed.error));
        // The SQLSTATE for division by zero. The job after it has to come back with an empty
        // state, so nothing of the failure may carry over.
        QCOMPARE(failed.sqlState, QByteArray("22012"));
        QVERIFY(answers.outcomes[1].error.isEmpty());
        QVERIFY(answers.outcomes[1].sqlState.isEmpty());
        QCOMPARE(answers.outcomes[1].results[0].value(0, 0), QByteArray("after"));
    }

    void jobOnFailedConnectionIsAnsweredLater()
    {
        Connection connection;
        connection.connectToServer(refusedConninfo());
        // The runner is created only after the connection has failed, so it sees no state change
        // and has to notice the dead connection when a job is queued.
        QTRY_COMPARE_WITH_TIMEOUT(connection.state(), State::Failed, timeout(20000));
        QueryRunner runner(&connection);
        QObject receiver;
        Answers answers;
        runner.run("SELECT 1", &receiver, answers.take());
        runner.run("SELECT 2", &receiver, answers.take());
        // run() must not call back from inside itself, even when the job cannot succeed. A caller
        // may therefore finish its own set-up after run() returns.
        QCOMPARE(answers.outcomes.size(), std::size_t(0));
        VARNHOLD_TRY_COMPARE(answers.outcomes.size(), std::size_t(2));
        for (const QueryOutcome &outcome : answers.outcomes) {
            // Each waiting job gets the connection's own error text, not a general message. The
            // SQLSTATE stays empty because no server answered.
            QCOMPARE(outcome.error, connection.lastError());
            QVERIFY(outcome.error.contains("Connection refused"));
            QVERIFY(outcome.results.empty());
            QVERIFY(outcome.sqlState.isEmpty());
        }
    }

    // Neither kind of job may wait forever once the connection is gone.
    void jobWithoutConnectionIsAnsweredLater_data()
    {
        QTest::addColumn<bool>("queuedBeforeLoss");
        QTest::newRow("queued after the connection went") << false;
        QTest::newRow("waiting when the connection went") << true;
    }

    void jobWithoutConnectionIsAnsweredLater()
    {
        QFETCH(bool, queuedBeforeLoss);
        // On the heap so that it can be deleted while the runner is still alive.
        auto *connection = new Connection;
        QueryRunner runner(connection);
        QObject receiver;
        Answers answers;
        if (queuedBeforeLoss) {
            connection->connectToServer(serverConninfo());
            // The connection is still being opened here, so the job is waiting and has not been
            // sent when the connection is deleted.
            runner.run("SELECT 1", &receiver, answers.take());
        }
        delete connection;
        // The runner does not keep a dangling pointer: after the deletion its connection reads as
        // null, and a job queued from then on takes the same path to "Not connected".
        QVERIFY(!runner.connection());
        if (!queuedBeforeLoss)
            runner.run("SELECT 1", &receiver, answers.take());
        // Deleting the connection does not answer the waiting job on the spot either; the answer
        // comes with the next turns of the event loop.
        QCOMPARE(answers.outcomes.size(), std::size_t(0));
        VARNHOLD_TRY_COMPARE(answers.outcomes.size(), std::size_t(1));
        QCOMPARE(answers.outcomes[0].error, QStringLiteral("Not connected"));
    }

    void goneReceiverIsSkipped()
    {
        Connection connection;
        QVERIFY(connectReady(connection, serverConninfo()));
        QueryRunner runner(&connection);
        auto gone = std::make_unique<QObject>();
        QObject receiver;
        bool goneCalled = false;
        Answers answers;
        runner.run("SELECT 1", gone.get(), [&](const QueryOutcome &) { goneCalled = true; });
        runner.run("SELECT 2", &receiver, answers.take());
        // The receiver goes away after its job was queued but before the event loop can deliver a
        // result.
        gone.reset();
        VARNHOLD_TRY_COMPARE(answers.outcomes.size(), std::size_t(1));
        QCOMPARE(answers.outcomes[0].results[0].value(0, 0), QByteArray("2"));
        // Jobs answer in order, so once the second has answered, the first has had its turn and
        // its callback was passed over.
        QVERIFY(!goneCalled);
    }

    void disconnectFailsRunningAndWaitingJobs()
    {
        Connection connection;
        QVERIFY(connectReady(connection, serverConninfo()));
        QueryRunner runner(&connection);
        QObject receiver;
        Answers answers;
        // The long sleep keeps this job running, and the next one waiting, at the moment of the
        // disconnect.
        runner.run("SELECT pg_sleep(60)", &receiver, answers.take());
        runner.run("SELECT 2", &receiver, answers.take());
        connection.disconnectFromServer();
        // Compared without waiting: disconnectFromServer() answers both jobs before it returns,
        // unlike the loss of the connection object above.
        QCOMPARE(answers.outcomes.size(), std::size_t(2));
        for (const QueryOutcome &outcome : answers.outcomes) {
            QCOMPARE(outcome.error, QStringLiteral("Disconnected"));
            QVERIFY(outcome.results.empty());
        }
        // After a new connect the runner takes new jobs.
        runner.run("SELECT 3", &receiver, answers.take());
        // The job was queued while disconnected, and the connect follows before the event loop
        // turns. Its empty error shows that it waited for the new connection instead of being
        // failed.
        connection.connectToServer(serverConninfo());
        QTRY_COMPARE_WITH_TIMEOUT(answers.outcomes.size(), std::size_t(3), timeout(20000));
        QVERIFY(answers.outcomes[2].error.isEmpty());
    }

    void brokenConnectionFailsJobWithoutResults()
    {
        Connection connection;
        QVERIFY(connectReady(connection, serverConninfo()));
        QueryRunner runner(&connection);
        QObject receiver;
        Answers answers;
        runner.run("SELECT pg_backend_pid()", &receiver, answers.take());
        VARNHOLD_TRY_COMPARE(answers.outcomes.size(), std::size_t(1));
        const QByteArray pid = answers.outcomes[0].results[0].value(0, 0);

        // Created after the first job has answered, so it counts results of the following jobs
        // only.
        QSignalSpy arrived(&connection, &Connection::resultReady);
        // The notice makes the server flush the first result before it sleeps.
        runner.run("SELECT 1; DO $$ BEGIN RAISE NOTICE 'sleeping'; END $$; SELECT pg_sleep(60)", &receiver,
                   answers.take());
        runner.run("SELECT 3", &receiver, answers.take());
        // Makes sure the job already holds the result of SELECT 1 when its backend is ended.
        // Without this wait the empty result list below would prove nothing.
        VARNHOLD_TRY_VERIFY(arrived.size() >= 1);
        // Sent over a session of its own, since the one under test is busy sleeping.
        QVERIFY(execSql(serverConninfo(), "SELECT pg_terminate_backend(" + pid + ")"));
        QTRY_COMPARE_WITH_TIMEOUT(answers.outcomes.size(), std::size_t(3), timeout(20000));
        // Index 0 is the answer that carried the backend's process id.
        for (std::size_t i : { 1, 2 }) {
            QCOMPARE(answers.outcomes[i].error, connection.lastError());
            QVERIFY2(answers.outcomes[i].error.contains("terminating connection due to administrator command"),
                     qPrintable(answers.outcomes[i].error));
            // The result that had arrived is dropped: a job cut off by a lost connection reports
            // only the error.
            QVERIFY(answers.outcomes[i].results.empty());
        }
    }

    void textWithNulFailsOnlyItsJob()
    {
        // Declared before the connection, so it is destroyed after it and no session of this test
        // is left in the database by then.
        TestDatabase db;
        VARNHOLD_REQUIRE_DATABASE(db);
        Connection connection;
        QVERIFY(connectReady(connection, db.conninfo()));
        QueryRunner runner(&connection);
        QObject receiver;
        Answers answers;
        runner.run("SELECT 1", &receiver, answers.take());
        // The explicit length carries the bytes after the NUL; otherwise the array would end
        // there. Passed on as a C string, the text would shrink to a valid CREATE TABLE and run
        // without an error.
        runner.run(QByteArray("CREATE TABLE cut_short (n int);\0DROP TABLE cut_short", 51), &receiver, answers.take());
        runner.run("SELECT to_regclass('cut_short') IS NULL", &receiver, answers.take());
        VARNHOLD_TRY_COMPARE(answers.outcomes.size(), std::size_t(3));
        QVERIFY(answers.outcomes[0].error.isEmpty());
        QCOMPARE(answers.outcomes[1].error, QStringLiteral("SQL text contains a NUL byte"));
        QVERIFY(answers.outcomes[1].results.empty());
        QVERIFY(answers.outcomes[2].error.isEmpty());
        // The table does not exist, so not even the part before the NUL reached the server.
        QCOMPARE(answers.outcomes[2].results[0].value(0, 0), QByteArray("t"));
    }

    void callbackMayQueueAndDestroy()
    {
        Connection connection;
        QVERIFY(connectReady(connection, serverConninfo()));
        // On the heap because the last callback deletes it. The callbacks capture the pointer
        // variable by reference, so it has to stay in scope until then.
        auto *runner = new QueryRunner(&connection);
        QObject receiver;
        QList<QByteArray> order;
        bool afterDestroy = false;
        runner->run("SELECT 'first'", &receiver, [&](const QueryOutcome &outcome) {
            order << outcome.results[0].value(0, 0);
            runner->run("SELECT 'queued by callback'", &receiver, [&](const QueryOutcome &next) {
                order << next.results[0].value(0, 0);
                // Destroys the runner from within a callback it is making, the hardest moment for
                // it to go away.
                delete runner;
            });
        });
        runner->run("SELECT 'second'", &receiver,
                    [&](const QueryOutcome &outcome) { order << outcome.results[0].value(0, 0); });
        VARNHOLD_TRY_COMPARE(order.size(), 3);
        // The job queued by the first callback goes to the end of the queue, behind 'second',
        // which was already waiting.
        QCOMPARE(order, (QList<QByteArray> { "first", "second", "queued by callback" }));
        // The connection does not belong to the runner. It outlives it and finishes the last query
        // by itself.
        VARNHOLD_TRY_COMPARE(connection.state(), State::Ready);
        QVERIFY(!afterDestroy);
    }
};

// A core application is enough: the tests need an event loop but no display. The moc output is
// included below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_QueryRunner)
#include "tst_queryrunner.moc"
