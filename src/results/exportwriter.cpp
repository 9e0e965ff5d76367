/*
 * Turns the rows of a row store into CSV, tab-separated text, an aligned text table or SQL INSERT
 * statements. exportToStream() refuses options that exportOptionsError() objects to, then picks
 * the writer; the two delimited formats share one writer, and so do the two SQL formats. Each
 * writer first turns the options into lists of column and row indexes, then walks those lists and
 * decodes cells through one CellReader. The functions for names, extensions and file filters read
 * a table indexed by the format number.
 */
#include "results/exportwriter.h"

#include "language/identifiers.h"
#include "pg/rowstore.h"
#include "results/numerictypes.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QStringDecoder>
#include <QTextStream>

#include <algorithm>

namespace varnhold::catalog {

namespace {

// The initializer runs at program start, so the type is registered under its full name before a
// lookup by that name, as string-based queued connections make.
const int registered = qRegisterMetaType<ExportOptions>("varnhold::catalog::ExportOptions");

// The name is the untranslated source text; exportFormatName() translates it on each call.
struct FormatInfo
{
    const char *name;
    const char *extension;
};

// Indexed by ExportFormat, so the order must match the enum: SqlInsert is 3 and finds "SQL INSERT"
// with "sql". QT_TRANSLATE_NOOP only marks the names for translation, which a constant table
// cannot do itself.
constexpr FormatInfo formats[] = {
    { QT_TRANSLATE_NOOP("varnhold::catalog", "CSV"), "csv" },
    { QT_TRANSLATE_NOOP("varnhold::catalog", "Tab-separated"), "tsv" },
    { QT_TRANSLATE_NOOP("varnhold::catalog", "Text table"), "txt" },
    { QT_TRANSLATE_NOOP("varnhold::catalog", "SQL INSERT"), "sql" },
    { QT_TRANSLATE_NOOP("varnhold::catalog", "SQL bulk INSERT"), "sql" },
};

constexpr int formatCount = int(std::size(formats));

// The context must be the one used in the QT_TRANSLATE_NOOP marks, or the lookup misses and the
// source text is shown.
QString tr(const char *text)
{
    return QCoreApplication::translate("varnhold::catalog", text);
}

// Decodes cells into one reused buffer: the writers touch every cell of a large
// answer, and a string per cell would be an allocation per cell.
class CellReader
{
public:
    // The view points into the shared buffer and holds until the next call, which overwrites it.
    // Write it out or copy it before reading another cell.
    QStringView text(QByteArrayView bytes)
    {
        // requiredSpace() is an upper bound, so the view ends where the decoder stopped and not at
        // the buffer's end. The buffer at least doubles when it grows: with 80 characters held and
        // 100 needed, it becomes 160, which keeps reallocations rare.
        const qsizetype need = m_decoder.requiredSpace(bytes.size());
        if (m_buffer.size() < need)
            m_buffer.resize(std::max(need, 2 * m_buffer.size()));
        QChar *begin = m_buffer.data();
        QChar *end = m_decoder.appendToBuffer(begin, bytes);
        return QStringView(begin, end - begin);
    }

private:
    // Stateless: a broken sequence at the end of one cell must not reach into
    // the next one.
    QStringDecoder m_decoder { QStringDecoder::Utf8, QStringDecoder::Flag::Stateless };
    QString m_buffer;
};

constexpr Oid boolType = 16;

// Gives the store's column indexes in output order. The order and repeats of options.columns are
// kept: {2, 0} writes the third column, then the first.
std::vector<int> exportColumns(const pg::RowStore &rows, const ExportOptions &options)
{
    const int count = int(rows.columns.size());
    std::vector<int> list;
    if (options.columns.empty()) {
        list.resize(std::size_t(count));
        for (int c = 0; c < count; ++c)
            list[std::size_t(c)] = c;
        return list;
    }
    // No caller passes a column the store lacks; one that does gets it dropped
    // rather than read out of range.
    for (int c : options.columns) {
        if (c >= 0 && c < count)
            list.push_back(c);
    }
    return list;
}

std::vector<int> exportRowList(const pg::RowStore &rows, const ExportOptions &options)
{
    std::vector<int> list;
    if (options.rows.empty()) {
        // A limit of zero or less means no limit, and one above the row count has no effect. With
        // 10 rows, a limit of 3 gives rows 0, 1 and 2.
        const int n = options.rowLimit > 0 && options.rowLimit <= rows.rowCount ? options.rowLimit : rows.rowCount;
        list.resize(std::size_t(n));
        for (int r = 0; r < n; ++r)
            list[std::size_t(r)] = r;
        return list;
    }
    for (int r : options.rows) {
        // The limit counts the rows kept, not the entries looked at: {5, 99, 7} with a limit of 2
        // on a 10-row store gives 5 and 7, as 99 is dropped.
        if (options.rowLimit > 0 && int(list.size()) >= options.rowLimit)
            break;
        if (r >= 0 && r < rows.rowCount)
            list.push_back(r);
    }
    return list;
}

// Quoted by the delimiter, quote and line-break rule, and where quotes are
// needed to read the value back as written: an outer blank, a value that would
// read as NULL, and a lone backslash-dot, which COPY takes for the end of data.
void writeCsvField(QTextStream &out, QStringView text, QChar delimiter, QStringView nullText)
{
    // With an empty NULL text this quotes an empty string, so it is written as "" while NULL
    // leaves the field bare.
    bool quote = text == nullText || text == u"\\.";
    if (!quote && !text.isEmpty())
        quote = text.front().isSpace() || text.back().isSpace();
    if (!quote) {
        for (QChar c : text) {
            if (c == delimiter || c == u'"' || c == u'\n' || c == u'\r') {
                quote = true;
                break;
            }
        }
    }
    if (!quote) {
        out << text;
        return;
    }
    out << QLatin1Char('"');
    // Copies runs up to and including each quote and then adds a second one: a"b goes out as a"
    // and ", then b, giving "a""b" with the outer quotes.
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'"') {
            out << text.mid(from, i + 1 - from) << QLatin1Char('"');
            from = i + 1;
        }
    }
    out << text.mid(from) << QLatin1Char('"');
}

