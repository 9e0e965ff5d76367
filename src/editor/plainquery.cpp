#include "editor/plainquery.h"

#include "language/parsetree.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>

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

} // namespace

bool isPlainQuery(const QByteArray &sql)
{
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
