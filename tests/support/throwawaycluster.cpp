/*
 * Creates a PostgreSQL cluster in a temporary folder, starts it and stops it again. The
 * constructor gives up at the first failed step, which leaves isRunning() false. The server tools
 * go through run(), which needs m_bindir set first.
 */
#include "support/throwawaycluster.h"

#include "support/ports.h"
#include "support/timeouts.h"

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
    // As root, the tools run as "postgres", which must own the folder to write in it.
    if (geteuid() == 0) {
        const passwd *user = getpwnam("postgres");
        if (!user || chown(QFile::encodeName(m_dir.path()).constData(), user->pw_uid, user->pw_gid) != 0)
            return;
    }
    if (!run("initdb", { "-D", data(), "-U", "postgres", "--auth=trust", "-E", "UTF8" }))
        return;
    m_port = closedPort();
    const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -c port=%1 -c unix_socket_directories=%2")
                                .arg(m_port)
                                .arg(m_dir.path());
    // With -w, pg_ctl returns once the server is ready, so m_running also means it takes
    // connections.
    m_running = run("pg_ctl", { "-D", data(), "-o", options, "-l", m_dir.filePath("log"), "-w", "start" });
}

ThrowawayCluster::~ThrowawayCluster()
{
    // m_dir is destroyed after this body, so the server stops before its folder goes.
    if (m_running)
        stop();
}

QByteArray ThrowawayCluster::conninfo() const
{
    return "host=127.0.0.1 port=" + QByteArray::number(m_port) + " user=postgres dbname=postgres";
}

bool ThrowawayCluster::stop()
{
    // Cleared first, so the destructor does not try again, even when this stop fails.
    m_running = false;
    return run("pg_ctl", { "-D", data(), "-m", "fast", "-w", "stop" });
}

QString ThrowawayCluster::data() const
{
    return m_dir.filePath("data");
}

bool ThrowawayCluster::run(const QString &program, QStringList arguments) const
{
    QProcess process;
    QString executable = m_bindir + '/' + program;
    if (geteuid() == 0) {
        // Gives "runuser -u postgres -- <bindir>/initdb -D ..."; the "--" keeps runuser from
        // reading the tool's options.
        arguments.prepend(executable);
        arguments = QStringList { "-u", "postgres", "--" } + arguments;
        executable = "runuser";
    }
    process.start(executable, arguments);
    return process.waitForFinished(varnhold::test::timeout(120000)) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

} // namespace varnhold::test
