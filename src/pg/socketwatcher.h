#pragma once

#include <QObject>

class QSocketNotifier;

namespace varnhold::pg {

// Turns one socket into a single "something to do" event, with reading and
// writing switched on and off as libpq asks.
class SocketWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SocketWatcher(QObject *parent = nullptr);

    // A socket other than the watched one gets fresh notifiers: libpq may
    // replace its socket during a connect, and a notifier is bound to one.
    void watch(int fd, bool read, bool write);
    void stop();

    int socket() const { return m_fd; }

Q_SIGNALS:
    void activated();

private:
    void dropNotifiers();

    int m_fd = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
};

} // namespace varnhold::pg
