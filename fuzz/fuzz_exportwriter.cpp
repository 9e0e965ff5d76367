// The export writers over any cell bytes (NUL and broken UTF-8 included) and
// any column names: CSV and tab-separated text read back as the header and
// the cells, NULL told apart by the NULL text; INSERT statements parse with
// the server's own parser into one row of the cells' values per tuple; the
// text table keeps every row on its own line; and a result written in two
// calls reads the same as written in one.
#include "fuzzsupport.h"

#include "language/identifiers.h"
#include "pg/result.h"
#include "pg/rowstore.h"
#include "results/exportwriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <pg_query.h>

#include <optional>
#include <vector>

using namespace varnhold;
using catalog::ExportOptions;

namespace {

// The expected values, kept apart from the row store so that each export is compared with what
// went in. The cell of row r and column c is at r * columns + c.
struct Table
{
    std::vector<QByteArray> names;
    std::vector<Oid> types;
    // Row-major; an empty optional is NULL.
    std::vector<std::optional<QByteArray>> cells;
    int rows = 0;
};

// Type oids a column may get. checkInserts treats 16 as boolean and expects a boolean constant for
// it; for the others it accepts a string or a number.
constexpr Oid types[] = { 16, 20, 21, 23, 25, 26, 700, 701, 790, 1043, 1700, 114, 17, 1082 };

// Builds a libpq result from the rows firstRow up to, but not including, rowEnd, without a
// connection. Rows are renumbered from 0 in the result, hence r - firstRow.
pg::Result makeResult(const Table &table, int firstRow, int rowEnd)
{
    PGresult *result = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
    std::vector<PGresAttDesc> attributes(table.names.size());
    for (size_t c = 0; c < table.names.size(); ++c) {
        attributes[c].name = const_cast<char *>(table.names[c].constData());
        attributes[c].typid = table.types[c];
        attributes[c].typlen = -1;
        attributes[c].atttypmod = -1;
    }
    // The columns must be set before the first value, because PQsetvalue refuses a field number
    // the result does not have. libpq copies the descriptions, so the local vector may go away
    // afterwards.
    PQsetResultAttrs(result, int(attributes.size()), attributes.data());
    const int columns = int(table.names.size());
    for (int r = firstRow; r < rowEnd; ++r) {
        for (int c = 0; c < columns; ++c) {
            const std::optional<QByteArray> &cell = table.cells[size_t(r * columns + c)];
            // The explicit length lets NUL bytes through. Length -1 makes a NULL, while an empty
            // cell has length 0 and stays an empty string.
            if (cell)
                PQsetvalue(result, r - firstRow, c, const_cast<char *>(cell->constData()), int(cell->size()));
            else
                PQsetvalue(result, r - firstRow, c, nullptr, -1);
        }
    }
    return pg::Result(result);
}

// CSV as written: quoted fields with doubled quotes, records ended by a line
// feed outside quotes. Each field is its text and whether it was quoted.
struct Field
{
    QString text;
    // Kept because the text alone cannot tell NULL from a cell that holds the same characters as
    // the NULL text.
    bool quoted = false;
};

// A strict reader that returns nothing for text outside the expected form instead of guessing.
// With a comma as delimiter, a,"b""c" and a line feed give one record: a unquoted, then b"c
// quoted.
std::optional<std::vector<std::vector<Field>>> readCsv(const QString &text, QChar delimiter)
{
    std::vector<std::vector<Field>> records;
    std::vector<Field> record;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        Field field;
        if (text[i] == u'"') {
            field.quoted = true;
            ++i;
            while (true) {
                if (i >= n)
                    return std::nullopt;
                // A doubled quote is one quote of the text and the field goes on; a single one
                // closes the field. Delimiters and line feeds met before that are plain text.
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        field.text += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.text += text[i++];
            }
        } else {
            while (i < n && text[i] != delimiter && text[i] != u'\n') {
                if (text[i] == u'"' || text[i] == u'\r')
                    return std::nullopt; // would need quotes
                field.text += text[i++];
            }
        }
        record.push_back(field);
        if (i >= n)
            return std::nullopt; // every record ends with a line feed
        // A line feed closes the record and a delimiter leads to the next field. Anything else
        // here follows a closing quote, as in "a"b, and is refused.
        if (text[i] == u'\n') {
            records.push_back(std::move(record));
            record.clear();
        } else if (text[i] != delimiter) {
            return std::nullopt;
        }
        ++i;
    }
    // Reached with fields left over when the text ends right after a delimiter, so the last record
    // never got its line feed.
    if (!record.empty())
        return std::nullopt;
    return records;
}

