#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

namespace varnhold::config {

// How a secret (the database password or the SSH secret) is obtained.
enum PasswordMode {
    Save = 0, // kept in the password store and read from it at connect
    Ask = 1, // asked for on every connect
    None = 2, // none given: password file, trust or peer authentication
};

// The SSH tunnel part of a profile.
struct SshTunnelSettings
{
    enum Auth {
        Agent = 0, // the agent or the default keys of ssh
        KeyFile = 1, // a private key file handed to ssh
        Password = 2,
    };

    bool enabled = false;
    QString host;
    int port = 22;
    QString user; // empty lets ssh choose
    Auth auth = Agent;
    QString keyFile;
    PasswordMode passwordMode = Save;
};

// The address dialled in place of the profile's server while a tunnel is up;
// an empty hostAddress means a direct connection and port is then unused.
struct Endpoint
{
    QString hostAddress;
    int port = 0;
};

// One saved way of reaching a server. It never holds a password: secrets come
// from the password store and are handed to conninfo for one connect.
struct ConnectionProfile
{
    QUuid id; // null until first saved
    QString name;
    QString color; // "#rrggbb", or empty for no colour
    QString host = QStringLiteral("localhost");
    int port = 5432;
    QString database = QStringLiteral("postgres");
    QString user;
    PasswordMode passwordMode = Save;
    bool showAllDatabases = false;
    QString sslMode = QStringLiteral("prefer");
    QString sslRootCert;
    QString sslCert;
    QString sslKey;
    QString applicationName = QStringLiteral("Varnhold");
    int connectTimeout = 10;
    QString extraParameters; // further keyword=value pairs, passed on as written
    SshTunnelSettings ssh;

    // The libpq connection string. An empty database means the profile's own;
    // while a tunnel is up, host keeps the server name (certificate checks,
    // password file) and hostaddr/port dial the tunnel's local end.
    QByteArray conninfo(const QString &password, const QString &database, const Endpoint &via) const;

    // The text the profile is shown and sorted by.
    QString displayName() const;
};

} // namespace varnhold::config
