// Writes one large answer as CSV to a file, side by side in one run: the
// server's own COPY read through libpq (the floor), the rows fetched in chunks
// and written by the export writer chunk by chunk, and the export writer alone
// over rows already in a row store.
#include "pg/result.h"
#include "pg/rowstore.h"
#include "results/exportwriter.h"
#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using varnhold::catalog::ExportOptions;
using varnhold::pg::Result;
using varnhold::pg::RowStore;

using varnhold::bench::median;

namespace {

const QByteArray query = "SELECT g, md5(g::text), now() FROM generate_series(1, 1000000) g";
constexpr int runs = 5;
constexpr int chunkRows = 1000;

struct Sample
{
    qint64 ms = 0;
    qint64 bytes = 0;
};

// (a) COPY ... TO STDOUT (FORMAT csv): the server formats, libpq hands over
// the lines, the file takes them.
bool runCopy(PGconn *conn, const QString &path, Sample &sample)
{
    QElapsedTimer clock;
    clock.start();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    PGresult *res = PQexec(conn, "COPY (" + query + ") TO STDOUT (FORMAT csv, HEADER)");
    const bool ok = PQresultStatus(res) == PGRES_COPY_OUT;
    PQclear(res);
    if (!ok)
        return false;
    char *buffer = nullptr;
    int n = 0;
    while ((n = PQgetCopyData(conn, &buffer, 0)) > 0) {
        file.write(buffer, n);
        PQfreemem(buffer);
    }
    while (PGresult *rest = PQgetResult(conn))
        PQclear(rest);
    file.close();
    sample = { clock.elapsed(), file.size() };
    return n == -1;
}

// (b) The rows fetched in chunks, each chunk written as it arrives, as the
// export of every row does it.
bool runChunked(PGconn *conn, const QString &path, Sample &sample)
{
    QElapsedTimer clock;
    clock.start();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    if (!PQsendQuery(conn, query.constData()) || !PQsetChunkedRowsMode(conn, chunkRows))
        return false;
    ExportOptions options;
    bool ok = true;
    while (PGresult *res = PQgetResult(conn)) {
        const Result result(res);
        if (result.isError())
            ok = false;
        RowStore chunk;
        chunk.append(result);
        if (chunk.rowCount > 0 || options.header) {
            varnhold::catalog::exportToStream(chunk, options, out);
            options.header = false;
        }
    }
    out.flush();
    file.close();
    sample = { clock.elapsed(), file.size() };
    return ok;
}

// (c) The writer alone, over rows fetched before the clock starts.
bool runWriter(const RowStore &rows, const QString &path, Sample &sample)
{
    QElapsedTimer clock;
    clock.start();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    varnhold::catalog::exportToStream(rows, ExportOptions(), out);
    out.flush();
    file.close();
    sample = { clock.elapsed(), file.size() };
    return true;
}

RowStore fetchAll(PGconn *conn)
{
    RowStore rows;
    if (!PQsendQuery(conn, query.constData()) || !PQsetChunkedRowsMode(conn, chunkRows))
        return rows;
    while (PGresult *res = PQgetResult(conn))
        rows.append(Result(res));
    return rows;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray conninfo = varnhold::bench::mainServer();
    if (conninfo.isEmpty())
        return 1;
    PGconn *conn = PQconnectdb(conninfo.constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "%s", PQerrorMessage(conn));
        return 1;
    }
    // The same now() text in every run and way, so the files can be compared.
    PQclear(PQexec(conn, "SET TimeZone = 'UTC'"));
    QTemporaryDir dir;
    const QString copyPath = dir.filePath(QStringLiteral("copy.csv"));
    const QString chunkedPath = dir.filePath(QStringLiteral("chunked.csv"));
    const QString writerPath = dir.filePath(QStringLiteral("writer.csv"));
    const RowStore all = fetchAll(conn);
    if (all.rowCount != 1000000) {
        std::fprintf(stderr, "fetched %d rows\n", all.rowCount);
        return 1;
    }

    std::vector<double> copy, chunked, writer;
    Sample a, b, c;
    for (int i = 0; i < runs; ++i) {
        if (!runCopy(conn, copyPath, a) || !runChunked(conn, chunkedPath, b) || !runWriter(all, writerPath, c)) {
            std::fprintf(stderr, "a run failed: %s", PQerrorMessage(conn));
            return 1;
        }
        copy.push_back(double(a.ms));
        chunked.push_back(double(b.ms));
        writer.push_back(double(c.ms));
    }
    PQfinish(conn);

    const double ma = median(copy), mb = median(chunked), mc = median(writer);
    QTextStream out(stdout);
    out << "CSV export of 1000000 rows x 3 columns (" << query << ") to a file, median of " << runs << " runs\n";
    out << QString("  (a) COPY TO STDOUT via libpq     %1 ms  %2 bytes\n").arg(ma, 0, 'f', 0).arg(a.bytes);
    out << QString("  (b) chunked fetch + writer       %1 ms  %2 bytes\n").arg(mb, 0, 'f', 0).arg(b.bytes);
    out << QString("  (c) writer alone over a store    %1 ms  %2 bytes\n").arg(mc, 0, 'f', 0).arg(c.bytes);
    out << QString("  b/a %1   c/a %2   (goal: b/a within 1.5)\n").arg(mb / ma, 0, 'f', 3).arg(mc / ma, 0, 'f', 3);
    return 0;
}
