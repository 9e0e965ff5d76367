#pragma once

#include <QByteArray>

#include <libpq-fe.h>

#include <optional>

namespace varnhold::test {

// The bytes the server itself writes for `COPY … TO STDOUT`, read on a
// connection of the test's own; nothing when the COPY fails.
inline std::optional<QByteArray> copyOut(const QByteArray &conninfo, const QByteArray &copySql)
{
    PGconn *conn = PQconnectdb(conninfo.constData());
    std::optional<QByteArray> bytes;
    if (PQstatus(conn) == CONNECTION_OK) {
        PGresult *started = PQexec(conn, copySql.constData());
        const bool copying = PQresultStatus(started) == PGRES_COPY_OUT;
        PQclear(started);
        if (copying) {
            QByteArray data;
            char *row = nullptr;
            int length = 0;
            while ((length = PQgetCopyData(conn, &row, 0)) > 0) {
                data.append(row, length);
                PQfreemem(row);
            }
            PGresult *end = PQgetResult(conn);
            if (length == -1 && PQresultStatus(end) == PGRES_COMMAND_OK)
                bytes = data;
            PQclear(end);
        }
    }
    PQfinish(conn);
    return bytes;
}

} // namespace varnhold::test
