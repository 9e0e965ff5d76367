/*
 * Checks on a live PostgreSQL server how a query result becomes editable and how edits get back to
 * the table. A result goes from sourceTable through the lookup SQL to resolveEditTarget, which
 * gives an EditTarget; that target then turns the result model's changes into SQL, which is
 * compared as text or run and read back. Most slots share one database and one connection, opened
 * before the first slot and closed after the last, so a session setting or table change made in
 * one slot is still there in the next unless it is undone. Qt Test runs the slots in the order of
 * their declaration.
 */
#include "pg/result.h"
#include "pg/rowstore.h"
#include "results/edittarget.h"
#include "results/resultmodel.h"
#include "support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QTest>

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <vector>

using varnhold::ResultModel;
using varnhold::catalog::CellValue;
using varnhold::catalog::EditTarget;
using varnhold::catalog::RowChange;
using varnhold::pg::Result;
using varnhold::pg::RowStore;
using namespace varnhold::test;
namespace catalog = varnhold::catalog;

using Value = std::optional<QByteArray>;

// Lets QTest::addColumn and QFETCH carry a RowChange in the data tables. It has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(RowChange)

namespace {

// A target filled in by hand, so the text tests need no lookup. readOnly runs parallel to columns,
// and keyColumns holds indexes into columns: 0 here means id.
EditTarget itemsTarget()
{
    EditTarget t;
    t.schema = QStringLiteral("public");
    t.table = QStringLiteral("items");
    t.columns = { QStringLiteral("id"), QStringLiteral("name") };
    t.readOnly = { false, false };
    t.keyColumns = { 0 };
    return t;
}

// Maps the name in a data row to a target. A name other than "pairs" or "sales" falls through to
// items, so a misspelt name shows up as a wrong expected text and not as an error.
EditTarget namedTarget(const QByteArray &name)
{
    if (name == "pairs") {
        EditTarget t;
        t.schema = QStringLiteral("public");
        t.table = QStringLiteral("pairs");
        t.columns = { QStringLiteral("a"), QStringLiteral("b") };
        t.readOnly = { false, false };
        t.keyColumns = { 0, 1 };
        return t;
    }
    if (name == "sales") {
        EditTarget t;
        t.schema = QStringLiteral("Sales");
        t.table = QStringLiteral("Order Items");
        // Id has a capital and select is a reserved word, so both need quotes in SQL, while
        // total_2 does not. The names are stored bare; quoting happens when a statement is
        // written.
        t.columns = { QStringLiteral("Id"), QStringLiteral("select"), QStringLiteral("total_2") };
        t.readOnly = { false, false, false };
        t.keyColumns = { 0 };
        return t;
    }
    return itemsTarget();
}

// The key holds one value for each key column, as the row was fetched; the values pair a column
// index with its new content, where nullopt stands for NULL. An insert has an empty key.
RowChange change(RowChange::Kind kind, std::vector<Value> key, std::vector<CellValue> values)
{
    return RowChange { kind, std::move(key), std::move(values) };
}

} // namespace

