/*
 * Serves the rows of a query result to a table view, with sorting and pending edits on top.
 * Fetched values stay unchanged in the row store; edited cells, deletion marks and new rows lie
 * over it until changes() lists them or they are dropped. Shown rows run through the fetched rows
 * first and the new rows after them, and a permutation maps a shown fetched row to its store row.
 * Edits and deletions are keyed by shown row, so sorting is held back while changes exist or the
 * edit target has key columns.
 */
#include "results/resultmodel.h"

#include "results/numerictypes.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QPalette>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

namespace varnhold {

namespace {

// The display limit counts UTF-16 code units, the tool tip limit UTF-8 bytes.
constexpr qsizetype displayUnits = 500;
constexpr qsizetype toolTipBytes = 2000;

// The longest prefix of at most limit bytes that does not end inside a UTF-8
// sequence, so a cut value never shows a broken character.
QByteArrayView wholeUtf8Prefix(QByteArrayView bytes, qsizetype limit)
{
    if (bytes.size() <= limit)
        return bytes;
    // bytes[n] is the first byte left out; reading it is in range because the size is above the
    // limit here.
    qsizetype n = limit;
    // Back over continuation bytes to the start of the sequence at the cut;
    // a run longer than a sequence can be is invalid and cut where it is.
    const qsizetype floor = std::max<qsizetype>(0, limit - 3);
    // With a limit of 2000 and a three-byte character starting at byte 1999, byte 2000 is a
    // continuation byte, so n steps back to 1999 and the character is left out whole.
    while (n > floor && (uchar(bytes[n]) & 0xC0) == 0x80)
        --n;
    if ((uchar(bytes[n]) & 0xC0) == 0x80)
        n = limit;
    return bytes.first(n);
}

QString displayText(QByteArrayView bytes)
{
    // 2000 bytes hold well over 500 UTF-16 code units, so a long value is
    // never decoded whole just to be cut.
    const QByteArrayView head = wholeUtf8Prefix(bytes, 4 * displayUnits);
    QString text = QString::fromUtf8(head);
    // Text is missing if either the bytes or the decoded units went past their limit, and both
    // cases end in an ellipsis.
    if (head.size() < bytes.size() || text.size() > displayUnits) {
        qsizetype n = std::min(displayUnits, text.size());
        // A surrogate pair is not split: if units 499 and 500 form one, the cut moves back and
        // keeps 499 units.
        if (n > 0 && text.at(n - 1).isHighSurrogate())
            --n;
        text.truncate(n);
        text.append(QChar(0x2026));
    }
    // A line feed becomes a visible sign, which keeps the cell on one line. One unit replaces one
    // unit, so the length limit still holds.
    text.replace(QLatin1Char('\n'), QChar(0x21B5));
    return text;
}

// The server writes infinite floating-point and numeric values as
// "Infinity", which QString::toDouble does not read; they are numbers all
// the same and sort beyond every finite value.
std::optional<double> readNumber(const QString &text)
{
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (ok)
        return number;
    const QString word = text.trimmed();
    if (word.compare(QLatin1String("Infinity"), Qt::CaseInsensitive) == 0
        || word.compare(QLatin1String("+Infinity"), Qt::CaseInsensitive) == 0)
        return std::numeric_limits<double>::infinity();
    if (word.compare(QLatin1String("-Infinity"), Qt::CaseInsensitive) == 0)
        return -std::numeric_limits<double>::infinity();
    // Sizes with a unit count as numbers too, so a column of "8192 bytes", "16 kB" and "1 MB"
    // sorts by size and not as text.
    return parseSizeText(text);
}

bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Most cells of a numeric column are plain ASCII numbers: those are read
// straight from the bytes, which is several times faster than through a
// QString; anything else takes the reading above.
std::optional<double> readNumber(QByteArrayView bytes)
{
    const char *begin = bytes.data();
    const char *end = begin + bytes.size();
    while (begin < end && isAsciiSpace(*begin))
        ++begin;
    while (end > begin && isAsciiSpace(end[-1]))
        --end;
    // from_chars takes no leading plus, so it is skipped. In "+-5" it stays, or the text would
    // pass as -5.
    if (begin < end && *begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;
    double number = 0;
    const std::from_chars_result read = std::from_chars(begin, end, number);
    // The number must use up the whole cell: "12abc" stops at the a and goes on to the slower
    // reading. The test for a closing parenthesis keeps out "nan(...)", a form from_chars accepts.
    if (read.ec == std::errc() && read.ptr == end && begin < end && end[-1] != ')')
        return number;
    return readNumber(QString::fromUtf8(bytes));
}

// NaN sorts after every number, as the server orders it; comparing it equal
// to everything would break the ordering the sort relies on.
int compareNumbers(double a, double b)
{
    if (std::isnan(a))
        return std::isnan(b) ? 0 : 1;
    if (std::isnan(b))
        return -1;
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Qt's collator ignores numeric mode in the C locale, which is what a desktop
// without a language setting reports; natural order then comes from English
// collation rules, the root order of the collation library.
QLocale collationLocale()
{
    const QLocale locale;
    if (locale.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

// Read on every request, so a palette change shows at the next repaint.
QColor changeColor(QColor light, QColor dark)
{
    // Lightness runs from 0 to 255; a base colour in the upper half counts as a light theme.
    return QGuiApplication::palette().color(QPalette::Base).lightness() >= 128 ? light : dark;
}

} // namespace

std::optional<double> parseSizeText(const QString &text)
{
    // The unit is case-sensitive and stands after exactly one space: "16 kB" matches, "16kB" and
    // "16 KB" do not.
    static const QRegularExpression pattern(QStringLiteral("^(-?\\d+(?:\\.\\d+)?) (B|bytes|kB|MB|GB|TB|PB)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double number = match.capturedView(1).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    static const QLatin1String units[] = { QLatin1String("B"),  QLatin1String("kB"), QLatin1String("MB"),
                                           QLatin1String("GB"), QLatin1String("TB"), QLatin1String("PB") };
    const QStringView unit = match.capturedView(2);
    double scale = 1;
    // The scale grows by 1024 for each unit passed over: "1.5 MB" passes B and kB, so 1.5 is
    // multiplied by 1048576 and gives 1572864.
    for (const QLatin1String &name : units) {
        if (unit == name)
            return number * scale;
        scale *= 1024;
    }
    return number; // "bytes"
}

ResultModel::ResultModel(QObject *parent)
    : QAbstractTableModel(parent)
{ }

// The first result with columns sets up the columns and resets the model, even if it has no rows.
// Later ones add their rows, provided their column count is the same; others are ignored.
void ResultModel::appendResult(const pg::Result &result)
{
    if (!result.handle || result.columns() == 0)
        return;
    if (m_store.columns.empty()) {
        beginResetModel();
        m_store.append(result);
        // Worked out once per result, as data needs the answer for each cell it aligns. Money
        // counts as a number here.
        m_numeric.clear();
        m_numeric.reserve(m_store.columns.size());
        for (const pg::RowStore::Column &column : m_store.columns)
            m_numeric.push_back(catalog::isNumericType(column.type, catalog::Money::Numeric));
        endResetModel();
    } else {
        const int n = result.rows();
        if (n == 0 || result.columns() != columnCount())
            return;
        // The batch goes between the fetched and the new rows: with 100 fetched rows, 2 new ones
        // and a batch of 50, rows 100 to 149 are inserted and the new rows move to 150 and 151.
        // Edits and deletions belong to rows below first, so their keys stay valid.
        const int first = fetchedRows();
        beginInsertRows(QModelIndex(), first, first + n - 1);
        m_store.append(result);
        // A permutation is either empty or covers every fetched row, so it grows with the batch.
        // The added rows map to themselves until applySort places them; while changes hold the
        // sort back, they stay at the end in arrival order.
        if (!m_permutation.empty()) {
            m_permutation.resize(std::size_t(first) + n);
            std::iota(m_permutation.begin() + first, m_permutation.end(), first);
        }
        endInsertRows();
    }
    applySort();
}

// The chosen sort column is kept, and appendResult applies it to the next result if that has such
// a column. The two signals follow the end of the reset, so their receivers find the model already
// empty.
void ResultModel::clear()
{
    beginResetModel();
    m_store.clear();
    m_numeric.clear();
    m_target = catalog::EditTarget();
    m_edits.clear();
    m_deleted.clear();
    m_newRows.clear();
    m_permutation.clear();
    endResetModel();
    Q_EMIT changesChanged();
    Q_EMIT editTargetChanged();
}

int ResultModel::storeRow(int row) const
{
    // An empty permutation stands for arrival order, so an unsorted result needs no vector.
    return std::size_t(row) < m_permutation.size() ? m_permutation[std::size_t(row)] : row;
}

// An edit hides the stored value; rows past the fetched ones come from m_newRows. The bytes are a
// view into the model's own data and not a copy, so they must be used before that data changes.
ResultModel::CellView ResultModel::cellView(int row, int column) const
{
    CellView view;
    if (row < fetchedRows()) {
        const auto edit = m_edits.constFind(CellKey { row, column });
        if (edit != m_edits.cend()) {
            // An edit without a value is a change to NULL, which differs from having no edit at
            // all.
            view.null = !edit->has_value();
            if (edit->has_value())
                view.bytes = QByteArrayView(**edit);
            return view;
        }
        const int stored = storeRow(row);
        view.null = m_store.isNull(stored, column);
        if (!view.null)
            view.bytes = m_store.value(stored, column);
        return view;
    }
    const NewCell &cell = m_newRows[std::size_t(row - fetchedRows())][std::size_t(column)];
    // Unset means nobody has given this cell a value: it reads DEFAULT and changes() leaves it
    // out, while a cell set to NULL is sent as such.
    view.unset = !cell.set;
    view.null = !cell.value.has_value();
    if (cell.value)
        view.bytes = QByteArrayView(*cell.value);
    return view;
}

// Both NULL and a position outside the grid come back as no value, so a caller that must tell them
// apart checks the range itself.
std::optional<QByteArray> ResultModel::cellValue(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return std::nullopt;
    const CellView view = cellView(row, column);
    if (view.null)
        return std::nullopt;
    return view.bytes.toByteArray();
}

// Takes a shown row, which must be a fetched one since the range is not checked here, and looks
// past any edit to the value that arrived with the result.
std::optional<QByteArray> ResultModel::storedValue(int row, int column) const
{
    const int stored = storeRow(row);
    if (m_store.isNull(stored, column))
        return std::nullopt;
    return m_store.value(stored, column).toByteArray();
}

bool ResultModel::isChanged(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return false;
    if (row < fetchedRows())
        return m_edits.contains(CellKey { row, column });
    return m_newRows[std::size_t(row - fetchedRows())][std::size_t(column)].set;
}

int ResultModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : fetchedRows() + int(m_newRows.size());
}

int ResultModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_store.columns.size());
}

QVariant ResultModel::data(const QModelIndex &index, int role) const
{
    // Turns away invalid, foreign and out-of-range indexes, which the unchecked vector accesses
    // below depend on.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const int row = index.row();
    const int column = index.column();
    const bool deleted = row < fetchedRows() && m_deleted.contains(row);
    switch (role) {
    case Qt::DisplayRole: {
        const CellView cell = cellView(row, column);
        if (cell.unset)
            return QStringLiteral("DEFAULT");
        if (cell.null)
            return QStringLiteral("NULL");
        return displayText(cell.bytes);
    }
    case Qt::EditRole: {
        const CellView cell = cellView(row, column);
        if (cell.unset || cell.null)
            return QString();
        // Unlike the display text, this is the whole value with its line breaks, so an edit starts
        // from the real content.
        return QString::fromUtf8(cell.bytes);
    }
    case Qt::ToolTipRole: {
        const CellView cell = cellView(row, column);
        if (cell.unset || cell.null)
            return {};
        return QString::fromUtf8(wholeUtf8Prefix(cell.bytes, toolTipBytes));
    }
    case Qt::FontRole: {
        const CellView cell = cellView(row, column);
        // A font with nothing set resolves to the grid's own font as is; one
        // with italic or strike-out set, even to false, is a new font that
        // must be looked up again for every cell painted.
        QFont font;
        if (cell.unset || cell.null)
            font.setItalic(true);
        if (deleted)
            font.setStrikeOut(true);
        return font;
    }
    case Qt::TextAlignmentRole:
        return int(m_numeric[std::size_t(column)] ? Qt::AlignRight | Qt::AlignVCenter
                                                  : Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::BackgroundRole: {
        // The deletion colour wins over the edit colour, in line with changes(), which sends just
        // the deletion for such a row.
        if (deleted)
            return changeColor(QColor(255, 215, 215), QColor(110, 40, 40));
        if (row >= fetchedRows())
            return changeColor(QColor(215, 245, 215), QColor(40, 90, 50));
        if (m_edits.contains(CellKey { row, column }))
            return changeColor(QColor(255, 243, 190), QColor(110, 95, 30));
        return {};
    }
    case Qt::ForegroundRole: {
        const CellView cell = cellView(row, column);
        if (cell.unset || cell.null)
            return QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
        return {};
    }
    default:
        return {};
    }
}

bool ResultModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !checkIndex(index, CheckIndexOption::IndexIsValid)
        || !isEditable(index.row(), index.column()))
        return false;
    // A null variant stores NULL, whereas an empty string is stored as an empty value.
    if (value.isNull())
        setCellValue(index.row(), index.column(), std::nullopt);
    else
        setCellValue(index.row(), index.column(), value.toString().toUtf8());
    return true;
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || section < 0)
        return {};
    if (orientation == Qt::Horizontal) {
        if (section >= columnCount())
            return {};
        return m_store.columns[std::size_t(section)].name;
    }
    // Rows are numbered by shown position, from 1, so the top row is 1 in whatever order the
    // result is sorted. New rows get a star.
    if (section < fetchedRows())
        return section + 1;
    if (section < rowCount())
        return QStringLiteral("*");
    return {};
}

bool ResultModel::isEditable(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return false;
    // Key columns are what keyValues identifies a row by; without them an edit could not be traced
    // back to its row, so no cell can be edited.
    if (m_target.keyColumns.empty())
        return false;
    // A column needs a non-empty entry in target.columns to be edited. readOnly may be shorter
    // than the columns: one past its end counts as writable.
    if (std::size_t(column) >= m_target.columns.size() || m_target.columns[std::size_t(column)].isEmpty())
        return false;
    if (std::size_t(column) < m_target.readOnly.size() && m_target.readOnly[std::size_t(column)])
        return false;
    return !(row < fetchedRows() && m_deleted.contains(row));
}

Qt::ItemFlags ResultModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    if (index.isValid() && isEditable(index.row(), index.column()))
        result |= Qt::ItemIsEditable;
    return result;
}

