/*
 * Runs libpq's non-blocking calls as a state machine. connectToServer() starts a connect that
 * pollConnect() carries to Ready; sendQuery() makes it Busy, and socket activity then flushes
 * output, reads input and lets processResults() emit results until libpq has no more, which brings
 * back Ready. Errors of the connection end in fail(), which closes it and enters Failed. A cancel
 * request runs beside this on its own libpq object and watcher. Signals may run slots that close
 * or delete the connection, so code that goes on after one checks a QPointer or the state first.
 */
#include "pg/connection.h"

#include <QHash>
#include <QMutex>
#include <QPointer>

#include <algorithm>
#include <limits>

namespace varnhold::pg {

namespace {

const int registered = qRegisterMetaType<Connection::State>("varnhold::pg::Connection::State");

constexpr int copyPieceBytes = 65536;
// Ends the loop in onBroken() even if PQgetResult() keeps returning results on a dead connection.
constexpr int brokenResultLimit = 16;
constexpr int defaultConnectTimeoutMs = 30000;

// libpq copies a connection's notice hooks into every result it makes and
// calls them for its own warnings about that result (a column out of range),
// so the hook's argument may outlive the connection. It is a key looked up
// here, never a pointer to the connection itself.
struct NoticeRegistry
{
    QMutex mutex;
    QHash<quintptr, Connection *> connections;
    // Keys count up and are not handed out again after a connection goes, so a result that
    // outlives its connection does not reach a later one.
    quintptr nextKey = 1;
};

NoticeRegistry &noticeRegistry()
{
    static NoticeRegistry registry;
    return registry;
}

QString libpqText(const char *text)
{
    return QString::fromUtf8(text).trimmed();
}

// The connect time-out in milliseconds, or 0 for none. libpq gives the value
// in seconds; a large one is capped to what a timer holds instead of wrapping.
int connectTimeoutMs(PGconn *conn)
{
    // Stays in force if the option is unset or empty, or if PQconninfo() returns null. Otherwise
    // "10" gives 10000, while "0", a negative number or text that is no number gives 0. From
    // 2147483 seconds on the result is the int maximum.
    int timeout = defaultConnectTimeoutMs;
    PQconninfoOption *options = PQconninfo(conn);
    for (PQconninfoOption *option = options; option && option->keyword; ++option) {
        if (qstrcmp(option->keyword, "connect_timeout") != 0)
            continue;
        const QByteArray value = QByteArray(option->val).trimmed();
        if (!value.isEmpty()) {
            bool ok = false;
            const qlonglong seconds = value.toLongLong(&ok);
            if (!ok || seconds <= 0)
                timeout = 0;
            else if (seconds >= std::numeric_limits<int>::max() / 1000)
                timeout = std::numeric_limits<int>::max();
            else
                timeout = int(seconds * 1000);
        }
        break;
    }
    PQconninfoFree(options);
    return timeout;
}

} // namespace

Connection::Connection(QObject *parent)
    : QObject(parent)
    , m_connectTimer(this)
{
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] { onTimeout(); });
    connect(&m_socketWatcher, &SocketWatcher::activated, this, [this] { onSocketActivity(); });
    connect(&m_cancelWatcher, &SocketWatcher::activated, this, [this] { onCancelActivity(); });

    NoticeRegistry &registry = noticeRegistry();
    QMutexLocker locker(&registry.mutex);
    m_noticeKey = registry.nextKey++;
    registry.connections.insert(m_noticeKey, this);
}

Connection::~Connection()
{
    {
        NoticeRegistry &registry = noticeRegistry();
        QMutexLocker locker(&registry.mutex);
        // Removed before PQfinish(), so a notice raised during the close finds no entry and cannot
        // reach a half-destroyed object.
        registry.connections.remove(m_noticeKey);
    }
    m_connectTimer.stop();
    if (m_cancelConn)
        PQcancelFinish(m_cancelConn);
    if (m_conn)
        PQfinish(m_conn);
}

