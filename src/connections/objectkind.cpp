/*
 * Describes the database object tree: which folders an object has, the catalogue query that fills
 * each folder, and how the rows become entries. A caller asks childFolders for a kind, runs the
 * text of listQuery with the parent's oid and hands the result to parseListRows, whose entries
 * carry the kind for the next level down. The folder table ties these steps together, as its
 * queries return five columns in the fixed order the parser reads. Folder and kind values serve
 * directly as array indexes, so table order and enumeration order must agree.
 */
#include "connections/objectkind.h"

#include "pg/result.h"

#include <array>
#include <cstddef>

namespace varnhold::catalog {

namespace {

// The variable exists so that the registration runs during static initialisation; it makes the
// type known to Qt's meta-object system under its full name.
const int registered = qRegisterMetaType<ObjectKind>("varnhold::catalog::ObjectKind");

// One folder of the tree. Its query must return, in this order, a number identifying the entry,
// its name, a detail text, a relkind and whether it belongs to the system; nulls fill the detail
// and relkind where a folder has none.
struct Folder
{
    const char *label;
    ObjectKind entryKind;
    // Every "%1" is the parent's oid; only unsigned numbers are ever put in.
    const char *sql;
};

// A row added to the table needs this raised too: more rows than the count do not compile, while
// too high a count leaves a last row of null pointers.
constexpr std::size_t folderCount = 23;

const std::array<Folder, folderCount> &folders()
{
    // Rows are found by position, so they must follow the order of FolderKind. ORDER BY 5, 2 puts
    // system entries after the others, as false sorts before true. Columns return their attribute
    // number in place of an oid. The Tables and Foreign Tables queries skip partitions, which the
    // Partitions folder lists under their parent; Types skips arrays and the row types of tables.
    static const std::array<Folder, folderCount> table = { {
        { "Databases", ObjectKind::Database,
          "SELECT d.oid, d.datname, NULL, NULL, false FROM pg_database d WHERE d.datallowconn AND NOT "
          "d.datistemplate ORDER BY 2" },
        { "Roles", ObjectKind::Role,
          "SELECT r.oid, r.rolname, concat_ws(', ', CASE WHEN r.rolsuper THEN 'superuser' END, CASE WHEN "
          "r.rolcanlogin THEN 'login' END), NULL, r.rolname ~ '^pg_' FROM pg_roles r ORDER BY 5, 2" },
        { "Tablespaces", ObjectKind::Tablespace,
          "SELECT t.oid, t.spcname, pg_tablespace_location(t.oid), NULL, t.spcname ~ '^pg_' FROM pg_tablespace t "
          "ORDER BY 2" },
        { "Schemas", ObjectKind::Schema,
          "SELECT n.oid, n.nspname, NULL, NULL, n.nspname IN ('pg_catalog', 'information_schema') FROM "
          "pg_namespace n WHERE n.nspname !~ '^pg_(toast|temp_|toast_temp_)' ORDER BY 5, 2" },
        { "Extensions", ObjectKind::Extension,
          "SELECT e.oid, e.extname, e.extversion, NULL, false FROM pg_extension e ORDER BY 2" },
        { "Publications", ObjectKind::Publication,
          "SELECT p.oid, p.pubname, NULL, NULL, false FROM pg_publication p ORDER BY 2" },
        { "Event Triggers", ObjectKind::EventTrigger,
          "SELECT e.oid, e.evtname, e.evtevent, NULL, false FROM pg_event_trigger e ORDER BY 2" },
        { "Tables", ObjectKind::Table,
          "SELECT c.oid, c.relname, NULL, c.relkind::text, false FROM pg_class c WHERE c.relnamespace = %1 AND "
          "c.relkind IN ('r', 'p') AND NOT c.relispartition ORDER BY 2" },
        { "Views", ObjectKind::View,
          "SELECT c.oid, c.relname, NULL, NULL, false FROM pg_class c WHERE c.relnamespace = %1 AND c.relkind = "
          "'v' ORDER BY 2" },
        { "Materialized Views", ObjectKind::MaterializedView,
          "SELECT c.oid, c.relname, NULL, NULL, false FROM pg_class c WHERE c.relnamespace = %1 AND c.relkind = "
          "'m' ORDER BY 2" },
        { "Foreign Tables", ObjectKind::ForeignTable,
          "SELECT c.oid, c.relname, NULL, NULL, false FROM pg_class c WHERE c.relnamespace = %1 AND c.relkind = "
          "'f' AND NOT c.relispartition ORDER BY 2" },
        { "Sequences", ObjectKind::Sequence,
          "SELECT c.oid, c.relname, NULL, NULL, false FROM pg_class c WHERE c.relnamespace = %1 AND c.relkind = "
          "'S' ORDER BY 2" },
        { "Functions", ObjectKind::Function,
          "SELECT p.oid, p.proname || '(' || pg_get_function_identity_arguments(p.oid) || ')', "
          "pg_get_function_result(p.oid), NULL, false FROM pg_proc p WHERE p.pronamespace = %1 AND p.prokind IN "
          "('f', 'w') AND NOT EXISTS (SELECT FROM pg_depend d WHERE d.classid = 'pg_proc'::regclass AND d.objid = "
          "p.oid AND d.deptype = 'i') ORDER BY 2" },
        { "Procedures", ObjectKind::Procedure,
          "SELECT p.oid, p.proname || '(' || pg_get_function_identity_arguments(p.oid) || ')', NULL, NULL, false "
          "FROM pg_proc p WHERE p.pronamespace = %1 AND p.prokind = 'p' ORDER BY 2" },
        { "Aggregates", ObjectKind::Aggregate,
          "SELECT p.oid, p.proname || '(' || pg_get_function_identity_arguments(p.oid) || ')', "
          "pg_get_function_result(p.oid), NULL, false FROM pg_proc p WHERE p.pronamespace = %1 AND p.prokind = "
          "'a' ORDER BY 2" },
        { "Types", ObjectKind::Type,
          "SELECT t.oid, t.typname, CASE t.typtype WHEN 'b' THEN 'base' WHEN 'c' THEN 'composite' WHEN 'e' THEN "
          "'enum' WHEN 'r' THEN 'range' WHEN 'p' THEN 'pseudo' END, NULL, false FROM pg_type t WHERE "
          "t.typnamespace = %1 AND t.typtype IN ('b', 'c', 'e', 'r', 'p') AND (t.typrelid = 0 OR (SELECT "
          "c.relkind FROM pg_class c WHERE c.oid = t.typrelid) = 'c') AND NOT EXISTS (SELECT FROM pg_type e WHERE "
          "e.oid = t.typelem AND e.typarray = t.oid) ORDER BY 2" },
        { "Domains", ObjectKind::Domain,
          "SELECT t.oid, t.typname, format_type(t.typbasetype, t.typtypmod), NULL, false FROM pg_type t WHERE "
          "t.typnamespace = %1 AND t.typtype = 'd' ORDER BY 2" },
        { "Columns", ObjectKind::Column,
          "SELECT a.attnum, a.attname, format_type(a.atttypid, a.atttypmod) || CASE WHEN a.attnotnull THEN ' not "
          "null' ELSE '' END, NULL, false FROM pg_attribute a WHERE a.attrelid = %1 AND a.attnum > 0 AND NOT "
          "a.attisdropped ORDER BY a.attnum" },
        { "Constraints", ObjectKind::Constraint,
          "SELECT c.oid, c.conname, CASE c.contype WHEN 'p' THEN 'primary key' WHEN 'u' THEN 'unique' WHEN 'f' "
          "THEN 'foreign key' WHEN 'c' THEN 'check' WHEN 'x' THEN 'exclusion' WHEN 't' THEN 'trigger' END, NULL, "
          "false FROM pg_constraint c WHERE c.conrelid = %1 AND c.contype <> 'n' ORDER BY 2" },
        { "Indexes", ObjectKind::Index,
          "SELECT i.indexrelid, c.relname, CASE WHEN i.indisprimary THEN 'primary key' WHEN i.indisunique THEN "
          "'unique' END, NULL, false FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid WHERE i.indrelid = "
          "%1 ORDER BY 2" },
        { "Triggers", ObjectKind::Trigger,
          "SELECT t.oid, t.tgname, NULL, NULL, false FROM pg_trigger t WHERE t.tgrelid = %1 AND NOT "
          "t.tgisinternal ORDER BY 2" },
        { "Policies", ObjectKind::Policy,
          "SELECT p.oid, p.polname, CASE p.polcmd WHEN '*' THEN 'all' WHEN 'r' THEN 'select' WHEN 'a' THEN "
          "'insert' WHEN 'w' THEN 'update' WHEN 'd' THEN 'delete' END, NULL, false FROM pg_policy p WHERE "
          "p.polrelid = %1 ORDER BY 2" },
        { "Partitions", ObjectKind::Table,
          "SELECT c.oid, c.relname, pg_get_expr(c.relpartbound, c.oid), c.relkind::text, false FROM pg_inherits i "
          "JOIN pg_class c ON c.oid = i.inhrelid WHERE i.inhparent = %1 ORDER BY 2" },
    } };
    return table;
}

const Folder *folderOf(FolderKind folder)
{
    // A negative value turns into a huge unsigned one, so the single comparison below covers both
    // ends of the range. Callers have to check for null.
    const auto index = std::size_t(folder);
    return index < folderCount ? &folders()[index] : nullptr;
}

// Tables and Partitions mix several kinds, so the row's relkind decides there; elsewhere the
// folder's own kind holds for all its rows. A partition that is itself partitioned comes out as
// PartitionedTable and so gets a Partitions folder of its own.
ObjectKind entryKind(FolderKind folder, const QByteArray &relkind)
{
    if (folder == FolderKind::Tables || folder == FolderKind::Partitions) {
        if (relkind == "p")
            return ObjectKind::PartitionedTable;
        // Checked for partitions alone, since the Tables query asks just for relkinds 'r' and 'p'.
        if (folder == FolderKind::Partitions && relkind == "f")
            return ObjectKind::ForeignTable;
        return ObjectKind::Table;
    }
    const Folder *f = folderOf(folder);
    return f ? f->entryKind : ObjectKind::Table;
}

} // namespace

// Puts the parent's oid into the folder's query: Tables with 2200 asks for c.relnamespace = 2200.
// A number needs no quoting. Queries without a placeholder, such as Roles, come back unchanged
// whatever oid is passed; an unknown folder gives an empty text.
QByteArray listQuery(FolderKind folder, uint parentOid)
{
    const Folder *f = folderOf(folder);
    if (!f)
        return {};
    QByteArray sql(f->sql);
    sql.replace("%1", QByteArray::number(parentOid));
    return sql;
}

QString folderLabel(FolderKind folder)
{
    const Folder *f = folderOf(folder);
    return f ? QString::fromLatin1(f->label) : QString();
}

// Databases, Roles and Tablespaces are in none of these lists, as they belong to the whole server
// and not to an object in it. A kind without folders gives an empty vector, which makes it a leaf.
std::vector<FolderKind> childFolders(ObjectKind kind)
{
    using F = FolderKind;
    switch (kind) {
    case ObjectKind::Database:
        // The queries of these four folders take no oid: they read the catalogue of whichever
        // database the connection is open to, so they must run on a connection to this one.
        return { F::Schemas, F::Extensions, F::Publications, F::EventTriggers };
    case ObjectKind::Schema:
        return { F::Tables,    F::Views,      F::MaterializedViews, F::ForeignTables, F::Sequences,
                 F::Functions, F::Procedures, F::Aggregates,        F::Types,         F::Domains };
    case ObjectKind::Table:
        return { F::Columns, F::Constraints, F::Indexes, F::Triggers, F::Policies };
    case ObjectKind::PartitionedTable:
        // The same folders as a plain table, plus the partitions.
        return { F::Columns, F::Constraints, F::Indexes, F::Triggers, F::Policies, F::Partitions };
    case ObjectKind::View:
        return { F::Columns, F::Triggers };
    case ObjectKind::MaterializedView:
        return { F::Columns, F::Indexes };
    case ObjectKind::ForeignTable:
        return { F::Columns, F::Constraints, F::Triggers };
    default:
        return {};
    }
}

QString objectKindName(ObjectKind kind)
{
    // Indexed by the numeric value of ObjectKind, so a kind added in the middle of the enumeration
    // needs its name at the same place here.
    static const std::array<const char *, 23> names = {
        "database",      "schema",
        "table",         "partitioned table",
        "view",          "materialized view",
        "foreign table", "sequence",
        "function",      "procedure",
        "aggregate",     "type",
        "domain",        "column",
        "constraint",    "index",
        "trigger",       "policy",
        "extension",     "publication",
        "event trigger", "role",
        "tablespace",
    };
    const auto index = std::size_t(kind);
    return index < names.size() ? QString::fromLatin1(names[index]) : QString();
}

std::vector<ListEntry> parseListRows(FolderKind folder, const varnhold::pg::Result &result)
{
    std::vector<ListEntry> entries;
    // A result with fewer columns than the folder queries return cannot be read by position and
    // gives an empty list.
    if (result.columns() < 5)
        return entries;
    const int rows = result.rows();
    entries.reserve(std::size_t(rows));
    for (int row = 0; row < rows; ++row) {
        ListEntry entry;
        bool ok = false;
        const uint oid = result.value(row, 0).toUInt(&ok);
        // Text that is not an unsigned number becomes 0, which PostgreSQL does not give to an
        // object; the entry is still listed under its name.
        entry.oid = ok ? oid : 0;
        entry.name = QString::fromUtf8(result.value(row, 1));
        entry.detail = QString::fromUtf8(result.value(row, 2));
        entry.kind = entryKind(folder, result.value(row, 3));
        // PostgreSQL writes a boolean as "t" or "f" in text format; anything but "t" counts as not
        // a system entry.
        entry.isSystem = result.value(row, 4) == "t";
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Maps pg_class.relkind to a kind. The letters are case-sensitive: a sequence is a capital 'S'.
// Ordinary tables, 'r', have no case of their own and come out through the default, as does a
// letter not listed.
ObjectKind kindFromRelkind(char relkind)
{
    switch (relkind) {
    case 'S':
        return ObjectKind::Sequence;
    case 'f':
        return ObjectKind::ForeignTable;
    case 'i':
        return ObjectKind::Index;
    case 'm':
        return ObjectKind::MaterializedView;
    case 'p':
        return ObjectKind::PartitionedTable;
    case 'v':
        return ObjectKind::View;
    default:
        return ObjectKind::Table;
    }
}

} // namespace varnhold::catalog
