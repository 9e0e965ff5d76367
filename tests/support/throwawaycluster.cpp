#include "support/throwawaycluster.h"

#include "support/ports.h"

#include <QFile>
#include <QProcess>

#include <pwd.h>
#include <unistd.h>

namespace varnhold::test {

ThrowawayCluster::ThrowawayCluster()
{
    const QString bindir = qEnvironmentVariable("VARNHOLD_PG_BINDIR");
    if (bindir.isEmpty() || !m_dir.isValid())
        return;
    m_bindir = bindir;
    if (geteuid() == 0) {
        const passwd *user = getpwnam("postgres");
        if (!user || chown(QFile::encodeName(m_dir.path()).constData(), user->pw_uid, user->pw_gid) != 0)
            return;
    }
    m_made = run(QStringLiteral("initdb"), { "-D", data(), "-U", "postgres", "--auth=trust", "-E", "UTF8" });
    if (!m_made)
        return;
    m_port = closedPort();
    start();
}

ThrowawayCluster::~ThrowawayCluster()
{
    if (m_running)
        stop(QStringLiteral("immediate"));
}

QByteArray ThrowawayCluster::conninfo() const
{
    return "host=127.0.0.1 port=" + QByteArray::number(m_port) + " user=postgres dbname=postgres";
}

bool ThrowawayCluster::start()
{
    if (!m_made || m_running)
        return m_running;
    const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -c port=%1 -c unix_socket_directories=%2")
                                .arg(m_port)
                                .arg(m_dir.path());
    m_running = run(QStringLiteral("pg_ctl"),
                    { "-D", data(), "-o", options, "-l", m_dir.filePath(QStringLiteral("log")), "-w", "start" });
    return m_running;
}

bool ThrowawayCluster::stop(const QString &mode)
{
    m_running = false;
    return run(QStringLiteral("pg_ctl"), { "-D", data(), "-m", mode, "-w", "stop" });
}

bool ThrowawayCluster::run(const QString &program, QStringList arguments) const
{
    QProcess process;
    QString executable = m_bindir + QLatin1Char('/') + program;
    if (geteuid() == 0) {
        arguments.prepend(executable);
        arguments = QStringList { "-u", "postgres", "--" } + arguments;
        executable = QStringLiteral("runuser");
    }
    process.start(executable, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace varnhold::test
