#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

class QTcpSocket;

namespace varnhold::pg {

// A local TCP port forwarded to a database server through an SSH server, by
// running the OpenSSH client as a child process. Secrets reach ssh only through
// the askpass mode of this same executable, never through a terminal.
class SshTunnel : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Stopped,
        Starting,
        Ready,
        Failed,
    };
    Q_ENUM(State)

    struct Options
    {
        QString host;
        int port = 22;
        QString user;
        QString identityFile;
        QString password;
        QString targetHost;
        int targetPort = 5432;
        int timeoutMs = 30000;
        QString program = QStringLiteral("ssh");
        QString askpassProgram;
    };

    explicit SshTunnel(QObject *parent = nullptr);
    ~SshTunnel() override;

    void start(const Options &options);
    void stop();

    State state() const { return m_state; }
    QString error() const { return m_error; }
    int localPort() const { return m_localPort; }

    // Run first thing in main: when this process was started by ssh as its
    // askpass program, writes the secret to standard output and answers true.
    static bool askpassMode();

Q_SIGNALS:
    void stateChanged(varnhold::pg::SshTunnel::State state);

private:
    void setState(State state);
    void fail(const QString &message);
    void probeLocalPort();
    void readStandardError();
    void processFailed(QProcess::ProcessError error);
    void processFinished();
    QString standardErrorSummary() const;

    State m_state = State::Stopped;
    QString m_error;
    int m_localPort = 0;
    QProcess *m_process = nullptr;
    QTcpSocket *m_probe = nullptr;
    QByteArray m_stderrText;
    QTimer m_probeTimer;
    QTimer m_startTimer;
};

} // namespace varnhold::pg