// The choice is remembered even if applySort declines it, and the next batch of rows appended
// tries it again.
void ResultModel::sort(int column, Qt::SortOrder order)
{
    m_sortColumn = column;
    m_sortOrder = order;
    applySort();
}

// Builds the new order of the fetched rows first, then swaps it in between the two layout signals.
// A first pass tries to read the column as numbers; if a value does not fit, a second pass sorts
// it as text.
void ResultModel::applySort()
{
    // Reordering would move edits and deletion marks, which are keyed by shown row, onto other
    // rows.
    if (!m_target.keyColumns.empty() || hasChanges())
        return;
    // A column this result does not have means arrival order, like -1. If that order is already in
    // place, views are spared a layout change.
    const int column = m_sortColumn < columnCount() ? m_sortColumn : -1;
    if (column < 0 && m_permutation.empty())
        return;

    const int fetched = fetchedRows();
    std::vector<int> order;
    if (column >= 0) {
        // Keys are made in store order, so every pass starts from the arrival
        // order and ties keep it. NULLs go last in both directions.
        std::vector<int> present;
        std::vector<int> nulls;
        present.reserve(std::size_t(fetched));
        const std::size_t width = m_store.columns.size();
        // Walks the column in store order and stops as soon as a visit of a value returns false.
        // Cells lie row by row within a chunk: with a width of 4, column 2 of row 3 is cell 3 * 4
        // + 2 = 14.
        auto forEachCell = [&](auto visit) {
            for (std::size_t k = 0; k < m_store.chunks.size(); ++k) {
                const pg::RowStore::Chunk &chunk = m_store.chunks[k];
                const int base = m_store.chunkStart[k];
                for (int r = 0; r < chunk.rows; ++r) {
                    const std::size_t cell = std::size_t(r) * width + std::size_t(column);
                    if (chunk.nulls[cell]) {
                        visit(base + r, nullptr);
                        continue;
                    }
                    // A value ends where the next cell's offset begins, so offsets needs an entry
                    // after the last cell of a chunk too.
                    const int begin = chunk.offsets[cell];
                    const QByteArrayView bytes(chunk.data.constData() + begin, chunk.offsets[cell + 1] - begin);
                    if (!visit(base + r, &bytes))
                        return false;
                }
            }
            return true;
        };

        const bool descending = m_sortOrder == Qt::DescendingOrder;
        std::vector<std::pair<double, int>> numbers;
        numbers.reserve(std::size_t(fetched));
        // The values decide, not the column type: a text column of 9, 10 and 100 sorts by number,
        // while a single unreadable value, an empty string included, makes the whole column text.
        const bool byNumber = forEachCell([&](int row, const QByteArrayView *bytes) {
            if (!bytes) {
                nulls.push_back(row);
                return true;
            }
            const std::optional<double> number = readNumber(*bytes);
            if (!number)
                return false;
            numbers.emplace_back(*number, row);
            return true;
        });
        if (byNumber) {
            // Descending turns the comparison round instead of reversing the result, so ties keep
            // arrival order both ways: 5, 7, 5 in rows 0, 1, 2 come out as rows 1, 0, 2.
            std::stable_sort(numbers.begin(), numbers.end(), [descending](const auto &a, const auto &b) {
                const int cmp = compareNumbers(a.first, b.first);
                return descending ? cmp > 0 : cmp < 0;
            });
            order.reserve(std::size_t(fetched));
            for (const auto &entry : numbers)
                order.push_back(entry.second);
        } else {
            // The abandoned pass may have collected some NULL rows already; the text pass gathers
            // them anew, and keeping them would list those rows twice.
            numbers = {};
            nulls.clear();
            QCollator collator(collationLocale());
            // Runs of digits compare by value, so "item2" comes before "item10".
            collator.setNumericMode(true);
            collator.setCaseSensitivity(Qt::CaseInsensitive);
            // Each value is turned into a sort key once, which is cheaper than collating two
            // strings at every comparison.
            std::vector<QCollatorSortKey> keys;
            keys.reserve(std::size_t(fetched));
            forEachCell([&](int row, const QByteArrayView *bytes) {
                if (!bytes) {
                    nulls.push_back(row);
                } else {
                    present.push_back(row);
                    keys.push_back(collator.sortKey(QString::fromUtf8(*bytes)));
                }
                return true;
            });
            // keys and present run in parallel, so one position stands for both, and sorting the
            // positions leaves the keys where they are.
            std::vector<int> positions(keys.size());
            std::iota(positions.begin(), positions.end(), 0);
            std::stable_sort(positions.begin(), positions.end(), [&keys, descending](int a, int b) {
                const int cmp = keys[std::size_t(a)].compare(keys[std::size_t(b)]);
                return descending ? cmp > 0 : cmp < 0;
            });
            order.reserve(std::size_t(fetched));
            for (int position : positions)
                order.push_back(present[std::size_t(position)]);
        }
        order.insert(order.end(), nulls.begin(), nulls.end());
    }

    // Persistent indexes, such as those behind a selection, must follow their rows, so they are
    // remapped between this signal and layoutChanged.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> old = std::move(m_permutation);
    m_permutation = std::move(order);
    const QModelIndexList from = persistentIndexList();
    if (!from.isEmpty()) {
        // The inverse of the permutation, from store row to shown row: the order {2, 0, 1} shows
        // store row 2 at the top and gives the positions {1, 2, 0}.
        std::vector<int> position;
        if (!m_permutation.empty()) {
            position.resize(std::size_t(fetched));
            for (int i = 0; i < fetched; ++i)
                position[std::size_t(m_permutation[std::size_t(i)])] = i;
        }
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex &index : from) {
            const int row = index.row();
            // Goes from the shown row under the old order to the store row, and from there to the
            // new shown row. An empty vector on either side stands for arrival order.
            const int stored = std::size_t(row) < old.size() ? old[std::size_t(row)] : row;
            if (stored < fetched)
                to.append(createIndex(position.empty() ? stored : position[std::size_t(stored)], index.column()));
            else
                to.append(index);
        }
        changePersistentIndexList(from, to);
    }
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Checks the range but not whether the cell may be edited; setData and setNull test that before
// they call it.
void ResultModel::setCellValue(int row, int column, const std::optional<QByteArray> &value)
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return;
    if (row < fetchedRows()) {
        const CellKey key { row, column };
        // Setting a cell back to its fetched value removes the edit, so hasChanges turns false
        // again once the last one is undone. NULL and an empty value count as different.
        if (storedValue(row, column) == value)
            m_edits.remove(key);
        else
            m_edits.insert(key, value);
    } else {
        NewCell &cell = m_newRows[std::size_t(row - fetchedRows())][std::size_t(column)];
        cell.set = true;
        cell.value = value;
    }
    const QModelIndex at = index(row, column);
    Q_EMIT dataChanged(at, at);
    Q_EMIT changesChanged();
}

