// Feeds a large answer into the result view chunk by chunk, side by side with
// the bare result model, and watches how long the event loop stays blocked;
// then scrolls the filled grid and times its paints against a plain table view
// over a trivial model.
#include "pg/connection.h"
#include "pg/result.h"
#include "results/resultmodel.h"
#include "results/resultview.h"
#include "support/benchsupport.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using varnhold::ResultModel;
using varnhold::ResultView;
using varnhold::pg::Connection;
using varnhold::pg::Result;

using varnhold::bench::median;

namespace {

const char *const query = "SELECT g, g * 2 AS twice, g % 7 AS weekday, md5(g::text) AS hash, 'row ' || g AS label, "
                          "now() AS stamp, g::numeric / 3 AS third, g % 2 = 0 AS even, repeat('x', g % 20) AS pad, "
                          "NULL::text AS nothing FROM generate_series(1, 100000) g";
// Must equal the upper end of the series in the query: a run with any other row count is rejected,
// and the trivial model takes its height from here.
constexpr int expectedRows = 100000;
constexpr int chunkRows = 1000;
constexpr int runs = 5;
// Over 100000 rows this moves about 100 rows per step.
constexpr int scrollSteps = 1000;

// feed() fills in the two times; the row count is left to the caller, which knows where the rows
// went.
struct FeedSample
{
    double totalMs = 0;
    double worstGapMs = 0;
    int rows = 0;
};

// One answer, each result handed to `take`; a zero-interval timer notes the
// longest time between two of its turns while the rows come in.
bool feed(Connection &connection, const std::function<void(const Result &)> &take, FeedSample &sample)
{
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    QTimer ticker;
    // A zero-interval timer fires whenever the event loop gets round to it, so the time between
    // two turns shows how long other work kept the loop busy.
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        // Turns at 2, 3 and 15 ms give gaps of 2, 1 and 12, so worst ends at 12. The first gap
        // runs from the start of the clock, because last begins at 0.
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    const auto results = QObject::connect(&connection, &Connection::resultReady, &loop, take);
    const auto done = QObject::connect(&connection, &Connection::queryFinished, &loop, [&] { loop.quit(); });
    // What an earlier run left for the event loop is not this run's work.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    clock.start();
    // The clock is already running, so the time spent sending counts towards the total and the
    // first gap. If sending fails, the loop is not entered and the sample keeps its zeros.
    if (!connection.sendQuery(query, chunkRows))
        return false;
    ticker.start();
    loop.exec();
    const qint64 total = clock.nsecsElapsed();
    // The stretch from the last turn to the end counts too.
    worst = std::max(worst, total - last);
    // One connection serves all the feeds, so the handlers of this run must not stay on it: they
    // refer to this call's loop and to the caller's model or view.
    QObject::disconnect(results);
    QObject::disconnect(done);
    sample.totalMs = double(total) / 1e6;
    sample.worstGapMs = double(worst) / 1e6;
    return true;
}

// Waits for the first state other than Connecting, so a failure ends the wait as well as success.
// The state read afterwards tells the two apart.
bool connectReady(Connection &connection, const QByteArray &conninfo)
{
    QEventLoop loop;
    QObject::connect(&connection, &Connection::stateChanged, &loop, [&](Connection::State state) {
        if (state != Connection::State::Connecting)
            loop.quit();
    });
    connection.connectToServer(conninfo);
    loop.exec();
    return connection.state() == Connection::State::Ready;
}

// The cheapest table a view can show: a number made on each request.
class TrivialModel : public QAbstractTableModel
{
public:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // A valid parent is a cell, and cells of a table have no children; the rows belong to the
        // invisible root alone.
        return parent.isValid() ? 0 : expectedRows;
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : 10; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // For fonts, colours, alignment and the like the view gets an empty value and falls back
        // to its defaults, which keeps the baseline cheap.
        if (role != Qt::DisplayRole)
            return {};
        // Row 12, column 3 shows 123. With ten columns, no two cells share a number.
        return QString::number(qint64(index.row()) * 10 + index.column());
    }
};

struct PaintSample
{
    double worstMs = 0;
    double medianMs = 0;
};

// Scrolls from top to bottom and times each synchronous repaint of the cells.
PaintSample scroll(QTableView *grid)
{
    QScrollBar *bar = grid->verticalScrollBar();
    std::vector<double> times;
    for (int step = 0; step <= scrollSteps; ++step) {
        // Steps 0 to 1000 inclusive cover both ends, 1001 paints in all. With a maximum of 99970,
        // step 500 lands on 49985. The product is made in 64 bits because a bar that counts pixels
        // could pass the int range.
        bar->setValue(int(qint64(bar->maximum()) * step / scrollSteps));
        // Started after the bar has moved, so work done while setting the position is left out and
        // the paint alone is timed.
        QElapsedTimer clock;
        clock.start();
        // repaint() paints before it returns, whereas update() would only queue a paint for the
        // event loop and leave nothing to time.
        grid->viewport()->repaint();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return { *std::max_element(times.begin(), times.end()), median(times) };
}

} // namespace

