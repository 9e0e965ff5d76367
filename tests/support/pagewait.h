#pragma once

#include "editor/editorpage.h"
#include "pg/connection.h"
#include "support/timeouts.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

namespace varnhold::test {

// What the page's own connection must be in for the page to count as idle:
// anything but Busy (a page whose connection failed is idle too), or Ready
// alone, for a page that may still be connecting.
enum class IdleConnection { NotBusy, Ready };

// Waits until the page runs nothing, ms being the bound on an idle machine.
// Waits on the event loop itself rather than with QTest::qWaitFor, which
// sleeps 10 ms between turns: a run reads its rows a socket buffer per turn,
// so a sleeping wait made wide results look many times slower than they are.
inline bool waitIdle(EditorPage *page, int ms = 20000, IdleConnection wanted = IdleConnection::NotBusy)
{
    const auto idle = [&] {
        const pg::Connection::State state = page->findChild<pg::Connection *>()->state();
        const bool settled = wanted == IdleConnection::Ready ? state == pg::Connection::State::Ready
                                                             : state != pg::Connection::State::Busy;
        return !page->isRunning() && settled;
    };
    QDeadlineTimer deadline(varnhold::test::timeout(ms));
    // Something to wake the loop when nothing else comes.
    QTimer tick;
    tick.start(50);
    while (!idle()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace varnhold::test