void checkDelimited(const pg::RowStore &rows, const Table &table, const ExportOptions &options, const QString &out)
{
    // The tab-separated format has a fixed delimiter and ignores the one in the options.
    const QChar delimiter = options.format == catalog::TabSeparated ? QChar(u'\t') : options.delimiter;
    const auto records = readCsv(out, delimiter);
    FUZZ_CHECK(records.has_value(), QStringLiteral("unreadable CSV: %1").arg(out));
    const size_t columns = table.names.size();
    FUZZ_CHECK(records->size() == size_t(table.rows) + (options.header ? 1 : 0),
               QStringLiteral("%1 records for %2 rows").arg(records->size()).arg(table.rows));
    size_t line = 0;
    if (options.header) {
        const std::vector<Field> &header = (*records)[line++];
        FUZZ_CHECK(header.size() == columns, QStringLiteral("header of %1 fields").arg(header.size()));
        for (size_t c = 0; c < columns; ++c)
            FUZZ_CHECK(header[c].text == rows.columns[c].name, header[c].text);
    }
    for (int r = 0; r < table.rows; ++r, ++line) {
        const std::vector<Field> &record = (*records)[line];
        FUZZ_CHECK(record.size() == columns, QStringLiteral("row %1 has %2 fields").arg(r).arg(record.size()));
        for (size_t c = 0; c < columns; ++c) {
            const std::optional<QByteArray> &cell = table.cells[size_t(r) * columns + c];
            const Field &f = record[c];
            // Only an unquoted field can be NULL, so a cell equal to the NULL text must have been
            // quoted. With an empty NULL text, a bare empty field is NULL and "" is an empty
            // string.
            const bool readsAsNull = !f.quoted && f.text == options.nullText;
            FUZZ_CHECK(readsAsNull == !cell.has_value(),
                       QStringLiteral("row %1 column %2: '%3' read as %4NULL")
                           .arg(r)
                           .arg(c)
                           .arg(f.text, readsAsNull ? "" : "not "));
            // The cell is decoded the same way as text for comparison, so broken UTF-8 is expected
            // as replacement characters, not as its original bytes.
            if (cell)
                FUZZ_CHECK(f.text == QString::fromUtf8(*cell),
                           QStringLiteral("row %1 column %2 reads as '%3'").arg(r).arg(c).arg(f.text));
        }
    }
}

// A numeric literal as SQL writes one: sign, digits, point, exponent.
bool isPlainNumber(const QByteArray &text)
{
    // Accepts forms such as -1, 1., .5 and 1e-3, but not a leading plus, NaN or Infinity, which
    // SQL would not read as a single numeric constant.
    static const QRegularExpression number(QStringLiteral("^-?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?$"));
    return number.match(QString::fromUtf8(text)).hasMatch();
}

