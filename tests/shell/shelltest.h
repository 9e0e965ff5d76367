#pragma once

#include "support/timeouts.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QObject>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>

// Helpers of the shell's tests: the built manual and popup menus.
namespace varnhold::test {

// The manual the build made.
inline QString builtManual()
{
    return qEnvironmentVariable("VARNHOLD_TEST_BINARY_DIR") + QStringLiteral("/src/shell/varnhold.qch");
}

// A copy of the built manual in the user's data folder of the program, where
// the program looks for it.
inline bool installBuiltManual()
{
    const QString place = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir().mkpath(place) && QFile::copy(builtManual(), place + QStringLiteral("/varnhold.qch"));
}

// Opens a popup menu through open, reads its entries (not the separators) and
// triggers the one named choose (or none), then closes it.
inline QStringList runMenu(const std::function<void()> &open, const QString &choose = {})
{
    QStringList texts;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        timer.stop();
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->isSeparator())
                continue;
            texts << action->text();
            if (action->text() == choose)
                chosen = action;
        }
        menu->close();
        if (chosen)
            chosen->trigger();
    });
    timer.start();
    open();
    // A menu that never opens leaves the list empty.
    QTest::qWait(varnhold::test::timeout(50));
    return texts;
}

} // namespace varnhold::test
