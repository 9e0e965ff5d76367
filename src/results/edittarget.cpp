/*
 * Decides whether the rows of a result can be edited and writes the SQL for the edits. The
 * result's columns must point to a single table; the text from editTargetLookupSql then asks the
 * server for that table's name, kind, primary key and columns. resolveEditTarget joins that answer
 * with the result into an EditTarget, or sets its error. Its statements method turns row changes
 * into SQL, finding each existing row by its primary key.
 */
#include "results/edittarget.h"

#include "language/identifiers.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace varnhold::catalog {

namespace {

QByteArray quotedName(const QString &name)
{
    return quoteIdentifierIfNeeded(name).toUtf8();
}

QByteArray columnName(const EditTarget &target, int column)
{
    // An index outside the result reads as an empty name instead of running past the end of the
    // list.
    const QString name
        = column >= 0 && std::size_t(column) < target.columns.size() ? target.columns[std::size_t(column)] : QString();
    return quotedName(name);
}

// Key values pair with keyColumns by position: with columns id, note, code, keyColumns {0, 2} and
// key values 7 and a, the result is id = '7' AND code = 'a'. The key must hold a value for each
// key column, since the loop ends with the shorter list.
QByteArray keyCondition(const EditTarget &target, const std::vector<std::optional<QByteArray>> &key)
{
    QByteArrayList parts;
    for (std::size_t i = 0; i < target.keyColumns.size() && i < key.size(); ++i)
        parts << columnName(target, target.keyColumns[i]) + " = " + editLiteral(key[i]);
    return parts.join(" AND ");
}

struct Attribute
{
    QString name;
    // True for a generated column and for an identity column that is GENERATED ALWAYS.
    bool readOnly = false;
};

} // namespace

uint sourceTable(const pg::RowStore &rows, QString *error)
{
    QSet<Oid> tables;
    // Computed columns carry table 0 and are passed over, so a result with id and id + 1 still
    // belongs to one table. The return value 0 means there is no single table, and error, which
    // may be null, is written only then.
    for (const pg::RowStore::Column &column : rows.columns) {
        if (column.table != 0)
            tables.insert(column.table);
    }
    if (tables.size() == 1)
        return *tables.cbegin();
    if (error) {
        *error = tables.isEmpty() ? QStringLiteral("The result does not come from a table.")
                                  : QStringLiteral("The result has columns from several tables.");
    }
    return 0;
}

QByteArray editTargetLookupSql(uint oid)
{
    // Catalog tables are named with their schema, so a user table called
    // pg_class earlier on the search path cannot answer in their place.
    const QByteArray n = QByteArray::number(oid);
    // The first statement gives one row whose last field lists the primary key's column numbers
    // separated by spaces, such as "1 3", or is empty without a key. The second lists the columns,
    // without system columns, which have negative numbers, and without dropped ones.
    // resolveEditTarget reads the results in this order and by field position.
    return "SELECT n.nspname, c.relname, c.relkind, coalesce((SELECT i.indkey::pg_catalog.text FROM "
           "pg_catalog.pg_index i WHERE i.indrelid = c.oid AND i.indisprimary), '') FROM pg_catalog.pg_class c JOIN "
           "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = "
        + n
        + ";SELECT a.attnum, a.attname, a.attgenerated <> '' OR a.attidentity = 'a' FROM pg_catalog.pg_attribute a "
          "WHERE a.attrelid = "
        + n + " AND a.attnum > 0 AND NOT a.attisdropped;";
}