// Parses the whole output once, then walks statements, tuples and values in step with the expected
// cells.
void checkInserts(const pg::RowStore &rows, const Table &table, const ExportOptions &options, const QString &out)
{
    if (table.rows == 0) {
        FUZZ_CHECK(out.isEmpty(), out);
        return;
    }
    const QByteArray sql = out.toUtf8();
    // Checked before parsing, since pg_query_parse takes a C string and would see only the text
    // before a NUL.
    FUZZ_CHECK(!sql.contains('\0'), QStringLiteral("a NUL byte in SQL text: the server would never read past it"));
    const PgQueryParseResult parsed = pg_query_parse(sql.constData());
    const QString error = parsed.error ? QString::fromUtf8(parsed.error->message) : QString();
    const QJsonObject tree = parsed.error ? QJsonObject() : QJsonDocument::fromJson(parsed.parse_tree).object();
    // The error and the tree were copied into Qt objects above, because this call frees the memory
    // they came from.
    pg_query_free_parse_result(parsed);
    FUZZ_CHECK(error.isEmpty(), QStringLiteral("%1 in %2").arg(error, out));

    // Rows are grouped only in the bulk format and only from 2 rows per statement; 0 and 1 both
    // mean one row each.
    const int perStatement
        = options.format == catalog::SqlBulkInsert && options.rowsPerStatement >= 2 ? options.rowsPerStatement : 1;
    const QJsonArray statements = tree.value(u"stmts").toArray();
    // Rounds up for a last, shorter statement: 5 rows at 3 per statement give (5 + 2) / 3 = 2.
    FUZZ_CHECK(statements.size() == (table.rows + perStatement - 1) / perStatement,
               QStringLiteral("%1 statements for %2 rows").arg(statements.size()).arg(table.rows));
    const size_t columns = table.names.size();
    // Counts rows across all statements and is not reset for each, since one statement may hold
    // several tuples.
    int r = 0;
    for (const QJsonValue &statement : statements) {
        const QJsonObject insert = statement[u"stmt"][u"InsertStmt"].toObject();
        FUZZ_CHECK(!insert.isEmpty(), QStringLiteral("not an INSERT: %1").arg(out));
        const QJsonArray cols = insert[u"cols"].toArray();
        FUZZ_CHECK(size_t(cols.size()) == columns, out);
        for (size_t c = 0; c < columns; ++c) {
            const QString name = cols[qsizetype(c)][u"ResTarget"][u"name"].toString();
            FUZZ_CHECK(name == rows.columns[c].name,
                       QStringLiteral("column %1 reads as %2").arg(rows.columns[c].name, name));
        }
        const QJsonArray tuples = insert[u"selectStmt"][u"SelectStmt"][u"valuesLists"].toArray();
        for (const QJsonValue &tuple : tuples) {
            const QJsonArray items = tuple[u"List"][u"items"].toArray();
            FUZZ_CHECK(size_t(items.size()) == columns, out);
            for (size_t c = 0; c < columns; ++c) {
                const QJsonObject value = items[qsizetype(c)][u"A_Const"].toObject();
                const std::optional<QByteArray> &cell = table.cells[size_t(r) * columns + c];
                const QString where = QStringLiteral("row %1 column %2 in %3").arg(r).arg(c).arg(out);
                FUZZ_CHECK(!value.isEmpty(), QStringLiteral("not a constant: ") + where);
                if (!cell) {
                    FUZZ_CHECK(value[u"isnull"].toBool(), where);
                } else if (table.types[c] == 16) {
                    // toBool gives false for a missing key, so a false constant passes even when
                    // the tree leaves its value out. Cell bytes other than "t" are expected as
                    // false.
                    FUZZ_CHECK(value.contains(u"boolval") && value[u"boolval"][u"boolval"].toBool() == (*cell == "t"),
                               where);
                } else if (value.contains(u"sval")) {
                    // A NUL, which no SQL text can hold, reads as U+FFFD.
                    const QString text = QString::fromUtf8(*cell).replace(QChar(0), QChar::ReplacementCharacter);
                    FUZZ_CHECK(value[u"sval"][u"sval"].toString() == text, where);
                } else {
                    // A value may stand without quotes only if the cell is itself a plain number,
                    // whatever the column's type.
                    FUZZ_CHECK((value.contains(u"ival") || value.contains(u"fval")) && isPlainNumber(*cell), where);
                }
            }
            ++r;
        }
    }
    FUZZ_CHECK(r == table.rows, QStringLiteral("%1 tuples for %2 rows").arg(r).arg(table.rows));
}

// Checks line counts, not cell text. The header takes two lines, so 3 rows with a header need 5
// line feeds; a line feed kept from a cell would raise the count.
void checkTextTable(const Table &table, const ExportOptions &options, const QString &out)
{
    const qsizetype lines = out.count(u'\n');
    FUZZ_CHECK(out.isEmpty() || out.endsWith(u'\n'), out);
    FUZZ_CHECK(lines == table.rows + (options.header ? 2 : 0),
               QStringLiteral("%1 lines for %2 rows: %3").arg(lines).arg(table.rows).arg(out));
}

} // namespace

