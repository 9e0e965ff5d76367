/*
 * Tests Session against a live PostgreSQL server: opening, failing, runners per database, snapshot
 * loads, disconnecting, reconnecting, counting busy editors and going through an SSH tunnel.
 * initTestCase() fills the database and the target profile that the tests copy from. Several tests
 * attach a QSignalSpy and compare the whole list of states, so an extra, missing or reordered
 * transition fails them. Queries on the session go through runAndWait(), which spins the event
 * loop until the callback has fired. Backends are ended and inspected through execSql() with its
 * own conninfo, so the check does not depend on the session it breaks.
 */
#include "connections/session.h"
#include "pg/connection.h"
#include "pg/queryrunner.h"
#include "pg/sshtunnel.h"
#include "support/askpassmain.h"
#include "support/ports.h"
#include "support/serverprofile.h"
#include "support/sshserver.h"
#include "support/testsupport.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

using varnhold::Session;
using varnhold::config::ConnectionProfile;
using varnhold::pg::Connection;
using varnhold::pg::QueryOutcome;
using namespace varnhold::test;

Q_DECLARE_METATYPE(ConnectionProfile)

namespace {

// Flattens the recorded emissions into one list in the order they came. Repeated states are kept,
// so comparing the result with a full list also catches a state that was signalled twice.
QList<Session::State> states(const QSignalSpy &spy)
{
    QList<Session::State> list;
    for (const QList<QVariant> &args : spy)
        list << args.at(0).value<Session::State>();
    return list;
}

} // namespace

// One opened profile against the real test server, directly and through the
// loopback sshd.
class tst_Session : public QObject
{
    Q_OBJECT

private:
    // Created once in initTestCase() and kept for the whole run. Its name is generated elsewhere,
    // so tests ask for name() instead of spelling it out.
    std::unique_ptr<TestDatabase> m_db;
    // Shared by the tests, which copy the profile before changing it; writing to it directly would
    // leak into the tests that run later.
    ServerProfile m_target;

    // Returns a session that has left Connecting, which may mean Failed as well as Connected;
    // nullptr stands for a timeout only. Callers therefore check both the pointer and the state.
    // The password stays a separate argument because the profile does not supply it here.
    std::unique_ptr<Session> connectedSession(ConnectionProfile profile = {}, const QString &password = {})
    {
        // A null id marks the default argument. A caller with its own profile needs a non-null id,
        // otherwise its changes, such as the application name, are replaced by the test server's
        // profile.
        if (profile.id.isNull()) {
            profile = m_target.profile;
            profile.database = m_db->name();
        }
        // isNull() and not isEmpty(): leaving the argument out picks the server's password, while
        // an empty but non-null string would be handed on as it is.
        auto session = std::make_unique<Session>(
            profile, Session::Credentials { password.isNull() ? m_target.password : password, {} }, nullptr);
        session->open();
        // The wait processes events, which the connection needs to make progress. The condition is
        // tested before waiting, so a session that fails inside open() is returned without delay.
        if (!QTest::qWaitFor([&] { return session->state() != Session::Connecting; }, timeout(10000)))
            return nullptr;
        return session;
    }