// Tab-separated output follows the same quoting rule as CSV: a value holding a tab is quoted, not
// escaped. Column names pass through it too, so a name equal to the NULL text is quoted.
void writeDelimited(const pg::RowStore &rows, const ExportOptions &options, QTextStream &out, QChar delimiter)
{
    const std::vector<int> columns = exportColumns(rows, options);
    const std::vector<int> list = exportRowList(rows, options);
    const QStringView nullText(options.nullText);
    if (options.header) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out << delimiter;
            writeCsvField(out, rows.columns[std::size_t(columns[i])].name, delimiter, nullText);
        }
        out << QLatin1Char('\n');
    }
    CellReader reader;
    for (int r : list) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out << delimiter;
            // NULL goes out bare, without writeCsvField(), which would quote it for being equal to
            // the NULL text and so make it a string.
            if (rows.isNull(r, columns[i]))
                out << nullText;
            else
                writeCsvField(out, reader.text(rows.value(r, columns[i])), delimiter, nullText);
        }
        out << QLatin1Char('\n');
    }
}

// A plain numeric literal: the only number texts that may go unquoted. The
// server also prints NaN and the infinities for these types, which would read
// as names.
bool isPlainNumber(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Moves i past a run of ASCII digits and returns how many there were.
    auto digits = [&] {
        const qsizetype start = i;
        while (i < n && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        return i - start;
    };
    if (i < n && text[i] == u'-')
        ++i;
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "-" and
    // "." fail.
    qsizetype mantissa = digits();
    if (i < n && text[i] == u'.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    // The whole text must be used up: "12abc" stops at 2 of 5 and fails.
    return i == n;
}

// A literal reads back the same whatever standard_conforming_strings is: a
// value holding a backslash is written in the escape-string form, where
// backslashes are always escapes, so a fetched value can never end the
// literal early. The server keeps no NUL in text, and the SQL text would end
// at one, so a NUL becomes U+FFFD, as a broken UTF-8 sequence does.
void writeSqlLiteral(QTextStream &out, const pg::RowStore &rows, int row, int column, CellReader &reader)
{
    if (rows.isNull(row, column)) {
        out << QLatin1String("NULL");
        return;
    }
    const Oid type = rows.columns[std::size_t(column)].type;
    const QStringView text = reader.text(rows.value(row, column));
    // The server's text form of a boolean is t or f; it is written as the SQL keyword.
    if (type == boolType) {
        out << (text == u"t" ? QLatin1String("true") : QLatin1String("false"));
        return;
    }
    if (isNumericType(type, Money::Text) && isPlainNumber(text)) {
        out << text;
        return;
    }
    // Only a value with a backslash gets the E form; in the plain form just the single quote is
    // doubled.
    const bool escape = text.contains(u'\\');
    out << (escape ? QLatin1String("E'") : QLatin1String("'"));
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // The run includes the character, which is then written again. For a\'b this gives
        // E'a\\''b'.
        if (c == u'\'' || (escape && c == u'\\')) {
            out << text.mid(from, i + 1 - from) << c;
            from = i + 1;
        } else if (c.isNull()) {
            // Here the run stops before the character, so the NUL itself is left out and replaced.
            out << text.mid(from, i - from) << QChar(QChar::ReplacementCharacter);
            from = i + 1;
        }
    }
    out << text.mid(from) << QLatin1Char('\'');
}

void writeInserts(const pg::RowStore &rows, const ExportOptions &options, QTextStream &out)
{
    const std::vector<int> columns = exportColumns(rows, options);
    const std::vector<int> list = exportRowList(rows, options);
    if (list.empty())
        return;
    QStringList names;
    for (int c : columns)
        names << quoteIdentifierIfNeeded(rows.columns[std::size_t(c)].name);
    const bool bulk = options.format == SqlBulkInsert;
    // The two-argument arg() fills both places in one pass, so a %1 or %2 inside the table name or
    // a column name stays as it is.
    const QString head = QStringLiteral("INSERT INTO %1 (%2) VALUES").arg(options.tableName, names.join(u", "));
    // At least 1, which also keeps the modulo below from dividing by zero. A bulk size under 2
    // gives one row per statement.
    const std::size_t perStatement = bulk && options.rowsPerStatement >= 2 ? std::size_t(options.rowsPerStatement) : 1;
    CellReader reader;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i % perStatement == 0)
            out << head << (bulk ? QLatin1Char('\n') : QLatin1Char(' '));
        if (bulk)
            out << QLatin1String("    ");
        out << QLatin1Char('(');
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (k > 0)
                out << QLatin1String(", ");
            writeSqlLiteral(out, rows, list[i], columns[k], reader);
        }
        out << QLatin1Char(')');
        // A statement ends when it is full or the rows run out. Five rows at two per statement
        // close after rows 2, 4 and 5, so the last statement holds one row.
        const bool last = i + 1 == list.size() || (i + 1) % perStatement == 0;
        out << (last ? QLatin1String(";\n") : QLatin1String(",\n"));
    }
}

