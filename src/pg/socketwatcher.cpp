#include "pg/socketwatcher.h"

#include <QSocketNotifier>

namespace varnhold::pg {

SocketWatcher::SocketWatcher(QObject *parent)
    : QObject(parent)
{ }

void SocketWatcher::watch(int socket, bool read, bool write)
{
    if (socket != fd) {
        dropNotifiers();
        readNotifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        writeNotifier = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(readNotifier, &QSocketNotifier::activated, this, &SocketWatcher::activated);
        connect(writeNotifier, &QSocketNotifier::activated, this, &SocketWatcher::activated);
        fd = socket;
    }
    readNotifier->setEnabled(read);
    writeNotifier->setEnabled(write);
}

void SocketWatcher::stop()
{
    dropNotifiers();
    fd = -1;
}

void SocketWatcher::dropNotifiers()
{
    // Deleted later: stop() is often reached from inside one of their own
    // activations.
    for (QSocketNotifier *notifier : { readNotifier, writeNotifier }) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    readNotifier = nullptr;
    writeNotifier = nullptr;
}

} // namespace varnhold::pg
