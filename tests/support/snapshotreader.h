#pragma once

#include "language/snapshot.h"
#include "pg/result.h"

#include <QByteArray>
#include <QString>

#include <libpq-fe.h>

#include <memory>
#include <vector>

namespace varnhold::test {

// The catalog snapshot of a real database, read the way a session reads it:
// the six-statement catalog query in one round trip. `searchPath` is set
// first when not empty. Null, with the reason in `error`, when it fails.
inline std::shared_ptr<const catalog::Snapshot> readSnapshot(const QByteArray &conninfo, const QByteArray &searchPath,
                                                             QString *error = nullptr)
{
    PGconn *conn = PQconnectdb(conninfo.constData());
    const auto fail = [&](const QString &why) -> std::shared_ptr<const catalog::Snapshot> {
        if (error)
            *error = why;
        PQfinish(conn);
        return nullptr;
    };
    if (PQstatus(conn) != CONNECTION_OK)
        return fail(QString::fromUtf8(PQerrorMessage(conn)).trimmed());
    if (!searchPath.isEmpty()) {
        const pg::Result set(PQexec(conn, QByteArray("SET search_path = " + searchPath).constData()));
        if (set.status() != PGRES_COMMAND_OK)
            return fail(QString::fromUtf8(PQerrorMessage(conn)).trimmed());
    }
    std::vector<pg::Result> results;
    if (!PQsendQuery(conn, catalog::catalogQuery().constData()))
        return fail(QString::fromUtf8(PQerrorMessage(conn)).trimmed());
    while (PGresult *res = PQgetResult(conn))
        results.emplace_back(res);
    std::shared_ptr<const catalog::Snapshot> snapshot = catalog::Snapshot::fromResults(results, PQserverVersion(conn));
    if (!snapshot)
        return fail(
            QStringLiteral("the catalog query failed: %1").arg(QString::fromUtf8(PQerrorMessage(conn)).trimmed()));
    PQfinish(conn);
    return snapshot;
}

} // namespace varnhold::test