// A cell always stays on its line.
QString textTableCell(QStringView text)
{
    QString cell;
    cell.reserve(text.size());
    // A tab would break the alignment, so it becomes four spaces. A line feed is shown as a
    // backslash and n, and a carriage return is dropped: CR LF leaves one \n mark.
    for (QChar c : text) {
        if (c == u'\t')
            cell += QLatin1String("    ");
        else if (c == u'\n')
            cell += QLatin1String("\\n");
        else if (c != u'\r')
            cell += c;
    }
    return cell;
}

QString elideText(const QString &text, int width)
{
    // The ellipsis counts towards the width: "abcdefgh" at width 5 becomes "abcd…". A width of 0
    // turns cutting off.
    if (width > 0 && text.size() > width)
        return text.left(std::max(width - 1, 1)) + QChar(0x2026);
    return text;
}

void writePadding(QTextStream &out, qsizetype count)
{
    static const QString spaces(64, QLatin1Char(' '));
    // Written in pieces of up to 64 blanks: 150 goes out as 64, 64 and 22. A count of zero or less
    // writes nothing.
    while (count > 0) {
        const qsizetype n = std::min(count, spaces.size());
        out << QStringView(spaces).left(n);
        count -= n;
    }
}

// Works in two passes, since a column's width is known only after its last listed cell. Cells are
// decoded again in the second pass instead of being held in memory.
void writeTextTable(const pg::RowStore &rows, const ExportOptions &options, QTextStream &out)
{
    const std::vector<int> columns = exportColumns(rows, options);
    const std::vector<int> list = exportRowList(rows, options);
    // Names and the NULL text are kept on one line like the cells.
    const QString shownNull = options.nullText.isEmpty() ? QStringLiteral("[NULL]") : textTableCell(options.nullText);
    const int maxWidth = options.maxColumnWidth;
    CellReader reader;
    // Both passes take the cell text from here, so the measured and the written text are the same.
    // It returns its own string, so the reader's buffer may be reused.
    auto shown = [&](int r, int c) {
        if (rows.isNull(r, c))
            return elideText(shownNull, maxWidth);
        return elideText(textTableCell(reader.text(rows.value(r, c))), maxWidth);
    };

    std::vector<QString> names(columns.size());
    std::vector<qsizetype> widths(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        names[i] = elideText(textTableCell(rows.columns[std::size_t(columns[i])].name), maxWidth);
        widths[i] = names[i].size();
    }
    // Only listed rows are measured; a long value in a row beyond the limit does not widen its
    // column.
    for (int r : list) {
        for (std::size_t i = 0; i < columns.size(); ++i)
            widths[i] = std::max(widths[i], shown(r, columns[i]).size());
    }

    const std::size_t lastColumn = columns.size() - 1;
    if (options.header) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out << QLatin1String(" | ");
            out << names[i];
            if (i != lastColumn)
                writePadding(out, widths[i] - names[i].size());
        }
        out << QLatin1Char('\n');
        // The joint "-+-" is as wide as " | ", so the plus signs stand under the bars.
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out << QLatin1String("-+-");
            out << QString(widths[i], QLatin1Char('-'));
        }
        out << QLatin1Char('\n');
    }

    for (int r : list) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out << QLatin1String(" | ");
            const int c = columns[i];
            const QString cell = shown(r, c);
            const qsizetype pad = widths[i] - cell.size();
            // Numbers are padded on the left, in the last column too, so their right ends line up.
            // Text and NULL are padded on the right, except in the last column, where that would
            // leave trailing blanks.
            if (isNumericType(rows.columns[std::size_t(c)].type, Money::Text) && !rows.isNull(r, c)) {
                writePadding(out, pad);
                out << cell;
            } else {
                out << cell;
                if (i != lastColumn)
                    writePadding(out, pad);
            }
        }
        out << QLatin1Char('\n');
    }

    // Tells how many rows the limit left out: a store of 1000 rows with a limit of 20 ends with "…
    // 980 more rows".
    const qsizetype listed = options.rows.empty() ? qsizetype(rows.rowCount) : qsizetype(options.rows.size());
    const qsizetype remaining = listed - qsizetype(list.size());
    if (remaining == 1)
        out << tr("… 1 more row") << QLatin1Char('\n');
    else if (remaining > 1)
        out << tr("… %1 more rows").arg(remaining) << QLatin1Char('\n');
}

} // namespace

