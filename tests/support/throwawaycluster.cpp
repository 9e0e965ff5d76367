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
    if (!run(QStringLiteral("initdb"),
             { QStringLiteral("-D"), data(), QStringLiteral("-U"), QStringLiteral("postgres"),
               QStringLiteral("--auth=trust"), QStringLiteral("-E"), QStringLiteral("UTF8") }))
        return;
    m_port = closedPort();
    const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -c port=%1 -c unix_socket_directories=%2")
                                .arg(m_port)
                                .arg(m_dir.path());
    m_running = run(QStringLiteral("pg_ctl"),
                    { QStringLiteral("-D"), data(), QStringLiteral("-o"), options, QStringLiteral("-l"),
                      m_dir.filePath(QStringLiteral("log")), QStringLiteral("-w"), QStringLiteral("start") });
}

ThrowawayCluster::~ThrowawayCluster()
{
    if (m_running)
        stop();
}

QByteArray ThrowawayCluster::conninfo() const
{
    return "host=127.0.0.1 port=" + QByteArray::number(m_port) + " user=postgres dbname=postgres";
}

bool ThrowawayCluster::stop()
{
    m_running = false;
    return run(QStringLiteral("pg_ctl"),
               { QStringLiteral("-D"), data(), QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
                 QStringLiteral("stop") });
}

bool ThrowawayCluster::run(const QString &program, QStringList arguments) const
{
    QProcess process;
    QString executable = m_bindir + QLatin1Char('/') + program;
    if (geteuid() == 0) {
        arguments.prepend(executable);
        arguments = QStringList { QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--") } + arguments;
        executable = QStringLiteral("runuser");
    }
    process.start(executable, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace varnhold::test
