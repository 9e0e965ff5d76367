/*
 * Wraps a PGresult in a shared pointer and turns libpq's C answers into Qt types. Copies share one
 * result, and the readers of counts, status and error fields handle a null handle themselves,
 * while the column and cell readers pass it on to libpq.
 */
#include "pg/result.h"

namespace varnhold::pg {

namespace {
// Runs during static initialization, so the type is known to Qt's meta-type system under this name
// before main starts.
const int registered = qRegisterMetaType<Result>("varnhold::pg::Result");
} // namespace

Result::Result(PGresult *result)
{
    // A null pointer leaves the handle empty. Otherwise PQclear, not delete, frees the result with
    // the last copy.
    if (result)
        handle.reset(result, PQclear);
}

int Result::columns() const
{
    return handle ? PQnfields(handle.get()) : 0;
}

int Result::rows() const
{
    return handle ? PQntuples(handle.get()) : 0;
}

int Result::status() const
{
    return handle ? int(PQresultStatus(handle.get())) : int(PGRES_FATAL_ERROR);
}

bool Result::isError() const
{
    const int s = status();
    // An empty query has a status of its own and is not counted as an error.
    return s == PGRES_BAD_RESPONSE || s == PGRES_NONFATAL_ERROR || s == PGRES_FATAL_ERROR;
}

QByteArray Result::commandStatus() const
{
    return handle ? QByteArray(PQcmdStatus(handle.get())) : QByteArray();
}

QString Result::errorMessage() const
{
    if (!handle)
        return {};
    return QString::fromUtf8(PQresultErrorMessage(handle.get())).trimmed();
}

int Result::errorPosition() const
{
    if (!handle)
        return 0;
    // The server counts the position in characters from 1, so 0 is free to mean that there is
    // none.
    const char *field = PQresultErrorField(handle.get(), PG_DIAG_STATEMENT_POSITION);
    if (!field)
        return 0;
    bool ok = false;
    const int position = QByteArray(field).toInt(&ok);
    return ok ? position : 0;
}

QByteArray Result::sqlState() const
{
    if (!handle)
        return {};
    const char *field = PQresultErrorField(handle.get(), PG_DIAG_SQLSTATE);
    return field ? QByteArray(field) : QByteArray();
}

QString Result::columnName(int column) const
{
    return QString::fromUtf8(PQfname(handle.get(), column));
}

Oid Result::columnType(int column) const
{
    return PQftype(handle.get(), column);
}

int Result::columnModifier(int column) const
{
    return PQfmod(handle.get(), column);
}

Oid Result::columnTable(int column) const
{
    return PQftable(handle.get(), column);
}

int Result::columnTableColumn(int column) const
{
    return PQftablecol(handle.get(), column);
}

bool Result::isNull(int row, int column) const
{
    return PQgetisnull(handle.get(), row, column) != 0;
}

QByteArray Result::value(int row, int column) const
{
    // NULL and an empty string both have length 0 and both return an empty array; only isNull
    // tells them apart. The explicit length below keeps zero bytes inside binary values.
    const int length = PQgetlength(handle.get(), row, column);
    if (length <= 0)
        return {};
    return QByteArray(PQgetvalue(handle.get(), row, column), length);
}

} // namespace varnhold::pg
