/*
 * Builds a PostgreSQL test database from a fixture script, runs the catalog query on it, and
 * checks the Snapshot that Snapshot::fromResults makes of the answer. initTestCase opens the
 * shared connection and keeps both the raw result list and the snapshot read from it. Later slots
 * read these without changing them, so they do not depend on each other's order. Slots that need a
 * different answer edit a copy of the list or send an altered query. parseTextArray is checked
 * with literal texts and with one that the server writes.
 */
#include "language/snapshot.h"
#include "support/testsupport.h"

#include <QTest>

#include <libpq-fe.h>

#include <algorithm>
#include <vector>

using varnhold::catalog::Snapshot;
using varnhold::pg::Result;
using namespace varnhold::test;

namespace {

// Every result of one simple query, in arrival order.
std::vector<Result> runAll(PGconn *conn, const QByteArray &sql)
{
    std::vector<Result> results;
    // A send that fails gives an empty list, the same as a query without results.
    if (!PQsendQuery(conn, sql.constData()))
        return results;
    // libpq takes no new command until PQgetResult has returned null, so the loop must run to its
    // end. A failed statement arrives as a result too and lands in the list like the others.
    while (PGresult *res = PQgetResult(conn))
        results.emplace_back(res);
    return results;
}

} // namespace

// The catalog snapshot, read from a real database with objects of its own.
class tst_Snapshot : public QObject
{
    Q_OBJECT

private:
    TestDatabase m_db { Server::Main, readFixture(QStringLiteral("catalogsnapshot.sql")) };
    // Opened in initTestCase and closed in cleanupTestCase; the slots in between borrow it.
    PGconn *m_conn = nullptr;
    // The unedited answer, kept so that unusableAnswerGivesNoSnapshot can spoil a copy of it.
    std::vector<Result> m_results;
    std::shared_ptr<const Snapshot> m_snapshot;

    const Snapshot::Relation *relation(const QString &schema, const QString &name) const
    {
        return m_snapshot->findRelation(schema, name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        VARNHOLD_REQUIRE_DATABASE(m_db);
        m_conn = PQconnectdb(m_db.conninfo().constData());
        QCOMPARE(PQstatus(m_conn), CONNECTION_OK);
        // Must come before the catalog query: the snapshot records the path of its session, and
        // format_type writes type names according to it.
        QVERIFY(Result(PQexec(m_conn, "SET search_path = app, public, \"My Schema\"")).status() == PGRES_COMMAND_OK);
        m_results = runAll(m_conn, varnhold::catalog::catalogQuery());
        m_snapshot = Snapshot::fromResults(m_results, PQserverVersion(m_conn));
        QVERIFY(m_snapshot);
    }

    // Qt Test calls this even when initTestCase stopped early; PQfinish ignores a null connection.
    void cleanupTestCase() { PQfinish(m_conn); }

    void readsSearchPathAndSchemas()
    {
        QCOMPARE(m_snapshot->serverVersion, PQserverVersion(m_conn));
        // The SET above does not name pg_catalog. The server searches it first in that case, and
        // the snapshot lists it at that place.
        QCOMPARE(m_snapshot->searchPath, (QStringList { "pg_catalog", "app", "public", "My Schema" }));
        // "hidden" is not on the path, so this also shows that the schema list is not limited to
        // the path.
        for (const char *schema : { "My Schema", "app", "hidden", "information_schema", "pg_catalog", "public" })
            QVERIFY2(m_snapshot->schemas.contains(QString::fromUtf8(schema)), schema);
        for (const QString &schema : m_snapshot->schemas)
            QVERIFY2(!schema.startsWith(QLatin1String("pg_toast")) && !schema.startsWith(QLatin1String("pg_temp")),
                     qPrintable(schema));
        // The order is that of the UTF-8 bytes, so "My Schema" comes before "app" (0x4D before
        // 0x61). QString's own comparison goes by UTF-16 units and can differ for characters
        // beyond the basic plane.
        QVERIFY(std::is_sorted(m_snapshot->schemas.cbegin(), m_snapshot->schemas.cend(),
                               [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); }));
    }

