/*
 * Holds the state of one opened profile and hands out query runners and catalog snapshots by
 * database name, an empty name meaning the profile's own database. Callers drive it with open(),
 * reconnect() and disconnectFromServer() and follow stateChanged. runner() and snapshot() may
 * return null, and snapshotChanged tells when a snapshot has arrived.
 */
#pragma once

#include "config/connectionprofile.h"
#include "language/snapshot.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <set>

namespace varnhold {

namespace pg {
// A forward declaration cannot name the nested State enums, so the two private state handlers take
// an int and cast it back.
class Connection;
class QueryRunner;
class SshTunnel;
} // namespace pg

// One opened connection profile: its SSH tunnel, a connection and runner per
// database, the catalog snapshots, and the count of busy editor connections.
class Session : public QObject
{
    Q_OBJECT

public:
    enum State { Disconnected = 0, Connecting = 1, Connected = 2, Failed = 3 };
    Q_ENUM(State)

    struct Credentials
    {
        QString password;
        QString sshSecret;
    };

    struct DatabaseConnection
    {
        // Both objects are children of the session, which deletes them in closeAll() or when a
        // dead connection is replaced.
        pg::Connection *connection = nullptr;
        pg::QueryRunner *runner = nullptr;
    };

    Session(const config::ConnectionProfile &profile, const Credentials &credentials, QObject *parent);
    ~Session() override;

    void open();
    void reconnect();
    void disconnectFromServer();

    // Null unless Connected. Ask again for each use, since the runner is deleted when the session
    // closes.
    pg::QueryRunner *runner(const QString &database);
    void reloadSnapshot(const QString &database);
    std::shared_ptr<const catalog::Snapshot> snapshot(const QString &database);
    int serverVersion() const;

    void registerEditorConnection(pg::Connection *connection);
    int busyEditorCount() const;

    const config::ConnectionProfile &profile() const { return m_profile; }
    const Credentials &credentials() const { return m_credentials; }
    const config::Endpoint &endpoint() const { return m_endpoint; }
    State state() const { return m_state; }
    QString errorText() const { return m_errorText; }
    // Whether the last failure ended a session that had been Connected, as
    // against one that never got there.
    bool lostConnection() const { return m_lostConnection; }

Q_SIGNALS:
    void stateChanged(varnhold::Session::State state);
    void snapshotChanged(const QString &database);

private:
    void start();
    void openMain();
    void onTunnelStateChanged(int tunnelState);
    void onMainConnectionState(int connectionState);
    void fail(const QString &error);
    DatabaseConnection connectionFor(const QString &database);
    void closeAll();
    void setState(State state);
    QString databaseName(const QString &database) const;

    config::ConnectionProfile m_profile;
    Credentials m_credentials;
    State m_state = Disconnected;
    bool m_closing = false;
    // Remembers a Connected state until the next start(); fail() turns it into m_lostConnection.
    bool m_wasConnected = false;
    bool m_lostConnection = false;
    QString m_errorText;
    pg::SshTunnel *m_tunnel = nullptr;
    // Default-constructed unless a tunnel is Ready, when it holds the tunnel's local end.
    config::Endpoint m_endpoint;
    std::map<QString, DatabaseConnection> m_connections;
    std::map<QString, std::shared_ptr<const catalog::Snapshot>> m_snapshots;
    std::set<QString> m_loading;
    // Databases asked for again while their load was running.
    std::set<QString> m_reloadPending;
    // Watched but not owned, and untouched by closeAll(): the pages close these themselves.
    QList<QPointer<pg::Connection>> m_editorConnections;
};

} // namespace varnhold

Q_DECLARE_METATYPE(varnhold::Session::State)