void ResultModel::setNull(const QModelIndexList &indexes)
{
    // Indexes of another model and cells that cannot be edited are passed over, so a mixed
    // selection still sets the rest.
    for (const QModelIndex &at : indexes) {
        if (at.model() == this && (flags(at) & Qt::ItemIsEditable))
            setCellValue(at.row(), at.column(), std::nullopt);
    }
}

void ResultModel::toggleDeleteRows(QList<int> rows)
{
    // Working from the bottom up keeps the remaining row numbers valid: with new rows 10 and 11
    // both listed, 11 goes first and 10 still names the same row. Each row should be listed once,
    // as a second mention of a fetched row toggles it back.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows) {
        if (row < 0 || row >= rowCount())
            continue;
        if (row < fetchedRows()) {
            // remove tells whether the mark was there: if so it is now gone, otherwise it is set.
            if (!m_deleted.remove(row))
                m_deleted.insert(row);
            if (columnCount() > 0)
                Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
        } else {
            // A new row exists in this model alone, so it is dropped with its values instead of
            // being marked.
            beginRemoveRows(QModelIndex(), row, row);
            m_newRows.erase(m_newRows.begin() + (row - fetchedRows()));
            endRemoveRows();
        }
    }
    Q_EMIT changesChanged();
}

int ResultModel::appendNewRow()
{
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    // One cell per result column, as cellView and changes() go through the row by column number.
    m_newRows.emplace_back(std::size_t(columnCount()));
    endInsertRows();
    Q_EMIT changesChanged();
    return row;
}

