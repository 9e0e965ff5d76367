// Fetches one large answer three ways, side by side in one run: a bare libpq
// loop, the connection feeding a row store, and psql. Each run is a child
// process of its own, so its peak memory is its own.
#include "pg/connection.h"
#include "pg/rowstore.h"
#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTextStream>

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using varnhold::bench::median;
using varnhold::pg::Connection;
using varnhold::pg::Result;
using varnhold::pg::RowStore;

namespace {

// The heading that main prints repeats the figure 1000000 as literal text, so a change to the
// series length here has to be made there too.
const char *const query = "SELECT g, md5(g::text), now() FROM generate_series(1, 1000000) g";
// The answer is bound by the server's own work, so the runs vary with the
// machine's load: more of them steady the medians.
constexpr int runs = 9;
// The bare loop and the connection ask for the same chunk size, so they differ in what they do
// with a result and not in how many they get: 1000000 rows / 1000 is about 1000 results each. psql
// is not given it.
constexpr int chunkRows = 1000;

// ru_maxrss is a high-water mark, in kilobytes on Linux. Memory already freed still counts, and
// the value has to be read after the work it should cover.
long peakKilobytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// (a) Only libpq: every value is touched, nothing is kept.
int runBare(const QByteArray &conninfo)
{
    QElapsedTimer clock;
    clock.start();
    PGconn *conn = PQconnectdb(conninfo.constData());
    // The order matters: libpq accepts chunked-rows mode only after a query is sent and before its
    // first result is fetched. The short circuit stops at the first step that fails.
    if (PQstatus(conn) != CONNECTION_OK || !PQsendQuery(conn, query) || !PQsetChunkedRowsMode(conn, chunkRows)) {
        std::fprintf(stderr, "%s", PQerrorMessage(conn));
        return 1;
    }
    long long bytes = 0;
    unsigned checksum = 0;
    long long rows = 0;
    // A null result marks the end of the answer. Chunked mode closes a successful answer with a
    // result of zero rows, which passes through the loops without adding anything.
    while (PGresult *res = PQgetResult(conn)) {
        const int n = PQntuples(res);
        const int columns = PQnfields(res);
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < columns; ++c) {
                bytes += PQgetlength(res, r, c);
                // libpq ends each value with a zero byte and returns an empty string for NULL, so
                // the first byte can be read whatever the length. The unsigned sum may wrap, which
                // does no harm to a checksum.
                checksum += static_cast<unsigned char>(*PQgetvalue(res, r, c));
            }
        }
        rows += n;
        PQclear(res);
    }
    PQfinish(conn);
    // The parent picks this line apart with field(), so the names before the equals signs are a
    // contract between the two processes. The clock is read after PQfinish and includes the
    // disconnect.
    std::printf("ms=%lld rows=%lld cellbytes=%lld check=%u peak=%ld\n", clock.elapsed(), rows, bytes, checksum,
                peakKilobytes());
    return 0;
}

// (b) The connection in chunked-rows mode, every result appended to a row store.
int runConnection(const QByteArray &conninfo)
{
    QElapsedTimer clock;
    clock.start();
    Connection connection;
    RowStore store;
    QEventLoop loop;
    // The loop is the context object of all three handlers. It is declared last and so destroyed
    // first, which cuts the handlers off before the store and the connection they refer to go
    // away.
    QObject::connect(&connection, &Connection::resultReady, &loop, [&](const Result &result) { store.append(result); });
    QObject::connect(&connection, &Connection::queryFinished, &loop, [&] { loop.quit(); });
    QObject::connect(&connection, &Connection::stateChanged, &loop, [&](Connection::State state) {
        if (state == Connection::State::Ready && !connection.sendQuery(query, chunkRows))
            loop.exit(1);
        if (state == Connection::State::Failed)
            loop.exit(1);
    });
    connection.connectToServer(conninfo);
    // quit() makes exec() return 0, and both failure paths leave with 1, so the return value tells
    // a finished query from a failed one.
    if (loop.exec() != 0) {
        std::fprintf(stderr, "%s\n", qPrintable(connection.lastError()));
        return 1;
    }
    // The time is taken before the chunks are walked, so counting bytes is not charged to the
    // fetch.
    const qint64 ms = clock.elapsed();
    long long cellBytes = 0;
    long long storeBytes = 0;
    for (const RowStore::Chunk &chunk : store.chunks) {
        cellBytes += chunk.data.size();
        // Capacity is counted instead of size because spare room is memory held as well. The null
        // flags are taken as one bit each, rounded up to bytes: 1001 flags give (1001 + 7) / 8 =
        // 126.
        storeBytes += chunk.data.capacity() + qint64(chunk.offsets.capacity() * sizeof(int))
            + qint64((chunk.nulls.capacity() + 7) / 8) + qint64(sizeof(RowStore::Chunk));
    }
    storeBytes += qint64(store.chunkStart.capacity() * sizeof(int));
    std::printf("ms=%lld rows=%d cellbytes=%lld storebytes=%lld peak=%ld\n", ms, store.rowCount, cellBytes, storeBytes,
                peakKilobytes());
    return 0;
}