// The edit target lookup and the row-change statements, run on the test
// server: what the lookup finds for many kinds of result, and what the
// statements made from the result model's changes do to the table.
class tst_EditTarget : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestDatabase> m_db;
    // Stays null until initTestCase connects. PQfinish accepts null, so the cleanup also works if
    // the connection was never made.
    PGconn *m_conn = nullptr;

    // PQexec runs a text of several statements but returns the last result, or the error that
    // stopped it. A failure is logged and handed back, so callers have to test isError themselves.
    Result exec(const QByteArray &sql)
    {
        Result result(PQexec(m_conn, sql.constData()));
        if (result.isError())
            qWarning("%s: %s", sql.constData(), qPrintable(result.errorMessage()));
        return result;
    }

    // Every result of a text of several statements, one per statement, as
    // the query runner delivers them.
    std::vector<Result> execAll(const QByteArray &sql)
    {
        std::vector<Result> results;
        // If sending fails the list stays empty, which resolveEditTarget reports as a table that
        // could not be looked up.
        if (!PQsendQuery(m_conn, sql.constData()))
            return results;
        // The loop must run until PQgetResult returns null; before that the connection does not
        // accept another command.
        while (PGresult *res = PQgetResult(m_conn))
            results.emplace_back(res);
        return results;
    }

    // Gives the first cell of the first row as text. An empty result gives "(no row)", so a
    // comparison that fails shows the reason.
    QByteArray scalar(const QByteArray &sql)
    {
        const Result result = exec(sql);
        return result.rows() > 0 ? result.value(0, 0) : QByteArray("(no row)");
    }

    EditTarget lookUp(const RowStore &rows)
    {
        const uint oid = catalog::sourceTable(rows, nullptr);
        // An oid of 0 means there is no single table to ask about. No query is sent then, and
        // resolveEditTarget has to find the reason for its error in the rows themselves.
        return catalog::resolveEditTarget(rows,
                                          oid ? execAll(catalog::editTargetLookupSql(oid)) : std::vector<Result>());
    }

    EditTarget lookUp(const QByteArray &select)
    {
        RowStore rows;
        rows.append(exec(select));
        return lookUp(rows);
    }

    // Loads a result into a model with its looked-up target, as the editor
    // page does after a run.
    bool loadEditable(ResultModel &model, const QByteArray &select)
    {
        // The old result goes first, so the target looked up below describes the columns of this
        // one result.
        model.clear();
        model.appendResult(exec(select));
        model.setEditTarget(lookUp(model.rowStore()));
        // An empty keyColumns is what marks a result as read-only; the target's error then says
        // why.
        if (model.editTarget().keyColumns.empty())
            qWarning("read-only: %s", qPrintable(model.editTarget().error));
        return !model.editTarget().keyColumns.empty();
    }

    // Runs the statements in one transaction, each required to change one row.
    bool save(const QList<QByteArray> &statements)
    {
        if (exec("BEGIN").isError())
            return false;
        for (const QByteArray &statement : statements) {
            const Result result = exec(statement);
            // An error is not the only failure. An UPDATE whose key matches nothing succeeds with
            // "UPDATE 0", so the command tag is checked too, and a count other than one undoes the
            // whole batch.
            if (result.isError() || !catalog::isSingleRowTag(result.commandStatus())) {
                qWarning("%s gave %s", statement.constData(), result.commandStatus().constData());
                exec("ROLLBACK");
                return false;
            }
        }
        // The commit can fail as well, for instance on a deferred constraint, so its result
        // decides the return value.
        return !exec("COMMIT").isError();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_db = std::make_unique<TestDatabase>(Server::Main, readFixture(QStringLiteral("edittargets.sql")));
        VARNHOLD_REQUIRE_DATABASE(*m_db);
        m_conn = PQconnectdb(m_db->conninfo().constData());
        QCOMPARE(PQstatus(m_conn), CONNECTION_OK);
    }

    // The connection closes before the database object goes, because PostgreSQL refuses a plain
    // DROP DATABASE while a session is still open.
    void cleanupTestCase()
    {
        PQfinish(m_conn);
        m_db.reset();
    }

    // The readOnly text has one letter per result column, t or f, and keys are positions in the
    // result, not in the table. An empty table means the target names no table.
    void resolve_data()
    {
        QTest::addColumn<QByteArray>("select");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QString>("readOnly");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("error");
        const QStringList none;
        QTest::newRow("key first") << QByteArray("SELECT id, name FROM items") << "public.items"
                                   << QStringList { "id", "name" } << "ff" << QList<int> { 0 } << QString();
        QTest::newRow("key last") << QByteArray("SELECT name, id FROM items") << "public.items"
                                  << QStringList { "name", "id" } << "ff" << QList<int> { 1 } << QString();
        // The keys follow the order of the primary key, not of the SELECT. The key is (b, a), b is
        // result column 1 and a is column 0, which gives 1, 0.
        QTest::newRow("key in declared order")
            << QByteArray("SELECT a, b, v FROM pairs") << "public.pairs" << QStringList { "a", "b", "v" } << "fff"
            << QList<int> { 1, 0 } << QString();
        QTest::newRow("key column missing")
            << QByteArray("SELECT name FROM items") << "public.items" << QStringList { "name" } << "f" << QList<int> {}
            << "The result lacks the primary key column id.";
        // One missing key column empties the whole list, since the remaining part of the key could
        // match several rows.
        QTest::newRow("one of two key columns missing")
            << QByteArray("SELECT v, a FROM pairs") << "public.pairs" << QStringList { "v", "a" } << "ff"
            << QList<int> {} << "The result lacks the primary key column b.";
        QTest::newRow("both key columns missing")
            << QByteArray("SELECT v FROM pairs") << "public.pairs" << QStringList { "v" } << "f" << QList<int> {}
            << "The result lacks the primary key columns b, a.";
        // The computed column has an empty name but the flag f, so code that asks whether a cell
        // can be written has to look at the name as well as the flag.
        QTest::newRow("computed column") << QByteArray("SELECT id, upper(name) FROM items") << "public.items"
                                         << QStringList { "id", "" } << "ff" << QList<int> { 0 } << QString();
        // Both copies of id carry the table's own column name, not the alias, and the key points
        // to the first of them, at position 1.
        QTest::newRow("column selected twice")
            << QByteArray("SELECT name, id, id AS again FROM items") << "public.items"
            << QStringList { "name", "id", "id" } << "fff" << QList<int> { 1 } << QString();
        // PostgreSQL does not renumber columns after a drop, so a column's number in the table can
        // differ from its position in SELECT *. The names must still match up.
        QTest::newRow("star with a dropped column")
            << QByteArray("SELECT * FROM gaps") << "public.gaps" << QStringList { "id", "name" } << "ff"
            << QList<int> { 0 } << QString();
        QTest::newRow("quoted names") << QByteArray("SELECT total_2, \"select\", \"Id\" FROM \"Sales\".\"Order Items\"")
                                      << "Sales.Order Items" << QStringList { "total_2", "select", "Id" } << "fff"
                                      << QList<int> { 2 } << QString();
        // The flags tftf make id and b read-only. A read-only id still serves as the key, because
        // finding a row does not write to it.
        QTest::newRow("generated and identity columns")
            << QByteArray("SELECT id, a, b, c FROM gen") << "public.gen" << QStringList { "id", "a", "b", "c" }
            << "tftf" << QList<int> { 0 } << QString();
        // The target is the partitioned parent, not the partition that holds a row. The key order
        // is id, region, hence 1, 0.
        QTest::newRow("partitioned table")
            << QByteArray("SELECT region, id, amount FROM parted") << "public.parted"
            << QStringList { "region", "id", "amount" } << "fff" << QList<int> { 1, 0 } << QString();
        // Schema and table are filled in so that the message can name the view, but the columns
        // stay empty.
        QTest::newRow("view") << QByteArray("SELECT id, name FROM items_view") << "public.items_view" << none << ""
                              << QList<int> {} << "public.items_view is not a table.";
        QTest::newRow("materialized view") << QByteArray("SELECT id, name FROM items_mat") << "public.items_mat" << none
                                           << "" << QList<int> {} << "public.items_mat is not a table.";
        QTest::newRow("no primary key") << QByteArray("SELECT id, name FROM nokey") << "public.nokey"
                                        << QStringList { "id", "name" } << "ff" << QList<int> {}
                                        << "public.nokey has no primary key.";
        QTest::newRow("join") << QByteArray("SELECT i.id, p.a FROM items i JOIN pairs p ON p.a = i.id") << "" << none
                              << "" << QList<int> {} << "The result has columns from several tables.";
        // What counts is where the result's columns come from, not what the FROM clause lists.
        // Here pairs is used in the join condition alone, and 1 + 1 belongs to no table.
        QTest::newRow("join with one table's columns")
            << QByteArray("SELECT i.id, i.name, 1 + 1 FROM items i JOIN pairs p ON p.a = i.id") << "public.items"
            << QStringList { "id", "name", "" } << "fff" << QList<int> { 0 } << QString();
        QTest::newRow("no table") << QByteArray("SELECT 1 AS id, 'x' AS name") << "" << none << "" << QList<int> {}
                                  << "The result does not come from a table.";
    }

    void resolve()
    {
        QFETCH(QByteArray, select);
        QFETCH(QString, table);
        QFETCH(QStringList, columns);
        QFETCH(QString, readOnly);
        QFETCH(QList<int>, keys);
        QFETCH(QString, error);
        const EditTarget t = lookUp(select);
        QCOMPARE(t.error, error);
        // A target without a schema compares as an empty string, so the rows without a table need
        // no special case.
        QCOMPARE(t.schema.isEmpty() ? QString() : t.schema + QLatin1Char('.') + t.table, table);
        QCOMPARE(QStringList(t.columns.begin(), t.columns.end()), columns);
        QString flags;
        for (bool flag : t.readOnly)
            flags += QLatin1Char(flag ? 't' : 'f');
        QCOMPARE(flags, readOnly);
        QCOMPARE(QList<int>(t.keyColumns.begin(), t.keyColumns.end()), keys);
    }

    // User tables named like catalog tables, first on the search path, must
    // not answer the lookup.
    void lookupIgnoresLookAlikeCatalogTables()
    {
        // The server searches pg_catalog first unless the path names it. Listing it after shadow
        // is what puts the look-alike tables in front.
        QVERIFY(!exec("SET search_path = shadow, pg_catalog, public").isError());
        // Proves that the look-alikes are in effect: the real pg_class is never empty, so a count
        // of 0 has to come from the shadow table.
        QCOMPARE(scalar("SELECT count(*) FROM pg_class"), QByteArray("0"));
        const EditTarget t = lookUp("SELECT id, name FROM public.items");
        // The path is reset before the target is compared. A failed QCOMPARE leaves the function
        // at once, and the shared connection would keep the path for the later tests.
        QVERIFY(!exec("RESET search_path").isError());
        QCOMPARE(t.error, QString());
        QCOMPARE(t.table, QStringLiteral("items"));
        QCOMPARE(t.keyColumns, std::vector<int> { 0 });
    }

    void lookupRunsOnTheOlderServer()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Old);
        // The generated column comes first in the table but second in the SELECT, so the test also
        // shows that key and flags follow the result's order: id is column 0 and g, column 1, is
        // read-only.
        TestDatabase old(Server::Old,
                         "CREATE TABLE t (g int GENERATED ALWAYS AS (id * 2) STORED, id int PRIMARY KEY);"
                         "INSERT INTO t (id) VALUES (1);");
        QVERIFY2(old.isValid(), qPrintable(old.error()));
        PGconn *conn = PQconnectdb(old.conninfo().constData());
        QCOMPARE(PQstatus(conn), CONNECTION_OK);
        RowStore rows;
        rows.append(Result(PQexec(conn, "SELECT id, g FROM t")));
        std::vector<Result> lookup;
        // Same draining loop as in execAll, which cannot be used here because it is tied to
        // m_conn.
        if (PQsendQuery(conn, catalog::editTargetLookupSql(catalog::sourceTable(rows, nullptr)).constData())) {
            while (PGresult *res = PQgetResult(conn))
                lookup.emplace_back(res);
        }
        // The lookup results are already in memory, so the connection can close before the checks,
        // and a failed check leaves no session open on the older database.
        PQfinish(conn);
        const EditTarget t = catalog::resolveEditTarget(rows, lookup);
        QCOMPARE(t.error, QString());
        QCOMPARE(t.keyColumns, std::vector<int> { 0 });
        QCOMPARE(t.readOnly, (std::vector<bool> { false, true }));
    }

    void droppedTableCannotBeLookedUp()
    {
        QVERIFY(!exec("CREATE TABLE short_lived (id int PRIMARY KEY)").isError());
        RowStore rows;
        // The rows are fetched before the drop and keep the table's oid, so the lookup asks for a
        // table that no longer exists.
        rows.append(exec("SELECT id FROM short_lived"));
        QVERIFY(!exec("DROP TABLE short_lived").isError());
        QCOMPARE(lookUp(rows).error, QStringLiteral("The table could not be looked up."));
        // A lookup that never ran delivers no results at all.
        QCOMPARE(catalog::resolveEditTarget(rows, {}).error, QStringLiteral("The table could not be looked up."));
    }

    void lookupWritesOidUnsigned()
    {
        // The oid lies above 2147483647, the largest signed 32-bit number. Written as a signed int
        // it would read -1294967296, which the search for a minus sign below would catch.
        const QByteArray sql = catalog::editTargetLookupSql(3000000000u);
        QVERIFY(sql.contains("c.oid = 3000000000;"));
        QVERIFY(sql.contains("a.attrelid = 3000000000 AND"));
        QVERIFY(!sql.contains('-'));
        // The server reads it as one statement per answer.
        const std::vector<Result> results = execAll(sql);
        QCOMPARE(results.size(), std::size_t(2));
        QVERIFY(!results[0].isError() && !results[1].isError());
        // An oid that matches no table is not an error for the server: the first answer just has
        // no rows.
        QCOMPARE(results[0].rows(), 0);
    }

    void statementTexts_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<RowChange>("change");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("apostrophe") << QByteArray("items")
                                    << change(RowChange::Update, { QByteArray("7") }, { { 1, QByteArray("O'Brien") } })
                                    << QByteArray("UPDATE public.items SET name = 'O''Brien' WHERE id = '7'");
        QTest::newRow("set NULL") << QByteArray("items")
                                  << change(RowChange::Update, { QByteArray("7") }, { { 1, std::nullopt } })
                                  << QByteArray("UPDATE public.items SET name = NULL WHERE id = '7'");
        // The key itself changes here. SET takes the new id 8, while WHERE keeps the fetched id 7,
        // because that is what the table still holds.
        QTest::newRow("two cells") << QByteArray("items")
                                   << change(RowChange::Update, { QByteArray("7") },
                                             { { 0, QByteArray("8") }, { 1, QByteArray("x") } })
                                   << QByteArray("UPDATE public.items SET id = '8', name = 'x' WHERE id = '7'");
        // A cell set to NULL is listed in the INSERT, unlike a cell that was never set, which is
        // left out so that the column's default applies.
        QTest::newRow("insert with NULL")
            << QByteArray("items") << change(RowChange::Insert, {}, { { 0, QByteArray("8") }, { 1, std::nullopt } })
            << QByteArray("INSERT INTO public.items (id, name) VALUES ('8', NULL)");
        QTest::newRow("insert nothing set") << QByteArray("items") << change(RowChange::Insert, {}, {})
                                            << QByteArray("INSERT INTO public.items DEFAULT VALUES");
        QTest::newRow("delete") << QByteArray("items") << change(RowChange::Delete, { QByteArray("7") }, {})
                                << QByteArray("DELETE FROM public.items WHERE id = '7'");
        QTest::newRow("two-column key") << QByteArray("pairs")
                                        << change(RowChange::Delete, { QByteArray("1"), QByteArray("x") }, {})
                                        << QByteArray("DELETE FROM public.pairs WHERE a = '1' AND b = 'x'");
        QTest::newRow("quoted names")
            << QByteArray("sales")
            << change(RowChange::Update, { QByteArray("1") }, { { 1, QByteArray("b") }, { 2, QByteArray("3") } })
            << QByteArray("UPDATE \"Sales\".\"Order Items\" SET \"select\" = 'b', total_2 = '3' WHERE \"Id\" = '1'");
        QTest::newRow("backslash in value and key")
            << QByteArray("items") << change(RowChange::Update, { QByteArray("a\\") }, { { 1, QByteArray("\\'x") } })
            << QByteArray("UPDATE public.items SET name = E'\\\\''x' WHERE id = E'a\\\\'");
    }

    void statementTexts()
    {
        QFETCH(QByteArray, target);
        QFETCH(RowChange, change);
        QFETCH(QByteArray, expected);
        // Comparing whole lists also makes sure that one change gives exactly one statement.
        QCOMPARE(namedTarget(target).statements({ change }), QList<QByteArray> { expected });
    }

    void changesWithoutStatement()
    {
        // An update with no cells and an unknown kind give nothing; the rest
        // keep their order.
        const std::vector<RowChange> changes {
            change(RowChange::Update, { QByteArray("1") }, {}),
            change(RowChange::Delete, { QByteArray("2") }, {}),
            change(RowChange::Kind(7), { QByteArray("3") }, {}),
            change(RowChange::Insert, {}, {}),
        };
        // Four changes give two statements, so a statement's position in the list need not be the
        // position of its change.
        QCOMPARE(itemsTarget().statements(changes),
                 (QList<QByteArray> { "DELETE FROM public.items WHERE id = '2'",
                                      "INSERT INTO public.items DEFAULT VALUES" }));
    }

    void singleRowTags_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<bool>("single");
        // The tag of an INSERT has an extra number before the count: one row gives "INSERT 0 1",
        // two rows give "INSERT 0 2".
        QTest::newRow("insert one") << QByteArray("INSERT INTO tags VALUES (4)") << true;
        QTest::newRow("insert two") << QByteArray("INSERT INTO tags VALUES (4), (5)") << false;
        QTest::newRow("update one") << QByteArray("UPDATE tags SET k = 9 WHERE k = 1") << true;
        QTest::newRow("update none") << QByteArray("UPDATE tags SET k = 9 WHERE k = 0") << false;
        QTest::newRow("update all") << QByteArray("UPDATE tags SET k = k + 10") << false;
        QTest::newRow("delete one") << QByteArray("DELETE FROM tags WHERE k = 2") << true;
        QTest::newRow("delete two") << QByteArray("DELETE FROM tags WHERE k > 1") << false;
        // The tag here is "SELECT 1", which also ends in a count of one. The command word has to
        // be looked at too, since a SELECT changes nothing.
        QTest::newRow("select one row") << QByteArray("SELECT 1") << false;
    }

    void singleRowTags()
    {
        QFETCH(QByteArray, sql);
        QFETCH(bool, single);
        // The table is made anew for each data row, so each one starts from 1, 2 and 3: "k > 1"
        // then deletes two rows and "k = 0" finds none.
        QVERIFY(!exec("DROP TABLE IF EXISTS tags; CREATE TEMP TABLE tags (k int); INSERT INTO tags VALUES (1), (2), "
                      "(3)")
                     .isError());
        const Result result = exec(sql);
        QVERIFY(!result.isError());
        QCOMPARE(catalog::isSingleRowTag(result.commandStatus()), single);
    }

    // Edits of every kind made through the model, turned into statements and
    // run on the server, leave the table as the grid showed it.
    void savedEditsReachTheTable_data()
    {
        QTest::addColumn<QByteArray>("select");
        QTest::addColumn<int>("editColumn");
        QTest::addColumn<QByteArray>("editValue");
        QTest::addColumn<QList<QByteArray>>("newRow"); // "DEFAULT" leaves a cell unset
        QTest::addColumn<QByteArray>("check");
        QTest::addColumn<QByteArray>("expected");
        // The first row is deleted, the second (id 2) gets the new name, 7 is left alone and 9 is
        // added. Its note was never set and reads back as NULL.
        QTest::newRow("simple key")
            << QByteArray("SELECT id, name, note FROM items ORDER BY id") << 1 << QByteArray("changed")
            << QList<QByteArray> { "9", "nine", "DEFAULT" }
            << QByteArray("SELECT string_agg(id || ':' || name || ':' || coalesce(note, 'NULL'), ',' ORDER BY id) "
                          "FROM items")
            << QByteArray("2:changed:x,7:seven:NULL,9:nine:NULL");
        QTest::newRow("composite key")
            << QByteArray("SELECT a, b, v FROM pairs ORDER BY a, b") << 2 << QByteArray("changed")
            << QList<QByteArray> { "3", "z", "new" }
            << QByteArray("SELECT string_agg(a || ':' || b || ':' || v, ',' ORDER BY a, b) FROM pairs")
            << QByteArray("1:y:changed,2:x:third,3:z:new");
        QTest::newRow("quoted names")
            << QByteArray("SELECT \"Id\", \"select\", total_2 FROM \"Sales\".\"Order Items\" ORDER BY 1") << 1
            << QByteArray("it's") << QList<QByteArray> { "3", "DEFAULT", "30" }
            << QByteArray("SELECT string_agg(\"Id\" || ':' || coalesce(\"select\", 'NULL') || ':' || total_2, ',' "
                          "ORDER BY 1) FROM \"Sales\".\"Order Items\"")
            << QByteArray("2:it's:20,3:NULL:30");
        // Casting tableoid to regclass names the partition a row is stored in. The new row,
        // inserted through parted with region north, has to land in parted_north.
        QTest::newRow("partitioned table")
            << QByteArray("SELECT id, region, amount FROM parted ORDER BY region") << 2 << QByteArray("7")
            << QList<QByteArray> { "2", "north", "8" }
            << QByteArray(
                   "SELECT string_agg(tableoid::regclass || ':' || id || ':' || amount, ',' ORDER BY region, id) "
                   "FROM parted")
            << QByteArray("parted_north:2:8,parted_south:1:7");
        // The server fills in what the new row leaves unset: id becomes 3, and b follows a in both
        // rows, 5 giving 10 and 3 giving 6.
        QTest::newRow("identity and generated columns")
            << QByteArray("SELECT id, a, b, c FROM gen ORDER BY id") << 1 << QByteArray("5")
            << QList<QByteArray> { "DEFAULT", "3", "DEFAULT", "40" }
            << QByteArray("SELECT string_agg(id || ':' || a || ':' || b || ':' || c, ',' ORDER BY id) FROM gen")
            << QByteArray("2:5:10:2,3:3:6:40");
    }

    void savedEditsReachTheTable()
    {
        QFETCH(QByteArray, select);
        QFETCH(int, editColumn);
        QFETCH(QByteArray, editValue);
        QFETCH(QList<QByteArray>, newRow);
        QFETCH(QByteArray, check);
        QFETCH(QByteArray, expected);
        ResultModel model;
        // Watches the model while it is edited and reports broken model rules, such as wrong row
        // signals, as failures of this test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(loadEditable(model, select));
        // Marking a row for deletion does not take it out of the model, so index 1 below still
        // means the second fetched row.
        model.toggleDeleteRows({ 0 });
        QVERIFY(model.setData(model.index(1, editColumn), QString::fromUtf8(editValue)));
        const int row = model.appendNewRow();
        for (int c = 0; c < newRow.size(); ++c) {
            // A skipped cell stays unset, so the INSERT omits its column. Generated and identity
            // columns depend on this.
            if (newRow[c] != "DEFAULT")
                QVERIFY(model.setData(model.index(row, c), QString::fromUtf8(newRow[c])));
        }
        const QList<QByteArray> statements = model.editTarget().statements(model.changes());
        QCOMPARE(statements.size(), 3);
        // The order matters on the server: a delete that runs first frees its key for a later
        // update or insert.
        QVERIFY(statements[0].startsWith("DELETE "));
        QVERIFY(statements[1].startsWith("UPDATE "));
        QVERIFY(statements[2].startsWith("INSERT "));
        QVERIFY(save(statements));
        QCOMPARE(scalar(check), expected);
    }

    // Values and keys holding backslashes and quotes stay literals with
    // standard_conforming_strings on and off.
    void literalsReadBackUnderEitherStringSetting_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::newRow("standard_conforming_strings on") << QByteArray("on");
        QTest::newRow("standard_conforming_strings off") << QByteArray("off");
    }

    void literalsReadBackUnderEitherStringSetting()
    {
        QFETCH(QByteArray, setting);
        // Fills the table afresh for each setting. Dollar quoting takes backslashes and quotes as
        // they are, so these rows do not depend on the code under test.
        QVERIFY(!exec("DELETE FROM texts; INSERT INTO texts VALUES ($$k\\'$$, 'old'), ($$back\\$$, 'y'), "
                      "('plain', 'x')")
                     .isError());
        ResultModel model;
        QVERIFY(loadEditable(model, "SELECT k, v FROM texts ORDER BY k"));
        QCOMPARE(model.cellValue(0, 0), Value(QByteArray("back\\")));
        QCOMPARE(model.cellValue(1, 0), Value(QByteArray("k\\'")));
        model.toggleDeleteRows({ 0 });
        // If the quote ended the literal too early, the rest would be read as SQL, and the text
        // read back at the end would differ.
        model.setCellValue(1, 1, QByteArray("new\\' OR true --"));
        // Changes the key and the value of one row together, so the WHERE clause must still use
        // the old key, plain.
        model.setCellValue(2, 0, QByteArray("plain\\"));
        model.setCellValue(2, 1, QByteArray("O'Brien\\"));
        const int row = model.appendNewRow();
        model.setCellValue(row, 0, QByteArray("n\\ew"));
        model.setCellValue(row, 1, std::nullopt);
        const QList<QByteArray> statements = model.editTarget().statements(model.changes());
        // The statements were built before the setting changes, so the text to be run does not
        // adapt to it and must be right under both values.
        QVERIFY(!exec("SET standard_conforming_strings = " + setting).isError());
        // The outcome is kept and checked after the reset, because a failed QVERIFY here would
        // leave the setting changed on the shared connection.
        const bool saved = save(statements);
        QVERIFY(!exec("RESET standard_conforming_strings").isError());
        QVERIFY(saved);
        QCOMPARE(scalar("SELECT string_agg(k || '=' || coalesce(v, 'NULL'), '|' ORDER BY k) FROM texts"),
                 QByteArray("k\\'=new\\' OR true --|n\\ew=NULL|plain\\=O'Brien\\"));
    }

    // A row changed by someone else since the fetch is not found: the
    // statement reports no row and is no single-row change.
    void vanishedRowIsNoSingleRowChange()
    {
        ResultModel model;
        QVERIFY(loadEditable(model, "SELECT k, v FROM texts ORDER BY k"));
        // This test adds no rows of its own and works on what texts holds from before, so an empty
        // table has to fail here.
        QVERIFY(model.rowCount() > 0);
        model.setCellValue(0, 1, QByteArray("mine"));
        const QList<QByteArray> statements = model.editTarget().statements(model.changes());
        QCOMPARE(statements.size(), 1);
        // Changes the key of every row, so the old key in the statement built above matches
        // nothing.
        QVERIFY(!exec("UPDATE texts SET k = k || '-moved'").isError());
        const Result result = exec(statements[0]);
        QVERIFY(!result.isError());
        // For the server this is a success, which is why isError alone cannot tell that the edit
        // was lost.
        QCOMPARE(result.commandStatus(), QByteArray("UPDATE 0"));
        QVERIFY(!catalog::isSingleRowTag(result.commandStatus()));
    }
};

// Supplies main() and creates the application object before the slots run. The .moc include after
// it is needed because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(tst_EditTarget)
#include "tst_edittarget.moc"