EditTarget resolveEditTarget(const pg::RowStore &rows, const std::vector<pg::Result> &lookup)
{
    EditTarget t;
    const uint oid = sourceTable(rows, &t.error);
    if (oid == 0)
        return t;
    // An error in the second statement still yields two results; it is as
    // much a failed lookup as a missing row.
    if (lookup.size() != 2 || lookup[0].rows() != 1 || lookup[0].isError() || lookup[1].isError()) {
        t.error = QStringLiteral("The table could not be looked up.");
        return t;
    }
    const pg::Result &relation = lookup[0];
    t.schema = QString::fromUtf8(relation.value(0, 0));
    t.table = QString::fromUtf8(relation.value(0, 1));
    const QByteArray relkind = relation.value(0, 2);
    // Only ordinary and partitioned tables pass; views and other kinds of relation are refused.
    if (relkind != "r" && relkind != "p") {
        t.error = QStringLiteral("%1.%2 is not a table.").arg(t.schema, t.table);
        return t;
    }

    // Keyed by column number, because a result column may carry an alias instead of its real name.
    QHash<int, Attribute> attributes;
    const pg::Result &columns = lookup[1];
    for (int r = 0; r < columns.rows(); ++r)
        attributes.insert(columns.value(r, 0).toInt(),
                          { QString::fromUtf8(columns.value(r, 1)), columns.value(r, 2) == "t" });

    const int count = int(rows.columns.size());
    // Both lists run parallel to the result's columns. A column that does not come from the table
    // keeps an empty name.
    t.columns.assign(std::size_t(count), QString());
    t.readOnly.assign(std::size_t(count), false);
    QHash<int, int> resultColumnOf;
    for (int j = 0; j < count; ++j) {
        const pg::RowStore::Column &column = rows.columns[std::size_t(j)];
        if (column.table != oid)
            continue;
        const auto attribute = attributes.constFind(column.tableColumn);
        if (attribute == attributes.cend())
            continue;
        t.columns[std::size_t(j)] = attribute->name;
        t.readOnly[std::size_t(j)] = attribute->readOnly;
        // If a table column appears twice in the result, the first one supplies the key value.
        if (!resultColumnOf.contains(column.tableColumn))
            resultColumnOf.insert(column.tableColumn, j);
    }

    const QByteArray keyList = relation.value(0, 3).trimmed();
    if (keyList.isEmpty()) {
        t.error = QStringLiteral("%1.%2 has no primary key.").arg(t.schema, t.table);
        return t;
    }
    std::vector<int> keys;
    QStringList missing;
    // Turns table column numbers into result positions in the order of the index. If the result
    // holds table columns 3 and 1 in that order, the key "1 3" becomes {1, 0}. A key column absent
    // from the result is collected by name for the message.
    for (const QByteArray &part : keyList.split(' ')) {
        if (part.isEmpty())
            continue;
        const int number = part.toInt();
        const auto found = resultColumnOf.constFind(number);
        if (found != resultColumnOf.cend())
            keys.push_back(*found);
        else
            missing << attributes.value(number).name;
    }
    if (!missing.isEmpty()) {
        const QString text = missing.size() == 1 ? QStringLiteral("The result lacks the primary key column %1.")
                                                 : QStringLiteral("The result lacks the primary key columns %1.");
        t.error = text.arg(missing.join(QStringLiteral(", ")));
        return t;
    }
    // Set last, so a target that carries an error has no key columns.
    t.keyColumns = std::move(keys);
    return t;
}

QByteArray editLiteral(const std::optional<QByteArray> &value)
{
    // An absent value becomes the bare keyword, while an empty one becomes a pair of quotes, so
    // the two stay distinct.
    if (!value)
        return QByteArrayLiteral("NULL");
    QByteArray body = *value;
    // Quotes are doubled, so it's becomes 'it''s'. The literal carries no type, and the server
    // takes it from the column it is used with.
    body.replace('\'', "''");
    // With standard_conforming_strings off, a backslash in a plain literal
    // escapes the next character, so a value ending in \ or holding \' would
    // end the literal early. The escape form reads the same under either
    // setting.
    if (body.contains('\\')) {
        body.replace('\\', "\\\\");
        return "E'" + body + '\'';
    }
    return '\'' + body + '\'';
}

bool isSingleRowTag(const QByteArray &tag)
{
    // The last number is the count of affected rows, so "UPDATE 0" and "UPDATE 2" both fail. The
    // INSERT tag has an extra 0 before its count.
    return tag == "UPDATE 1" || tag == "DELETE 1" || tag == "INSERT 0 1";
}

QList<QByteArray> EditTarget::statements(const std::vector<RowChange> &changes) const
{
    const QByteArray tableName = quotedName(schema) + '.' + quotedName(table);
    QList<QByteArray> list;
    for (const RowChange &change : changes) {
        switch (change.kind) {
        case RowChange::Update: {
            // An update without values adds no statement, so the list can be shorter than changes
            // and positions need not match.
            if (change.values.empty())
                break;
            QByteArrayList assignments;
            for (const CellValue &cell : change.values)
                assignments << columnName(*this, cell.column) + " = " + editLiteral(cell.value);
            // The row is found by change.key, which is separate from the new values, so an update
            // can also assign a key column.
            list << "UPDATE " + tableName + " SET " + assignments.join(", ") + " WHERE "
                    + keyCondition(*this, change.key);
            break;
        }
        case RowChange::Insert: {
            // An INSERT cannot have an empty column list, so a row without values takes this form.
            if (change.values.empty()) {
                list << "INSERT INTO " + tableName + " DEFAULT VALUES";
                break;
            }
            QByteArrayList names;
            QByteArrayList literals;
            // Names and literals are added in the same pass, which keeps their positions matched.
            for (const CellValue &cell : change.values) {
                names << columnName(*this, cell.column);
                literals << editLiteral(cell.value);
            }
            list << "INSERT INTO " + tableName + " (" + names.join(", ") + ") VALUES (" + literals.join(", ") + ")";
            break;
        }
        case RowChange::Delete:
            list << "DELETE FROM " + tableName + " WHERE " + keyCondition(*this, change.key);
            break;
        }
    }
    return list;
}

} // namespace varnhold::catalog
