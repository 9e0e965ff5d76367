/*
 * Drives the SSH tunnel through its states and checks the ssh command line, the environment, the
 * error texts and the forwarded port. Most tests put a small shell script in the place of ssh, so
 * that its arguments, output and end are under the test's control; the others use a real sshd, the
 * real database server and the built program as the password helper. A test fills in the options,
 * attaches a signal spy before start(), waits until the tunnel leaves the Starting state, and then
 * compares the whole list of announced states. The local port is known as soon as start() returns,
 * and several tests listen on it or occupy it right after that. Scripts and recorded files share
 * one temporary folder.
 */
#include "pg/sshtunnel.h"
#include "support/ports.h"
#include "support/sshserver.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <libpq-fe.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

using varnhold::pg::SshTunnel;
using State = varnhold::pg::SshTunnel::State;
using namespace varnhold::test;

// Lets a data table carry whole Options values, which addColumn() stores and QFETCH reads back by
// their meta type.
Q_DECLARE_METATYPE(varnhold::pg::SshTunnel::Options)

namespace {

// Turns the recorded stateChanged signals into the plain sequence of states. Comparing the whole
// list also catches a state that is announced twice or skipped.
QList<State> states(const QSignalSpy &spy)
{
    QList<State> list;
    for (const QList<QVariant> &arguments : spy)
        list << arguments.at(0).value<State>();
    return list;
}

SshTunnel::Options options(const QString &host, int port, const QString &user, const QString &identityFile,
                           const QString &password, const QString &targetHost, int targetPort, int timeoutMs)
{
    SshTunnel::Options o;
    o.host = host;
    o.port = port;
    o.user = user;
    o.identityFile = identityFile;
    o.password = password;
    o.targetHost = targetHost;
    o.targetPort = targetPort;
    o.timeoutMs = timeoutMs;
    o.askpassProgram = QStringLiteral("/opt/varnhold/bin/varnhold");
    return o;
}

// name=value entries of an environment, without the PWD that /bin/sh sets.
QStringList comparable(QStringList environment)
{
    environment.removeIf([](const QString &entry) { return entry.startsWith(QLatin1String("PWD=")); });
    // The order of the entries means nothing, so both sides are sorted before they are compared.
    environment.sort();
    return environment;
}

// Where the test server listens, as seen from the SSH server (the same host).
std::pair<QString, int> serverAddress()
{
    // Used when the connection string names no host or port.
    QString host = QStringLiteral("127.0.0.1");
    int port = 5432;
    PQconninfoOption *parsed = PQconninfoParse(serverConninfo().constData(), nullptr);
    // The array ends with an entry whose keyword is null. A string that cannot be parsed gives a
    // null array, which skips the loop and leaves the defaults; PQconninfoFree accepts null too.
    for (PQconninfoOption *o = parsed; o && o->keyword; ++o) {
        // The parser lists every keyword it knows; those not given in the string have a null
        // value.
        if (!o->val)
            continue;
        if (qstrcmp(o->keyword, "host") == 0)
            host = QString::fromUtf8(o->val);
        else if (qstrcmp(o->keyword, "port") == 0)
            port = QByteArray(o->val).toInt();
    }
    PQconninfoFree(parsed);
    return { host, port };
}

} // namespace

