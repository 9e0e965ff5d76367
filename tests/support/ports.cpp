/*
 * Lets the kernel choose a free loopback port, then releases it; 0 means listening failed.
 */
#include "support/ports.h"

#include <QTcpServer>

namespace varnhold::test {

quint16 closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace varnhold::test
