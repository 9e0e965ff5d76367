#pragma once

#include "language/completion.h"
#include "language/parsetree.h"
#include "language/scopeentry.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace varnhold::catalog {

// Written into the text in place of the typed word, so that the parse tree
// shows where the caret stands; tree strings are compared with it exactly.
inline const QString cursorMarker = QStringLiteral("varnhold_cursor");

// What the parse tree tells about the caret and the statement's names.
struct TreeScope
{
    CompletionContext context = CompletionContext::Keyword;
    QStringList qualifiers; // the names before the marker, as the tree spells them
    std::optional<ScopeEntry> target; // the table of an INSERT or UPDATE
    bool targetColumnsOnly = false; // an INSERT column list or an UPDATE SET target
    std::vector<ScopeEntry> scope;
    std::vector<ScopeEntry> ctes;
};

// The node types the completion's walk reads from the field name alone.
inline QString completionNodeType(const QString &key)
{
    if (key == QLatin1String("relation"))
        return QStringLiteral("RangeVar");
    if (key == QLatin1String("typeName"))
        return QStringLiteral("TypeName");
    return QString();
}

// The completion's visitor, met by walkParseTree for every node.
struct ScopeCollector
{
    using PathEntry = ParseTreeStep;

    TreeScope *result = nullptr;
    std::vector<PathEntry> path;

    void visit(const QString &nodeType, const QJsonObject &fields);
    // The next-to-last node is of `parentType` and the last one was met under `field`.
    bool pathEndsWith(const char *parentType, const char *field) const;
};

// The completion's walk: the shared walk with the completion's node types,
// calling the collector's visit for every node and turning an alias spelled
// as the marker into a keyword position. Written over what it needs of the
// collector (visit, path, result->context), so any collector of that shape
// can be walked.
template<typename Collector> void walkParseTree(Collector &collector, const QJsonValue &value, const QString &field)
{
    walkJsonTree(
        collector.path, value, field, completionNodeType,
        [&collector](const QString &nodeType, const QJsonObject &fields) { collector.visit(nodeType, fields); },
        [&collector](const QString &key, const QJsonValue &child) {
            if (collector.result && key == QLatin1String("aliasname") && child.toString() == cursorMarker)
                collector.result->context = CompletionContext::Keyword;
        });
}

} // namespace varnhold::catalog