// The input holds the settings first, then the NULL text, then a type and a name per column; all
// that remains is cells. Changing the order of these reads changes what saved inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    Table table;
    const int columns = 1 + in.byte() % 5;
    const bool header = in.flag();
    const int chunkLimit = in.byte();
    const int perStatement = in.byte() % 5;
    // The signed remainder runs from -11 to 11, so zero and negative widths are tried as well.
    const int maxWidth = int(qint8(in.byte())) % 12;
    const QChar delimiter(char16_t(in.byte() | in.byte() << 8));
    const QString nullText = QString::fromUtf8(in.field('\x01'));
    for (int c = 0; c < columns; ++c) {
        table.types.push_back(types[in.byte() % std::size(types)]);
        // libpq keeps names as C strings, and the server never makes an
        // empty one or one longer than 63 bytes of its encoding.
        QString name = QString::fromUtf8(in.field('\x01'));
        name.truncate(name.indexOf(QChar(0)) < 0 ? name.size() : name.indexOf(QChar(0)));
        // The limit is in UTF-8 bytes but the cut is by UTF-16 units, so the length is measured
        // again each time: 40 two-byte letters end as 31, in 62 bytes.
        while (name.toUtf8().size() > 63)
            name.chop(1);
        table.names.push_back(name.isEmpty() ? QByteArray("c") : name.toUtf8());
    }
    // Cells separated by 0x01; a lone 0x02 is NULL.
    while (!in.atEnd()) {
        const QByteArray cell = in.field('\x01');
        table.cells.push_back(cell == "\x02" ? std::nullopt : std::optional<QByteArray>(cell));
    }
    // Only full rows count: 7 cells in 3 columns make 2 rows, and the resize below drops the
    // seventh cell.
    table.rows = int(table.cells.size()) / columns;
    table.cells.resize(size_t(table.rows * columns));

    pg::RowStore rows;
    if (chunkLimit > 0)
        rows.chunkByteLimit = chunkLimit;
    // Two appends make the store join separate results. With a single row, half is 0 and the first
    // result brings columns but no rows.
    const int half = table.rows / 2;
    rows.append(makeResult(table, 0, half));
    rows.append(makeResult(table, half, table.rows));
    FUZZ_CHECK(rows.rowCount == table.rows && int(rows.columns.size()) == columns, QString());

    for (int format = catalog::Csv; format <= catalog::SqlBulkInsert; ++format) {
        ExportOptions options;
        options.format = format;
        options.header = header;
        options.delimiter = delimiter;
        options.nullText = nullText;
        options.tableName = QStringLiteral("t");
        options.rowsPerStatement = perStatement;
        options.maxColumnWidth = maxWidth;
        const QString out = catalog::exportToString(rows, options);
        // Options reported as an error must yield no output at all; the reading checks then do not
        // apply.
        if (!catalog::exportOptionsError(options).isEmpty()) {
            FUZZ_CHECK(out.isEmpty(), QString());
            continue;
        }
        switch (format) {
        case catalog::Csv:
        case catalog::TabSeparated:
            checkDelimited(rows, table, options, out);
            break;
        case catalog::TextTable:
            checkTextTable(table, options, out);
            break;
        default:
            checkInserts(rows, table, options, out);
            break;
        }

        // Written in two calls, as the export of every row writes chunk by
        // chunk: the same text, where the formats allow a cut at that row.
        if (format != catalog::TextTable && (format != catalog::SqlBulkInsert || half % qMax(perStatement, 1) == 0)) {
            // The first part keeps the header setting and the second never writes one, so joining
            // them cannot repeat it. A bulk cut must fall between statements: with 10 rows, half
            // is 5, which 3 per statement does not allow.
            ExportOptions first = options;
            ExportOptions second = options;
            second.header = false;
            for (int r = 0; r < table.rows; ++r)
                (r < half ? first : second).rows.push_back(r);
            // An empty row list exports every row, as the full export above does, so a part
            // without rows would write the whole table. This happens with fewer than two rows.
            if (first.rows.empty() || second.rows.empty())
                continue;
            FUZZ_CHECK(catalog::exportToString(rows, first) + catalog::exportToString(rows, second) == out,
                       QStringLiteral("format %1 written in two calls differs").arg(format));
        }
    }
    return 0;
}
