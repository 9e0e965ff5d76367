#pragma once

#include "support/testsupport.h"

#include <QApplication>
#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <unistd.h>
#include <vector>

// For the test programs that put a stand-in Secret Service on a session bus
// of their own, where it can take the service's name and nothing else will.
namespace varnhold::test {

// Marks the run of a program inside its own private session bus.
inline const char *const privateBusMarker = "VARNHOLD_TEST_PRIVATE_BUS";

// Skips (fails under CI) a test case of a program not running on its own
// private bus, and fails when something there owns the Secret Service's name
// already: the bus is the program's own, so nothing else may.
#define VARNHOLD_REQUIRE_PRIVATE_BUS()                                                                     \
    do {                                                                                                   \
        VARNHOLD_REQUIRE(qEnvironmentVariableIsSet(varnhold::test::privateBusMarker), "dbus-run-session"); \
        QVERIFY(!varnhold::test::secretServiceOwned());                                                    \
    } while (false)

inline QString secretServiceName()
{
    return QStringLiteral("org.freedesktop.secrets");
}

// Whether anything owns the Secret Service's name on the session bus.
inline bool secretServiceOwned()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(secretServiceName()).value();
}

// Serves the stand-in on a new connection of the given name and takes the
// Secret Service's name with it.
inline bool offerSecretService(const QString &connectionName, QDBusVirtualObject *service)
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    if (!bus.isConnected())
        return false;
    return bus.registerVirtualObject(QStringLiteral("/"), service, QDBusConnection::SubPath)
        && bus.registerService(secretServiceName());
}

// The main of such a program: it runs itself again under dbus-run-session
// (with the bus configuration file given, if any), and Qt's user settings
// point into a temporary folder. Without dbus-run-session the program runs on
// and its tests say what is missing.
template<typename Test> int privateBusTestMain(int argc, char **argv, const QString &busConfig = {})
{
    if (!qEnvironmentVariableIsSet(privateBusMarker)) {
        setenv(privateBusMarker, "1", 1);
        QByteArray config = "--config-file=" + busConfig.toLocal8Bit();
        std::vector<char *> args { const_cast<char *>("dbus-run-session") };
        if (!busConfig.isEmpty())
            args.push_back(config.data());
        args.push_back(const_cast<char *>("--"));
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("dbus-run-session", args.data());
        unsetenv(privateBusMarker);
    }
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    QApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace varnhold::test