void Connection::connectToServer(const QByteArray &conninfo)
{
    tearDown();
    m_lastError.clear();
    QPointer<Connection> self(this);
    setState(State::Disconnected);
    // A slot of the close may have dropped this connection or started over.
    if (!self || m_state != State::Disconnected)
        return;

    m_conn = PQconnectStart(conninfo.constData());
    if (!m_conn) {
        fail(tr("Could not allocate connection"));
        return;
    }
    // Set before the first poll, so that messages sent during login arrive too.
    PQsetNoticeReceiver(m_conn, &Connection::receiveNotice, reinterpret_cast<void *>(m_noticeKey));
    if (PQstatus(m_conn) == CONNECTION_BAD) {
        fail(connectionError());
        return;
    }

    // libpq applies connect_timeout only in its blocking connect, so the asynchronous one needs
    // this timer.
    const int timeout = connectTimeoutMs(m_conn);
    if (timeout > 0)
        m_connectTimer.start(timeout);

    // The timer already runs, so a slot that closes the connection here also stops it, through
    // tearDown(). After PQconnectStart() libpq expects the socket to be awaited for writing first.
    setState(State::Connecting);
    if (self && m_state == State::Connecting)
        watchSocket(false, true);
}

bool Connection::sendQuery(const QByteArray &sql, int chunkRows, std::optional<QByteArray> copyData)
{
    if (m_state != State::Ready)
        return false;
    // libpq takes a C string: a NUL would silently cut the text and run only
    // what comes before it.
    if (sql.contains('\0')) {
        m_lastError = tr("SQL text contains a NUL byte");
        return false;
    }
    if (!PQsendQuery(m_conn, sql.constData())) {
        onBroken();
        return false;
    }
    // libpq accepts this only between sending the query and fetching its first result.
    if (chunkRows > 0)
        PQsetChunkedRowsMode(m_conn, chunkRows);
    // Held until the server answers with PGRES_COPY_IN. Passing no data also clears what an
    // earlier statement left.
    m_copyInData = std::move(copyData);

    QPointer<Connection> self(this);
    setState(State::Busy);
    // Still true, because the statement was handed to libpq; what became of it is told by the
    // signals.
    if (!self || m_state != State::Busy)
        return true;
    const int flushed = PQflush(m_conn);
    if (flushed < 0) {
        onBroken();
        return true;
    }
    watchSocket(true, flushed == 1);
    return true;
}

// True means the request is under way, not that the statement has stopped. The statement still
// ends through processResults(). One request at a time is allowed, and failures are also signalled
// by failCancel() before this returns false.
bool Connection::cancel()
{
    if (m_state != State::Busy || m_cancelConn)
        return false;
    m_cancelConn = PQcancelCreate(m_conn);
    if (!m_cancelConn || !PQcancelStart(m_cancelConn)) {
        failCancel();
        return false;
    }
    return watchCancelSocket(false, true);
}

bool Connection::watchCancelSocket(bool read, bool write)
{
    const int socket = PQcancelSocket(m_cancelConn);
    if (socket < 0) {
        failCancel();
        return false;
    }
    m_cancelWatcher.watch(socket, read, write);
    return true;
}

void Connection::disconnectFromServer()
{
    tearDown();
    m_lastError.clear();
    setState(State::Disconnected);
}

int Connection::serverVersion() const
{
    return m_conn ? PQserverVersion(m_conn) : 0;
}

int Connection::transactionStatus() const
{
    return m_conn ? int(PQtransactionStatus(m_conn)) : int(PQTRANS_UNKNOWN);
}

void Connection::receiveNotice(void *arg, const PGresult *result)
{
    NoticeRegistry &registry = noticeRegistry();
    // Held to the end, so the connection cannot be destroyed on another thread meanwhile. No slot
    // may run under it: one that deleted the connection would lock this mutex again in the
    // destructor.
    QMutexLocker locker(&registry.mutex);
    Connection *connection = registry.connections.value(reinterpret_cast<quintptr>(arg));
    if (!connection)
        return;
    const QString message = libpqText(PQresultErrorMessage(result));
    // The non-localized field is compared because the ordinary severity follows the server's
    // language. The fatal text is kept since the later socket error says less about the cause.
    const QByteArray severity(PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED));
    if (severity == "FATAL" || severity == "PANIC")
        connection->m_fatalNotice = message;
    // Emitted from the event loop: libpq is in the middle of a call here.
    QMetaObject::invokeMethod(
        connection, [connection, message] { Q_EMIT connection->notice(message); }, Qt::QueuedConnection);
}

