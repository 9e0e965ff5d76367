#pragma once

#include "pg/connection.h"
#include "support/timeouts.h"

#include <QByteArray>
#include <QTest>

#include <optional>

// Waits on a pg::Connection for the tests that drive one directly.
// Header-only: only programs that link the pg library include it.
namespace varnhold::test {

// Connects and waits until the connection is ready.
inline bool connectReady(pg::Connection &connection, const QByteArray &conninfo)
{
    connection.connectToServer(conninfo);
    return QTest::qWaitFor([&] { return connection.state() != pg::Connection::State::Connecting; },
                           varnhold::test::timeout(20000))
        && connection.state() == pg::Connection::State::Ready;
}

// Sends a text and waits for its end (Ready) or the connection's failure.
inline bool runToEnd(pg::Connection &connection, const QByteArray &sql, int chunkRows = 0,
                     std::optional<QByteArray> copyData = std::nullopt)
{
    if (!connection.sendQuery(sql, chunkRows, std::move(copyData)))
        return false;
    return QTest::qWaitFor([&] { return connection.state() != pg::Connection::State::Busy; },
                           varnhold::test::timeout(20000));
}

} // namespace varnhold::test