// Fetched values were never overwritten, so dropping the three overlays brings them back. A reset
// covers both the new rows that vanish and the cells that change.
void ResultModel::discardChanges()
{
    beginResetModel();
    m_edits.clear();
    m_deleted.clear();
    m_newRows.clear();
    endResetModel();
    Q_EMIT changesChanged();
}

bool ResultModel::hasChanges() const
{
    return !m_edits.isEmpty() || !m_deleted.isEmpty() || !m_newRows.empty();
}

// Reads stored values, not edited ones: if a key cell was changed from 5 to 6, the update must
// still find the row that holds 5. New rows have no key and give an empty list.
std::vector<std::optional<QByteArray>> ResultModel::keyValues(int row) const
{
    std::vector<std::optional<QByteArray>> key;
    if (row < 0 || row >= fetchedRows())
        return key;
    key.reserve(m_target.keyColumns.size());
    for (int column : m_target.keyColumns) {
        // A key column outside the result yields no value instead of being skipped, so the list
        // keeps the length and order of keyColumns.
        if (column >= 0 && column < columnCount())
            key.push_back(storedValue(row, column));
        else
            key.push_back(std::nullopt);
    }
    return key;
}

// Lists deletions first, then updates, then inserts, so a list applied in order frees a deleted
// row's key before a new row uses it again. Rows and columns are sorted, which makes the list
// independent of the order in which the edits are stored.
std::vector<catalog::RowChange> ResultModel::changes() const
{
    std::vector<catalog::RowChange> list;

    QList<int> deleted(m_deleted.cbegin(), m_deleted.cend());
    std::sort(deleted.begin(), deleted.end());
    for (int row : deleted)
        list.push_back({ catalog::RowChange::Delete, keyValues(row), {} });

    // Gathers the edits of a row into one update, with the map keeping the rows in order. Edits in
    // a deleted row are left out, since the row goes anyway.
    std::map<int, std::vector<catalog::CellValue>> updates;
    for (auto it = m_edits.cbegin(); it != m_edits.cend(); ++it) {
        if (!m_deleted.contains(it.key().row))
            updates[it.key().row].push_back({ it.key().column, it.value() });
    }
    for (auto &[row, values] : updates) {
        std::sort(values.begin(), values.end(),
                  [](const catalog::CellValue &a, const catalog::CellValue &b) { return a.column < b.column; });
        list.push_back({ catalog::RowChange::Update, keyValues(row), std::move(values) });
    }

    for (const std::vector<NewCell> &cells : m_newRows) {
        catalog::RowChange insert { catalog::RowChange::Insert, {}, {} };
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // A cell set to NULL is listed without a value, an unset one not at all. A row with no
            // set cell still yields an insert with an empty value list.
            if (cells[c].set)
                insert.values.push_back({ int(c), cells[c].value });
        }
        list.push_back(std::move(insert));
    }
    return list;
}

void ResultModel::setEditTarget(const catalog::EditTarget &target)
{
    // The return to arrival order has to come before the target is taken over, because applySort
    // does nothing once m_target has key columns.
    if (!target.keyColumns.empty()) {
        m_sortColumn = -1;
        applySort();
    }
    m_target = target;
    // The target decides which cells can be edited, so views are told about the whole grid. An
    // empty grid has no corner cells to name.
    if (rowCount() > 0 && columnCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    Q_EMIT editTargetChanged();
}

} // namespace varnhold
