#pragma once

#include "pg/connection.h"
#include "pg/result.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace varnhold::pg {

// The answer to one queued SQL text. Success means error is empty.
struct QueryOutcome
{
    std::vector<Result> results;
    QString error;
    QByteArray sqlState;
};

// A first-in-first-out queue of SQL texts over one connection. Each caller is
// answered exactly once, and not at all once its receiver is gone.
class QueryRunner : public QObject
{
    Q_OBJECT

public:
    struct Job
    {
        QByteArray sql;
        QPointer<QObject> receiver;
        std::function<void(const pg::QueryOutcome &)> callback;
    };

    QueryRunner(Connection *connection, QObject *parent = nullptr);

    void run(const QByteArray &sql, QObject *receiver, std::function<void(const pg::QueryOutcome &)> callback);
    Connection *connection() const { return m_connection; }

private:
    void onResult(const Result &result);
    void onQueryFinished();
    void onStateChanged(Connection::State state);
    void startNext();
    void failAll(const QString &error);
    void failLater();
    // Answers one job; false when the runner went away inside the callback.
    bool answer(Job &job, const QueryOutcome &outcome);

    QPointer<Connection> m_connection;
    std::deque<Job> m_queue;
    std::optional<Job> m_current;
    std::vector<Result> m_results;
};

} // namespace varnhold::pg
