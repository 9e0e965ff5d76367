/*
 * Splits a test server's connection string into its pairs, copies the known keys into a profile
 * and a separate password, then sets the values that do not come from the string.
 */
#include "support/serverprofile.h"

#include <QUuid>

namespace varnhold::test {

ServerProfile serverProfile(Server server, const QString &database)
{
    ServerProfile target;
    const QByteArray conninfo = serverConninfo(server);
    if (conninfo.isEmpty())
        return target;
    // The test servers' strings are plain key=value pairs without quotes.
    for (const QByteArray &pair : conninfo.split(' ')) {
        // Only the first equals sign splits, so "password=a=b" gives the value "a=b".
        const int eq = pair.indexOf('=');
        // A doubled space yields an empty piece, which is skipped here.
        if (eq < 0)
            continue;
        const QByteArray key = pair.left(eq);
        const QString value = QString::fromUtf8(pair.mid(eq + 1));
        if (key == "host")
            target.profile.host = value;
        else if (key == "port")
            target.profile.port = value.toInt();
        else if (key == "user")
            target.profile.user = value;
        else if (key == "password")
            target.password = value;
        else if (key == "dbname")
            target.profile.database = value;
    }
    // Comes after the loop so that the caller's name replaces the string's dbname.
    if (!database.isEmpty())
        target.profile.database = database;
    target.profile.id = QUuid::createUuid();
    target.profile.sslMode = QStringLiteral("disable");
    target.profile.connectTimeout = timeoutSeconds(5);
    return target;
}

} // namespace varnhold::test