int main(int argc, char **argv)
{
    // Measured offscreen, as the tests run, unless told otherwise.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QByteArray conninfo = varnhold::bench::mainServer();
    if (conninfo.isEmpty())
        return 1;
    Connection connection;
    if (!connectReady(connection, conninfo)) {
        std::fprintf(stderr, "%s\n", qPrintable(connection.lastError()));
        return 1;
    }

    ResultView view;
    view.resize(1200, 800);
    view.show();
    // A window that is not exposed may skip painting, which would make both the feed and the
    // scroll look cheaper than they are.
    if (!QTest::qWaitForWindowExposed(&view)) {
        std::fprintf(stderr, "the view was not exposed\n");
        return 1;
    }
    std::vector<double> bareTotal, bareGap, viewTotal, viewGap;
    for (int i = 0; i < runs; ++i) {
        FeedSample bare;
        // The bare model is new in each run, while the view is kept and started afresh with
        // beginRun.
        ResultModel model;
        if (!feed(
                connection, [&model](const Result &result) { model.appendResult(result); }, bare)) {
            std::fprintf(stderr, "the bare run failed\n");
            return 1;
        }
        bare.rows = model.rowCount();

        FeedSample shown;
        bool begun = false;
        const bool ok = feed(
            connection,
            [&](const Result &result) {
                // A result without columns carries no table to show, so it neither begins a run
                // nor reaches the view.
                if (result.columns() == 0)
                    return;
                if (!begun) {
                    // beginRun waits for the first result with columns and happens inside the
                    // feed, so its cost is part of the measured time.
                    begun = true;
                    view.beginRun(QStringLiteral("bench"));
                }
                view.appendResult(result);
            },
            shown);
        // Called before ok is looked at, so the view's run is ended even when the feed failed. It
        // lies outside the measured time.
        view.finishRun(QStringLiteral("done"));
        shown.rows = view.model()->rowCount();
        // A cut-short answer would pass for a fast one, so both row counts must be complete before
        // the times are kept.
        if (!ok || bare.rows != expectedRows || shown.rows != expectedRows) {
            std::fprintf(stderr, "a run failed: %d and %d rows\n", bare.rows, shown.rows);
            return 1;
        }
        bareTotal.push_back(bare.totalMs);
        bareGap.push_back(bare.worstGapMs);
        viewTotal.push_back(shown.totalMs);
        viewGap.push_back(shown.worstGapMs);
    }

    // Looked up by object name, so this string has to match the name the view gives its table.
    auto *grid = view.findChild<QTableView *>(QStringLiteral("grid"));
    // The grid still holds the rows of the last feed, so it scrolls over the full answer.
    const PaintSample viewPaint = scroll(grid);
    view.hide();
    // Declared before the view that uses it, and so destroyed after it; setModel does not take
    // ownership.
    TrivialModel trivial;
    QTableView plain;
    plain.setModel(&trivial);
    plain.resize(1200, 800);
    plain.show();
    if (!QTest::qWaitForWindowExposed(&plain)) {
        std::fprintf(stderr, "the plain view was not exposed\n");
        return 1;
    }
    const PaintSample plainPaint = scroll(&plain);
    // The same rows in a plain view: what the grid's own settings add.
    plain.setModel(view.model());
    // Same model, different view: comparing this with the grid leaves out the cost of the model,
    // and comparing it with the trivial table leaves out the grid's settings.
    const PaintSample sameRowsPaint = scroll(&plain);

    const double a = median(bareTotal), b = median(viewTotal);
    const double ga = median(bareGap), gb = median(viewGap);
    // The median of five runs hides a single bad one, so the longest gap of any run is reported
    // beside it.
    const double gbWorst = *std::max_element(viewGap.begin(), viewGap.end());
    QTextStream out(stdout);
    out << "feed of " << expectedRows << " rows x 10 columns in chunks of " << chunkRows << ", median of " << runs
        << " runs\n";
    out << QString("  (a) bare ResultModel        to last row %1 ms   longest loop gap %2 ms\n")
               .arg(a, 0, 'f', 0)
               .arg(ga, 0, 'f', 2);
    out << QString("  (b) ResultView, grid shown  to last row %1 ms   longest loop gap %2 ms (worst run %3 ms)\n")
               .arg(b, 0, 'f', 0)
               .arg(gb, 0, 'f', 2)
               .arg(gbWorst, 0, 'f', 2);
    // The goals are printed for the reader and not enforced: missing one does not change the exit
    // code.
    out << QString("  b/a total %1 (goal <= 1.5)   gap of b %2 ms (goal <= 16)\n")
               .arg(b / a, 0, 'f', 3)
               .arg(gb, 0, 'f', 2);
    out << "scroll top to bottom in " << scrollSteps << " steps, one repaint each\n";
    out << QString("  (c) plain QTableView, trivial model  worst %1 ms  median %2 ms\n")
               .arg(plainPaint.worstMs, 0, 'f', 2)
               .arg(plainPaint.medianMs, 0, 'f', 2);
    out << QString("  (e) plain QTableView, ResultModel    worst %1 ms  median %2 ms\n")
               .arg(sameRowsPaint.worstMs, 0, 'f', 2)
               .arg(sameRowsPaint.medianMs, 0, 'f', 2);
    out << QString("  (d) ResultView grid                  worst %1 ms  median %2 ms (goal worst < 8)\n")
               .arg(viewPaint.worstMs, 0, 'f', 2)
               .arg(viewPaint.medianMs, 0, 'f', 2);
    out << QString("  d/c worst %1  median %2\n")
               .arg(viewPaint.worstMs / plainPaint.worstMs, 0, 'f', 3)
               .arg(viewPaint.medianMs / plainPaint.medianMs, 0, 'f', 3);
    return 0;
}
