#pragma once

#include "pg/result.h"
#include "pg/socketwatcher.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <libpq-fe.h>

#include <cstdint>
#include <optional>

namespace varnhold::pg {

// One server connection over libpq, driven from the event loop by socket
// notifiers so that the GUI thread never waits on the network.
class Connection : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Disconnected,
        Connecting,
        Ready,
        Busy,
        Failed,
    };
    Q_ENUM(State)

    explicit Connection(QObject *parent = nullptr);
    ~Connection() override;

    void connectToServer(const QByteArray &conninfo);
    // chunkRows > 0 asks for rows in results of at most that many; copyData
    // feeds a COPY FROM STDIN statement of the text.
    bool sendQuery(const QByteArray &sql, int chunkRows = 0, std::optional<QByteArray> copyData = std::nullopt);
    bool cancel();
    // A cancel request is still on its way to the server; a statement sent
    // now could be the one it stops.
    bool isCancelling() const { return m_cancelConn != nullptr; }
    void disconnectFromServer();

    int serverVersion() const;
    int transactionStatus() const;
    State state() const { return m_state; }
    QString lastError() const { return m_lastError; }

Q_SIGNALS:
    void stateChanged(varnhold::pg::Connection::State state);
    void resultReady(const varnhold::pg::Result &result);
    void queryFinished();
    void cancelFailed(const QString &message);
    // The cancel request has ended, delivered or failed (after cancelFailed).
    void cancelFinished();
    void notice(const QString &message);

private:
    static void receiveNotice(void *arg, const PGresult *result);

    void tearDown();
    void setState(State state);
    void fail(const QString &message);
    void onBroken();
    bool watchSocket(bool read, bool write);
    void pollConnect();
    void onSocketActivity();
    void processResults();
    bool sendCopyData();
    bool abortCopyIn();
    bool watchCancelSocket(bool read, bool write);
    void onCancelActivity();
    void failCancel();
    void onTimeout();
    QString connectionError() const;

    PGconn *m_conn = nullptr;
    State m_state = State::Disconnected;
    QString m_lastError;
    SocketWatcher m_socketWatcher;
    QTimer m_connectTimer;
    bool m_copyOutActive = false;
    std::optional<QByteArray> m_copyInData;
    bool m_copyInActive = false;
    std::int64_t m_copyInOffset = 0;
    QString m_fatalNotice;
    PGcancelConn *m_cancelConn = nullptr;
    SocketWatcher m_cancelWatcher;
    // Key of this connection for libpq's notice hooks, which results keep
    // after the connection is gone.
    quintptr m_noticeKey = 0;
};

} // namespace varnhold::pg