// A figure that a run does not report is 0: the bare loop prints no storebytes, and psql sets the
// time alone.
struct Sample
{
    double ms = 0;
    double cellBytes = 0;
    double storeBytes = 0;
    double peakKb = 0;
};

// With the line "ms=12 rows=5", the name "ms" gives 12. The equals sign is part of the match, so a
// longer name with the same beginning is not taken. A missing name gives 0, the same as a reported
// zero.
double field(const QByteArray &line, const QByteArray &name)
{
    for (const QByteArray &part : line.trimmed().split(' ')) {
        if (part.startsWith(name + '='))
            return part.mid(name.size() + 1).toDouble();
    }
    return 0;
}

// Starts this same program again with the mode as its argument, which main turns into runBare or
// runConnection. The sample is left as it was when the child fails.
bool runChild(const QString &mode, Sample &sample)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), { mode });
    if (!child.waitForFinished(varnhold::test::timeout(600000)) || child.exitCode() != 0)
        return false;
    const QByteArray line = child.readAllStandardOutput();
    // The values are assigned by position, so they must stay in the order of the members of
    // Sample.
    sample = { field(line, "ms"), field(line, "cellbytes"), field(line, "storebytes"), field(line, "peak") };
    return true;
}

// (c) psql, the everyday peer: the whole program, start and connect included.
bool runPsql(const QByteArray &conninfo, Sample &sample)
{
    const QString psql = qEnvironmentVariable("VARNHOLD_PG_BINDIR") + QStringLiteral("/psql");
    QProcess child;
    // Output goes straight to the null device, so no time is spent passing a million rows through
    // a pipe to this process.
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    // -X keeps a personal psqlrc from changing the run, and -At drops alignment, headers and
    // footers, which leaves little formatting to pay for.
    child.start(psql, { "-X", "-At", "-d", QString::fromUtf8(conninfo), "-c", QString::fromUtf8(query) });
    if (!child.waitForFinished(varnhold::test::timeout(600000)) || child.exitCode() != 0)
        return false;
    sample.ms = double(clock.elapsed());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray conninfo = varnhold::bench::mainServer();
    if (conninfo.isEmpty())
        return 1;
    const QStringList args = app.arguments();
    // The child modes have to be handled before the measuring loop, or each child would start
    // children of its own.
    if (args.size() > 1 && args[1] == QLatin1String("bare"))
        return runBare(conninfo);
    if (args.size() > 1 && args[1] == QLatin1String("connection"))
        return runConnection(conninfo);

    std::vector<double> bare, connection, psql, peak;
    Sample last;
    // The three ways take turns within each round, so a slow spell of the machine tends to touch
    // all of them and not just one.
    for (int i = 0; i < runs; ++i) {
        Sample a, b, c;
        if (!runChild("bare", a) || !runChild("connection", b) || !runPsql(conninfo, c)) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
        bare.push_back(a.ms);
        connection.push_back(b.ms);
        psql.push_back(c.ms);
        peak.push_back(b.peakKb);
        last = b;
    }
    const double a = median(bare), b = median(connection), c = median(psql);
    QTextStream out(stdout);
    out << "fetch of 1000000 rows (" << query << "), median of " << runs << " runs, connect included\n";
    out << QString("  (a) bare libpq, chunked rows     %1 ms\n").arg(a, 0, 'f', 0);
    out << QString("  (b) Connection + RowStore        %1 ms\n").arg(b, 0, 'f', 0);
    out << QString("  (c) psql -At -c ... > /dev/null  %1 ms\n").arg(c, 0, 'f', 0);
    // Above 1 means the connection is slower: 1200 ms against 1000 ms prints b/a 1.200.
    out << QString("  b/a %1   b/c %2\n").arg(b / a, 0, 'f', 3).arg(b / c, 0, 'f', 3);
    out << QString("  row store %1 bytes for %2 cell bytes: %3x\n")
               .arg(last.storeBytes, 0, 'f', 0)
               .arg(last.cellBytes, 0, 'f', 0)
               .arg(last.storeBytes / last.cellBytes, 0, 'f', 3);
    out << QString("  peak memory of (b) %1 MiB\n").arg(median(peak) / 1024, 0, 'f', 1);
    return 0;
}
