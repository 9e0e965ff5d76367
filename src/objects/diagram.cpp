/*
 * Builds the two PostgreSQL catalog statements behind an entity-relationship diagram and turns
 * their answers into a Diagram value. diagramQuery returns the table statement, then the relation
 * statement, and parseDiagram expects the answers in that order and reads cells by position, so a
 * select list and its column indexes must change together. Tables are read first, because a
 * relation is kept only if both its ends are among them and takes its mandatory flag from their
 * columns. Sorting comes last, since it makes the positions used while reading stale.
 */
#include "objects/diagram.h"
#include "objects/detailqueries.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <numeric>

namespace varnhold::catalog {

namespace {

// Expects the alias n to stand for pg_namespace in the statement it is spliced into.
const char userSchemas[] = "n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname !~ '^pg_'";

// The server clones a partitioned table's foreign key onto every partition,
// and adds one for every partition of a partitioned referenced table. Only the
// declared constraint belongs in a diagram; a clone counts at the end where
// its parent constraint does not sit on the same table (a partition's own
// view of what its parent references). "%1" is conrelid or confrelid.
const char ownEnd[] = "NOT EXISTS (SELECT 1 FROM pg_constraint pc WHERE pc.oid = c.conparentid AND pc.%1 = c.%1)";

// Fills in both places of "%1": "conrelid" gives pc.conrelid = c.conrelid. The statement around it
// must call pg_constraint c.
QByteArray own(const char *end)
{
    return QByteArray(ownEnd).replace("%1", end);
}

// Each scope opens the WITH list and leaves behind a set named involved, ending in a comma, and
// the shared tail builds on it. The answer has one row per key column; a table without any still
// gets one row through the LEFT JOIN, with a null column name.
QByteArray tableStatement(DiagramScope scope, const QByteArray &n)
{
    QByteArray sql;
    switch (scope) {
    case DiagramScope::Database:
        // Partitions are part of their partitioned table, which is shown.
        sql = QByteArray(
                  "WITH mine AS (  SELECT cl.oid FROM pg_class cl JOIN pg_namespace n ON n.oid = cl.relnamespace  "
                  "WHERE cl.relkind IN ('r', 'p', 'f') AND NOT cl.relispartition AND ")
            + userSchemas + "), involved AS (SELECT oid FROM mine), ";
        break;
    case DiagramScope::Schema:
        // Referenced tables of other schemas join the set, but outside tables that reference this
        // schema do not. UNION drops the duplicates.
        sql = "WITH mine AS (  SELECT cl.oid FROM pg_class cl WHERE cl.relnamespace = " + n
            + "    AND cl.relkind IN ('r', 'p', 'f') AND NOT cl.relispartition), involved AS (  SELECT oid FROM mine  "
              "UNION SELECT c.confrelid FROM pg_constraint c JOIN mine m ON m.oid = c.conrelid    "
              "WHERE c.contype = 'f' AND c.conparentid = 0), ";
        break;
    case DiagramScope::Table:
        // A clone on the asked partition must count here, so conparentid = 0 would be too strict.
        // If partition 20 of table 10 is asked for, its clone has conrelid 20 and the parent
        // constraint has 10, so own keeps it.
        sql = "WITH involved AS (  SELECT " + n
            + "::oid AS oid  UNION SELECT c.confrelid FROM pg_constraint c    WHERE c.contype = 'f' AND c.conrelid = "
            + n + " AND " + own("conrelid")
            + "  UNION SELECT c.conrelid FROM pg_constraint c    WHERE c.contype = 'f' AND c.confrelid = " + n + " AND "
            + own("confrelid") + "), ";
        break;
    }
    // The count of other columns is one aggregate joined back: counted for
    // each answer row, it read the whole column list again every time.
    return sql
        + "tables AS (  SELECT cl.oid, n.nspname, cl.relname FROM involved i   JOIN pg_class cl ON cl.oid = i.oid   "
          "JOIN pg_namespace n ON n.oid = cl.relnamespace), cols AS (  SELECT t.oid AS reloid, a.attnum, a.attname,    "
          " format_type(a.atttypid, a.atttypmod) AS coltype, a.attnotnull,     EXISTS (SELECT 1 FROM pg_constraint pc "
          "WHERE pc.conrelid = t.oid       AND pc.contype = 'p' AND a.attnum = ANY (pc.conkey)) AS primary_key,     "
          "EXISTS (SELECT 1 FROM pg_constraint fc WHERE fc.conrelid = t.oid       AND fc.contype = 'f' AND a.attnum = "
          "ANY (fc.conkey)) AS foreign_key   FROM tables t   JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum > "
          "0 AND NOT a.attisdropped), others AS (  SELECT reloid, count(*) FILTER (WHERE NOT (primary_key OR "
          "foreign_key)) AS others   FROM cols GROUP BY reloid) SELECT t.oid, t.nspname, t.relname, c.attname, "
          "c.coltype,   coalesce(c.primary_key, false), coalesce(c.foreign_key, false),   coalesce(c.attnotnull, "
          "false),   coalesce(o.others, 0) AS others FROM tables t LEFT JOIN others o ON o.reloid = t.oid "
          "LEFT JOIN cols c ON c.reloid = t.oid AND (c.primary_key OR c.foreign_key) "
          "ORDER BY t.nspname, t.relname, c.attnum";
}

// The condition goes into parentheses in the final statement because the Table one contains an OR,
// which would otherwise escape the test for contype = 'f'.
QByteArray relationStatement(DiagramScope scope, const QByteArray &n)
{
    QByteArray condition;
    switch (scope) {
    case DiagramScope::Database:
        condition
            = QByteArray("c.conparentid = 0 AND c.conrelid IN (SELECT cl.oid FROM pg_class cl JOIN pg_namespace n "
                         "ON n.oid = cl.relnamespace WHERE ")
            + userSchemas + ")";
        break;
    case DiagramScope::Schema:
        condition
            = "c.conparentid = 0 AND c.conrelid IN (SELECT cl.oid FROM pg_class cl WHERE cl.relnamespace = " + n + ")";
        break;
    case DiagramScope::Table:
        // A table that references itself meets both halves, yet its constraint is returned once,
        // as it is one row of pg_constraint.
        condition = "(c.conrelid = " + n + " AND " + own("conrelid") + ") OR (c.confrelid = " + n + " AND "
            + own("confrelid") + ")";
        break;
    }
    // The column names travel as JSON arrays: a name may hold commas and quotes.
    return "SELECT c.conname, c.conrelid, c.confrelid,   (SELECT json_agg(a.attname ORDER BY k.ord)    FROM "
           "unnest(c.conkey) WITH ORDINALITY k(attnum, ord)    JOIN pg_attribute a ON a.attrelid = c.conrelid AND "
           "a.attnum = k.attnum),   (SELECT json_agg(a.attname ORDER BY k.ord)    FROM unnest(c.confkey) WITH "
           "ORDINALITY k(attnum, ord)    JOIN pg_attribute a ON a.attrelid = c.confrelid AND a.attnum = k.attnum) "
           "FROM pg_constraint c WHERE c.contype = 'f' AND ("
        + condition + ") ORDER BY c.conname";
}

// Oids use the full unsigned 32-bit range, so a signed read would fail from 2147483648 on.
uint unsignedCell(const pg::Result &result, int row, int column)
{
    return result.value(row, column).toUInt();
}

// A NULL or malformed cell gives an empty list, because a document that fails to parse has an
// empty array.
QStringList nameList(const pg::Result &result, int row, int column)
{
    QStringList names;
    const QJsonArray array = QJsonDocument::fromJson(result.value(row, column)).array();
    for (const QJsonValue &value : array) {
        const QString name = value.toString();
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

// One nullable column is enough for false: a foreign key over (a, b) with b nullable lets a row
// refer to nothing. A name not found in the table also counts as nullable.
bool everyColumnNotNull(const Diagram::Table &table, const QStringList &names)
{
    for (const QString &name : names) {
        const auto column = std::find_if(table.columns.begin(), table.columns.end(),
                                         [&](const Diagram::Column &c) { return c.name == name; });
        if (column == table.columns.end() || !column->notNull)
            return false;
    }
    return true;
}

// The diagram order of two tables, given their qualified names.
bool nameLess(const QString &aName, uint aOid, const QString &bName, uint bOid)
{
    // Names that differ only in case are equal here, so the oid decides: public.Users with oid 30
    // comes after public.users with oid 12. Without it their order could change between runs of
    // the sort.
    const int order = QString::compare(aName, bName, Qt::CaseInsensitive);
    if (order != 0)
        return order < 0;
    return aOid < bOid;
}

} // namespace

// The pointer leads into the tables vector and is valid only while that vector is unchanged.
const Diagram::Table *Diagram::findTable(uint oid) const
{
    for (const Table &table : tables) {
        if (table.oid == oid)
            return &table;
    }
    return nullptr;
}

// The parts are not quoted, so different tables can share a text: schema "a.b" with table "c" and
// schema "a" with table "b.c" both give a.b.c.
QString qualifiedName(const Diagram::Table &table)
{
    return table.schema + QLatin1Char('.') + table.name;
}

bool tableNameLess(const Diagram::Table &a, const Diagram::Table &b)
{
    return nameLess(qualifiedName(a), a.oid, qualifiedName(b), b.oid);
}

bool hasDiagram(ObjectKind kind)
{
    switch (kind) {
    case ObjectKind::Database:
    case ObjectKind::Schema:
    case ObjectKind::Table:
    case ObjectKind::PartitionedTable:
    case ObjectKind::ForeignTable:
        return true;
    default:
        return false;
    }
}

std::vector<QByteArray> diagramQuery(DiagramScope scope, uint oid)
{
    // The number is digits only and needs no quoting in the SQL.
    const QByteArray n = QByteArray::number(oid);
    return { tableStatement(scope, n), relationStatement(scope, n) };
}

// Without answers the diagram holds just the focus; with one answer it has tables but no
// relations. A focusOid that matches no table leaves plain name order.
Diagram parseDiagram(uint focusOid, const std::vector<pg::Result> &results)
{
    Diagram diagram;
    diagram.focusOid = focusOid;
    if (results.empty())
        return diagram;

    // Tables by oid, as positions in the list, which grows while it is read.
    QHash<uint, std::size_t> byOid;
    const pg::Result &tables = results[0];
    for (int row = 0; row < tables.rows(); ++row) {
        const uint oid = unsignedCell(tables, row, 0);
        auto found = byOid.constFind(oid);
        if (found == byOid.constEnd()) {
            Diagram::Table made;
            made.oid = oid;
            made.schema = cellText(tables, row, 1);
            made.name = cellText(tables, row, 2);
            // The size before the push is the new table's position: rows with oids 7, 7, 9 use
            // positions 0, 0, 1.
            found = byOid.insert(oid, diagram.tables.size());
            diagram.tables.push_back(made);
        }
        // Fetched anew for every row, since a push_back can move the tables in memory.
        Diagram::Table *table = &diagram.tables[found.value()];
        table->otherColumns = tables.value(row, 8).toInt();
        // A null name marks the row of a table without key columns: the table stays, but gets no
        // column.
        if (!tables.isNull(row, 3)) {
            Diagram::Column column;
            column.name = cellText(tables, row, 3);
            column.type = cellText(tables, row, 4);
            column.primaryKey = tables.value(row, 5) == "t";
            column.foreignKey = tables.value(row, 6) == "t";
            column.notNull = tables.value(row, 7) == "t";
            table->columns.push_back(column);
        }
    }

    if (results.size() >= 2) {
        const pg::Result &relations = results[1];
        for (int row = 0; row < relations.rows(); ++row) {
            Diagram::Relation relation;
            relation.name = cellText(relations, row, 0);
            relation.fromOid = unsignedCell(relations, row, 1);
            relation.toOid = unsignedCell(relations, row, 2);
            relation.fromColumns = nameList(relations, row, 3);
            relation.toColumns = nameList(relations, row, 4);
            const auto from = byOid.constFind(relation.fromOid);
            // An end can be missing: the Database and Schema conditions do not exclude partitions,
            // while their table statements do, so a foreign key declared on a partition itself is
            // dropped here.
            if (from == byOid.constEnd() || !byOid.contains(relation.toOid))
                continue;
            // Has to happen before the tables are sorted, as byOid holds their unsorted positions.
            relation.mandatory = everyColumnNotNull(diagram.tables[from.value()], relation.fromColumns);
            diagram.relations.push_back(relation);
        }
    }

    // The sort compares each qualified name many times; it is made once.
    std::vector<QString> names;
    names.reserve(diagram.tables.size());
    for (const Diagram::Table &table : diagram.tables)
        names.push_back(qualifiedName(table));
    // Positions are sorted instead of the tables, so that names and tables keep matching indexes
    // during the sort.
    std::vector<std::size_t> order(diagram.tables.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const uint aOid = diagram.tables[a].oid;
        const uint bOid = diagram.tables[b].oid;
        // True only when exactly one of the two is the focus, which then goes first.
        if ((aOid == focusOid) != (bOid == focusOid))
            return aOid == focusOid;
        return nameLess(names[a], aOid, names[b], bOid);
    });
    std::vector<Diagram::Table> sorted;
    sorted.reserve(order.size());
    for (const std::size_t index : order)
        sorted.push_back(std::move(diagram.tables[index]));
    diagram.tables = std::move(sorted);
    std::sort(diagram.relations.begin(), diagram.relations.end(),
              [](const Diagram::Relation &a, const Diagram::Relation &b) {
                  // A constraint name is unique only within its table, so equal names are ordered
                  // by the referencing table.
                  const int order = QString::compare(a.name, b.name, Qt::CaseInsensitive);
                  if (order != 0)
                      return order < 0;
                  return a.fromOid < b.fromOid;
              });
    return diagram;
}

} // namespace varnhold::catalog