    void readsRelationsWithTheirColumns()
    {
        const Snapshot::Relation *orders = relation("app", "orders");
        QVERIFY(orders);
        QVERIFY(orders->oid != 0);
        // The letter is the one PostgreSQL stores in pg_class: r for a table, v for a view, m for
        // a materialized view, p for a partitioned table.
        QCOMPARE(orders->relkind, 'r');
        // Dropped columns are gone; odd names come as they are stored.
        QCOMPARE(orders->columns.size(), size_t(3));
        QCOMPARE(orders->columns[0].name, QStringLiteral("Order Id"));
        QCOMPARE(orders->columns[0].type, QStringLiteral("bigint"));
        QCOMPARE(orders->columns[1].name, QStringLiteral("select"));
        QCOMPARE(orders->columns[2].name, QStringLiteral("naïve"));
        QCOMPARE(orders->columns[2].type, QStringLiteral("date"));
        // The lookup is exact in case: "Naïve" misses although "naïve" is there.
        QVERIFY(orders->findColumn("naïve"));
        QVERIFY(!orders->findColumn("Naïve"));
        QVERIFY(!orders->findColumn("dropped"));

        // Types carry their modifiers. Both schemas have a table t, so these two lines also show
        // that each column list went to its own relation.
        QCOMPARE(relation("public", "t")->columns[1].type, QStringLiteral("character varying(20)"));
        QCOMPARE(relation("app", "t")->columns[0].type, QStringLiteral("numeric(10,2)"));
        QCOMPARE(relation("app", "order_view")->relkind, 'v');
        QCOMPARE(relation("app", "order_view")->columns.size(), size_t(2));
        QCOMPARE(relation("My Schema", "Totals")->relkind, 'm');
        QCOMPARE(relation("app", "parted")->relkind, 'p');
        // A relation without columns must still be listed, so finding it and its empty column list
        // are checked apart.
        QVERIFY(relation("app", "empty"));
        QVERIFY(relation("app", "empty")->columns.empty());
        QVERIFY(!relation("app", "seq"));
        QVERIFY(relation("pg_catalog", "pg_class"));
    }

