/*
 * Tests the monitoring reports as text and as live queries. The text tests ask a report for its
 * SQL at chosen version numbers and use no connection. The live test runs that SQL on up to two
 * servers and looks at the first column's name and at the cells. initTestCase fills one database
 * and one connection per configured server, both in arrays indexed by the Server value, and leaves
 * the slots of an unconfigured server null. Reports are found by id, so apart from the table test
 * nothing here depends on their order.
 */
#include "connections/monitorreport.h"
#include "pg/result.h"
#include "support/testsupport.h"

#include <QSet>
#include <QTest>

#include <libpq-fe.h>

#include <memory>

using varnhold::catalog::MonitorReport;
using varnhold::pg::Result;
using namespace varnhold::test;
namespace catalog = varnhold::catalog;

namespace {

// Returns a pointer into the table itself. It stays usable after the call because monitorReports()
// hands out the same vector each time, which tableIsOneStableVector checks. An unknown id gives
// null, so callers verify the pointer before using it.
const MonitorReport *reportById(const QString &id)
{
    for (const MonitorReport &r : catalog::monitorReports()) {
        if (r.id == id)
            return &r;
    }
    return nullptr;
}

} // namespace

// The report table, and every report run on both test servers, whose versions
// sit on both sides of the thresholds where the statistics views changed.
class tst_MonitorReport : public QObject
{
    Q_OBJECT

private:
    // Indexed by int(Server), as m_conn is, so Server::Main and Server::Old have to be 0 and 1.
    std::unique_ptr<TestDatabase> m_db[2];
    // Null until initTestCase connects. PQfinish accepts null, so cleanup needs no check for a
    // server that was left out.
    PGconn *m_conn[2] = {};

private Q_SLOTS:
    // The set-up inserts ids 1 to 500 and deletes those above 400, leaving 400 live rows and 100
    // deleted ones. The servers must have pg_stat_statements in shared_preload_libraries, because
    // creating the extension alone doesn't make its view readable.
    void initTestCase()
    {
        // A table with an index and rows, so the per-database reports have
        // something of this database to show, and statements to rank.
        const QByteArray setup = "CREATE EXTENSION pg_stat_statements;"
                                 "CREATE TABLE monitor_probe (id integer PRIMARY KEY, note text);"
                                 "INSERT INTO monitor_probe SELECT g, 'n' FROM generate_series(1, 500) g;"
                                 "DELETE FROM monitor_probe WHERE id > 400;"
                                 "SELECT count(*) FROM monitor_probe WHERE id < 10;";
        for (const Server server : { Server::Main, Server::Old }) {
            if (serverConninfo(server).isEmpty())
                continue;
            auto &db = m_db[int(server)];
            // Stored in the member before it is checked, so cleanupTestCase also releases a
            // database that turned out invalid.
            db = std::make_unique<TestDatabase>(server, setup);
            QVERIFY2(db->isValid(), qPrintable(db->error()));
            // PQconnectdb returns a connection object even when connecting fails. Keeping it at
            // once means cleanup frees it on that path too.
            m_conn[int(server)] = PQconnectdb(db->conninfo().constData());
            QCOMPARE(PQstatus(m_conn[int(server)]), CONNECTION_OK);
        }
    }

    void cleanupTestCase()
    {
        // Connections go first: PostgreSQL refuses a plain DROP DATABASE while a session is still
        // connected to it.
        for (PGconn *conn : m_conn)
            PQfinish(conn);
        for (auto &db : m_db)
            db.reset();
    }