// The SSH tunnel: its command line and environment through a recording
// stand-in for ssh, the reading of ssh's standard error through stand-ins that
// write set texts, and the real thing against the loopback sshd and the test
// server, with the real varnhold executable answering ssh's prompt.
class tst_SshTunnel : public QObject
{
    Q_OBJECT

private:
    // Removed with everything in it when the test object is destroyed. Files of the same name are
    // reused from one data row to the next.
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A stand-in for ssh: a shell script of the given body.
    QString standIn(const QString &name, const QByteArray &body) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write("#!/bin/sh\n" + body);
        // Closed before the script is started: the text has to be written out, and Linux refuses
        // to execute a file that is still open for writing.
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return file.fileName();
    }

    // Options for the loopback sshd and the test server, with the passphrase
    // answered by the real executable.
    SshTunnel::Options realOptions() const
    {
        const SshServer ssh = sshServer();
        // The target is where the sshd has to connect to, not where the test connects; the test
        // uses the tunnel's local port.
        const auto [targetHost, targetPort] = serverAddress();
        SshTunnel::Options o;
        o.host = ssh.host;
        o.port = ssh.port;
        o.user = ssh.user;
        o.identityFile = ssh.keyFile;
        o.password = ssh.passphrase;
        o.targetHost = targetHost;
        o.targetPort = targetPort;
        o.timeoutMs = timeout(20000);
        o.program = ssh.program;
        o.askpassProgram = varnholdExecutable();
        return o;
    }

    // Reads back what the recording script wrote. NUL is the one byte that cannot occur inside an
    // argument or environment entry, so values with spaces or line breaks survive. "a\0b\0" splits
    // into "a", "b" and an empty rest, which is dropped. A file that cannot be read gives an empty
    // list.
    static QStringList nulSeparated(const QString &fileName)
    {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList items;
        for (const QByteArray &item : file.readAll().split('\0'))
            items << QString::fromLocal8Bit(item);
        if (!items.isEmpty())
            items.removeLast(); // after the last terminator
        return items;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void commandLineAndEnvironment_data()
    {
        QTest::addColumn<SshTunnel::Options>("options");
        QTest::addColumn<QString>("tail"); // the arguments after the fixed options, split at "|"

        // 30000 ms become ConnectTimeout=30. A password turns BatchMode off so that ssh may ask
        // for it, and a key file brings IdentitiesOnly with it. Without a user there is no -l.
        QTest::newRow("key file and passphrase without user")
            << options("ssh.example.org", 22, {}, "/keys/id_ed25519", "key pass", "db.internal", 5432, 30000)
            << QStringLiteral("ConnectTimeout=30|-o|BatchMode=no|-o|NumberOfPasswordPrompts=1"
                              "|-L|127.0.0.1:LOCAL:db.internal:5432|-p|22"
                              "|-i|/keys/id_ed25519|-o|IdentitiesOnly=yes|--|ssh.example.org");
        // 1500 ms are cut down to 1 second. The IPv6 target is put in brackets, since its colons
        // would otherwise run into those of the -L argument.
        QTest::newRow("user and password to an IPv6 target")
            << options("bastion", 2222, "alice", {}, "pw", "::1", 5432, 1500)
            << QStringLiteral("ConnectTimeout=1|-o|BatchMode=no|-o|NumberOfPasswordPrompts=1"
                              "|-L|127.0.0.1:LOCAL:[::1]:5432|-p|2222|-l|alice|--|bastion");
        // 500 ms would be cut down to 0, so the value is held at 1. With no password BatchMode is
        // on, and ssh fails instead of prompting.
        QTest::newRow("agent with an IPv4 target and a short time-out")
            << options("10.1.1.1", 22, "bob", {}, {}, "10.0.0.5", 6432, 500)
            << QStringLiteral("ConnectTimeout=1|-o|BatchMode=yes|-o|NumberOfPasswordPrompts=1"
                              "|-L|127.0.0.1:LOCAL:10.0.0.5:6432|-p|22|-l|bob|--|10.1.1.1");
        // Brackets that are already there must not be doubled.
        QTest::newRow("target already in brackets")
            << options("bastion", 22, {}, {}, {}, "[fd00::5]", 5433, 30000)
            << QStringLiteral("ConnectTimeout=30|-o|BatchMode=yes|-o|NumberOfPasswordPrompts=1"
                              "|-L|127.0.0.1:LOCAL:[fd00::5]:5433|-p|22|--|bastion");
        // The user and the key file follow -l and -i directly, so ssh takes them as values even
        // with a leading dash. The host has no such option before it; the "--" stops ssh from
        // reading it as ProxyCommand.
        QTest::newRow("values that look like options")
            << options("-oProxyCommand=touch /tmp/x", 22, "-oops", "-key", {}, "db", 5432, 30000)
            << QStringLiteral("ConnectTimeout=30|-o|BatchMode=yes|-o|NumberOfPasswordPrompts=1"
                              "|-L|127.0.0.1:LOCAL:db:5432|-p|22|-i|-key|-o|IdentitiesOnly=yes"
                              "|-l|-oops|--|-oProxyCommand=touch /tmp/x");
    }

    void commandLineAndEnvironment()
    {
        QFETCH(SshTunnel::Options, options);
        QFETCH(QString, tail);

        const QString args = path("args"), env = path("env");
        // Removes what an earlier data row recorded; otherwise a script that failed to run could
        // pass on old files.
        QFile::remove(args);
        QFile::remove(env);
        // The doubled backslash leaves \0 for the shell's printf, which ends each argument with a
        // NUL. exec then replaces the shell with env, whose -0 output has the same form.
        options.program = standIn("recorder",
                                  "printf '%s\\0' \"$@\" > '" + args.toLocal8Bit() + "'\nexec env -0 > '"
                                      + env.toLocal8Bit() + "'\n");

        SshTunnel tunnel;
        QSignalSpy spy(&tunnel, &SshTunnel::stateChanged);
        tunnel.start(options);
        // The script ends right away, which the tunnel reports as a failure. It also means that
        // both files are complete by now.
        VARNHOLD_TRY_COMPARE(tunnel.state(), State::Failed);
        QCOMPARE(states(spy), (QList<State> { State::Starting, State::Failed }));
        QCOMPARE(tunnel.error(), QStringLiteral("ssh exited unexpectedly"));
        // The port is kept after the failure; the expected command line below needs it.
        QVERIFY(tunnel.localPort() > 0);

        // The fixed options come first in this order. The list ends in a bare -o because the tail
        // starts with that option's value.
        QStringList expected { "-N", "-T",
                               "-o", "ExitOnForwardFailure=yes",
                               "-o", "ServerAliveInterval=30",
                               "-o", "ServerAliveCountMax=3",
                               "-o", "StrictHostKeyChecking=accept-new",
                               "-o" };
        expected << tail.replace(QLatin1String("LOCAL"), QString::number(tunnel.localPort())).split(QLatin1Char('|'));
        QCOMPARE(nulSeparated(args), expected);

        // ssh inherits the environment of the test unchanged. The four extra entries appear only
        // with a password, so an agent log-in gets no helper and no secret.
        QStringList system = QProcessEnvironment::systemEnvironment().toStringList();
        if (!options.password.isEmpty()) {
            system << QStringLiteral("SSH_ASKPASS=/opt/varnhold/bin/varnhold")
                   << QStringLiteral("SSH_ASKPASS_REQUIRE=force") << QStringLiteral("VARNHOLD_ASKPASS=1")
                   << QStringLiteral("VARNHOLD_ASKPASS_SECRET=") + options.password;
        }
        QCOMPARE(comparable(nulSeparated(env)), comparable(system));
    }

    void standardErrorIsSummarised_data()
    {
        QTest::addColumn<QByteArray>("standardError");
        QTest::addColumn<QString>("error");
        QTest::newRow("host key note dropped")
            << QByteArray("Warning: Permanently added '[127.0.0.1]:2222' (ED25519) to the list of known hosts.\r\n"
                          "alice@127.0.0.1: Permission denied (publickey).\r\n")
            << QStringLiteral("alice@127.0.0.1: Permission denied (publickey).");
        QTest::newRow("lines trimmed and joined, blank ones dropped")
            << QByteArray("\n   ssh: first problem  \n\n\t\nsecond problem\n")
            << QStringLiteral("ssh: first problem\nsecond problem");
        // The host key note is recognised by its exact spelling, so a line that differs in case
        // stays in the error.
        QTest::newRow("note in lower case is kept")
            << QByteArray("warning: Permanently added x\n") << QStringLiteral("warning: Permanently added x");
        // Once the note is dropped nothing is left, and the general text steps in as it does for
        // an empty output.
        QTest::newRow("nothing but the host key note")
            << QByteArray("Warning: Permanently added 'h' (RSA).\n") << QStringLiteral("ssh exited unexpectedly");
        QTest::newRow("nothing written") << QByteArray() << QStringLiteral("ssh exited unexpectedly");
    }

    void standardErrorIsSummarised()
    {
        QFETCH(QByteArray, standardError);
        QFETCH(QString, error);

        QFile text(path("stderr"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(standardError);
        text.close();

        SshTunnel tunnel;
        QSignalSpy spy(&tunnel, &SshTunnel::stateChanged);
        SshTunnel::Options o = options("host", 22, {}, {}, {}, "db", 5432, 30000);
        // The text is read from a file instead of being written into the script, so its quotes and
        // carriage returns need no escaping for the shell.
        o.program = standIn("writer", "cat '" + text.fileName().toLocal8Bit() + "' >&2\nexit 255\n");
        tunnel.start(o);
        VARNHOLD_TRY_COMPARE(tunnel.state(), State::Failed);
        QCOMPARE(states(spy), (QList<State> { State::Starting, State::Failed }));
        QCOMPARE(tunnel.error(), error);

        // A failed tunnel keeps its text and port, and stopping it says nothing.
        const int port = tunnel.localPort();
        QVERIFY(port > 0);
        // Drops the two states seen so far, so that the count below covers stop() alone.
        spy.clear();
        tunnel.stop();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(tunnel.state(), State::Failed);
        QCOMPARE(tunnel.error(), error);
        QCOMPARE(tunnel.localPort(), port);
    }

    void endWhileReadyReportsClosedTunnel_data()
    {
        QTest::addColumn<QByteArray>("standardError");
        QTest::addColumn<QString>("error");
        QTest::newRow("silent end") << QByteArray() << QStringLiteral("The SSH tunnel closed: ssh exited unexpectedly");
        QTest::newRow("ssh says why") << QByteArray("Connection to bastion closed by remote host.\n")
                                      << QStringLiteral("The SSH tunnel closed: Connection to bastion closed by "
                                                        "remote host.");
    }

    void endWhileReadyReportsClosedTunnel()
    {
        QFETCH(QByteArray, standardError);
        QFETCH(QString, error);

        // The stand-in waits on a pipe until the test lets it end; the test
        // itself answers on the local port in place of the forward.
        const QString fifo = path("release");
        // mkfifo fails when the name exists, as it does from the second data row on.
        QFile::remove(fifo);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QFile text(path("stderr"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(standardError);
        text.close();

        SshTunnel tunnel;
        QSignalSpy spy(&tunnel, &SshTunnel::stateChanged);
        SshTunnel::Options o = options("host", 22, {}, {}, {}, "db", 5432, 30000);
        // The shell blocks while opening the pipe until somebody opens it for writing, so the
        // script stays alive without a fixed sleep. Only after that does it write the error text
        // and end.
        o.program = standIn("waiter",
                            "read line < '" + fifo.toLocal8Bit() + "'\ncat '" + text.fileName().toLocal8Bit()
                                + "' >&2\nexit 0\n");
        tunnel.start(o);
        QTcpServer forward;
        // The tunnel becomes Ready once its local port answers. No real ssh is there to listen, so
        // this server has to take the port that start() picked.
        QVERIFY(forward.listen(QHostAddress::LocalHost, tunnel.localPort()));
        VARNHOLD_TRY_COMPARE(tunnel.state(), State::Ready);

        QFile release(fifo);
        // Opening waits until the script has the pipe open for reading, so the line cannot be lost
        // even if the shell is slow to start.
        QVERIFY(release.open(QIODevice::WriteOnly));
        release.write("go\n");
        release.close();
        VARNHOLD_TRY_COMPARE(tunnel.state(), State::Failed);
        // The script ends with exit code 0, and the state is still Failed: once the tunnel is
        // Ready, an end that was not asked for counts as a failure whatever the code.
        QCOMPARE(states(spy), (QList<State> { State::Starting, State::Ready, State::Failed }));
        QCOMPARE(tunnel.error(), error);
    }

    void missingSshCannotRun()
    {
        const QByteArray path = qgetenv("PATH");
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        // A search path with one empty folder, so that no ssh can be found, whatever is installed
        // on the machine.
        qputenv("PATH", QFile::encodeName(empty.path()));

        SshTunnel tunnel;
        QSignalSpy spy(&tunnel, &SshTunnel::stateChanged);
        SshTunnel::Options o = options("host", 22, {}, {}, {}, "db", 5432, 30000);
        QCOMPARE(o.program, QStringLiteral("ssh"));
        tunnel.start(o);
        // Put back before the checks below, since a failing one leaves the function and later
        // tests would run with the empty path.
        qputenv("PATH", path);
        VARNHOLD_TRY_COMPARE(tunnel.state(), State::Failed);
        QCOMPARE(states(spy), (QList<State> { State::Starting, State::Failed }));
        QVERIFY2(tunnel.error().startsWith(QLatin1String("Could not run ssh: ")), qPrintable(tunnel.error()));
        // Something has to follow the prefix: the reason given by the system.
        QVERIFY(tunnel.error().size() > int(qstrlen("Could not run ssh: ")));
    }

    void tunnelReachesTheDatabaseServer()
    {
        VARNHOLD_REQUIRE_SSHD();
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        VARNHOLD_REQUIRE(!varnholdExecutable().isEmpty(), "the built varnhold executable");

        SshTunnel tunnel;
        QSignalSpy spy(&tunnel, &SshTunnel::stateChanged);
        tunnel.start(realOptions());
        // Waits for any end of the Starting state, not for Ready, so a failure shows at once with
        // the tunnel's own error text.
        QTRY_VERIFY_WITH_TIMEOUT(tunnel.state() != State::Starting, timeout(20000));
        QVERIFY2(tunnel.state() == State::Ready, qPrintable(tunnel.error()));

        // Dialled at the local port, answered by the server on its own.
        const QByteArray conninfo = serverConninfo() + " host=127.0.0.1 port=" + QByteArray::number(tunnel.localPort());
        PGconn *conn = PQconnectdb(conninfo.constData());
        QCOMPARE(PQstatus(conn), CONNECTION_OK);
        PGresult *result = PQexec(conn, "SELECT inet_server_port()");
        QCOMPARE(PQresultStatus(result), PGRES_TUPLES_OK);
        // The server names the port on which it accepted the session. It is the server's own port
        // and not the tunnel's local one, so the connection was forwarded.
        QCOMPARE(QByteArray(PQgetvalue(result, 0, 0)).toInt(), serverAddress().second);
        PQclear(result);
        PQfinish(conn);

        tunnel.stop();
        QCOMPARE(states(spy), (QList<State> { State::Starting, State::Ready, State::Stopped }));
        QCOMPARE(tunnel.state(), State::Stopped);
        QVERIFY(tunnel.error().isEmpty());

        // ssh is gone with its forward.
        QTcpSocket probe;
        // localPort() still gives the port after the stop. A refusal on this first attempt shows
        // that stop() had already ended the listener when it returned.
        probe.connectToHost(QHostAddress::LocalHost, tunnel.localPort());
        QVERIFY(!probe.waitForConnected(timeout(5000)));
        QCOMPARE(probe.error(), QAbstractSocket::ConnectionRefusedError);
    }

    void sshFailuresReadInSshsOwnWords_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("occupyLocalPort");
        QTest::addColumn<QString>("error"); // LOCAL: the tunnel's local port

        const SshServer ssh = sshServer();
        const int refused = int(closedPort());
        QTest::newRow("wrong passphrase") << ssh.host << ssh.port << QStringLiteral("not the passphrase") << false
                                          << ssh.user + QStringLiteral("@127.0.0.1: Permission denied (publickey).");
        QTest::newRow("refused port")
            << ssh.host << refused << ssh.passphrase << false
            << QStringLiteral("ssh: connect to host 127.0.0.1 port %1: Connection refused").arg(refused);
        // The top-level name "invalid" is reserved and never resolves, so the look-up fails on
        // every machine.
        QTest::newRow("unknown host")
            << QStringLiteral("no-such-host.invalid") << ssh.port << ssh.passphrase << false
            << QStringLiteral("ssh: Could not resolve hostname no-such-host.invalid: Name or service not known");
        // This row alone occupies the local port, so the log-in succeeds and the failure comes
        // from the forward.
        QTest::newRow("forward that fails") << ssh.host << ssh.port << ssh.passphrase << true
                                            << QStringLiteral("bind [127.0.0.1]:LOCAL: Address already in use\n"
                                                              "channel_setup_fwd_listener_tcpip: cannot listen to "
                                                              "port: LOCAL\nCould not request local forwarding.");
    }

    void sshFailuresReadInSshsOwnWords()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, password);
        QFETCH(bool, occupyLocalPort);
        QFETCH(QString, error);
        VARNHOLD_REQUIRE_SSHD();
        VARNHOLD_REQUIRE(!varnholdExecutable().isEmpty(), "the built varnhold executable");

        SshTunnel::Options o = realOptions();
        o.host = host;
        o.port = port;
        o.password = password;
        SshTunnel tunnel;
        QSignalSpy spy(&tunnel, &SshTunnel::stateChanged);
        tunnel.start(o);

        // Taken before ssh gets through authentication, and never listening,
        // so that the probes are refused while ssh cannot bind the port.
        int blocker = -1;
        if (occupyLocalPort) {
            blocker = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            // The port is chosen by start(), so it can be taken only after that call, in the short
            // time before ssh tries to bind it.
            address.sin_port = htons(quint16(tunnel.localPort()));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QCOMPARE(::bind(blocker, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        }

        QTRY_VERIFY_WITH_TIMEOUT(tunnel.state() != State::Starting, timeout(20000));
        // Released before the comparisons, which leave the function when they fail.
        if (blocker >= 0)
            ::close(blocker);
        QCOMPARE(states(spy), (QList<State> { State::Starting, State::Failed }));
        // The port differs from run to run, so the marker in the expected text is filled in only
        // now.
        QCOMPARE(tunnel.error(), error.replace(QLatin1String("LOCAL"), QString::number(tunnel.localPort())));
    }

    void timeOutFailsTheTunnel()
    {
        VARNHOLD_REQUIRE_SSHD();

        // A server that greets like sshd and then says nothing more keeps ssh
        // waiting well past the tunnel's time-out.
        QTcpServer silent;
        // Port 0 lets the system pick a free one, which goes into the options below.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        connect(&silent, &QTcpServer::newConnection, &silent, [&silent] {
            while (QTcpSocket *client = silent.nextPendingConnection())
                client->write("SSH-2.0-OpenSSH_9.2\r\n");
        });

        SshTunnel::Options o = realOptions();
        o.port = silent.serverPort();
        // Far below the 20 seconds the test is ready to wait, so it is the tunnel's own limit that
        // ends the Starting state.
        o.timeoutMs = 1500;
        SshTunnel tunnel;
        QSignalSpy spy(&tunnel, &SshTunnel::stateChanged);
        tunnel.start(o);
        QTRY_VERIFY_WITH_TIMEOUT(tunnel.state() != State::Starting, timeout(20000));
        QCOMPARE(states(spy), (QList<State> { State::Starting, State::Failed }));
        QCOMPARE(tunnel.error(), QStringLiteral("Timed out opening the SSH tunnel"));
    }

    void stateTypeIsRegisteredByName()
    {
        SshTunnel tunnel;
        // fromName() finds a type only after it has been registered and gives an invalid type
        // otherwise. Queued connections and signal spies depend on such a registration for the
        // argument of stateChanged.
        QCOMPARE(QMetaType::fromName("varnhold::pg::SshTunnel::State"), QMetaType::fromType<State>());
    }

    void restartAnnouncesStopFirst()
    {
        SshTunnel tunnel;
        QSignalSpy spy(&tunnel, &SshTunnel::stateChanged);
        SshTunnel::Options o = options("host", 22, {}, {}, {}, "db", 5432, 30000);
        // exec puts sleep in the place of the shell, so ending the process leaves no child running
        // for the rest of the 300 seconds.
        o.program = standIn("sleeper", "exec sleep 300\n");
        tunnel.start(o);
        QCOMPARE(tunnel.state(), State::Starting);
        tunnel.start(o);
        // The second start() first ends the running tunnel and announces it. A listener therefore
        // sees Stopped between the two Starting states and can let go of what belonged to the old
        // one. The list is complete without any waiting.
        QCOMPARE(states(spy), (QList<State> { State::Starting, State::Stopped, State::Starting }));
        tunnel.stop();
        QCOMPARE(tunnel.state(), State::Stopped);
        QCOMPARE(states(spy).last(), State::Stopped);
        QVERIFY(tunnel.error().isEmpty());
    }

    void askpassModeAnswersWithTheSecret_data()
    {
        QTest::addColumn<QByteArray>("marker");
        QTest::addColumn<bool>("secretSet");
        QTest::addColumn<QByteArray>("secret");
        QTest::newRow("passphrase") << QByteArray("1") << true << QByteArray("correct horse battery");
        // The marker counts by being set, not by its value.
        QTest::newRow("marker with an empty value") << QByteArray("") << true << QByteArray("s3cret");
        // Without a secret the program still ends normally and prints an empty line, so ssh gets
        // an empty answer instead of a hanging helper.
        QTest::newRow("no secret") << QByteArray("1") << false << QByteArray();
        QTest::newRow("non-ASCII secret") << QByteArray("1") << true << QByteArray("p\xc3\xa4ss w\xc3\xb6rd");
    }

    void askpassModeAnswersWithTheSecret()
    {
        QFETCH(QByteArray, marker);
        QFETCH(bool, secretSet);
        QFETCH(QByteArray, secret);
        const QString program = varnholdExecutable();
        VARNHOLD_REQUIRE(!program.isEmpty(), "the built varnhold executable");

        // Without a platform plugin an application object would abort the
        // process, and a settings file would land in the empty folder.
        QTemporaryDir config;
        QVERIFY(config.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("varnhold-no-such-platform"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        environment.insert(QStringLiteral("VARNHOLD_ASKPASS"), QString::fromLocal8Bit(marker));
        // Clears a secret that the test process may have inherited; the row without one would not
        // hold otherwise.
        environment.remove(QStringLiteral("VARNHOLD_ASKPASS_SECRET"));
        if (secretSet)
            environment.insert(QStringLiteral("VARNHOLD_ASKPASS_SECRET"), QString::fromLocal8Bit(secret));

        QProcess askpass;
        askpass.setProcessEnvironment(environment);
        // ssh calls its helper with the prompt as the only argument; the secret itself travels in
        // the environment.
        askpass.start(program, { QStringLiteral("Enter passphrase for key '/tmp/id_ed25519': ") });
        QVERIFY(askpass.waitForFinished(timeout(20000)));
        QCOMPARE(askpass.exitStatus(), QProcess::NormalExit);
        QCOMPARE(askpass.exitCode(), 0);
        // The secret and one line break, byte for byte. Any other output would become part of the
        // answer that ssh reads.
        QCOMPARE(askpass.readAllStandardOutput(), secret + '\n');
        QCOMPARE(askpass.readAllStandardError(), QByteArray());
        QVERIFY(QDir(config.path()).isEmpty());
    }

    void withoutMarkerNoAskpassMode()
    {
        const QByteArray marker = qgetenv("VARNHOLD_ASKPASS");
        // qgetenv() gives the same empty array for an unset variable and an empty one, so whether
        // it was set is remembered separately.
        const bool wasSet = qEnvironmentVariableIsSet("VARNHOLD_ASKPASS");
        qunsetenv("VARNHOLD_ASKPASS");
        // A secret on its own must not switch the program into this mode.
        qputenv("VARNHOLD_ASKPASS_SECRET", "not to be printed");
        // The answer is stored and checked last, so that the environment is restored even when the
        // check fails.
        const bool answer = SshTunnel::askpassMode();
        qunsetenv("VARNHOLD_ASKPASS_SECRET");
        if (wasSet)
            qputenv("VARNHOLD_ASKPASS", marker);
        QVERIFY(!answer);
    }
};

// Signals, processes and sockets need an event loop but no display, so a core application will do.
// The moc output follows because the Q_OBJECT class is defined here.
QTEST_GUILESS_MAIN(tst_SshTunnel)
#include "tst_sshtunnel.moc"
