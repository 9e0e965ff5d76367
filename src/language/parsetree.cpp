/*
 * Gets libpg_query's JSON tree for a SQL text and collects the relations, columns, calls and scope
 * entries of its first statement. visitFirstStatement() starts the walk, and visitNode() appends
 * to the caller's facts as each node is met, so facts must be set beforehand. The walk's path
 * tells visitNode() where a node stands, which separates a table being defined from one being
 * used. The free functions read single nodes and keep no state. Missing JSON keys read as empty
 * values, so optional parts of a node need no checks of their own.
 */
#include "language/parsetree.h"

#include <QJsonDocument>

#include <pg_query.h>

namespace varnhold::catalog {

namespace {

qint64 locationOf(const QJsonObject &fields)
{
    // -1 means that the node carries no location, matching the default in TreeFacts.
    return fields.value(QLatin1String("location")).toInteger(-1);
}

QString aliasName(const QJsonObject &fields)
{
    return fields.value(QLatin1String("alias")).toObject().value(QLatin1String("aliasname")).toString();
}

QStringList aliasColumns(const QJsonObject &fields)
{
    return stringValues(fields.value(QLatin1String("alias")).toObject().value(QLatin1String("colnames")).toArray());
}

// A query that is no SELECT, such as INSERT with RETURNING in a WITH, stays in its wrapper; that
// has no targetList, so the names come back empty.
QStringList selectTargetNames(const QJsonObject &fields, const char *queryKey)
{
    return targetNames(unwrapNode(fields.value(QLatin1String(queryKey)).toObject(), QStringLiteral("SelectStmt")));
}

} // namespace

std::optional<QJsonObject> parseToJson(const QByteArray &sql)
{
    // libpg_query keeps its memory per thread, so concurrent calls with their
    // own texts do not meet.
    const PgQueryParseResult result = pg_query_parse(sql.constData());
    std::optional<QJsonObject> tree;
    if (!result.error) {
        const QByteArray json = result.parse_tree ? QByteArray(result.parse_tree) : QByteArray();
        // Without a parser error the result always holds a value, though the object is empty when
        // there is no JSON to read.
        tree = QJsonDocument::fromJson(json).object();
    }
    // Runs after the last read of parse_tree, and for failed parses too, since an error result
    // also owns memory.
    pg_query_free_parse_result(result);
    return tree;
}

// Statements after the first are ignored. With none at all, at(0) gives an undefined value, the
// chain ends in an empty object and the facts stay as they were.
void ParseTreeVisitor::visitFirstStatement(const QJsonObject &parseResult)
{
    const QJsonObject statement
        = parseResult.value(QLatin1String("stmts")).toArray().at(0).toObject().value(QLatin1String("stmt")).toObject();
    if (statement.isEmpty())
        return;
    // The wrapper's one key is the node type, as in {"SelectStmt": {...}}. Reading it needs the
    // check above, because an empty object has no first key.
    facts->statementType = statement.constBegin().key();
    // The wrapper is passed rather than its fields, so that the statement itself is visited and
    // stands on the path, where the CreateStmt test in visitNode() looks for it.
    walk(statement, QString());
}

void ParseTreeVisitor::walk(const QJsonValue &value, const QString &field)
{
    walkJsonTree(
        path, value, field, impliedNodeType,
        [this](const QString &nodeType, const QJsonObject &fields) { visitNode(nodeType, fields); },
        [](const QString &, const QJsonValue &) {});
}

void ParseTreeVisitor::visitNode(const QString &nodeType, const QJsonObject &fields)
{
    if (nodeType == QLatin1String("RangeVar")) {
        TreeFacts::RelationUse use;
        use.schema = fields.value(QLatin1String("schemaname")).toString();
        use.name = fields.value(QLatin1String("relname")).toString();
        use.location = locationOf(fields);
        const QString key = path.empty() ? QString() : path.back().key;
        // "relation" also holds the target of INSERT or UPDATE, so the parent decides: CREATE
        // TABLE t gives the path CreateStmt, RangeVar and counts as a definition, while under
        // InsertStmt the same key is a use. Tables in a FROM list stand under "RangeVar" and match
        // none of these keys.
        use.definition = key == QLatin1String("rel") || key == QLatin1String("view") || key == QLatin1String("sequence")
            || (key == QLatin1String("relation") && path.size() >= 2
                && path[path.size() - 2].nodeType == QLatin1String("CreateStmt"));
        facts->relations.push_back(use);
        // A name being defined is recorded as a relation but adds nothing to the scope.
        if (!use.definition)
            facts->scope.push_back(scopeEntryFromRangeVar(fields));
    } else if (nodeType == QLatin1String("CommonTableExpr")) {
        if (std::optional<ScopeEntry> entry = derivedScopeEntry(nodeType, fields))
            facts->ctes.push_back(std::move(*entry));
    } else if (nodeType == QLatin1String("RangeSubselect") || nodeType == QLatin1String("RangeFunction")) {
        if (std::optional<ScopeEntry> entry = derivedScopeEntry(nodeType, fields))
            facts->scope.push_back(std::move(*entry));
    } else if (nodeType == QLatin1String("ColumnRef")) {
        const QJsonArray parts = fields.value(QLatin1String("fields")).toArray();
        TreeFacts::ColumnUse use;
        use.fields = stringValues(parts);
        // For t.* the parts are a String and an A_Star, so fields holds just "t" and this flag
        // keeps the star.
        use.star = !parts.isEmpty() && parts.last().toObject().contains(QLatin1String("A_Star"));
        use.location = locationOf(fields);
        facts->columns.push_back(use);
    } else if (nodeType == QLatin1String("FuncCall")) {
        TreeFacts::CallUse use;
        use.names = stringValues(fields.value(QLatin1String("funcname")).toArray());
        use.location = locationOf(fields);
        facts->calls.push_back(use);
    } else if (nodeType == QLatin1String("DefElem")) {
        if (fields.value(QLatin1String("defname")).toString() == QLatin1String("language")) {
            facts->language = fields.value(QLatin1String("arg"))
                                  .toObject()
                                  .value(QLatin1String("String"))
                                  .toObject()
                                  .value(QLatin1String("sval"))
                                  .toString();
        }
    }
}

// walkJsonTree() asks this for objects under keys without a capital. If a key were missing here,
// its object would be walked as a plain value and the table in it would never reach visitNode().
QString impliedNodeType(const QString &key)
{
    if (key == QLatin1String("relation") || key == QLatin1String("rel") || key == QLatin1String("view")
        || key == QLatin1String("sequence"))
        return QStringLiteral("RangeVar");
    if (key == QLatin1String("intoClause") || key == QLatin1String("into"))
        return QStringLiteral("IntoClause");
    return QString();
}

ScopeEntry derivedEntry(const QString &name, const QStringList &columns)
{
    ScopeEntry entry;
    entry.name = name;
    entry.columns = columns;
    entry.derived = true;
    return entry;
}

std::optional<ScopeEntry> derivedScopeEntry(const QString &nodeType, const QJsonObject &fields)
{
    if (nodeType == QLatin1String("CommonTableExpr")) {
        QStringList columns = stringValues(fields.value(QLatin1String("aliascolnames")).toArray());
        // WITH c(x) names its columns itself; for WITH c AS (SELECT a, b AS d ...) they are read
        // from the query as a and d.
        if (columns.isEmpty())
            columns = selectTargetNames(fields, "ctequery");
        return derivedEntry(fields.value(QLatin1String("ctename")).toString(), columns);
    }
    const bool subselect = nodeType == QLatin1String("RangeSubselect");
    if (!subselect && nodeType != QLatin1String("RangeFunction"))
        return std::nullopt;
    const QString name = aliasName(fields);
    // Without an alias there is no name to list the entry under.
    if (name.isEmpty())
        return std::nullopt;
    QStringList columns = aliasColumns(fields);
    // A function's column takes the alias: generate_series(1, 3) AS n gives an entry n with one
    // column n.
    if (columns.isEmpty())
        columns = subselect ? selectTargetNames(fields, "subquery") : QStringList { name };
    return derivedEntry(name, columns);
}

// An alias replaces the table's name as the visible one: for FROM orders o the name is "o" and the
// relation stays "orders".
ScopeEntry scopeEntryFromRangeVar(const QJsonObject &rangeVar)
{
    ScopeEntry entry;
    entry.schema = rangeVar.value(QLatin1String("schemaname")).toString();
    entry.relation = rangeVar.value(QLatin1String("relname")).toString();
    const QString alias = aliasName(rangeVar);
    entry.name = alias.isEmpty() ? entry.relation : alias;
    entry.location = locationOf(rangeVar);
    return entry;
}

QStringList stringValues(const QJsonArray &nodes)
{
    QStringList values;
    for (const QJsonValue &node : nodes) {
        const QJsonObject string = node.toObject().value(QLatin1String("String")).toObject();
        if (!string.isEmpty())
            values.append(string.value(QLatin1String("sval")).toString());
    }
    return values;
}

// Targets without a plain name are left out, so positions need not match the SELECT list: a.id,
// b.total AS sum, count(*), a.* gives id and sum.
QStringList targetNames(const QJsonObject &selectStmt)
{
    QStringList names;
    const QJsonArray targets = selectStmt.value(QLatin1String("targetList")).toArray();
    for (const QJsonValue &element : targets) {
        const QJsonObject target = element.toObject().value(QLatin1String("ResTarget")).toObject();
        QString name = target.value(QLatin1String("name")).toString();
        // Only a target without AS gets here. A column reference then lends its last part, and
        // other expressions stay nameless.
        if (name.isEmpty()) {
            const QJsonObject columnRef
                = target.value(QLatin1String("val")).toObject().value(QLatin1String("ColumnRef")).toObject();
            const QJsonArray fields = columnRef.value(QLatin1String("fields")).toArray();
            if (!fields.isEmpty() && !fields.last().toObject().contains(QLatin1String("A_Star"))) {
                const QStringList parts = stringValues(fields);
                if (!parts.isEmpty())
                    name = parts.last();
            }
        }
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

QJsonObject unwrapNode(const QJsonObject &object, const QString &nodeType)
{
    const QJsonValue inner = object.value(nodeType);
    return inner.isObject() ? inner.toObject() : object;
}

} // namespace varnhold::catalog
