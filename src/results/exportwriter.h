#pragma once

#include <QChar>
#include <QMetaType>
#include <QString>

#include <vector>

class QTextStream;

namespace varnhold::pg {
class RowStore;
}

namespace varnhold::catalog {

// The formats rows can be exported in; stored as int in options and item data.
enum ExportFormat : int {
    Csv = 0,
    TabSeparated = 1,
    TextTable = 2,
    SqlInsert = 3,
    SqlBulkInsert = 4,
};

// What to write and how. The fields a format has no use for are ignored.
struct ExportOptions
{
    int format = Csv;
    bool header = true;
    QChar delimiter = QLatin1Char(',');
    // Written for NULL by the delimited formats; the text table shows
    // "[NULL]" when it is empty.
    QString nullText;
    // Written verbatim: the user names the table, and may qualify or quote it.
    QString tableName = QStringLiteral("table_name");
    int rowsPerStatement = 100;
    int maxColumnWidth = 0;
    int rowLimit = 0;
    // Row-store rows in the order to write them; empty means every row.
    std::vector<int> rows;
    // Row-store columns in the order to write them; empty means every column.
    std::vector<int> columns;
};

// Why the options cannot be written, or empty when they can. A CSV delimiter
// that is a double quote or a line break would make the fields unreadable, so
// the writers write nothing for such options.
QString exportOptionsError(const ExportOptions &options);

// Writes the rows straight into the stream, one cell at a time, without
// flushing it. Each call is complete in itself: a caller writing a result over
// several calls asks for the header only in the first.
void exportToStream(const pg::RowStore &rows, const ExportOptions &options, QTextStream &out);
QString exportToString(const pg::RowStore &rows, const ExportOptions &options);

QString exportFormatName(int format);
QString exportExtension(int format);
// A file-dialog filter such as "CSV (*.csv)".
QString exportFileFilter(int format);

} // namespace varnhold::catalog

Q_DECLARE_METATYPE(varnhold::catalog::ExportOptions)
