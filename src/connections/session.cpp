/*
 * Opens one connection profile and keeps it open: an SSH tunnel first if the profile enables one,
 * then the main database connection, whose state decides the session's state. start() leads to
 * openMain(), directly or through onTunnelStateChanged(), and the session becomes Connected when
 * the main connection turns Ready. Connections to other databases are made on demand by runner(),
 * which snapshot loading goes through as well. Failing and disconnecting both run closeAll()
 * before the new state is announced, so listeners then find the maps empty.
 */
#include "connections/session.h"

#include "pg/connection.h"
#include "pg/queryrunner.h"
#include "pg/sshtunnel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <limits>

namespace varnhold {

namespace {
// How long a failed main connection waits for a dying tunnel to report.
constexpr int tunnelGraceMs = 500;
// Registered during static initialisation, under the same qualified spelling the stateChanged
// signal uses.
const int registered = qRegisterMetaType<Session::State>("varnhold::Session::State");
} // namespace

Session::Session(const config::ConnectionProfile &profile, const Credentials &credentials, QObject *parent)
    : QObject(parent)
    , m_profile(profile)
    , m_credentials(credentials)
{ }

Session::~Session()
{
    // Tear-down emits nothing: whoever listens may be half destroyed.
    const QSignalBlocker blocker(this);
    closeAll();
}

void Session::setState(State state)
{
    // Listeners hear of changes only: start() sets Connecting again after reconnect() did, and
    // that second call stays silent.
    if (m_state == state)
        return;
    if (state == Connected)
        m_wasConnected = true;
    // Stored before the signal, so that a listener asking state() gets the new value.
    m_state = state;
    Q_EMIT stateChanged(state);
}

QString Session::databaseName(const QString &database) const
{
    return database.isEmpty() ? m_profile.database : database;
}

void Session::open()
{
    closeAll();
    // Passing through Disconnected makes editor pages let go of the session; reconnect() skips
    // that state so that they stay bound.
    setState(Disconnected);
    start();
}

void Session::reconnect()
{
    // Announced before the tear-down, so that editor pages close their own connections while the
    // tunnel still stands.
    setState(Connecting);
    closeAll();
    start();
}

void Session::disconnectFromServer()
{
    closeAll();
    setState(Disconnected);
}

void Session::start()
{
    m_errorText.clear();
    // From here on a failure counts as never having connected, even if this attempt replaces a
    // session that worked.
    m_wasConnected = false;
    m_lostConnection = false;
    setState(Connecting);
    if (!m_profile.ssh.enabled) {
        openMain();
        return;
    }
    m_tunnel = new pg::SshTunnel(this);
    connect(m_tunnel, &pg::SshTunnel::stateChanged, this,
            [this](pg::SshTunnel::State state) { onTunnelStateChanged(int(state)); });
    const config::SshTunnelSettings &ssh = m_profile.ssh;
    pg::SshTunnel::Options options;
    options.host = ssh.host;
    options.port = ssh.port;
    options.user = ssh.user;
    options.identityFile = ssh.auth == config::SshTunnelSettings::KeyFile ? ssh.keyFile : QString();
    // A key file gets the secret too; Agent is the one mode that goes without.
    options.password = ssh.auth != config::SshTunnelSettings::Agent ? m_credentials.sshSecret : QString();
    options.targetHost = m_profile.host;
    options.targetPort = m_profile.port;
    // Overflow-safe: a huge time-out only means "wait very long".
    options.timeoutMs = m_profile.connectTimeout > 0
        ? int(qMin<qint64>(qint64(m_profile.connectTimeout) * 1000, std::numeric_limits<int>::max()))
        : 30000;
    options.program = QStringLiteral("ssh");
    options.askpassProgram = QCoreApplication::applicationFilePath();
    m_tunnel->start(options);
}

void Session::onTunnelStateChanged(int tunnelState)
{
    switch (pg::SshTunnel::State(tunnelState)) {
    case pg::SshTunnel::State::Ready:
        // A Ready arriving after the session left Connecting must not open another main
        // connection.
        if (m_state != Connecting || !m_tunnel)
            return;
        // Must be set before openMain(), because connectionFor() builds the conninfo from
        // m_endpoint.
        m_endpoint = { QStringLiteral("127.0.0.1"), m_tunnel->localPort() };
        openMain();
        return;
    case pg::SshTunnel::State::Failed:
        fail(tr("SSH tunnel: %1").arg(m_tunnel ? m_tunnel->error() : QString()));
        return;
    default:
        return;
    }
}

void Session::openMain()
{
    const DatabaseConnection entry = connectionFor(m_profile.database);
    connect(entry.connection, &pg::Connection::stateChanged, this,
            [this](pg::Connection::State state) { onMainConnectionState(int(state)); });
    // connectToServer() ran before the signal was connected, so a state reached by then has to be
    // picked up by hand.
    onMainConnectionState(int(entry.connection->state()));
}

void Session::onMainConnectionState(int connectionState)
{
    const auto it = m_connections.find(m_profile.database);
    if (it == m_connections.end())
        return;
    switch (pg::Connection::State(connectionState)) {
    case pg::Connection::State::Ready:
        // A Ready in a session that is Connected already changes nothing.
        if (m_state == Connecting)
            setState(Connected);
        return;
    case pg::Connection::State::Failed: {
        const QString error = it->second.connection->lastError();
        if (m_state == Connected && m_tunnel && m_tunnel->state() == pg::SshTunnel::State::Ready) {
            // A killed tunnel first shows as the server closing the
            // connection; give ssh's exit a moment to be seen, so that the
            // message names the tunnel and not only libpq's words.
            QPointer<pg::Connection> failed = it->second.connection;
            // If the tunnel reports its failure within the 500 ms, fail() has emptied
            // m_connections by the time this runs, so the main connection no longer matches and
            // this error is dropped. A reconnect in between has the same effect. With the session
            // as context, the timer cannot fire after its destruction.
            QTimer::singleShot(tunnelGraceMs, this, [this, failed, error] {
                const auto main = m_connections.find(m_profile.database);
                if (failed && main != m_connections.end() && main->second.connection == failed)
                    fail(error);
            });
            return;
        }
        fail(error);
        return;
    }
    default:
        return;
    }
}

void Session::fail(const QString &error)
{
    // Listeners read the text and lostConnection() when Failed is announced, so both are set
    // first; closeAll() leaves them alone.
    m_errorText = error;
    m_lostConnection = m_wasConnected;
    closeAll();
    setState(Failed);
}

Session::DatabaseConnection Session::connectionFor(const QString &database)
{
    DatabaseConnection entry;
    entry.connection = new pg::Connection(this);
    entry.runner = new pg::QueryRunner(entry.connection, this);
    // This overwrites an entry without deleting its objects, so the name must be free: openMain()
    // comes after closeAll(), runner() after erasing a dead entry.
    m_connections[database] = entry;
    entry.connection->connectToServer(m_profile.conninfo(m_credentials.password, database, m_endpoint));
    return entry;
}

pg::QueryRunner *Session::runner(const QString &database)
{
    // The state alone is not enough: open(), fail() and disconnectFromServer() change it only
    // after closeAll(), which can therefore run while it still says Connected.
    if (m_state != Connected || m_closing)
        return nullptr;
    const QString name = databaseName(database);
    const auto it = m_connections.find(name);
    if (it != m_connections.end()) {
        // Another database's connection that the server ended (terminated
        // backend, idle time-out, pooler) is replaced on the next request;
        // the main connection's failure fails the session instead.
        if (name == m_profile.database || it->second.connection->state() != pg::Connection::State::Failed)
            return it->second.runner;
        // Copied because erase() invalidates the iterator.
        const DatabaseConnection dead = it->second;
        m_connections.erase(it);
        dead.runner->deleteLater();
        dead.connection->deleteLater();
    }
    return connectionFor(name).runner;
}

std::shared_ptr<const catalog::Snapshot> Session::snapshot(const QString &database)
{
    const QString name = databaseName(database);
    const auto it = m_snapshots.find(name);
    if (it != m_snapshots.end())
        return it->second;
    // The first request gets null and starts the load; snapshotChanged tells when to ask again.
    reloadSnapshot(name);
    return nullptr;
}

void Session::reloadSnapshot(const QString &database)
{
    if (m_state != Connected || m_closing)
        return;
    const QString name = databaseName(database);
    pg::QueryRunner *queryRunner = runner(name);
    if (!queryRunner)
        return;
    // One load per database at a time. Three requests during a load leave a single pending mark,
    // so one more load follows, not three.
    if (m_loading.count(name)) {
        m_reloadPending.insert(name);
        return;
    }
    m_loading.insert(name);
    const int version = serverVersion();
    queryRunner->run(catalog::catalogQuery(), this, [this, name, version](const pg::QueryOutcome &outcome) {
        // Both marks go before the signal, so that a listener may ask for another reload at once.
        m_loading.erase(name);
        const bool pending = m_reloadPending.erase(name) > 0;
        // A failed load is not reported and leaves an earlier snapshot in place.
        if (outcome.error.isEmpty()) {
            if (auto loaded = catalog::Snapshot::fromResults(outcome.results, version)) {
                m_snapshots[name] = std::move(loaded);
                Q_EMIT snapshotChanged(name);
            }
        }
        if (pending)
            reloadSnapshot(name);
    });
}

int Session::serverVersion() const
{
    const auto it = m_connections.find(m_profile.database);
    // Without a main connection the version is 0.
    return it == m_connections.end() ? 0 : it->second.connection->serverVersion();
}

void Session::registerEditorConnection(pg::Connection *connection)
{
    // Entries turn null when an editor deletes its connection; they are swept out here, at the
    // next registration.
    m_editorConnections.removeIf([](const QPointer<pg::Connection> &c) { return c.isNull(); });
    for (const QPointer<pg::Connection> &c : std::as_const(m_editorConnections))
        if (c == connection)
            return;
    m_editorConnections.append(connection);
}

int Session::busyEditorCount() const
{
    int count = 0;
    for (const QPointer<pg::Connection> &c : m_editorConnections) {
        if (!c)
            continue;
        // In libpq 1 to 3 are PQTRANS_ACTIVE, PQTRANS_INTRANS and PQTRANS_INERROR; idle (0) and
        // unknown (4) do not count as busy.
        const int transaction = c->transactionStatus();
        if (c->state() == pg::Connection::State::Busy || (transaction >= 1 && transaction <= 3))
            ++count;
    }
    return count;
}

void Session::closeAll()
{
    m_closing = true;
    std::map<QString, DatabaseConnection> connections;
    // Swapped out first, so that anything triggered by the disconnecting below finds the map
    // already empty.
    connections.swap(m_connections);
    for (auto &[name, entry] : connections) {
        disconnect(entry.connection, nullptr, this, nullptr);
        entry.connection->disconnectFromServer();
        entry.runner->deleteLater();
        entry.connection->deleteLater();
    }
    if (m_tunnel) {
        // Cut off before stop(), so that stopping on purpose cannot come back as a tunnel failure.
        disconnect(m_tunnel, nullptr, this, nullptr);
        m_tunnel->stop();
        // fail() may have been called from this tunnel's own signal, so the object has to live
        // until control is back in the event loop.
        m_tunnel->deleteLater();
        m_tunnel = nullptr;
    }
    m_endpoint = {};
    m_snapshots.clear();
    m_loading.clear();
    m_reloadPending.clear();
    m_closing = false;
}

} // namespace varnhold
