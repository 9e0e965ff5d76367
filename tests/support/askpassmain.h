#pragma once

#include "pg/sshtunnel.h"

#include <QByteArray>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace varnhold::test {

// The main of a test program whose sessions open SSH tunnels: the tunnel names
// the program's own executable as ssh's askpass program, so this program must
// answer in askpass mode too. Qt's user settings (which the file and colour
// dialogs write) and libpq's password file point into a temporary folder.
template<typename Application, typename Test> int askpassTestMain(int argc, char **argv)
{
    if (pg::SshTunnel::askpassMode())
        return 0;
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    qputenv("XDG_CONFIG_HOME", settingsDir.path().toUtf8());
    qputenv("PGPASSFILE", settingsDir.filePath(QStringLiteral("no-pgpass")).toUtf8());
    Application app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace varnhold::test
