#include "editor/plainquery.h"

#include "language/parsetree.h"
#include "language/tokenizer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>

#include <algorithm>

namespace varnhold::catalog {

namespace {

// Whether anything under the value writes rows or creates a table.
bool writes(const QJsonValue &value)
{
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &item : array) {
            if (writes(item))
                return true;
        }
        return false;
    }
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    static const QLatin1StringView writingKeys[]
        = { QLatin1StringView("intoClause"), QLatin1StringView("InsertStmt"), QLatin1StringView("UpdateStmt"),
            QLatin1StringView("DeleteStmt"), QLatin1StringView("MergeStmt") };
    for (const QLatin1StringView key : writingKeys) {
        if (object.contains(key))
            return true;
    }
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (writes(it.value()))
            return true;
    }
    return false;
}

// Whether the first word can start a query; a long INSERT script need not go
// through the parser (and its JSON) on the GUI thread to be told apart.
bool mayBeQuery(const QByteArray &sql)
{
    constexpr qsizetype lookAhead = 4096;
    sql::ScanState state;
    const QByteArrayView head = QByteArrayView(sql).first(std::min(sql.size(), lookAhead));
    for (const sql::Token &token : sql::tokenize(head, &state)) {
        if (token.kind == sql::TokenKind::Whitespace || token.kind == sql::TokenKind::Comment)
            continue;
        const QByteArray word = head.sliced(token.offset, token.length).toByteArray().toLower();
        return word == "select" || word == "with" || word == "values" || word == "table" || word == "(";
    }
    // Only comments in the first bytes: let the parser decide.
    return sql.size() > lookAhead;
}

} // namespace

bool isPlainQuery(const QByteArray &sql)
{
    if (!mayBeQuery(sql))
        return false;
    const std::optional<QJsonObject> tree = parseToJson(sql);
    if (!tree)
        return false;
    const QJsonArray statements = tree->value(QLatin1String("stmts")).toArray();
    if (statements.size() != 1)
        return false;
    const QJsonObject statement = statements.at(0).toObject().value(QLatin1String("stmt")).toObject();
    if (statement.size() != 1 || !statement.contains(QLatin1String("SelectStmt")))
        return false;
    return !writes(statement);
}

} // namespace varnhold::catalog
