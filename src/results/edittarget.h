#pragma once

#include "pg/result.h"
#include "pg/rowstore.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace varnhold::catalog {

// One cell of a pending row change: the result column and its new value as
// the server's text form; an empty optional is SQL NULL.
struct CellValue
{
    int column = 0;
    std::optional<QByteArray> value;
};

// One pending change of one row of an editable result, collected by the
// result model and written out as one statement.
struct RowChange
{
    enum Kind : int {
        Update = 0,
        Insert = 1,
        Delete = 2,
    };

    Kind kind = Update;
    // Update and Delete: the key values the row had when fetched, in key
    // order, so the statement finds the row even when its key was edited.
    std::vector<std::optional<QByteArray>> key;
    // Update: the changed cells; Insert: the set cells; ascending columns.
    std::vector<CellValue> values;
};

// The table behind an editable result. A default record is read-only; the
// result can be edited exactly when keyColumns is not empty.
struct EditTarget
{
    QString schema;
    QString table;
    // Per result column: the table column's name, empty when the column does
    // not come from this table.
    std::vector<QString> columns;
    // Per result column: generated, or an identity column GENERATED ALWAYS.
    std::vector<bool> readOnly;
    // The result columns holding the primary key, in the key's order.
    std::vector<int> keyColumns;
    // Why the result cannot be edited; empty when it can.
    QString error;

    // One statement per change that needs one, in the order given, without a
    // terminating semicolon.
    QList<QByteArray> statements(const std::vector<RowChange> &changes) const;
};

// The single table the result's columns come from, or 0 with the reason in
// *error (when error is not null).
uint sourceTable(const pg::RowStore &rows, QString *error);

// The two catalog statements that describe a table for resolveEditTarget.
QByteArray editTargetLookupSql(uint oid);

// The edit target from a result's columns and the answers of the lookup.
EditTarget resolveEditTarget(const pg::RowStore &rows, const std::vector<pg::Result> &lookup);

// A value as an SQL literal (NULL unquoted) that reads back the same whatever
// standard_conforming_strings is.
QByteArray editLiteral(const std::optional<QByteArray> &value);

// The command tag reports exactly one changed row.
bool isSingleRowTag(const QByteArray &tag);

} // namespace varnhold::catalog
