#pragma once

#include "connections/objectkind.h"
#include "pg/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace varnhold::catalog {

// How far a diagram reaches from the object it was asked for.
enum class DiagramScope {
    Table, // the table, what it references and what references it
    Schema, // the schema's tables and what they reference
    Database, // every table of every user schema
};

// The tables and foreign keys of one entity-relationship diagram, read from
// the two diagram statements. A plain value: the object page and the view
// each keep a copy.
struct Diagram
{
    struct Column
    {
        QString name;
        QString type;
        bool primaryKey = false;
        bool foreignKey = false;
        bool notNull = false;
    };

    struct Table
    {
        uint oid = 0;
        QString schema;
        QString name;
        // Only the columns of the primary key or of a foreign key, by attnum.
        std::vector<Column> columns;
        int otherColumns = 0;
    };

    // One foreign-key constraint, from the referencing to the referenced table.
    struct Relation
    {
        QString name;
        uint fromOid = 0;
        uint toOid = 0;
        QStringList fromColumns;
        QStringList toColumns;
        bool mandatory = false;
    };

    uint focusOid = 0;
    std::vector<Table> tables;
    std::vector<Relation> relations;

    const Table *findTable(uint oid) const;
};

// The text diagram tables are ordered and compared by: schema, a full stop, name.
QString qualifiedName(const Diagram::Table &table);
// The diagram order without the focus: qualified name ignoring case, then oid.
bool tableNameLess(const Diagram::Table &a, const Diagram::Table &b);

bool hasDiagram(ObjectKind kind);
// The table statement and the relation statement. The oid is the table's for
// Table, the schema's for Schema and unused for Database.
std::vector<QByteArray> diagramQuery(DiagramScope scope, uint oid);
// Reads the answers of the two statements, in statement order.
Diagram parseDiagram(uint focusOid, const std::vector<pg::Result> &results);

} // namespace varnhold::catalog
