#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace varnhold::test {

// A cluster of the test's own, so that stopping a server disturbs no one.
// The server refuses to run as root; then it runs as "postgres". It accepts
// the role "postgres" without a password on 127.0.0.1.
class ThrowawayCluster
{
public:
    ThrowawayCluster();
    ~ThrowawayCluster();
    ThrowawayCluster(const ThrowawayCluster &) = delete;
    ThrowawayCluster &operator=(const ThrowawayCluster &) = delete;

    bool isRunning() const { return m_running; }
    quint16 port() const { return m_port; }
    QByteArray conninfo() const;
    bool stop();

private:
    QString data() const;
    bool run(const QString &program, QStringList arguments) const;

    QTemporaryDir m_dir;
    QString m_bindir;
    quint16 m_port = 0;
    bool m_running = false;
};

} // namespace varnhold::test