// Emits nothing and leaves state and last error to the caller. Watchers stop before libpq closes
// the sockets they watch. Calling it twice does no harm.
void Connection::tearDown()
{
    m_connectTimer.stop();
    m_socketWatcher.stop();
    m_cancelWatcher.stop();
    if (m_cancelConn) {
        PQcancelFinish(m_cancelConn);
        m_cancelConn = nullptr;
    }
    if (m_conn) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
    m_copyOutActive = false;
    m_copyInActive = false;
    m_copyInData.reset();
    m_copyInOffset = 0;
    m_fatalNotice.clear();
}

void Connection::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void Connection::fail(const QString &message)
{
    tearDown();
    m_lastError = message;
    setState(State::Failed);
}

// Results libpq already holds are emitted first, so an error sent just before the close is not
// lost. The statement then ends with Failed, without queryFinished().
void Connection::onBroken()
{
    if (m_state == State::Busy) {
        QPointer<Connection> self(this);
        for (int i = 0; i < brokenResultLimit; ++i) {
            PGresult *result = PQgetResult(m_conn);
            if (!result)
                break;
            Q_EMIT resultReady(Result(result));
            if (!self || m_state != State::Busy)
                return;
        }
    }
    // The conditional yields a copy. That matters because fail() takes a reference and tearDown()
    // clears m_fatalNotice before the message is stored.
    fail(m_fatalNotice.isEmpty() ? connectionError() : m_fatalNotice);
}

QString Connection::connectionError() const
{
    return libpqText(PQerrorMessage(m_conn));
}

bool Connection::watchSocket(bool read, bool write)
{
    const int socket = PQsocket(m_conn);
    if (socket < 0) {
        fail(tr("Connection has no socket"));
        return false;
    }
    m_socketWatcher.watch(socket, read, write);
    return true;
}

void Connection::pollConnect()
{
    // The socket is looked up anew at each step, as libpq may open another one while connecting,
    // for example for the next host.
    switch (PQconnectPoll(m_conn)) {
    case PGRES_POLLING_FAILED:
        fail(connectionError());
        break;
    case PGRES_POLLING_READING:
        watchSocket(true, false);
        break;
    case PGRES_POLLING_WRITING:
        watchSocket(false, true);
        break;
    case PGRES_POLLING_OK:
        m_connectTimer.stop();
        // From here on PQflush() and the COPY calls report a full socket instead of waiting for
        // it.
        if (PQsetnonblocking(m_conn, 1) != 0) {
            fail(connectionError());
            break;
        }
        if (watchSocket(true, false) && m_state == State::Connecting)
            setState(State::Ready);
        break;
    default:
        break;
    }
}

void Connection::onTimeout()
{
    if (m_state == State::Connecting)
        fail(tr("Timed out connecting to the server"));
}

void Connection::onSocketActivity()
{
    if (m_state == State::Connecting) {
        pollConnect();
        return;
    }
    if (m_state != State::Ready && m_state != State::Busy)
        return;

    int flushed = 0;
    if (m_state == State::Busy) {
        flushed = PQflush(m_conn);
        if (flushed < 0) {
            onBroken();
            return;
        }
    }
    if (!PQconsumeInput(m_conn)) {
        onBroken();
        return;
    }
    // Parses input too, which is how a FATAL message on an idle connection
    // reaches the notice receiver before the socket closes.
    while (PGnotify *notification = PQnotifies(m_conn))
        PQfreemem(notification);

    if (m_state == State::Busy) {
        // Watching is renewed before the results are handled, since sendCopyData() may then ask
        // for writing and a slot may close the connection.
        if (watchSocket(true, flushed == 1))
            processResults();
    } else if (PQstatus(m_conn) == CONNECTION_BAD) {
        onBroken();
    }
}

