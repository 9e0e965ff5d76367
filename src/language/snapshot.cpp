/*
 * Turns the results of one catalog query into an in-memory picture of schemas, relations,
 * functions and types, and answers name lookups on it. The query text and the code that reads its
 * results agree by position only, so the two change together. Once the lists are filled, name
 * indexes holding positions in those lists are built over them. Lookups use the indexes while they
 * still match the lists and otherwise scan the lists directly, with the same result.
 */
#include "language/snapshot.h"

#include <QHash>

#include <libpq-fe.h>

namespace varnhold::catalog {

namespace {

QString text(const pg::Result &result, int row, int column)
{
    return QString::fromUtf8(result.value(row, column));
}

// Text that does not parse as an unsigned number, the empty string included, gives 0.
uint oidAt(const pg::Result &result, int row, int column)
{
    bool ok = false;
    const uint oid = result.value(row, column).toUInt(&ok);
    return ok ? oid : 0;
}

// Only the first byte counts, so "v" gives 'v' and an empty value gives the caller's fallback.
char kindAt(const pg::Result &result, int row, int column, char fallback)
{
    const QByteArray value = result.value(row, column);
    return value.isEmpty() ? fallback : value.at(0);
}

// The name's key, its folded form appended to the index's bytes.
Snapshot::NameKey nameKey(Snapshot::Indexes &built, QHash<QString, int> &schemaNumbers, const QString &schema,
                          const QString &name, qsizetype sharing)
{
    Snapshot::NameKey key;
    // The caller passes how many entries of the same list carry this exact name, over all schemas
    // together.
    key.unique = sharing == 1;
    const auto known = schemaNumbers.constFind(schema);
    if (known != schemaNumbers.constEnd()) {
        key.schema = *known;
    } else {
        // A new schema's number is its position in schemaNames, so it must be taken before the
        // name is appended. With two schemas known, the third gets 2.
        key.schema = int(built.schemaNames.size());
        schemaNumbers.insert(schema, key.schema);
        built.schemaNames << schema;
    }
    // One character outside ASCII ends the work here: schema and unique are already set, but
    // nothing is added to foldedNames and the fields below keep their defaults. The check runs
    // over the whole name first so that no half-written name is left in the buffer.
    for (const QChar c : name) {
        if (c.unicode() >= 0x80)
            return key;
    }
    key.ascii = true;
    // An offset rather than a pointer, because foldedNames may reallocate as it grows. If it holds
    // 10 bytes, "Orders" gets foldedAt 10 and size 6, and "orders" is appended.
    key.foldedAt = built.foldedNames.size();
    key.size = int(name.size());
    for (const QChar c : name) {
        const char u = char(c.unicode());
        built.foldedNames += u >= 'A' && u <= 'Z' ? char(u + ('a' - 'A')) : u;
    }
    return key;
}

} // namespace

// Six statements in one string, and fromResults() reads their results in this order: search path,
// schemas, relations, columns, functions, types. Adding, removing or reordering a statement or an
// output column means changing the indexes there too. The attnum ordering puts a relation's
// columns in table order.
QByteArray catalogQuery()
{
    // The schemas every statement leaves out: TOAST and temporary ones.
    return QByteArrayLiteral(
        "SELECT current_schemas(true);"
        "SELECT n.nspname FROM pg_namespace n WHERE n.nspname !~ '^pg_(toast|temp_|toast_temp_)' ORDER BY 1;"
        "SELECT c.oid, n.nspname, c.relname, c.relkind FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND n.nspname !~ '^pg_(toast|temp_|toast_temp_)' ORDER BY 2, 3;"
        "SELECT a.attrelid, a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_attribute a JOIN pg_class c ON "
        "c.oid = a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace WHERE a.attnum > 0 AND NOT a.attisdropped "
        "AND c.relkind IN ('r', 'p', 'v', 'm', 'f') AND n.nspname !~ '^pg_(toast|temp_|toast_temp_)' ORDER BY "
        "a.attrelid, a.attnum;"
        "SELECT n.nspname, p.proname, pg_get_function_identity_arguments(p.oid), pg_get_function_result(p.oid), "
        "p.prokind FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname !~ "
        "'^pg_(toast|temp_|toast_temp_)' ORDER BY 1, 2;"
        "SELECT n.nspname, format_type(t.oid, NULL) FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace "
        "WHERE t.typtype IN ('b', 'c', 'd', 'e', 'r', 'm') AND t.typisdefined AND NOT EXISTS (SELECT FROM pg_type e "
        "WHERE e.oid = t.typelem AND e.typarray = t.oid) AND (t.typrelid = 0 OR (SELECT c.relkind FROM pg_class c "
        "WHERE c.oid = t.typrelid) = 'c') AND n.nspname !~ '^pg_(toast|temp_|toast_temp_)' ORDER BY 1, 2;");
}

std::shared_ptr<Snapshot> Snapshot::fromResults(const std::vector<pg::Result> &results, int serverVersion)
{
    // One result per statement of catalogQuery(). A wrong count or a single failed result yields
    // null, never a partly filled snapshot.
    if (results.size() != 6)
        return nullptr;
    for (const pg::Result &r : results) {
        if (r.status() != PGRES_TUPLES_OK)
            return nullptr;
    }
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->serverVersion = serverVersion;

    const pg::Result &path = results[0];
    if (path.rows() > 0)
        snapshot->searchPath = parseTextArray(text(path, 0, 0));

    const pg::Result &schemas = results[1];
    for (int row = 0; row < schemas.rows(); ++row)
        snapshot->schemas << text(schemas, row, 0);

    // Columns find their relation through this instead of a search each.
    QHash<uint, size_t> byOid;
    const pg::Result &relations = results[2];
    snapshot->relations.reserve(size_t(relations.rows()));
    byOid.reserve(relations.rows());
    for (int row = 0; row < relations.rows(); ++row) {
        Relation relation;
        relation.oid = oidAt(relations, row, 0);
        relation.schema = text(relations, row, 1);
        relation.name = text(relations, row, 2);
        relation.relkind = kindAt(relations, row, 3, 'r');
        // Stores the position, not a pointer, and does so before the push_back: the current size
        // is the index the relation is about to get.
        byOid.insert(relation.oid, snapshot->relations.size());
        snapshot->relations.push_back(std::move(relation));
    }

    const pg::Result &columns = results[3];
    for (int row = 0; row < columns.rows(); ++row) {
        const auto it = byOid.constFind(oidAt(columns, row, 0));
        // A column whose relation is not in the list has nowhere to go and is dropped.
        if (it == byOid.constEnd())
            continue;
        snapshot->relations[*it].columns.push_back({ text(columns, row, 1), text(columns, row, 2) });
    }

    const pg::Result &functions = results[4];
    snapshot->functions.reserve(size_t(functions.rows()));
    for (int row = 0; row < functions.rows(); ++row) {
        snapshot->functions.push_back({ text(functions, row, 0), text(functions, row, 1), text(functions, row, 2),
                                        text(functions, row, 3), kindAt(functions, row, 4, 'f') });
    }

    const pg::Result &types = results[5];
    snapshot->types.reserve(size_t(types.rows()));
    for (int row = 0; row < types.rows(); ++row)
        snapshot->types.push_back({ text(types, row, 0), text(types, row, 1) });
    // Must come after the lists are complete, since the indexes remember their addresses and
    // sizes.
    snapshot->buildIndexes();
    return snapshot;
}

// Run this again after changing relations or functions. The indexes hold positions: if "orders"
// stands at 3 and 8, its entry is [3, 8], in list order.
void Snapshot::buildIndexes()
{
    auto built = std::make_shared<Indexes>();
    built->relationsByName.reserve(qsizetype(relations.size()));
    for (size_t i = 0; i < relations.size(); ++i)
        built->relationsByName[relations[i].name].push_back(int(i));
    built->functionsByName.reserve(qsizetype(functions.size()));
    for (size_t i = 0; i < functions.size(); ++i)
        built->functionsByName[functions[i].name].push_back(int(i));
    // Shared by both loops below, so a schema has the same number in relation keys and function
    // keys.
    QHash<QString, int> schemaNumbers;
    built->relationKeys.reserve(relations.size());
    for (const Relation &r : relations) {
        // The lookup always finds an entry, because the loop over relations above inserted every
        // name.
        built->relationKeys.push_back(nameKey(*built, schemaNumbers, r.schema, r.name,
                                              qsizetype(built->relationsByName.constFind(r.name)->size())));
    }
    built->functionKeys.reserve(functions.size());
    for (const Function &f : functions) {
        built->functionKeys.push_back(nameKey(*built, schemaNumbers, f.schema, f.name,
                                              qsizetype(built->functionsByName.constFind(f.name)->size())));
    }
    // The address and count of both lists are what currentIndexes() compares to tell whether these
    // indexes still belong to them.
    built->relationData = relations.data();
    built->relationCount = relations.size();
    built->functionData = functions.data();
    built->functionCount = functions.size();
    indexes = std::move(built);
}

// Returns null when a list was reallocated, resized or copied since buildIndexes(), and callers
// then scan instead. Renaming an element in place changes neither address nor count, so it goes
// unnoticed here.
const Snapshot::Indexes *Snapshot::currentIndexes() const
{
    if (indexes && indexes->relationData == relations.data() && indexes->relationCount == relations.size()
        && indexes->functionData == functions.data() && indexes->functionCount == functions.size())
        return indexes.get();
    return nullptr;
}

// Names match exactly, case included. With an empty schema the search path is tried in order and
// the first hit wins: for a path of app, public, app.orders hides public.orders. The result points
// into relations and lasts only as long as that list is unchanged.
const Snapshot::Relation *Snapshot::findRelation(const QString &schema, const QString &name) const
{
    const Indexes *indexed = currentIndexes();
    const std::vector<int> *named = nullptr;
    if (indexed) {
        const auto it = indexed->relationsByName.constFind(name);
        if (it == indexed->relationsByName.constEnd())
            return nullptr;
        named = &*it;
    }
    // Searches a single schema, through the positions found above or, without current indexes,
    // through the whole list.
    const auto find = [&](const QString &inSchema) -> const Relation * {
        if (named) {
            for (const int i : *named) {
                if (relations[size_t(i)].schema == inSchema)
                    return &relations[size_t(i)];
            }
            return nullptr;
        }
        for (const Relation &r : relations) {
            if (r.schema == inSchema && r.name == name)
                return &r;
        }
        return nullptr;
    };
    if (!schema.isEmpty())
        return find(schema);
    for (const QString &s : searchPath) {
        if (const Relation *r = find(s))
            return r;
    }
    return nullptr;
}

// With an empty schema, a function in any schema of the search path matches. The first match in
// list order is returned, so overloads of one name yield just one of them.
const Snapshot::Function *Snapshot::findFunction(const QString &schema, const QString &name) const
{
    const auto matches = [&](const Function &function) {
        return schema.isEmpty() ? searchPath.contains(function.schema) : function.schema == schema;
    };
    if (const Indexes *indexed = currentIndexes()) {
        const auto it = indexed->functionsByName.constFind(name);
        if (it == indexed->functionsByName.constEnd())
            return nullptr;
        for (const int i : *it) {
            if (matches(functions[size_t(i)]))
                return &functions[size_t(i)];
        }
        return nullptr;
    }
    for (const Function &function : functions) {
        if (function.name == name && matches(function))
            return &function;
    }
    return nullptr;
}

// Ordinary tables and any letter not listed read as "table".
QString relationKindWord(char relkind)
{
    switch (relkind) {
    case 'v':
        return QStringLiteral("view");
    case 'm':
        return QStringLiteral("materialized view");
    case 'f':
        return QStringLiteral("foreign table");
    case 'p':
        return QStringLiteral("partitioned table");
    default:
        return QStringLiteral("table");
    }
}

// Exact, case-sensitive match, and null when there is none. The pointer leads into this relation's
// own columns.
const Snapshot::Column *Snapshot::Relation::findColumn(const QString &name) const
{
    for (const Column &c : columns) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

// Reads the text form of a one-dimensional array: {app,"a,b",public} gives app, then a,b, then
// public. Text without the surrounding braces gives an empty list.
QStringList parseTextArray(const QString &text)
{
    QStringList out;
    if (text.size() < 2 || !text.startsWith(QLatin1Char('{')) || !text.endsWith(QLatin1Char('}')))
        return out;
    const qsizetype close = text.size() - 1;
    QString element;
    // Records that the current element has begun, which an empty element alone cannot show: {}
    // gives no elements, while {""} gives one empty string.
    bool present = false;
    bool quoted = false;
    for (qsizetype i = 1; i < close; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // Inside quotes a backslash makes the next character literal, so "a\"b" gives a"b. The
            // bound keeps the closing brace from being taken as that character.
            if (c == QLatin1Char('\\') && i + 1 < close) {
                element += text.at(++i);
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                element += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            present = true;
        } else if (c == QLatin1Char(',')) {
            out << element;
            element.clear();
            present = false;
        } else {
            element += c;
            present = true;
        }
    }
    // No comma follows the last element, so it is added here.
    if (present || !element.isEmpty())
        out << element;
    return out;
}

} // namespace varnhold::catalog
