// The result model at the editor's row cap: 100000 rows of 10 columns
// appended chunk by chunk, then sorted by a numeric and by a text column,
// side by side with the floor, a plain std::stable_sort over the same keys
// extracted once. Also prints the cost of a chunk early and late, and the
// model's bytes per row on top of a bare row store fed the same chunks.
#include "pg/result.h"
#include "pg/rowstore.h"
#include "results/resultmodel.h"
#include "support/benchsupport.h"

#include <QApplication>
#include <QCollator>
#include <QCollatorSortKey>
#include <QElapsedTimer>
#include <QLocale>
#include <QTextStream>

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <numeric>
#include <vector>

using varnhold::ResultModel;
using varnhold::pg::Result;
using varnhold::pg::RowStore;

using varnhold::bench::median;

namespace {

// Multiplying by 7919, which shares no factor with 100000, gives every row a different label in
// scattered order: row 1 is "item 7919", row 13 is "item 2947". The bigint cast matters for the
// size column, where 100000 * 104729 would overflow a 32-bit integer.
const char *const query
    = "SELECT g AS id, random() * 1e6 AS score, md5(g::text) AS hash, "
      "'item ' || (g::bigint * 7919) % 100000 AS label, (g % 1000)::numeric / 7 AS ratio, g % 2 = 0 AS even, "
      "date '2020-01-01' + g % 2000 AS day, repeat('x', g % 40) AS pad, "
      "pg_size_pretty(g::bigint * 104729) AS size, NULL::text AS nothing "
      "FROM generate_series(1, 100000) g";
constexpr int chunkRows = 1000;
constexpr int runs = 9;
// Both column constants are zero-based positions in the select list above, 1 for score and 3 for
// label, so they must follow any reordering of the query.
constexpr int numericColumn = 1;
constexpr int textColumn = 3;

// Meant for differences: one reading is subtracted from a later one to get what was allocated in
// between and is still held.
std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// The floor: keys read once into a flat array, then one stable sort.
double floorNumeric(const RowStore &store, double *sortOnlyMs)
{
    // The outer clock covers reading the keys and sorting them and is the return value; the inner
    // clock covers the sort alone and goes out through the pointer.
    QElapsedTimer clock;
    clock.start();
    std::vector<std::pair<double, int>> keys;
    keys.reserve(std::size_t(store.rowCount));
    for (int r = 0; r < store.rowCount; ++r) {
        const QByteArrayView bytes = store.value(r, numericColumn);
        double number = 0;
        // from_chars needs no terminating zero and ignores the locale. When it finds no number, as
        // in an empty value, it leaves the key at 0.
        std::from_chars(bytes.data(), bytes.data() + bytes.size(), number);
        keys.emplace_back(number, r);
    }
    QElapsedTimer sortClock;
    sortClock.start();
    // Only the number is compared, and stability keeps equal keys in row order: keys 2.5, 1.0, 2.5
    // for rows 0, 1, 2 come out as rows 1, 0, 2.
    std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    *sortOnlyMs = double(sortClock.nsecsElapsed()) / 1e6;
    return double(clock.nsecsElapsed()) / 1e6;
}

double floorText(const RowStore &store, double *sortOnlyMs)
{
    QElapsedTimer clock;
    clock.start();
    QLocale locale;
    // The C locale has no language rules to collate by, so numeric mode and case folding would
    // have no effect under it. English stands in to keep the floor a real collation.
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    // Runs of digits compare as numbers, so "item 950" sorts before "item 2947", which plain text
    // order would reverse.
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<QCollatorSortKey> keys;
    keys.reserve(std::size_t(store.rowCount));
    for (int r = 0; r < store.rowCount; ++r)
        keys.push_back(collator.sortKey(QString::fromUtf8(store.value(r, textColumn))));
    // Row numbers are sorted instead of the keys, so the sort moves small integers. Starting from
    // 0, 1, 2 and so on lets stability settle ties by row.
    std::vector<int> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    QElapsedTimer sortClock;
    sortClock.start();
    std::stable_sort(order.begin(), order.end(),
                     [&keys](int a, int b) { return keys[std::size_t(a)].compare(keys[std::size_t(b)]) < 0; });
    *sortOnlyMs = double(sortClock.nsecsElapsed()) / 1e6;
    return double(clock.nsecsElapsed()) / 1e6;
}

// Column -1 is Qt's convention for no sort column. That call stays outside the clock, so the timed
// sort does not follow directly on a sort by another column.
double timedSort(ResultModel &model, int column)
{
    model.sort(-1);
    QElapsedTimer clock;
    clock.start();
    model.sort(column, Qt::AscendingOrder);
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before the QApplication is built, since that is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QByteArray conninfo = varnhold::bench::mainServer();
    if (conninfo.isEmpty())
        return 1;
    PGconn *conn = PQconnectdb(conninfo.constData());
    if (PQstatus(conn) != CONNECTION_OK || !PQsendQuery(conn, query) || !PQsetChunkedRowsMode(conn, chunkRows)) {
        std::fprintf(stderr, "%s", PQerrorMessage(conn));
        return 1;
    }
    std::vector<Result> chunks;
    while (PGresult *res = PQgetResult(conn)) {
        Result result(res);
        if (result.isError()) {
            std::fprintf(stderr, "%s\n", qPrintable(result.errorMessage()));
            return 1;
        }
        // Chunked mode ends with a result of zero rows. Leaving it out means that the last entry
        // of chunks is a real chunk, which the late append figure relies on.
        if (result.rows() > 0)
            chunks.push_back(std::move(result));
    }
    // From here on all work uses the chunks in memory, so neither the server nor the network is
    // part of a timing.
    PQfinish(conn);

    // Appending: every chunk timed, per chunk the median over the runs.
    std::vector<std::vector<double>> chunkMs(chunks.size());
    std::vector<double> numericMs, textMs, numericFloor, textFloor, numericSortOnly, textSortOnly;
    for (int run = 0; run < runs; ++run) {
        // A new model for each run makes chunk 0 the first append every time, so the samples
        // gathered under one chunk index are comparable.
        ResultModel model;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            QElapsedTimer clock;
            clock.start();
            model.appendResult(chunks[i]);
            chunkMs[i].push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        numericMs.push_back(timedSort(model, numericColumn));
        textMs.push_back(timedSort(model, textColumn));
        double sortOnly = 0;
        numericFloor.push_back(floorNumeric(model.rowStore(), &sortOnly));
        // The next floor call overwrites sortOnly, so it has to be stored first.
        numericSortOnly.push_back(sortOnly);
        textFloor.push_back(floorText(model.rowStore(), &sortOnly));
        textSortOnly.push_back(sortOnly);
    }

    // Memory: a bare row store, then a model holding the same rows, sorted.
    const std::size_t before = heapInUse();
    // Allocated on the heap, so the object itself is counted along with its buffers; the model
    // below is treated the same way.
    auto store = std::make_unique<RowStore>();
    for (const Result &chunk : chunks)
        store->append(chunk);
    const std::size_t storeBytes = heapInUse() - before;
    // The store must be gone before the next baseline is read. Freeing it afterwards would make
    // the model look smaller by the size of the store.
    store.reset();
    const std::size_t beforeModel = heapInUse();
    auto model = std::make_unique<ResultModel>();
    for (const Result &chunk : chunks)
        model->appendResult(chunk);
    // Sorted before the reading, so whatever the model keeps for its order is included in its
    // bytes.
    model->sort(numericColumn);
    const std::size_t modelBytes = heapInUse() - beforeModel;
    const int rows = model->rowCount();
    model.reset();

    QTextStream out(stdout);
    out << "result model over " << rows << " rows x 10 columns in chunks of " << chunkRows << ", median of " << runs
        << " runs\n";
    // The second chunk stands for the early cost because the first also pays for the reset. This
    // needs at least two chunks.
    const double early = median(chunkMs[1]);
    // With 100 chunks this is index 99, which begins at row 99 * 1000 = 99000. A late/early ratio
    // near 1 means that appending does not get dearer as rows pile up.
    const double late = median(chunkMs[chunks.size() - 1]);
    out << QString("  append: first chunk (reset) %1 ms, chunk at row %2: %3 ms, chunk at row %4: %5 ms, late/early "
                   "%6\n")
               .arg(median(chunkMs[0]), 0, 'f', 3)
               .arg(chunkRows)
               .arg(early, 0, 'f', 3)
               .arg((chunks.size() - 1) * chunkRows)
               .arg(late, 0, 'f', 3)
               .arg(late / early, 0, 'f', 2);
    // The ratios below use the floor with key extraction included, not the sort alone.
    const double a = median(numericMs), fa = median(numericFloor);
    const double b = median(textMs), fb = median(textFloor);
    out << QString("  sort by numeric column: model %1 ms, floor %2 ms (sort alone %3 ms), model/floor %4\n")
               .arg(a, 0, 'f', 1)
               .arg(fa, 0, 'f', 1)
               .arg(median(numericSortOnly), 0, 'f', 1)
               .arg(a / fa, 0, 'f', 2);
    out << QString("  sort by text column:    model %1 ms, floor %2 ms (sort alone %3 ms), model/floor %4\n")
               .arg(b, 0, 'f', 1)
               .arg(fb, 0, 'f', 1)
               .arg(median(textSortOnly), 0, 'f', 1)
               .arg(b / fb, 0, 'f', 2);
    // Converted to double before subtracting, as an unsigned difference would wrap if the model
    // came out smaller. A surplus of 2000000 bytes over 100000 rows prints 20.0.
    out << QString("  memory: row store %1 bytes, model with the same rows, sorted, %2 bytes: %3 bytes per row more\n")
               .arg(storeBytes)
               .arg(modelBytes)
               .arg((double(modelBytes) - double(storeBytes)) / rows, 0, 'f', 1);
    return 0;
}