    // Runs one job and waits for its answer.
    static QueryOutcome runAndWait(varnhold::pg::QueryRunner *runner, const QByteArray &sql)
    {
        QueryOutcome answer;
        bool done = false;
        QObject receiver;
        // The callback writes to locals by reference, so the function has to keep waiting here
        // until it has run or the time is up.
        runner->run(sql, &receiver, [&](const QueryOutcome &outcome) {
            answer = outcome;
            done = true;
        });
        // A timeout is turned into an error text, so callers that check error.isEmpty() fail with
        // a reason and need no separate result for it.
        if (!QTest::qWaitFor([&] { return done; }, timeout(10000)))
            answer.error = QStringLiteral("no answer within 10 s");
        return answer;
    }

private Q_SLOTS:
    void initTestCase()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        m_db = std::make_unique<TestDatabase>(Server::Main,
                                              "CREATE TABLE session_table (id int PRIMARY KEY, name text);");
        VARNHOLD_REQUIRE_DATABASE(*m_db);
        m_target = serverProfile();
        // The session starts "ssh" by name: the test sshd's wrapper must come
        // first, so the machine's own known-hosts file is never touched.
        const SshServer ssh = sshServer();
        // Child processes inherit this PATH and search it from the left. With the wrapper at
        // /tmp/w/ssh and a PATH of /usr/bin, the result is /tmp/w:/usr/bin. Without a valid test
        // sshd the PATH stays as it was, and only sessionThroughTunnel() asks for that sshd.
        if (ssh.isValid())
            qputenv("PATH", QFileInfo(ssh.program).absolutePath().toUtf8() + ':' + qgetenv("PATH"));
    }

    void connectsToTheProfileDatabase()
    {
        ConnectionProfile profile = m_target.profile;
        profile.database = m_db->name();
        Session session(profile, { m_target.password, {} }, nullptr);
        // The spy must exist before open(), because Connecting is signalled while open() is still
        // running.
        QSignalSpy spy(&session, &Session::stateChanged);
        session.open();
        // No event has been processed since open(), so this shows both that Connecting is
        // signalled synchronously and that the connection is not completed inside the call.
        QCOMPARE(states(spy), QList<Session::State> { Session::Connecting });
        VARNHOLD_TRY_COMPARE(session.state(), Session::Connected);
        QCOMPARE(states(spy), (QList<Session::State> { Session::Connecting, Session::Connected }));
        QVERIFY(session.errorText().isEmpty());
        // PostgreSQL numbers its versions as major times 10000 plus minor, so 180000 is 18.0 and
        // 18.1 would give 180001.
        QVERIFY(session.serverVersion() >= 180000);
        // A direct connection leaves the endpoint's address empty; sessionThroughTunnel() expects
        // it to be filled.
        QVERIFY(session.endpoint().hostAddress.isEmpty());

        // An empty database name stands for the profile's own database, which the query confirms
        // from the server's side.
        const QueryOutcome outcome = runAndWait(session.runner({}), "SELECT current_database()");
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(QString::fromUtf8(outcome.results.at(0).value(0, 0)), m_db->name());

        // Open again: Disconnected, then a fresh start.
        spy.clear();
        // Called on a connected session without disconnecting first. Both transitions must have
        // been signalled by the time open() returns, since the list is compared before any event
        // is processed.
        session.open();
        QCOMPARE(states(spy), (QList<Session::State> { Session::Disconnected, Session::Connecting }));
        VARNHOLD_TRY_COMPARE(session.state(), Session::Connected);
    }

    // Port 0 and an empty password mean "keep the server's own value", so each row spoils one
    // thing only. The extra parameters are assigned in any case, also when empty.
    void failures_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<bool>("failsInsideOpen");
        QTest::addColumn<QString>("text");
        QTest::newRow("closed port") << int(closedPort()) << QString() << QString() << false
                                     << QStringLiteral("refused");
        QTest::newRow("wrong password") << 0 << QStringLiteral("not the password") << QString() << false
                                        << QStringLiteral("password authentication failed");
        // libpq rejects an unknown option while it parses the connection string, before any
        // network traffic. That is why this row expects the failure by the time open() returns,
        // while the other two need the event loop.
        QTest::newRow("unknown extra parameter") << 0 << QString() << QStringLiteral("no_such_option=1") << true
                                                 << QStringLiteral("invalid connection option");
    }

    void failures()
    {
        QFETCH(int, port);
        QFETCH(QString, password);
        QFETCH(QString, extra);
        QFETCH(bool, failsInsideOpen);
        QFETCH(QString, text);
        ConnectionProfile profile = m_target.profile;
        if (port)
            profile.port = port;
        profile.extraParameters = extra;
        Session session(profile, { password.isEmpty() ? m_target.password : password, {} }, nullptr);
        QSignalSpy spy(&session, &Session::stateChanged);
        session.open();
        // Checked apart from the retrying comparison below, which would also accept a failure that
        // arrives later.
        if (failsInsideOpen)
            QCOMPARE(session.state(), Session::Failed);
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), Session::Failed, timeout(10000));
        // Even the failure inside open() must pass through Connecting, so listeners see the same
        // sequence for all three rows.
        QCOMPARE(states(spy), (QList<Session::State> { Session::Connecting, Session::Failed }));
        QVERIFY2(session.errorText().contains(text), qPrintable(session.errorText()));
        // A failed session hands out a null runner, so code that asks for one has to test it
        // before use.
        QVERIFY(!session.runner({}));
    }

    void terminatedBackendFailsTheSession()
    {
        ConnectionProfile profile = m_target.profile;
        profile.database = m_db->name();
        // The process id keeps parallel runs apart on a shared server: process 4242 uses
        // session-terminate-4242, and the statements below then match only backends of this test.
        profile.applicationName
            = QStringLiteral("session-terminate-") + QString::number(QCoreApplication::applicationPid());
        auto session = connectedSession(profile, m_target.password);
        QVERIFY(session && session->state() == Session::Connected);
        varnhold::pg::QueryRunner *other = session->runner(QStringLiteral("postgres"));
        QVERIFY(other);
        // Waiting for an answer proves that the second connection is really open. Otherwise the
        // last check, that no backend with this name is left, could pass without anything having
        // been closed.
        QVERIFY(runAndWait(other, "SELECT 1").error.isEmpty());
        QSignalSpy spy(session.get(), &Session::stateChanged);
        // The application name selects this session's backends, and datname narrows them to the
        // main one. The connection to postgres is left for the session itself to close.
        QVERIFY(execSql(serverConninfo(),
                        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '"
                            + profile.applicationName.toUtf8() + "' AND datname = '" + m_db->name().toUtf8() + "'"));
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), Session::Failed, timeout(10000));
        // The spy was attached after connecting, so Failed is the only transition: losing the main
        // connection does not pass through Disconnected or start a new attempt.
        QCOMPARE(states(spy), QList<Session::State> { Session::Failed });
        QVERIFY2(session->errorText().contains(QLatin1String("terminating connection due to administrator command")),
                 qPrintable(session->errorText()));
        QVERIFY(session->lostConnection());
        // Every other connection of the session was closed with it.
        VARNHOLD_TRY_COMPARE(execSql(serverConninfo(),
                                     "DO $$BEGIN IF EXISTS (SELECT FROM pg_stat_activity WHERE application_name = '"
                                         + profile.applicationName.toUtf8()
                                         + "') THEN RAISE 'still open'; END IF; END$$"),
                             true);
    }

    // A connection to another database that the server ended fails what was
    // sent on it once; the next request for that database's runner gets a new
    // connection, and the session itself stays Connected.
    void deadRunnerOfAnotherDatabaseIsReplaced()
    {
        ConnectionProfile profile = m_target.profile;
        profile.database = m_db->name();
        profile.applicationName
            = QStringLiteral("session-other-") + QString::number(QCoreApplication::applicationPid());
        auto session = connectedSession(profile, m_target.password);
        QVERIFY(session && session->state() == Session::Connected);
        varnhold::pg::QueryRunner *main = session->runner({});
        varnhold::pg::QueryRunner *other = session->runner(QStringLiteral("postgres"));
        QVERIFY(runAndWait(other, "SELECT 1").error.isEmpty());
        // Here datname picks the connection to postgres and spares the main one, the reverse of
        // terminatedBackendFailsTheSession().
        QVERIFY(execSql(serverConninfo(),
                        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '"
                            + profile.applicationName.toUtf8() + "' AND datname = 'postgres'"));
        // The loss can show in two ways: the connection already reads Failed, or a query sent on
        // it comes back with an error. The state is tested first, so nothing is sent on a
        // connection known to be dead; otherwise each retry sends another query.
        QTRY_VERIFY_WITH_TIMEOUT(other->connection()->state() == Connection::State::Failed
                                     || !runAndWait(other, "SELECT 1").error.isEmpty(),
                                 timeout(10000));
        varnhold::pg::QueryRunner *again = session->runner(QStringLiteral("postgres"));
        QVERIFY(again);
        // The new runner is judged by a working query and not by comparing pointers with the old
        // one, since a new object could reuse the old address.
        const QueryOutcome outcome = runAndWait(again, "SELECT current_database()");
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.results.at(0).value(0, 0), QByteArray("postgres"));
        QCOMPARE(session->state(), Session::Connected);
        // The same pointer as before shows that replacing the other runner did not rebuild the
        // main one.
        QCOMPARE(session->runner({}), main);
        QVERIFY(!session->lostConnection());
    }

    void runnersPerDatabase()
    {
        auto session = connectedSession();
        QVERIFY(session && session->state() == Session::Connected);
        varnhold::pg::QueryRunner *main = session->runner({});
        // The empty name and the profile's database name must lead to the same runner, or one
        // database would get two connections.
        QCOMPARE(session->runner(m_db->name()), main);
        varnhold::pg::QueryRunner *other = session->runner(QStringLiteral("postgres"));
        QVERIFY(other && other != main);
        // A PostgreSQL connection is bound to one database for its lifetime, so a second database
        // needs a connection of its own.
        QVERIFY(other->connection() != main->connection());
        // Queued at once, answered once that connection is ready.
        const QueryOutcome outcome = runAndWait(other, "SELECT current_database()");
        QCOMPARE(outcome.results.at(0).value(0, 0), QByteArray("postgres"));

        session->disconnectFromServer();
        QVERIFY(!session->runner({}));
    }

    void snapshotLoadsAndMergesReloads()
    {
        auto session = connectedSession();
        QVERIFY(session && session->state() == Session::Connected);
        QSignalSpy changed(session.get(), &Session::snapshotChanged);
        // Nothing is loaded yet, but asking already starts the first load. No events are processed
        // before the reloads below, so all three arrive while that load is under way.
        QVERIFY(!session->snapshot({}));
        // Three more requests during the first load make exactly one more load.
        session->reloadSnapshot({});
        session->reloadSnapshot(m_db->name());
        session->reloadSnapshot({});
        // Four requests give two signals: one for the first load and one for the three merged
        // reloads.
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, timeout(10000));
        // Jobs run first in, first out: once this answers, no load is left.
        QVERIFY(runAndWait(session->runner({}), "SELECT 1").error.isEmpty());
        QCOMPARE(changed.size(), 2);
        // The signal carries the real database name, although the first load was requested with an
        // empty one.
        QCOMPARE(changed.at(0).at(0).toString(), m_db->name());
        const auto snapshot = session->snapshot({});
        QVERIFY(snapshot);
        QCOMPARE(session->snapshot(m_db->name()), snapshot);
        QVERIFY(snapshot->serverVersion >= 180000);

        // A failed load keeps the snapshot and says nothing: the runner's
        // connection is left in a failed transaction, so the query fails.
        runAndWait(session->runner({}), "BEGIN; SELECT 1/0");
        // Queued after the failing query and before the ROLLBACK, so the load runs inside the
        // aborted transaction, where PostgreSQL refuses its queries.
        session->reloadSnapshot({});
        // The ROLLBACK does two jobs: its answer shows that the load queued before it is over, and
        // it makes the connection usable again.
        QVERIFY(runAndWait(session->runner({}), "ROLLBACK").error.isEmpty());
        QCOMPARE(changed.size(), 2);
        QCOMPARE(session->snapshot({}), snapshot);
    }

    void disconnectAnswersWaitingJobs()
    {
        auto session = connectedSession();
        QVERIFY(session && session->state() == Session::Connected);
        QSignalSpy spy(session.get(), &Session::stateChanged);
        QStringList errors;
        QObject receiver;
        varnhold::pg::QueryRunner *runner = session->runner({});
        for (int i = 0; i < 3; ++i)
            runner->run("SELECT pg_sleep(0.2)", &receiver, [&](const QueryOutcome &o) { errors << o.error; });
        // Puts a load of the session's own behind the three queries, so disconnecting also has to
        // deal with a waiting job that has no callback here.
        session->snapshot({});
        // No events were processed since the jobs were queued, so none has been answered yet and
        // all three must get their answer from the disconnect.
        session->disconnectFromServer();
        QCOMPARE(states(spy), QList<Session::State> { Session::Disconnected });
        VARNHOLD_TRY_COMPARE(errors.size(), 3);
        // Each job is answered exactly once and with the same text, whether it was first in line
        // or still waiting.
        QCOMPARE(errors, QStringList(3, QStringLiteral("Disconnected")));
        QVERIFY(!session->runner({}));
        QCOMPARE(session->serverVersion(), 0);
    }

    void reconnectStartsAgain()
    {
        auto session = connectedSession();
        QVERIFY(session && session->state() == Session::Connected);
        QSignalSpy spy(session.get(), &Session::stateChanged);
        session->reconnect();
        // reconnect() goes straight to Connecting, unlike a second open(), which signals
        // Disconnected first.
        QCOMPARE(states(spy), QList<Session::State> { Session::Connecting });
        // No runner is available until the new connection stands, so callers cannot queue work on
        // the old one.
        QVERIFY(!session->runner({}));
        VARNHOLD_TRY_COMPARE(session->state(), Session::Connected);
        QVERIFY(runAndWait(session->runner({}), "SELECT 1").error.isEmpty());
    }

    void busyEditorCountsTransactionsAndRuns()
    {
        auto session = connectedSession();
        QVERIFY(session && session->state() == Session::Connected);
        // Built from the session's own profile, credentials and endpoint, so the editor
        // connections reach the same server as the session does.
        const QByteArray conninfo
            = session->profile().conninfo(session->credentials().password, {}, session->endpoint());
        auto open = [&](QObject *parent) {
            auto *c = new Connection(parent);
            c->connectToServer(conninfo);
            return c;
        };
        // Parent of the connections, which it deletes at the end of the test. Being declared after
        // the session, it is destroyed before it, so the connections go while the session still
        // exists.
        QObject owner;
        Connection *idle = open(&owner);
        Connection *inTransaction = open(&owner);
        Connection *failedTransaction = open(&owner);
        Connection *running = open(&owner);
        Connection *gone = open(&owner);
        for (Connection *c : { idle, inTransaction, failedTransaction, running, gone })
            VARNHOLD_TRY_COMPARE(c->state(), Connection::State::Ready);
        // idle is in the list twice, which covers registering a connection that the session
        // already knows.
        for (Connection *c : { idle, inTransaction, failedTransaction, running, gone, idle })
            session->registerEditorConnection(c);
        QCOMPARE(session->busyEditorCount(), 0);

        QVERIFY(inTransaction->sendQuery("BEGIN", 0, std::nullopt));
        QVERIFY(failedTransaction->sendQuery("BEGIN; SELECT 1/0", 0, std::nullopt));
        QVERIFY(gone->sendQuery("BEGIN", 0, std::nullopt));
        VARNHOLD_TRY_VERIFY(inTransaction->state() == Connection::State::Ready
                            && failedTransaction->state() == Connection::State::Ready
                            && gone->state() == Connection::State::Ready);
        // All three are Ready again, so the count cannot rest on running queries alone: an open
        // transaction counts, and so does a failed one, which stays open until it is rolled back.
        QCOMPARE(session->busyEditorCount(), 3);
        delete gone;
        // Deleting a connection is enough to drop it from the count, from 3 to 2, with no call to
        // unregister it.
        QCOMPARE(session->busyEditorCount(), 2);
        // Outside a transaction a connection counts only while its query runs: the count goes from
        // 2 to 3 at once and back to 2 when the sleep ends.
        QVERIFY(running->sendQuery("SELECT pg_sleep(0.3)", 0, std::nullopt));
        QCOMPARE(session->busyEditorCount(), 3);
        VARNHOLD_TRY_COMPARE(running->state(), Connection::State::Ready);
        QCOMPARE(session->busyEditorCount(), 2);
    }

    void sessionThroughTunnel()
    {
        VARNHOLD_REQUIRE_SSHD();
        const SshServer ssh = sshServer();
        ConnectionProfile profile = m_target.profile;
        profile.database = m_db->name();
        profile.ssh.enabled = true;
        profile.ssh.host = ssh.host;
        profile.ssh.port = ssh.port;
        profile.ssh.user = ssh.user;
        profile.ssh.auth = varnhold::config::SshTunnelSettings::KeyFile;
        profile.ssh.keyFile = ssh.keyFile;
        Session session(profile, { m_target.password, ssh.passphrase }, nullptr);
        session.open();
        // Waits for the end of Connecting instead of for Connected, so a failure is reported at
        // once with its error text and not as a bare timeout.
        QTRY_VERIFY_WITH_TIMEOUT(session.state() != Session::Connecting, timeout(20000));
        QVERIFY2(session.state() == Session::Connected, qPrintable(session.errorText()));
        QCOMPARE(session.endpoint().hostAddress, QStringLiteral("127.0.0.1"));
        // The session connects to a local forwarding port; a port equal to the profile's would
        // mean that the tunnel was bypassed.
        QVERIFY(session.endpoint().port > 0 && session.endpoint().port != profile.port);
        // The server sees the forwarded connection arrive on its own port.
        const QueryOutcome outcome = runAndWait(session.runner({}), "SELECT inet_server_port()");
        QCOMPARE(outcome.results.at(0).value(0, 0).toInt(), profile.port);
        session.disconnectFromServer();
        QVERIFY(session.endpoint().hostAddress.isEmpty());

        // A tunnel that cannot authenticate fails the session with its text.
        Session refused(profile, { m_target.password, QStringLiteral("wrong passphrase") }, nullptr);
        // Only the passphrase differs from the session that worked, so the failure comes from the
        // key and not from the host, port or user.
        refused.open();
        QTRY_COMPARE_WITH_TIMEOUT(refused.state(), Session::Failed, timeout(20000));
        // The prefix tells a tunnel failure from a database one, since both end in the same Failed
        // state.
        QVERIFY2(refused.errorText().startsWith(QLatin1String("SSH tunnel: ")), qPrintable(refused.errorText()));
        QVERIFY(refused.errorText().contains(QLatin1String("Permission denied")));
    }
};

int main(int argc, char **argv)
{
    return varnhold::test::askpassTestMain<QCoreApplication, tst_Session>(argc, argv);
}

#include "tst_session.moc"