    // Qt Test calls the slot ending in _data first, then runs the slot of the same name once for
    // each row.
    void findsRelationsAlongTheSearchPath_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("found"); // its schema, empty when none
        // An empty schema means a search along the path. Both app and public have a t, and app
        // comes earlier.
        QTest::newRow("first schema on the path wins") << QString() << "t"
                                                       << "app";
        QTest::newRow("explicit schema") << "public"
                                         << "t"
                                         << "public";
        QTest::newRow("implicit pg_catalog") << QString() << "pg_class"
                                             << "pg_catalog";
        QTest::newRow("schema with a blank on the path") << QString() << "Totals"
                                                         << "My Schema";
        QTest::newRow("outside the path") << QString() << "only_here" << QString();
        QTest::newRow("outside the path, named") << "hidden"
                                                 << "only_here"
                                                 << "hidden";
        QTest::newRow("schema case matters") << "Public"
                                             << "t" << QString();
        QTest::newRow("name case matters") << QString() << "T" << QString();
    }

    void findsRelationsAlongTheSearchPath()
    {
        QFETCH(QString, schema);
        QFETCH(QString, name);
        QFETCH(QString, found);
        const Snapshot::Relation *r = m_snapshot->findRelation(schema, name);
        // A miss is read as an empty schema, so one comparison serves rows that find something and
        // rows that must not.
        QCOMPARE(r ? r->schema : QString(), found);
        if (r)
            QCOMPARE(r->name, name);
    }

    void readsFunctionsAndTypes()
    {
        // Gives the first function of that name in app, or null. The pointer leads into the
        // snapshot's own list and holds as long as the snapshot does.
        const auto function = [&](const char *name) -> const Snapshot::Function * {
            for (const Snapshot::Function &f : m_snapshot->functions) {
                if (f.schema == QLatin1String("app") && f.name == QLatin1String(name))
                    return &f;
            }
            return nullptr;
        };
        QVERIFY(function("add"));
        QCOMPARE(function("add")->arguments, QStringLiteral("a integer, b integer"));
        QCOMPARE(function("add")->result, QStringLiteral("integer"));
        // Letters as in pg_proc: f for a function, p for a procedure, a for an aggregate.
        QCOMPARE(function("add")->prokind, 'f');
        QCOMPARE(function("reset")->prokind, 'p');
        QCOMPARE(function("total")->prokind, 'a');

        const auto hasType = [&](const char *schema, const char *name) {
            return std::any_of(m_snapshot->types.cbegin(), m_snapshot->types.cend(), [&](const Snapshot::Type &t) {
                return t.schema == QLatin1String(schema) && t.name == QString::fromUtf8(name);
            });
        };
        QVERIFY(hasType("app", "mood"));
        QVERIFY(hasType("app", "pair"));
        QVERIFY(hasType("app", "positive"));
        // The name is the SQL spelling; pg_type itself stores this type as int4.
        QVERIFY(hasType("pg_catalog", "integer"));
        // format_type qualifies a type that is not visible on the path.
        QVERIFY(hasType("hidden", "hidden.secret"));
        // PostgreSQL creates an array type for mood and a row type for the table orders on its
        // own. Neither may show up in the list.
        QVERIFY(!hasType("app", "mood[]"));
        QVERIFY(!hasType("app", "orders"));
        QVERIFY(!hasType("pg_catalog", "integer[]"));
    }

    void unusableAnswerGivesNoSnapshot_data()
    {
        QTest::addColumn<int>("drop"); // results removed from the end
        QTest::addColumn<int>("append"); // copies of the last result added
        QTest::addColumn<int>("failAt"); // result replaced by a server error, or -1
        // The whole answer has six results, so dropping one leaves five, and dropping six leaves
        // none.
        QTest::newRow("five results") << 1 << 0 << -1;
        QTest::newRow("seven results") << 0 << 1 << -1;
        QTest::newRow("no results") << 6 << 0 << -1;
        QTest::newRow("an error result") << 0 << 0 << 3;
    }

    void unusableAnswerGivesNoSnapshot()
    {
        QFETCH(int, drop);
        QFETCH(int, append);
        QFETCH(int, failAt);
        std::vector<Result> results = m_results;
        // drop may not exceed the number of results, since the unsigned subtraction would wrap
        // round.
        results.resize(results.size() - size_t(drop));
        for (int i = 0; i < append; ++i)
            results.push_back(results.back());
        // The count stays at six here, so the refusal must come from the error itself and not from
        // the length of the list.
        if (failAt >= 0) {
            const std::vector<Result> error = runAll(m_conn, "SELECT 1/0");
            QCOMPARE(error.size(), size_t(1));
            results[size_t(failAt)] = error[0];
        }
        QVERIFY(!Snapshot::fromResults(results, 180000));
    }

    void failingQueryGivesNoSnapshot()
    {
        // The server stops at the first failing statement of a simple query.
        const QByteArray sql = varnhold::catalog::catalogQuery().replace("pg_proc p", "pg_no_such_table p");
        // The replacement depends on the exact text "pg_proc p" in the query. If that text
        // changed, nothing would be replaced and the count below would fail.
        const std::vector<Result> results = runAll(m_conn, sql);
        // Four statements answer, the fifth fails, and the sixth is never run.
        QCOMPARE(results.size(), size_t(5));
        QVERIFY(results.back().isError());
        QVERIFY(!Snapshot::fromResults(results, 180000));
    }

    void columnsOfUnlistedRelationsAreSkipped()
    {
        // Only the relations of one schema, but the columns of all.
        const QByteArray sql = varnhold::catalog::catalogQuery().replace("WHERE c.relkind IN",
                                                                         "WHERE n.nspname = 'app' AND c.relkind IN");
        // Only the statement that lists relations is narrowed, so the answer holds columns whose
        // relation is not in it.
        const auto snapshot = Snapshot::fromResults(runAll(m_conn, sql), 180000);
        QVERIFY(snapshot);
        QVERIFY(!snapshot->findRelation("public", "t"));
        for (const Snapshot::Relation &r : snapshot->relations)
            QCOMPARE(r.schema, QStringLiteral("app"));
        // app.t has one column. The columns of public.t arrive as well and must not end up here.
        QCOMPARE(snapshot->findRelation({}, "t")->columns.size(), size_t(1));
        QCOMPARE(snapshot->findRelation("app", "orders")->columns.size(), size_t(3));
    }

    void olderServerGivesASnapshot()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Old);
        PGconn *conn = PQconnectdb(serverConninfo(Server::Old).constData());
        QCOMPARE(PQstatus(conn), CONNECTION_OK);
        const auto snapshot
            = Snapshot::fromResults(runAll(conn, varnhold::catalog::catalogQuery()), PQserverVersion(conn));
        // Closed before the checks, because a failing QVERIFY returns from the slot at once.
        PQfinish(conn);
        QVERIFY(snapshot);
        QVERIFY(snapshot->findRelation({}, "pg_class"));
    }

    void defaultSnapshotFindsNothing()
    {
        // With no path and no relations, a search along the path and a lookup by schema must both
        // come back null.
        const Snapshot empty;
        QCOMPARE(empty.serverVersion, 0);
        QVERIFY(!empty.findRelation({}, "pg_class"));
        QVERIFY(!empty.findRelation("public", "t"));
        QVERIFY(!empty.findRelation({}, {}));
    }

    void parsesArrayText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("elements");
        QTest::newRow("plain") << "{pg_catalog,public}" << QStringList { "pg_catalog", "public" };
        QTest::newRow("quoted with a blank") << "{public,\"My Schema\"}" << QStringList { "public", "My Schema" };
        // The text is {"a\"b","c\\d"}: a backslash makes the next character literal, which gives
        // a"b and c\d.
        QTest::newRow("escaped quote and backslash") << "{\"a\\\"b\",\"c\\\\d\"}" << QStringList { "a\"b", "c\\d" };
        QTest::newRow("empty array") << "{}" << QStringList();
        // A comma before the brace opens no further element, whereas the quoted "" in the next row
        // does count as one.
        QTest::newRow("trailing comma") << "{a,}" << QStringList { "a" };
        QTest::newRow("empty quoted element") << "{a,\"\"}" << QStringList { "a", "" };
        QTest::newRow("not trimmed, NULL as text") << "{ a ,NULL}" << QStringList { " a ", "NULL" };
        // The text is {"a\}. Nothing is left inside the braces for the backslash to escape, so it
        // stays as a character of the element.
        QTest::newRow("backslash last before the brace") << "{\"a\\}" << QStringList { "a\\" };
        QTest::newRow("no braces") << "a,b" << QStringList();
        // The single character may not serve as both the opening and the closing brace.
        QTest::newRow("one brace") << "{" << QStringList();
        QTest::newRow("empty") << QString() << QStringList();
    }

    void parsesArrayText()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, elements);
        QCOMPARE(varnhold::catalog::parseTextArray(text), elements);
    }

    void readsTheServersOwnArrayText()
    {
        // Each element needs quoting in array text: a blank, a quote, a backslash, nothing at all,
        // and a comma that must not split it.
        const std::vector<Result> r = runAll(m_conn, "SELECT ARRAY['My Schema', 'a\"b', 'c\\d', '', 'x,y']::text[]");
        QCOMPARE(r.size(), size_t(1));
        QCOMPARE(varnhold::catalog::parseTextArray(QString::fromUtf8(r[0].value(0, 0))),
                 (QStringList { "My Schema", "a\"b", "c\\d", "", "x,y" }));
    }
};

QTEST_GUILESS_MAIN(tst_Snapshot)
#include "tst_snapshot.moc"