// Works until libpq would block or the statement is over; the next socket activity resumes it.
// With chunkRows 100, a query of 250 rows emits 100, 100 and 50 rows, then an empty closing
// result.
void Connection::processResults()
{
    QPointer<Connection> self(this);
    while (m_state == State::Busy) {
        if (m_copyOutActive) {
            // Rows of COPY TO STDOUT are read and dropped, or PQgetResult() would not get past the
            // copy. 0 means wait for more input; a negative length ends the copy, and the next
            // result tells how it went.
            for (;;) {
                char *row = nullptr;
                const int length = PQgetCopyData(m_conn, &row, 1);
                if (length > 0) {
                    PQfreemem(row);
                    continue;
                }
                if (length == 0)
                    return;
                m_copyOutActive = false;
                break;
            }
        }
        if (m_copyInActive && !sendCopyData())
            return;
        if (m_state != State::Busy)
            return;
        if (PQisBusy(m_conn))
            return;

        PGresult *raw = PQgetResult(m_conn);
        if (!raw) {
            // Ready comes before queryFinished(), so a slot of that signal can send the next
            // statement.
            setState(State::Ready);
            if (self)
                Q_EMIT queryFinished();
            return;
        }
        const Result result(raw);
        const int status = result.status();
        if (status == PGRES_COPY_IN) {
            // sendCopyData() starts in the next round. Without data the copy is ended with an
            // error, or the server would keep waiting; this also meets a second COPY in the same
            // text, as the first used up the data.
            if (m_copyInData) {
                m_copyInActive = true;
                m_copyInOffset = 0;
            } else if (PQputCopyEnd(m_conn, "No data for COPY FROM STDIN") < 0 || PQflush(m_conn) < 0) {
                onBroken();
                return;
            }
        } else if (status == PGRES_COPY_OUT) {
            m_copyOutActive = true;
        }
        Q_EMIT resultReady(result);
        if (!self)
            return;
    }
}

// True lets processResults() go on; false means wait for the socket or stop. 150000 bytes go as
// 65536, 65536 and 18928, with a flush before each so that libpq does not buffer them all. When
// the socket is full the offset stays, and the next call resumes there. Empty data goes straight
// to PQputCopyEnd().
bool Connection::sendCopyData()
{
    const QByteArray &data = *m_copyInData;
    while (m_copyInOffset < data.size()) {
        const int flushed = PQflush(m_conn);
        if (flushed < 0) {
            onBroken();
            return false;
        }
        if (flushed == 1) {
            watchSocket(true, true);
            return false;
        }
        const int piece = int(std::min<std::int64_t>(copyPieceBytes, data.size() - m_copyInOffset));
        const int put = PQputCopyData(m_conn, data.constData() + m_copyInOffset, piece);
        if (put == 0) {
            watchSocket(true, true);
            return false;
        }
        if (put < 0)
            return abortCopyIn();
        m_copyInOffset += piece;
    }
    const int ended = PQputCopyEnd(m_conn, nullptr);
    if (ended == 0) {
        watchSocket(true, true);
        return false;
    }
    if (ended < 0)
        return abortCopyIn();
    const int flushed = PQflush(m_conn);
    if (flushed < 0) {
        onBroken();
        return false;
    }
    m_copyInActive = false;
    m_copyInData.reset();
    return watchSocket(true, flushed == 1) && m_state == State::Busy;
}

// A refused piece often means the server has already ended the COPY with an error. On a live
// connection true makes processResults() fetch that error.
bool Connection::abortCopyIn()
{
    m_copyInActive = false;
    m_copyInData.reset();
    if (PQstatus(m_conn) != CONNECTION_BAD)
        return true;
    onBroken();
    return false;
}

void Connection::onCancelActivity()
{
    if (!m_cancelConn)
        return;
    switch (PQcancelPoll(m_cancelConn)) {
    case PGRES_POLLING_FAILED:
        failCancel();
        break;
    case PGRES_POLLING_READING:
        watchCancelSocket(true, false);
        break;
    case PGRES_POLLING_WRITING:
        watchCancelSocket(false, true);
        break;
    case PGRES_POLLING_OK:
        // The server closes the cancel connection only after it has passed the
        // request on to the backend.
        m_cancelWatcher.stop();
        PQcancelFinish(m_cancelConn);
        // Cleared before the signal, so isCancelling() is false in its slots.
        m_cancelConn = nullptr;
        Q_EMIT cancelFinished();
        break;
    default:
        break;
    }
}

void Connection::failCancel()
{
    // Read before PQcancelFinish() frees the text. The state is untouched: the statement itself
    // runs on.
    const QString message
        = m_cancelConn ? libpqText(PQcancelErrorMessage(m_cancelConn)) : tr("Could not allocate cancel request");
    m_cancelWatcher.stop();
    if (m_cancelConn) {
        PQcancelFinish(m_cancelConn);
        m_cancelConn = nullptr;
    }
    QPointer<Connection> self(this);
    Q_EMIT cancelFailed(message);
    if (self)
        Q_EMIT cancelFinished();
}

} // namespace varnhold::pg
