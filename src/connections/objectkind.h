#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <vector>

namespace varnhold::pg {
class Result;
}

// The catalog vocabulary of the connection tree: what kinds of object exist,
// which folders group them, the SQL that lists a folder and how its answer reads.
namespace varnhold::catalog {

enum class ObjectKind {
    Database,
    Schema,
    Table,
    PartitionedTable,
    View,
    MaterializedView,
    ForeignTable,
    Sequence,
    Function,
    Procedure,
    Aggregate,
    Type,
    Domain,
    Column,
    Constraint,
    Index,
    Trigger,
    Policy,
    Extension,
    Publication,
    EventTrigger,
    Role,
    Tablespace,
};

enum class FolderKind {
    Databases,
    Roles,
    Tablespaces,
    Schemas,
    Extensions,
    Publications,
    EventTriggers,
    Tables,
    Views,
    MaterializedViews,
    ForeignTables,
    Sequences,
    Functions,
    Procedures,
    Aggregates,
    Types,
    Domains,
    Columns,
    Constraints,
    Indexes,
    Triggers,
    Policies,
    Partitions,
};

// One object of a folder listing.
struct ListEntry
{
    ObjectKind kind = ObjectKind::Table;
    uint oid = 0; // for the Columns folder, the attribute number
    QString name;
    QString detail;
    bool isSystem = false;
};

// The SQL listing a folder, with the parent's oid put in; empty for an unknown folder.
QByteArray listQuery(FolderKind folder, uint parentOid);
QString folderLabel(FolderKind folder);
std::vector<FolderKind> childFolders(ObjectKind kind);
QString objectKindName(ObjectKind kind);
// One entry per row of a listing's answer; nothing unless it has the five columns.
std::vector<ListEntry> parseListRows(FolderKind folder, const varnhold::pg::Result &result);
ObjectKind kindFromRelkind(char relkind);

} // namespace varnhold::catalog

Q_DECLARE_METATYPE(varnhold::catalog::ObjectKind)
