#pragma once

#include "language/scopeentry.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace varnhold::catalog {

// The parse tree of one SQL text as libpg_query writes it in JSON; empty when
// the text does not parse. Safe to call from several threads at once.
std::optional<QJsonObject> parseToJson(const QByteArray &sql);

// What the semantic analysis reads out of one statement's tree.
struct TreeFacts
{
    struct RelationUse
    {
        QString schema;
        QString name;
        qint64 location = -1;
        bool definition = false; // names the object the statement defines
    };
    struct ColumnUse
    {
        QStringList fields;
        bool star = false; // ends in *, as in t.*
        qint64 location = -1;
    };
    struct CallUse
    {
        QStringList names;
        qint64 location = -1;
    };

    QString statementType; // the statement's node type, e.g. "SelectStmt"
    std::vector<RelationUse> relations;
    std::vector<ColumnUse> columns;
    std::vector<CallUse> calls;
    // Statement-wide: entries of every query level, in walk order.
    std::vector<ScopeEntry> scope;
    std::vector<ScopeEntry> ctes;
    QString language; // of the last LANGUAGE option; empty when none
};

// One step of a walk's path: a node met on the way down.
struct ParseTreeStep
{
    QString nodeType;
    QString field; // the field argument of the walk step that met the node
    QString key; // the JSON key the node's object stands under
};

// The walk the analysis and the completion share over libpg_query's JSON
// tree: it meets every node, depth first, with `path` ending in it. A node is
// an object under a capitalised key ({"SelectStmt": {...}}), or the fields of
// one under a key whose type the parser fixes, which `impliedType(key)` names
// (empty for other keys). `visit(nodeType, fields)` is called for every node,
// `onValue(key, value)` for every field that holds no node, before its walk.
template<typename Implied, typename Visit, typename OnValue>
void walkJsonTree(std::vector<ParseTreeStep> &path, const QJsonValue &value, const QString &field,
                  const Implied &impliedType, const Visit &visit, const OnValue &onValue)
{
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array)
            walkJsonTree(path, element, field, impliedType, visit, onValue);
        return;
    }
    if (!value.isObject())
        return;
    const QJsonObject object = value.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key();
        const QJsonValue child = it.value();
        QString nodeType;
        bool wrapped = false;
        if (child.isObject()) {
            wrapped = !key.isEmpty() && key.at(0).isUpper();
            nodeType = wrapped ? key : impliedType(key);
        }
        if (nodeType.isEmpty()) {
            onValue(key, child);
            walkJsonTree(path, child, key, impliedType, visit, onValue);
            continue;
        }
        const QJsonObject fields = child.toObject();
        path.push_back({ nodeType, field, key });
        visit(nodeType, fields);
        walkJsonTree(path, fields, wrapped ? key : field, impliedType, visit, onValue);
        path.pop_back();
    }
}

// The analysis walk over one statement's tree.
struct ParseTreeVisitor
{
    using PathEntry = ParseTreeStep;

    TreeFacts *facts = nullptr;
    std::vector<PathEntry> path;

    void visitFirstStatement(const QJsonObject &parseResult);
    void walk(const QJsonValue &value, const QString &field);
    void visitNode(const QString &nodeType, const QJsonObject &fields);
};

// The node type of a field that holds a node's fields without the one-key
// wrapper (the parser fixes its type); empty for other keys.
QString impliedNodeType(const QString &key);

ScopeEntry scopeEntryFromRangeVar(const QJsonObject &rangeVar);

// A name a statement makes visible that is no catalog relation (a subquery,
// a function in FROM, a WITH query), with the columns it is known to have.
ScopeEntry derivedEntry(const QString &name, const QStringList &columns);

// The derived entry of a RangeSubselect or RangeFunction node with an alias,
// or of a CommonTableExpr node; none for other nodes. The columns are the
// alias's, else those the query spells out (a function's: its own name).
std::optional<ScopeEntry> derivedScopeEntry(const QString &nodeType, const QJsonObject &fields);

// The strings of a list of "String" nodes; other nodes are skipped.
QStringList stringValues(const QJsonArray &nodes);

// The output column names a SELECT's target list spells out.
QStringList targetNames(const QJsonObject &selectStmt);

// The fields of a node wrapped as {nodeType: {...}}, or the object itself.
QJsonObject unwrapNode(const QJsonObject &object, const QString &nodeType);

} // namespace varnhold::catalog
