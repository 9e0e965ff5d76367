#pragma once

#include "objects/diagram.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

#include <utility>

// The schema diagrams the layout and view benchmarks run over, and the schema
// a server reads them back from: the same seed makes the same diagram.
namespace varnhold::bench {

struct DiagramShape
{
    int tables = 0;
    int keys = 0;
    quint32 seed = 0;
    // One key in ten left against the grain, so that cycles appear, as in
    // real schemas; otherwise every key points to an earlier table.
    bool cycles = false;
    // Keys name their columns (column_1 to column_0), for what draws them.
    bool keyColumns = false;
};

// Tables of one to five integer columns and keys between random tables.
inline catalog::Diagram syntheticDiagram(const DiagramShape &shape)
{
    using catalog::Diagram;
    QRandomGenerator random(shape.seed);
    Diagram d;
    for (int i = 0; i < shape.tables; ++i) {
        Diagram::Table t {
            uint(16384 + i), QStringLiteral("public"), QStringLiteral("table_%1").arg(i), {}, int(random.bounded(6))
        };
        const int columns = 1 + int(random.bounded(5));
        for (int c = 0; c < columns; ++c)
            t.columns.push_back({ QStringLiteral("column_%1").arg(c), QStringLiteral("integer"), c == 0, c > 0, true });
        d.tables.push_back(t);
    }
    for (int k = 0; k < shape.keys; ++k) {
        int from = int(random.bounded(shape.tables));
        int to = int(random.bounded(shape.tables));
        // Mostly towards earlier tables, the way a schema grows.
        if (from < to && (!shape.cycles || random.bounded(10) != 0))
            std::swap(from, to);
        Diagram::Relation relation {
            QStringLiteral("fk_%1").arg(k), d.tables[from].oid, d.tables[to].oid, {}, {}, true
        };
        if (shape.keyColumns) {
            relation.fromColumns = { QStringLiteral("column_1") };
            relation.toColumns = { QStringLiteral("column_0") };
        }
        d.relations.push_back(relation);
    }
    return d;
}

// The statements that make the diagram's tables in `schema` of a server:
// column_0 the primary key (a unique key only, in every seventh table),
// the other key columns integers, every second one nullable, and the other
// columns of assorted types; every eleventh table has lost a column. Each
// relation is a foreign key from one of its table's key columns (the primary
// key itself in a one-column table) to column_0 of the other table.
inline QByteArray syntheticSchemaSql(const catalog::Diagram &d, const QByteArray &schema)
{
    static const char *const otherTypes[] = { "text", "varchar(20)", "numeric(10,2)", "timestamptz", "boolean" };
    QByteArray sql = "CREATE SCHEMA " + schema + ";\n";
    for (std::size_t i = 0; i < d.tables.size(); ++i) {
        const catalog::Diagram::Table &t = d.tables[i];
        const bool unique = i % 7 == 6;
        sql += "CREATE TABLE " + schema + "." + t.name.toUtf8() + " (column_0 integer "
            + (unique ? "UNIQUE" : "PRIMARY KEY");
        for (std::size_t c = 1; c < t.columns.size(); ++c)
            sql += ", column_" + QByteArray::number(qulonglong(c)) + " integer" + (c % 2 ? " NOT NULL" : "");
        for (int o = 0; o < t.otherColumns; ++o)
            sql += ", other_" + QByteArray::number(o) + " " + otherTypes[(i + std::size_t(o)) % 5];
        if (i % 11 == 10)
            sql += ", gone integer";
        sql += ");\n";
        if (i % 11 == 10)
            sql += "ALTER TABLE " + schema + "." + t.name.toUtf8() + " DROP COLUMN gone;\n";
    }
    for (std::size_t k = 0; k < d.relations.size(); ++k) {
        const catalog::Diagram::Relation &r = d.relations[k];
        const catalog::Diagram::Table &from = d.tables[r.fromOid - d.tables.front().oid];
        const catalog::Diagram::Table &to = d.tables[r.toOid - d.tables.front().oid];
        const std::size_t keys = from.columns.size();
        const std::size_t column = keys > 1 ? 1 + k % (keys - 1) : 0;
        sql += "ALTER TABLE " + schema + "." + from.name.toUtf8() + " ADD CONSTRAINT fk_"
            + QByteArray::number(qulonglong(k)) + " FOREIGN KEY (column_" + QByteArray::number(qulonglong(column))
            + ") REFERENCES " + schema + "." + to.name.toUtf8() + " (column_0);\n";
    }
    return sql;
}

} // namespace varnhold::bench
