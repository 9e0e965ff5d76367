/*
 * Opens an SSH port forward by running ssh as a child process and trying the local port until it
 * accepts a connection. Calling start picks a port, launches ssh and starts two timers, one to
 * repeat the probe and one to limit the wait. The first successful probe makes the tunnel Ready; a
 * timeout, a failed launch or the end of the process goes to fail, which cleans up through stop. A
 * password travels in the child's environment and is printed by askpassMode when ssh runs the
 * askpass program.
 */
#include "pg/sshtunnel.h"

#include <QHostAddress>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace varnhold::pg {

namespace {

// The parent sets these two variables in sshEnvironment and askpassMode reads them in another
// process, so both sides must use the same names.
constexpr char askpassMarker[] = "VARNHOLD_ASKPASS";
constexpr char askpassSecret[] = "VARNHOLD_ASKPASS_SECRET";

// A port that was free a moment ago; ssh binds it soon after.
int reserveLocalPort()
{
    // Port 0 lets the system choose, and the listener is closed again so that ssh can bind the
    // number. A return of 0 means that none was found.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const int port = server.serverPort();
    server.close();
    return port;
}

QString forwardHost(const QString &host)
{
    // An IPv6 address needs brackets in the forward, but a host given with
    // them already must not get a second pair.
    if (!host.contains(QLatin1Char(':')) || (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))))
        return host;
    return QLatin1Char('[') + host + QLatin1Char(']');
}

QStringList sshArguments(const SshTunnel::Options &options, int localPort)
{
    // The process only forwards, so -N runs no remote command and -T asks for no terminal.
    // ExitOnForwardFailure makes ssh end if it cannot bind the port, which processFinished then
    // reports. Three missed replies 30 seconds apart end a dead link after about 90 seconds.
    // Without a password BatchMode stops ssh from prompting; with one, a single prompt is allowed.
    // The timeout is in whole seconds and at least 1: 30000 ms gives 30, 500 ms gives 1.
    const QString option = QStringLiteral("-o");
    QStringList arguments {
        QStringLiteral("-N"),
        QStringLiteral("-T"),
        option,
        QStringLiteral("ExitOnForwardFailure=yes"),
        option,
        QStringLiteral("ServerAliveInterval=30"),
        option,
        QStringLiteral("ServerAliveCountMax=3"),
        option,
        QStringLiteral("StrictHostKeyChecking=accept-new"),
        option,
        QStringLiteral("ConnectTimeout=%1").arg(std::max(1, options.timeoutMs / 1000)),
        option,
        options.password.isEmpty() ? QStringLiteral("BatchMode=yes") : QStringLiteral("BatchMode=no"),
        option,
        QStringLiteral("NumberOfPasswordPrompts=1"),
        QStringLiteral("-L"),
        QStringLiteral("127.0.0.1:%1:%2:%3")
            .arg(localPort)
            .arg(forwardHost(options.targetHost))
            .arg(options.targetPort),
        QStringLiteral("-p"),
        QString::number(options.port),
    };
    // IdentitiesOnly keeps ssh from also offering other keys held by an agent.
    if (!options.identityFile.isEmpty())
        arguments << QStringLiteral("-i") << options.identityFile << option << QStringLiteral("IdentitiesOnly=yes");
    if (!options.user.isEmpty())
        arguments << QStringLiteral("-l") << options.user;
    // Ends the options, so the host is read as a host even if it starts with a dash.
    arguments << QStringLiteral("--") << options.host;
    return arguments;
}

QProcessEnvironment sshEnvironment(const SshTunnel::Options &options)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!options.password.isEmpty()) {
        environment.insert(QStringLiteral("SSH_ASKPASS"), options.askpassProgram);
        // Makes ssh call the askpass program even when a terminal is present or no display is set.
        environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        environment.insert(QLatin1String(askpassMarker), QStringLiteral("1"));
        environment.insert(QLatin1String(askpassSecret), options.password);
    }
    return environment;
}

} // namespace

SshTunnel::SshTunnel(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<State>();
    m_probeTimer.setInterval(100);
    connect(&m_probeTimer, &QTimer::timeout, this, &SshTunnel::probeLocalPort);
    m_startTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this, [this] { fail(tr("Timed out opening the SSH tunnel")); });
}

SshTunnel::~SshTunnel()
{
    // The child process must not outlive this object. A tunnel that was Starting or Ready still
    // announces Stopped from here.
    stop();
}

void SshTunnel::start(const Options &options)
{
    // Ends an earlier tunnel first, so there is at most one child process and one probe.
    stop();
    m_error.clear();
    m_stderrText.clear();

    m_localPort = reserveLocalPort();
    if (m_localPort == 0) {
        fail(tr("No free local port for the SSH tunnel"));
        return;
    }

    auto *process = new QProcess(this);
    m_process = process;
    process->setProcessEnvironment(sshEnvironment(options));
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardError, this, &SshTunnel::readStandardError);
    connect(process, &QProcess::errorOccurred, this, &SshTunnel::processFailed);
    connect(process, &QProcess::finished, this, &SshTunnel::processFinished);

    // State and timers are set before the launch. A failure reported from inside process->start
    // then finds them running and can stop them; set afterwards, they would outlive the failure.
    setState(State::Starting);
    m_startTimer.start(options.timeoutMs);
    m_probeTimer.start();
    // A start failure may already end the tunnel in here, so only the local
    // pointer is used.
    process->start(options.program, sshArguments(options, m_localPort));
}

