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

// The analysis walk over one statement's tree.
struct ParseTreeVisitor
{
    struct PathEntry
    {
        QString nodeType;
        QString field; // the field argument of the walk step that met the node
        QString key; // the JSON key the node's object stands under
    };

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

// The strings of a list of "String" nodes; other nodes are skipped.
QStringList stringValues(const QJsonArray &nodes);

// The output column names a SELECT's target list spells out.
QStringList targetNames(const QJsonObject &selectStmt);

// The fields of a node wrapped as {nodeType: {...}}, or the object itself.
QJsonObject unwrapNode(const QJsonObject &object, const QString &nodeType);

} // namespace varnhold::catalog