    void tableIsOneStableVector()
    {
        const std::vector<MonitorReport> &reports = catalog::monitorReports();
        // Compares addresses, not contents: a table rebuilt for each call would leave reportById's
        // pointers dangling.
        QCOMPARE(&catalog::monitorReports(), &reports);
        QCOMPARE(reports.size(), std::size_t(18));
        QSet<QString> ids;
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const MonitorReport &r = reports[i];
            // The first four reports form group 0 and the other fourteen group 1, so a new report
            // has to go into the right block and the counts here have to follow.
            QCOMPARE(r.group, i < 4 ? 0 : 1);
            QVERIFY(!r.title.isEmpty());
            QVERIFY(!r.description.isEmpty());
            QVERIFY(r.sql);
            ids.insert(r.id);
        }
        // A set drops duplicates, so 18 ids from 18 reports proves that no two share one.
        QCOMPARE(ids.size(), 18);
        QCOMPARE(reports.front().id, QStringLiteral("sessions"));
        QCOMPARE(reports.back().id, QStringLiteral("top-statements"));
        QCOMPARE(reports.back().description,
                 QStringLiteral("Most expensive statements; needs the pg_stat_statements extension"));
    }

    // Each threshold is tested on its two neighbouring numbers, such as 169999 and 170000, in the
    // form PQserverVersion uses. Version 0, which libpq returns for a bad connection, counts as
    // older than any threshold.
    void sqlChosenByVersion_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("version");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray bgwriter("SELECT checkpoints_timed, checkpoints_req, checkpoint_write_time, "
                                  "checkpoint_sync_time, buffers_checkpoint, buffers_clean, buffers_backend, "
                                  "stats_reset FROM pg_stat_bgwriter");
        // These fallbacks are valid SQL that yields one row with a column named message, so an old
        // server answers with an explanation and not with an error.
        const QByteArray needs13("SELECT 'Requires PostgreSQL 13 or later' AS message");
        const QByteArray needs14("SELECT 'Requires PostgreSQL 14 or later' AS message");
        const QByteArray needs16("SELECT 'Requires PostgreSQL 16 or later' AS message");
        QTest::newRow("checkpoints, unknown") << "checkpoints" << 0 << bgwriter;
        QTest::newRow("checkpoints, 169999") << "checkpoints" << 169999 << bgwriter;
        QTest::newRow("checkpoints, 170000")
            << "checkpoints" << 170000 << QByteArray("SELECT * FROM pg_stat_checkpointer");
        QTest::newRow("wal, unknown") << "wal" << 0 << needs14;
        QTest::newRow("wal, 139999") << "wal" << 139999 << needs14;
        QTest::newRow("wal, 140000") << "wal" << 140000 << QByteArray("SELECT * FROM pg_stat_wal");
        QTest::newRow("io, unknown") << "io" << 0 << needs16;
        QTest::newRow("io, 159999") << "io" << 159999 << needs16;
        QTest::newRow("io, 160000") << "io" << 160000
                                    << QByteArray("SELECT * FROM pg_stat_io WHERE reads > 0 OR writes > 0 OR "
                                                  "extends > 0 ORDER BY backend_type, object, context");
        QTest::newRow("top-statements, unknown") << "top-statements" << 0 << needs13;
        QTest::newRow("top-statements, 129999") << "top-statements" << 129999 << needs13;
        // The column total_exec_time exists from version 13 on. With 90 blocks hit and 10 read,
        // hit_percent is 100.0 * 90 / 100 = 90.0; with none of either, nullif turns the divisor
        // into null, and the result is null where a division by zero would fail the whole query.
        QTest::newRow("top-statements, 130000")
            << "top-statements" << 130000
            << QByteArray("SELECT round(total_exec_time::numeric, 1) AS total_ms, calls, "
                          "round(mean_exec_time::numeric, 2) AS mean_ms, rows, round(100.0 * shared_blks_hit / "
                          "nullif(shared_blks_hit + shared_blks_read, 0), 1) AS hit_percent, query FROM "
                          "pg_stat_statements ORDER BY total_exec_time DESC LIMIT 50");
    }

    void sqlChosenByVersion()
    {
        QFETCH(QString, id);
        QFETCH(int, version);
        QFETCH(QByteArray, expected);
        const MonitorReport *r = reportById(id);
        QVERIFY(r);
        QCOMPARE(r->sql(version), expected);
    }

    void singleTextWhateverTheVersion()
    {
        for (const MonitorReport &r : catalog::monitorReports()) {
            // These four choose their text by version and are covered by sqlChosenByVersion. A
            // report that starts to do so must be added both here and there.
            if (r.id == "checkpoints" || r.id == "wal" || r.id == "io" || r.id == "top-statements")
                continue;
            const QByteArray sql = r.sql(0);
            QVERIFY(sql.startsWith("SELECT "));
            for (const int version : { 90600, 130000, 150000, 170000, 999999 })
                QCOMPARE(r.sql(version), sql);
        }
    }

    // Each report on each server: the answer's first column, and a text that
    // must show in it when the report is about something the test made.
    void runsOnTheServer_data()
    {
        QTest::addColumn<int>("server");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("firstColumn");
        QTest::addColumn<QString>("mustShow");
        // One Row becomes two test rows, one per server. An empty show text asks for no particular
        // content; "$db" and "$rows" are markers that runsOnTheServer interprets.
        struct Row
        {
            const char *id;
            const char *column18;
            const char *column15;
            const char *show18;
            const char *show15;
        };
        // The servers differ in three places: overview shows its own version, checkpoints reads
        // another view with other column names, and io falls back to the message on 15.
        const Row rows[] = {
            { "sessions", "pid", "pid", "checkpointer", "checkpointer" },
            { "locks", "pid", "pid", "", "" },
            { "blocking", "pid", "pid", "", "" },
            { "long-running", "pid", "pid", "", "" },
            { "overview", "version", "version", "PostgreSQL 18", "PostgreSQL 15" },
            { "settings", "name", "name", "shared_preload_libraries", "shared_preload_libraries" },
            { "database-sizes", "database", "database", "$db", "$db" },
            { "largest-tables", "schema", "schema", "monitor_probe", "monitor_probe" },
            { "cache-hit", "database", "database", "$db", "$db" },
            { "index-usage", "schema", "schema", "monitor_probe_pkey", "monitor_probe_pkey" },
            { "vacuum", "schema", "schema", "monitor_probe", "monitor_probe" },
            { "vacuum-progress", "pid", "pid", "", "" },
            { "replication", "pid", "pid", "", "" },
            { "replication-slots", "slot_name", "slot_name", "", "" },
            { "checkpoints", "num_timed", "checkpoints_timed", "", "" },
            { "wal", "wal_records", "wal_records", "", "" },
            { "io", "backend_type", "message", "client backend", "Requires PostgreSQL 16 or later" },
            // Other tests share the server's statistics, so any row will do.
            { "top-statements", "total_ms", "total_ms", "$rows", "$rows" },
        };
        for (const Row &r : rows) {
            QTest::newRow(qPrintable(QStringLiteral("18 %1").arg(r.id)))
                << int(Server::Main) << r.id << r.column18 << r.show18;
            QTest::newRow(qPrintable(QStringLiteral("15 %1").arg(r.id)))
                << int(Server::Old) << r.id << r.column15 << r.show15;
        }
    }

    void runsOnTheServer()
    {
        QFETCH(int, server);
        QFETCH(QString, id);
        QFETCH(QString, firstColumn);
        QFETCH(QString, mustShow);
        VARNHOLD_REQUIRE_SERVER(Server(server));
        PGconn *conn = m_conn[server];
        QVERIFY(conn);
        const MonitorReport *r = reportById(id);
        QVERIFY(r);
        // The version comes from the live connection, so the SQL run is the one chosen for this
        // very server.
        const Result result(PQexec(conn, r->sql(PQserverVersion(conn)).constData()));
        QVERIFY2(!result.isError(), qPrintable(result.errorMessage()));
        QCOMPARE(result.status(), int(PGRES_TUPLES_OK));
        // Column names are there even when no row is, so reports that are empty on an idle server,
        // such as blocking, are still checked.
        QCOMPARE(result.columnName(0), firstColumn);
        if (mustShow == QLatin1String("$db"))
            mustShow = m_db[server]->name();
        if (mustShow == QLatin1String("$rows"))
            QVERIFY(result.rows() > 0);
        // An answer without rows is fine here. Going on to the scan would leave shown false and
        // fail the test.
        if (mustShow.isEmpty() || mustShow == QLatin1String("$rows"))
            return;
        // Looks for the text as a part of any cell, so "PostgreSQL 18" matches inside a longer
        // version string. Both loops stop at the first hit.
        bool shown = false;
        for (int row = 0; row < result.rows() && !shown; ++row) {
            for (int column = 0; column < result.columns() && !shown; ++column)
                shown = QString::fromUtf8(result.value(row, column)).contains(mustShow);
        }
        QVERIFY2(shown, qPrintable(mustShow));
    }
};

QTEST_GUILESS_MAIN(tst_MonitorReport)
#include "tst_monitorreport.moc"