void SshTunnel::stop()
{
    m_probeTimer.stop();
    m_startTimer.stop();

    // The member is cleared and the signals are cut before abort, which could otherwise call back
    // into this object.
    if (QTcpSocket *probe = std::exchange(m_probe, nullptr)) {
        disconnect(probe, nullptr, this, nullptr);
        probe->abort();
        probe->deleteLater();
    }

    if (QProcess *process = std::exchange(m_process, nullptr)) {
        // Cut first, so that the end of a process we kill is not reported.
        disconnect(process, nullptr, this, nullptr);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            // Blocks for at most one second so that the killed process can be collected.
            process->waitForFinished(1000);
        }
        process->deleteLater();
    }

    // A Failed tunnel stays Failed, and a repeated stop emits nothing.
    if (m_state == State::Starting || m_state == State::Ready)
        setState(State::Stopped);
}

bool SshTunnel::askpassMode()
{
    if (!qEnvironmentVariableIsSet(askpassMarker))
        return false;
    // ssh takes the answer up to the line end.
    const QByteArray answer = qgetenv(askpassSecret) + '\n';
    std::fwrite(answer.constData(), 1, answer.size(), stdout);
    std::fflush(stdout);
    return true;
}

void SshTunnel::setState(State state)
{
    // Stored before the signal, so a slot that asks state() sees the new value.
    m_state = state;
    Q_EMIT stateChanged(state);
}

void SshTunnel::fail(const QString &message)
{
    m_error = message;
    // Failed while stopping, so that stop announces nothing of its own.
    const State before = std::exchange(m_state, State::Failed);
    stop();
    // The earlier state is put back only to decide whether to announce. From Starting, stop sees
    // Failed and stays silent, then Starting returns and one change to Failed is emitted; a tunnel
    // that had already failed emits none.
    m_state = before;
    if (m_state != State::Failed)
        setState(State::Failed);
}

void SshTunnel::probeLocalPort()
{
    // One attempt at a time: a tick that finds a probe still pending does nothing.
    if (m_state != State::Starting || m_probe)
        return;
    auto *probe = new QTcpSocket(this);
    m_probe = probe;
    // ssh opens the local port only after it has logged in, so a connection shows that the tunnel
    // is usable. The probe carries no data and is dropped at once.
    connect(probe, &QTcpSocket::connected, this, [this, probe] {
        disconnect(probe, nullptr, this, nullptr);
        m_probe = nullptr;
        probe->abort();
        probe->deleteLater();
        m_probeTimer.stop();
        m_startTimer.stop();
        setState(State::Ready);
    });
    // A refusal is normal while ssh is still logging in. It only frees the slot for the next tick;
    // giving up is left to the start timer and the end of the process.
    connect(probe, &QTcpSocket::errorOccurred, this, [this, probe] {
        disconnect(probe, nullptr, this, nullptr);
        if (m_probe == probe)
            m_probe = nullptr;
        probe->deleteLater();
    });
    probe->connectToHost(QHostAddress::LocalHost, m_localPort);
}

void SshTunnel::readStandardError()
{
    if (m_process)
        m_stderrText += m_process->readAllStandardError();
}

void SshTunnel::processFailed(QProcess::ProcessError error)
{
    // Crashes and the like end the process too; its end reports them.
    if (error != QProcess::FailedToStart || !m_process)
        return;
    // The message is built before fail runs, because fail lets go of m_process.
    fail(tr("Could not run ssh: %1").arg(m_process->errorString()));
}

void SshTunnel::processFinished()
{
    if (!m_process)
        return;
    // Takes what arrived since the last read, so the summary has the final lines. The exit code
    // plays no part: an end that stop did not cause is a failure.
    m_stderrText += m_process->readAllStandardError();
    const QString summary = standardErrorSummary();
    fail(m_state == State::Ready ? tr("The SSH tunnel closed: %1").arg(summary) : summary);
}

QString SshTunnel::standardErrorSummary() const
{
    QStringList lines;
    for (const QByteArray &raw : m_stderrText.split('\n')) {
        const QString line = QString::fromLocal8Bit(raw).trimmed();
        // The notice about a newly stored host key is expected with accept-new and does not
        // explain a failure. If nothing else was printed, the general text below is used.
        if (!line.isEmpty() && !line.startsWith(QLatin1String("Warning: Permanently added")))
            lines << line;
    }
    return lines.isEmpty() ? tr("ssh exited unexpectedly") : lines.join(QLatin1Char('\n'));
}

} // namespace varnhold::pg
