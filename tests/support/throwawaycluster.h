#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace varnhold::test {

// A PostgreSQL cluster of one test's own, so that stopping its server
// disturbs no other test. Made with the bootstrap's server (VARNHOLD_PG_BINDIR);
// the superuser "postgres" connects without a password. The server refuses to
// run as root; then it runs as "postgres".
class ThrowawayCluster
{
public:
    // Makes the cluster and starts its server.
    ThrowawayCluster();
    ~ThrowawayCluster();
    ThrowawayCluster(const ThrowawayCluster &) = delete;
    ThrowawayCluster &operator=(const ThrowawayCluster &) = delete;

    bool isRunning() const { return m_running; }
    quint16 port() const { return m_port; }
    QByteArray conninfo() const;
    // pg_ctl's shutdown modes: "smart", "fast" (ends every session) or
    // "immediate" (the server quits without a word to its clients).
    bool stop(const QString &mode = QStringLiteral("fast"));
    bool start();

private:
    QString data() const { return m_dir.filePath(QStringLiteral("data")); }
    bool run(const QString &program, QStringList arguments) const;

    QTemporaryDir m_dir;
    QString m_bindir;
    quint16 m_port = 0;
    bool m_made = false;
    bool m_running = false;
};

} // namespace varnhold::test
