/*
 * Keeps a read and a write notifier for one socket and forwards both to the same activated signal.
 * Calling watch again for the same socket only switches them on or off.
 */
#include "pg/socketwatcher.h"

#include <QSocketNotifier>

namespace varnhold::pg {

SocketWatcher::SocketWatcher(QObject *parent)
    : QObject(parent)
{ }

void SocketWatcher::watch(int socket, bool read, bool write)
{
    if (socket != m_fd) {
        dropNotifiers();
        m_readNotifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        m_writeNotifier = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(m_readNotifier, &QSocketNotifier::activated, this, &SocketWatcher::activated);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &SocketWatcher::activated);
        m_fd = socket;
    }
    // A new notifier starts enabled, so these calls also settle the state of a fresh pair.
    m_readNotifier->setEnabled(read);
    m_writeNotifier->setEnabled(write);
}

void SocketWatcher::stop()
{
    dropNotifiers();
    // Matches no real descriptor, so the next watch builds new notifiers even if the system reuses
    // the number.
    m_fd = -1;
}

void SocketWatcher::dropNotifiers()
{
    // Deleted later: stop() is often reached from inside one of their own
    // activations.
    for (QSocketNotifier *notifier : { m_readNotifier, m_writeNotifier }) {
        if (notifier) {
            // Silenced at once, because the deletion itself waits for the event loop.
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
}

} // namespace varnhold::pg
