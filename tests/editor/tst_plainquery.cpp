/*
 * Runs SQL texts through isPlainQuery and compares each answer with the flag in its row. One data
 * function fills the table and one test body reads it, so a new case needs a new row and no new
 * code. The rows are plain text, and the tables they name need not exist.
 */
#include "editor/plainquery.h"

#include <QTest>

// Which statements may be run again or stopped at the row limit: the parse
// tree decides, since a data-modifying WITH ends with a SELECT tag too.
class tst_PlainQuery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void plainQueries_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<bool>("plain");
        QTest::newRow("select") << QByteArray("SELECT 1") << true;
        QTest::newRow("table") << QByteArray("TABLE items") << true;
        QTest::newRow("values") << QByteArray("VALUES (1), (2)") << true;
        QTest::newRow("union") << QByteArray("SELECT 1 UNION ALL SELECT 2") << true;
        QTest::newRow("read-only WITH") << QByteArray("WITH a AS (SELECT 1) SELECT * FROM a") << true;
        // Row locks don't make a query less plain: FOR UPDATE still returns rows and leaves the
        // table's data as it was.
        QTest::newRow("locking") << QByteArray("SELECT * FROM items FOR UPDATE") << true;
        // This SELECT creates a table, so a second run would fail on the existing name.
        QTest::newRow("SELECT INTO") << QByteArray("SELECT 1 INTO copy") << false;
        QTest::newRow("SELECT INTO in a union") << QByteArray("SELECT 1 INTO copy UNION SELECT 2") << false;
        QTest::newRow("INSERT RETURNING") << QByteArray("INSERT INTO items VALUES (1) RETURNING *") << false;
        QTest::newRow("UPDATE RETURNING") << QByteArray("UPDATE items SET id = 2 RETURNING id") << false;
        QTest::newRow("DELETE RETURNING") << QByteArray("DELETE FROM items RETURNING *") << false;
        QTest::newRow("data-modifying WITH")
            << QByteArray("WITH i AS (INSERT INTO items VALUES (1) RETURNING *) SELECT * FROM i") << false;
        QTest::newRow("MERGE in WITH") << QByteArray(
            "WITH m AS (MERGE INTO items USING (SELECT 1 AS id) s ON items.id = s.id "
            "WHEN NOT MATCHED THEN INSERT VALUES (s.id) RETURNING *) SELECT * FROM m")
                                       << false;
        QTest::newRow("CREATE TABLE AS") << QByteArray("CREATE TABLE copy AS SELECT 1") << false;
        QTest::newRow("EXPLAIN ANALYZE") << QByteArray("EXPLAIN ANALYZE SELECT 1") << false;
        // Each half would pass alone; the text as a whole has to be a single statement.
        QTest::newRow("two statements") << QByteArray("SELECT 1; SELECT 2") << false;
        QTest::newRow("syntax error") << QByteArray("SELEC 1") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("comment first") << QByteArray("/* the report */ -- of today\n  select 1") << true;
        QTest::newRow("parenthesized") << QByteArray("(SELECT 1) UNION (SELECT 2)") << true;
        // SELECT starts at byte 5007 (3 + 5000 + 4), so a look at just the beginning of the text
        // would miss it.
        QTest::newRow("long comment first")
            << (QByteArray("/* ") + QByteArray(5000, 'x') + QByteArray(" */ SELECT 1")) << true;
        QTest::newRow("long INSERT") << (QByteArray("INSERT INTO items VALUES ") + QByteArray(5000, '1')) << false;
    }

    void plainQueries()
    {
        QFETCH(QByteArray, sql);
        QFETCH(bool, plain);
        QCOMPARE(varnhold::catalog::isPlainQuery(sql), plain);
    }
};

// No application object is created, so isPlainQuery has to work without one.
QTEST_APPLESS_MAIN(tst_PlainQuery)

#include "tst_plainquery.moc"