QString exportOptionsError(const ExportOptions &options)
{
    const QChar d = options.delimiter;
    // Checked for CSV alone, as the other formats ignore the delimiter option.
    if (options.format == Csv && (d == u'"' || d == u'\n' || d == u'\r'))
        return tr("The delimiter cannot be a double quote or a line break.");
    // The NULL text is written bare, so it must not hold what would end or
    // open a field.
    if (options.format == Csv || options.format == TabSeparated) {
        // The tab-separated format tests against the tab it really writes, not the delimiter
        // option. For CSV, the NULL text "N,A" is refused with a comma but accepted with a
        // semicolon.
        const QChar delimiter = options.format == Csv ? d : QChar(u'\t');
        for (const QChar c : options.nullText) {
            if (c == delimiter || c == u'"' || c == u'\n' || c == u'\r')
                return tr("The NULL text cannot hold the delimiter, a double quote or a line break.");
        }
    }
    return {};
}

void exportToStream(const pg::RowStore &rows, const ExportOptions &options, QTextStream &out)
{
    // Refused options write nothing and report nothing, so a caller that wants the reason asks
    // exportOptionsError() itself. The text table also relies on there being at least one column
    // here.
    if (rows.columns.empty() || !exportOptionsError(options).isEmpty())
        return;
    switch (options.format) {
    case Csv:
        writeDelimited(rows, options, out, options.delimiter);
        break;
    case TabSeparated:
        writeDelimited(rows, options, out, QLatin1Char('\t'));
        break;
    case TextTable:
        writeTextTable(rows, options, out);
        break;
    case SqlInsert:
    case SqlBulkInsert:
        writeInserts(rows, options, out);
        break;
    // The format is a plain int, so a number outside the enum can arrive; it writes nothing.
    default:
        break;
    }
}

// Holds the whole export in memory; refused options or a store without columns give an empty
// string.
QString exportToString(const pg::RowStore &rows, const ExportOptions &options)
{
    QString text;
    QTextStream stream(&text, QIODevice::ReadWrite);
    exportToStream(rows, options, stream);
    stream.flush();
    return text;
}

QString exportFormatName(int format)
{
    // A number outside the table gives an empty name, while exportExtension() falls back to "txt".
    if (format < 0 || format >= formatCount)
        return {};
    return tr(formats[format].name);
}

QString exportExtension(int format)
{
    if (format < 0 || format >= formatCount)
        return QStringLiteral("txt");
    return QString::fromLatin1(formats[format].extension);
}

QString exportFileFilter(int format)
{
    // TabSeparated gives "Tab-separated (*.tsv)" when no translation applies.
    return QStringLiteral("%1 (*.%2)").arg(exportFormatName(format), exportExtension(format));
}

} // namespace varnhold::catalog
