// The diagram statements of a schema on the test server, from 100 to 2000
// tables with twice as many foreign keys: the table statement beside its old
// form (which counted the other columns once per answer row), the relation
// statement, and parseDiagram beside a bare read of every cell of the same
// answers. The growth from 100 to 2000 tables is printed for each.
#include "objects/diagram.h"
#include "support/benchsupport.h"
#include "support/olddiagramstatement.h"
#include "syntheticdiagram.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <libpq-fe.h>

#include <cstdio>
#include <map>
#include <vector>

using varnhold::catalog::Diagram;
using varnhold::catalog::DiagramScope;
using varnhold::pg::Result;
namespace bench = varnhold::bench;
namespace catalog = varnhold::catalog;
namespace test = varnhold::test;

namespace {

// growth reads the entries for 100 and 2000 and main prints the one for 1000, so these three have
// to stay in the list.
const int sizes[] = { 100, 125, 250, 500, 1000, 2000 };

struct Figures
{
    // Medians in milliseconds, down to cells; the three counts after them describe the answers
    // they were taken on.
    double statement = 0;
    double old = 0;
    double relations = 0;
    double parse = 0;
    double cells = 0;
    int rows = 0;
    int tables = 0;
    int relationCount = 0;
};

// Median milliseconds of `runs` executions; the last answer in `answer`.
double timeStatement(PGconn *conn, const QByteArray &sql, int runs, Result *answer, bool *failed)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        // PQexec returns once the whole answer has arrived, so the time covers the transfer as
        // well as the work on the server.
        Result result(PQexec(conn, sql.constData()));
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        // A failed run keeps its time in the list and the measuring goes on; failed is only ever
        // set, never cleared, and makes main return 1 at the end.
        if (result.status() != PGRES_TUPLES_OK) {
            std::fprintf(stderr, "%s\n", qPrintable(result.errorMessage()));
            *failed = true;
        }
        *answer = result;
    }
    return bench::median(times);
}

double growth(const std::map<int, Figures> &figures, double Figures::*field)
{
    // at() throws when a size was not measured. 2 ms at 100 tables and 40 ms at 2000 make 20,
    // linear growth.
    return figures.at(2000).*field / figures.at(100).*field;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (test::serverConninfo().isEmpty()) {
        std::fprintf(stderr, "VARNHOLD_TEST_PG is not set\n");
        return 1;
    }
    QByteArray setup;
    for (const int n : sizes) {
        // The schema for 100 tables is s100 and has 200 keys; the loop further down finds it again
        // by that name.
        const Diagram d = bench::syntheticDiagram({ n, 2 * n, quint32(n), true, false });
        setup += bench::syntheticSchemaSql(d, "s" + QByteArray::number(n));
    }
    // Fresh statistics, as a live server's autovacuum keeps them.
    setup += "ANALYZE pg_catalog.pg_class, pg_catalog.pg_attribute, pg_catalog.pg_constraint, "
             "pg_catalog.pg_namespace;";
    const test::TestDatabase db(test::Server::Main, setup);
    if (!db.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.error()));
        return 1;
    }
    PGconn *conn = PQconnectdb(db.conninfo().constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "%s", PQerrorMessage(conn));
        return 1;
    }

    std::map<int, Figures> figures;
    bool failed = false;
    for (const int n : sizes) {
        // The cast to regnamespace turns the schema's name into its OID, which is what
        // diagramQuery takes.
        Result schema(PQexec(conn, "SELECT 's" + QByteArray::number(n) + "'::regnamespace::oid"));
        const std::vector<QByteArray> sql = catalog::diagramQuery(DiagramScope::Schema, schema.value(0, 0).toUInt());
        // Creates the entry for this size; the reference stays valid as later sizes are added,
        // since a std::map does not move its elements.
        Figures &f = figures[n];
        Result tables, oldTables, relations;
        f.statement = timeStatement(conn, sql[0], 5, &tables, &failed);
        // Derived from the new statement, so both forms ask for the same schema.
        f.old = timeStatement(conn, test::oldDiagramTableStatement(sql[0]), 3, &oldTables, &failed);
        f.relations = timeStatement(conn, sql[1], 5, &relations, &failed);
        f.rows = tables.rows();
        // The order is that of sql: tables first, then relations. Both answers are already in
        // memory, so the timings below involve no server.
        const std::vector<Result> answers { tables, relations };
        qint64 check = 0;
        f.parse = bench::medianMs(
            11,
            [&] {
                const Diagram d = catalog::parseDiagram(0, answers);
                return qint64(d.tables.size() + d.relations.size());
            },
            &check);
        // Parsed once more outside the timing, because the counts are needed and the timed
        // diagrams are gone.
        const Diagram d = catalog::parseDiagram(0, answers);
        f.tables = int(d.tables.size());
        f.relationCount = int(d.relations.size());
        // The floor of the parse: every cell read once, nothing built.
        f.cells = bench::medianMs(
            11,
            [&] {
                // Summed and returned so that the reads have a result that is used.
                qint64 bytes = 0;
                for (const Result &r : answers) {
                    for (int row = 0; row < r.rows(); ++row) {
                        for (int column = 0; column < r.columns(); ++column)
                            bytes += r.value(row, column).size();
                    }
                }
                return bytes;
            },
            &check);
        // Compares the number of rows, not their contents.
        if (oldTables.rows() != tables.rows())
            failed = true;
    }
    PQfinish(conn);

    std::printf("diagram statements of one schema, tables with twice as many foreign keys, on the test server\n");
    std::printf("(median ms: table statement of 5 runs, its old form of 3, relation statement of 5, parse of 11)\n");
    std::printf("%7s %7s %7s %10s %10s %10s %10s %10s\n", "tables", "rows", "keys", "statement", "old", "relations",
                "parse", "cells");
    for (const int n : sizes) {
        const Figures &f = figures[n];
        std::printf("%7d %7d %7d %10.1f %10.1f %10.1f %10.2f %10.2f\n", f.tables, f.rows, f.relationCount, f.statement,
                    f.old, f.relations, f.parse, f.cells);
    }
    // Twenty times the tables: quadratic growth would show as about 400x.
    std::printf("growth 2000/100 tables (linear would be 20): statement %.1fx  old %.1fx  relations %.1fx  "
                "parse %.1fx  cells %.1fx\n",
                growth(figures, &Figures::statement), growth(figures, &Figures::old),
                growth(figures, &Figures::relations), growth(figures, &Figures::parse),
                growth(figures, &Figures::cells));
    std::printf("table statement at 1000 tables: %.1f ms (goal under 400), old %.1f ms\n", figures[1000].statement,
                figures[1000].old);
    // Comes after the printing, so the figures appear even when a statement failed; missing the
    // goal is no failure.
    if (failed) {
        std::fprintf(stderr, "a statement failed, or the two forms answered different row counts\n");
        return 1;
    }
    return 0;
}
