#pragma once

#include <QByteArray>

// The table statement of the diagram as it was before its count of other
// columns became one aggregate: kept as the reference the statement must
// answer like, row for row, and as the baseline its benchmark runs beside.
namespace varnhold::test {

// The same statement with the old tail after the scope's head, which is unchanged.
inline QByteArray oldDiagramTableStatement(const QByteArray &statement)
{
    const qsizetype tail = statement.indexOf("tables AS (");
    if (tail < 0)
        return {};
    return statement.left(tail)
        + "tables AS (  SELECT cl.oid, n.nspname, cl.relname FROM involved i   JOIN pg_class cl ON cl.oid = i.oid   "
          "JOIN pg_namespace n ON n.oid = cl.relnamespace), cols AS (  SELECT t.oid AS reloid, a.attnum, a.attname,    "
          " format_type(a.atttypid, a.atttypmod) AS coltype, a.attnotnull,     EXISTS (SELECT 1 FROM pg_constraint pc "
          "WHERE pc.conrelid = t.oid       AND pc.contype = 'p' AND a.attnum = ANY (pc.conkey)) AS primary_key,     "
          "EXISTS (SELECT 1 FROM pg_constraint fc WHERE fc.conrelid = t.oid       AND fc.contype = 'f' AND a.attnum = "
          "ANY (fc.conkey)) AS foreign_key   FROM tables t   JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum > "
          "0 AND NOT a.attisdropped) SELECT t.oid, t.nspname, t.relname, c.attname, c.coltype,   "
          "coalesce(c.primary_key, false), coalesce(c.foreign_key, false),   coalesce(c.attnotnull, false),   "
          "(SELECT count(*) FROM cols o    WHERE o.reloid = t.oid AND NOT (o.primary_key OR o.foreign_key)) AS others "
          "FROM tables t LEFT JOIN cols c ON c.reloid = t.oid AND (c.primary_key OR c.foreign_key) "
          "ORDER BY t.nspname, t.relname, c.attnum";
}

} // namespace varnhold::test
