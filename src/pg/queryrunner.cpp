/*
 * Sends queued SQL texts over one connection, one at a time, and answers each through its
 * callback. A job waits in m_queue, moves to m_current when the connection is Ready, gathers its
 * results in m_results and is answered when the query finishes, which starts the next. Loss of the
 * connection answers the current and waiting jobs together with one error. A callback may queue
 * more work or delete the runner, so after each callback the code goes on only when answer
 * returned true.
 */
#include "pg/queryrunner.h"

namespace varnhold::pg {

QueryRunner::QueryRunner(Connection *connection, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
{
    if (!connection)
        return;
    // Direct delivery runs these handlers inside the connection's emit, so the results of a query
    // are stored before its finish is handled.
    connect(
        connection, &Connection::resultReady, this, [this](const Result &result) { onResult(result); },
        Qt::DirectConnection);
    connect(
        connection, &Connection::queryFinished, this, [this] { onQueryFinished(); }, Qt::DirectConnection);
    connect(
        connection, &Connection::stateChanged, this, [this](Connection::State state) { onStateChanged(state); },
        Qt::DirectConnection);
    // A connection destroyed under waiting jobs sends no signal of its own;
    // they are answered from the event loop rather than left waiting.
    connect(connection, &QObject::destroyed, this, [this] { failLater(); });
}

void QueryRunner::run(const QByteArray &sql, QObject *receiver, std::function<void(const pg::QueryOutcome &)> callback)
{
    m_queue.push_back(Job { sql, receiver, std::move(callback) });
    // The job is already in the queue here, so the delayed failAll finds it, and its callback runs
    // after run has returned.
    if (!m_connection || m_connection->state() == Connection::State::Failed) {
        failLater();
        return;
    }
    startNext();
}

void QueryRunner::failLater()
{
    // The error text is read when the queued call runs, and failAll then also answers jobs added
    // in the meantime.
    QMetaObject::invokeMethod(
        this, [this] { failAll(m_connection ? m_connection->lastError() : QString()); }, Qt::QueuedConnection);
}

void QueryRunner::startNext()
{
    if (m_current || m_queue.empty() || !m_connection || m_connection->state() != Connection::State::Ready)
        return;
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    m_results.clear();

    // Anything reached from sendQuery may delete this object, so the guard is tested before a
    // member is touched again.
    QPointer<QueryRunner> self(this);
    if (m_connection->sendQuery(m_current->sql, 0, std::nullopt) || !self)
        return;
    if (m_connection && m_connection->state() == Connection::State::Ready && m_current) {
        // The connection refused this text alone and is still usable: only
        // this job fails, and the queue goes on.
        Job job = std::move(*m_current);
        // Emptied before the callback, so that a run call made inside it can start its own job at
        // once.
        m_current.reset();
        QueryOutcome outcome;
        outcome.error = m_connection->lastError();
        if (outcome.error.isEmpty())
            outcome.error = tr("Not connected");
        if (answer(job, outcome))
            startNext();
        return;
    }
    failAll(m_connection ? m_connection->lastError() : QString());
}

void QueryRunner::onResult(const Result &result)
{
    if (m_current)
        m_results.push_back(result);
}

void QueryRunner::onQueryFinished()
{
    if (!m_current)
        return;
    QueryOutcome outcome;
    outcome.results = std::move(m_results);
    m_results.clear();
    // The first error decides the outcome, but the results are all kept: if the second of three
    // failed, the caller gets three results and the second one's error.
    for (const Result &result : outcome.results) {
        if (result.isError()) {
            outcome.error = result.errorMessage();
            outcome.sqlState = result.sqlState();
            break;
        }
    }
    Job job = std::move(*m_current);
    m_current.reset();
    if (answer(job, outcome))
        startNext();
}

void QueryRunner::onStateChanged(Connection::State state)
{
    switch (state) {
    case Connection::State::Disconnected:
        failAll(tr("Disconnected"));
        break;
    case Connection::State::Ready:
        startNext();
        break;
    case Connection::State::Failed:
        failAll(m_connection ? m_connection->lastError() : QString());
        break;
    case Connection::State::Connecting:
    case Connection::State::Busy:
        break;
    }
}

void QueryRunner::failAll(const QString &error)
{
    // The jobs are moved out before the first callback runs. A job queued by a callback therefore
    // lands in the emptied m_queue and is not failed by this loop.
    std::vector<Job> jobs;
    if (m_current)
        jobs.push_back(std::move(*m_current));
    m_current.reset();
    m_results.clear();
    for (Job &job : m_queue)
        jobs.push_back(std::move(job));
    m_queue.clear();

    QueryOutcome outcome;
    outcome.error = error.isEmpty() ? tr("Not connected") : error;
    for (Job &job : jobs) {
        if (!answer(job, outcome))
            return;
    }
}

bool QueryRunner::answer(Job &job, const QueryOutcome &outcome)
{
    // A job without a living receiver is dropped without a call, yet counts as answered, so the
    // queue moves on.
    if (!job.receiver || !job.callback)
        return true;
    QPointer<QueryRunner> self(this);
    job.callback(outcome);
    return !self.isNull();
}

} // namespace varnhold::pg
