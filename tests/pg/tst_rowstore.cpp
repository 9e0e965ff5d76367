/*
 * Feeds real libpq results to the result wrapper and to the row store and checks how rows,
 * columns, nulls and errors read back. One libpq session is opened before the first test and
 * shared by the rest, so settings and temporary tables made by one test last into the next.
 * Results come from a plain query or from libpq's chunked-rows mode, which delivers one answer in
 * pieces. The store takes its columns from the first result that has some and gathers the rows
 * into chunks that are addressed by one running row number.
 */
#include "pg/rowstore.h"
#include "support/testsupport.h"

#include <QTest>

#include <libpq-fe.h>

#include <vector>

using varnhold::pg::Result;
using varnhold::pg::RowStore;
using namespace varnhold::test;

// Results and the row store, over real answers of the test server.
class tst_RowStore : public QObject
{
    Q_OBJECT

private:
    // Opened in initTestCase() and closed in cleanupTestCase(). The calls on it block, so a test
    // needs no event loop.
    PGconn *m_conn = nullptr;

    // The raw PGresult goes straight into a Result; nothing in this class calls PQclear.
    Result query(const QByteArray &sql)
    {
        return Result(PQexec(m_conn, sql.constData()));
    }

    // Every result of one statement sent in chunked-rows mode.
    std::vector<Result> chunked(const QByteArray &sql, int rows)
    {
        std::vector<Result> results;
        // libpq accepts the mode only right after the send and before the first result is fetched.
        // On failure the list stays empty, which the size check of the caller catches.
        if (!PQsendQuery(m_conn, sql.constData()) || !PQsetChunkedRowsMode(m_conn, rows))
            return results;
        // PQgetResult has to be called until it returns null; before that the connection is still
        // busy and refuses the next query.
        while (PGresult *res = PQgetResult(m_conn))
            results.emplace_back(res);
        return results;
    }

private Q_SLOTS:
    void initTestCase()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        m_conn = PQconnectdb(serverConninfo().constData());
        QCOMPARE(PQstatus(m_conn), CONNECTION_OK);
    }

    void cleanupTestCase() { PQfinish(m_conn); }

    void nullResultReadsAsEmptyFailure()
    {
        const Result r;
        QVERIFY(!r.handle);
        QCOMPARE(r.rows(), 0);
        QCOMPARE(r.columns(), 0);
        // The value of PGRES_FATAL_ERROR, which libpq also reports for a null result. A
        // default-made Result therefore counts as an error, though it has no text or SQLSTATE.
        QCOMPARE(r.status(), 7);
        QVERIFY(r.isError());
        QVERIFY(r.commandStatus().isEmpty());
        QVERIFY(r.errorMessage().isEmpty());
        QVERIFY(r.sqlState().isEmpty());
        QCOMPARE(r.errorPosition(), 0);
        QCOMPARE(r.columnName(0), QString());
        QCOMPARE(r.value(0, 0), QByteArray());
    }

    void errorFields_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QByteArray>("sqlState");
        QTest::addColumn<int>("position");
        // Positions count characters from 1. The text has 13, and the error is at its end, hence
        // 14. In the next row the table name starts at character 15.
        QTest::newRow("syntax error with position") << QByteArray("SELECT 1 FROM") << QByteArray("42601") << 14;
        QTest::newRow("missing table") << QByteArray("SELECT * FROM no_such_table") << QByteArray("42P01") << 15;
        // The division fails while the statement runs, not while it is parsed, so the server sends
        // no position and the accessor gives 0.
        QTest::newRow("no position") << QByteArray("SELECT 1/0") << QByteArray("22012") << 0;
    }

    void errorFields()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QByteArray, sqlState);
        QFETCH(int, position);
        const Result r = query(sql);
        QVERIFY(r.isError());
        QCOMPARE(r.status(), int(PGRES_FATAL_ERROR));
        QCOMPARE(r.sqlState(), sqlState);
        QCOMPARE(r.errorPosition(), position);
        QVERIFY(r.errorMessage().startsWith(QLatin1String("ERROR:")));
        // libpq's message ends in a line break; the accessor trims it.
        QVERIFY(!r.errorMessage().endsWith(QLatin1Char('\n')));
        QCOMPARE(r.rows(), 0);
    }

    void commandResultAddsNothing()
    {
        // A command without rows has a status tag but no columns. The store must stay untouched,
        // so that a later result can still set the columns.
        const Result r = query("SET search_path = public");
        QVERIFY(!r.isError());
        QCOMPARE(r.commandStatus(), QByteArray("SET"));
        RowStore store;
        store.append(r);
        QVERIFY(store.columns.empty());
        QVERIFY(store.chunks.empty());
        QCOMPARE(store.rowCount, 0);
    }

    void emptySelectKeepsColumns()
    {
        RowStore store;
        // No row matches, yet the answer describes its columns. They are recorded, so a table view
        // has headings, while no empty chunk is added.
        store.append(query("SELECT 1 AS one, 'x'::text AS \"Two\" WHERE false"));
        QCOMPARE(store.columns.size(), std::size_t(2));
        QCOMPARE(store.columns[1].name, QStringLiteral("Two"));
        // 25 is the built-in type id of text.
        QCOMPARE(store.columns[1].type, Oid(25));
        QCOMPARE(store.rowCount, 0);
        QVERIFY(store.chunks.empty());
    }

    void columnsComeFromTheTable()
    {
        QVERIFY(!query("CREATE TEMP TABLE rs_source (a int, b varchar(12))").isError());
        RowStore store;
        store.append(query("SELECT b, a, a + 1 AS c FROM rs_source"));
        QVERIFY(store.columns[0].table != 0);
        // Column numbers are those of the table, counted from 1, not those of the select list: b
        // comes first in the query but second in the table.
        QCOMPARE(store.columns[0].tableColumn, 2);
        // For varchar the server's type modifier is the declared length plus 4, so varchar(12)
        // gives 16.
        QCOMPARE(store.columns[0].typeModifier, 12 + 4);
        QCOMPARE(store.columns[1].tableColumn, 1);
        // A computed column belongs to no table, which shows as 0 for both the table and its
        // column.
        QCOMPARE(store.columns[2].table, Oid(0));
        QCOMPARE(store.columns[2].tableColumn, 0);
    }

    void chunksAreAddressedByRow()
    {
        const auto results = chunked("SELECT g, 'row ' || g FROM generate_series(0, 2499) g", 1000);
        // 2500 rows in pieces of 1000 arrive as 1000, 1000 and 500, followed by a closing result
        // without rows: four in all.
        QCOMPARE(results.size(), std::size_t(4));
        RowStore store;
        for (const Result &r : results)
            store.append(r);
        QCOMPARE(results.back().status(), int(PGRES_TUPLES_OK));
        // Three starts for four results: the closing result has columns but no rows and adds no
        // chunk.
        QCOMPARE(store.chunkStart, (std::vector<int>{0, 1000, 2000}));
        QCOMPARE(store.rowCount, 2500);
        QCOMPARE(store.chunks[2].rows, 500);
        QCOMPARE(store.locate(1000, 0).chunk, &store.chunks[1]);
        // Cells are numbered row by row within their chunk. Row 1000 is the first row of the
        // second chunk, so with two columns its column 1 is cell 0 * 2 + 1 = 1.
        QCOMPARE(store.locate(1000, 1).cell, std::int64_t(1));
        // The first and last row of each chunk, where an error of one in the look-up would show.
        for (int row : {0, 999, 1000, 1999, 2000, 2499}) {
            QCOMPARE(store.value(row, 0).toByteArray(), QByteArray::number(row));
            QCOMPARE(store.value(row, 1).toByteArray(), "row " + QByteArray::number(row));
        }
        QCOMPARE(store.locate(2499, 1).chunk, &store.chunks[2]);
    }

    void differentColumnCountAddsNothing()
    {
        RowStore store;
        store.append(query("SELECT 1, 2"));
        // One column does not fit the two already recorded, so the whole result is left out and
        // the row count does not move.
        store.append(query("SELECT 3"));
        // Only the number of columns has to match. This row is taken although its names and types
        // differ, and the names of the first result stay.
        store.append(query("SELECT 'a'::text AS x, 'b'::text AS y"));
        QCOMPARE(store.columns.size(), std::size_t(2));
        QCOMPARE(store.columns[0].name, QStringLiteral("?column?"));
        QCOMPARE(store.rowCount, 2);
        QCOMPARE(store.value(1, 1).toByteArray(), QByteArray("b"));
    }

    void nullIsNotEmptyText()
    {
        RowStore store;
        store.append(query("SELECT NULL::text, ''::text, 'x'"));
        // Null and empty text give the same empty value; isNull() is the only way to tell them
        // apart.
        QVERIFY(store.value(0, 0).isEmpty());
        QVERIFY(store.value(0, 1).isEmpty());
        QVERIFY(store.isNull(0, 0));
        QVERIFY(!store.isNull(0, 1));
        QVERIFY(!store.isNull(0, 2));
        const Result r = query("SELECT NULL::text, ''::text");
        QVERIFY(r.isNull(0, 0));
        QVERIFY(!r.isNull(0, 1));
        QCOMPARE(r.value(0, 1), QByteArray());
    }

    void clearTakesColumnsAfresh()
    {
        RowStore store;
        store.append(query("SELECT 1 AS a"));
        store.clear();
        QCOMPARE(store.rowCount, 0);
        QVERIFY(store.chunks.empty() && store.chunkStart.empty() && store.columns.empty());
        // Two columns after one: the row is taken only because clear() forgot the columns as well
        // as the rows.
        store.append(query("SELECT 'p' AS p, 'q' AS q"));
        QCOMPARE(store.columns.size(), std::size_t(2));
        QCOMPARE(store.columns[0].name, QStringLiteral("p"));
        QCOMPARE(store.value(0, 1).toByteArray(), QByteArray("q"));
    }

    // A result whose bytes pass the chunk limit is split at row boundaries,
    // and every cell stays where it was.
    void oversizedResultIsSplit()
    {
        RowStore store;
        store.chunkByteLimit = 250;
        store.append(query("SELECT 'first'"));
        // Ten rows of 100 bytes, 'A' to 'J'. Two of them stay under 250 bytes and three do not, so
        // this result needs at least five chunks.
        store.append(query("SELECT repeat(chr(65 + g), 100) FROM generate_series(0, 9) g"));
        QCOMPARE(store.rowCount, 11);
        QVERIFY(store.chunks.size() > 2);
        int expectStart = 0;
        for (std::size_t k = 0; k < store.chunks.size(); ++k) {
            // Each chunk starts where the one before ended, without gaps or overlaps; a look-up by
            // row number relies on that.
            QCOMPARE(store.chunkStart[k], expectStart);
            QVERIFY(store.chunks[k].data.size() < store.chunkByteLimit);
            // There is one offset more than there are cells, which also gives the last cell an
            // end. With one column, cells and rows are equal in number.
            QCOMPARE(store.chunks[k].offsets.size(), std::size_t(store.chunks[k].rows) + 1);
            expectStart += store.chunks[k].rows;
        }
        QCOMPARE(store.value(0, 0).toByteArray(), QByteArray("first"));
        // Shifted by one because 'first' holds row 0.
        for (int g = 0; g < 10; ++g)
            QCOMPARE(store.value(g + 1, 0).toByteArray(), QByteArray(100, char('A' + g)));

        // A single row larger than the limit still gets a chunk of its own.
        RowStore tiny;
        tiny.chunkByteLimit = 50;
        tiny.append(query("SELECT repeat('z', 80) UNION ALL SELECT 'y'"));
        // The 80-byte row exceeds the limit of 50 but cannot be split. It is stored whole, and the
        // next row opens a second chunk.
        QCOMPARE(tiny.chunks.size(), std::size_t(2));
        QCOMPARE(tiny.value(0, 0).size(), qsizetype(80));
        QCOMPARE(tiny.value(1, 0).toByteArray(), QByteArray("y"));
    }
};

// Runs without a display; the moc output below is needed because the Q_OBJECT class is defined in
// this source file.
QTEST_GUILESS_MAIN(tst_RowStore)
#include "tst_rowstore.moc"
