/*
 * Pins the snippet table's order and texts, and its "$|" marker for the caret. The first two tests
 * address the table by index, so adding or moving a snippet means changing the rows of both. The
 * last test checks that snippets() returns the same object to different threads.
 */
#include "language/snippets.h"

#include <QTest>
#include <QtConcurrent>

#include <vector>

using varnhold::catalog::Snippet;

class tst_Snippets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tableHoldsTheSnippetsInOrder_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("description");
        // Each row holds trigger, body and description. The index is counted from the position, so
        // the order of these rows is the order required of the table.
        const QString rows[][3] = {
            { "sf", "SELECT * FROM $|", "Select everything" },
            { "scf", "SELECT count(1) FROM $|", "Count the rows" },
            { "sfw", "SELECT * FROM $| WHERE ", "Select with a condition" },
            { "sfl", "SELECT * FROM $| LIMIT 100", "Select the first rows" },
            { "ins", "INSERT INTO $| () VALUES ()", "Insert a row" },
            { "upd", "UPDATE $| SET  WHERE ", "Update rows" },
            { "del", "DELETE FROM $| WHERE ", "Delete rows" },
            { "ct", "CREATE TABLE $| (\n)", "Create a table" },
            { "ctas", "CREATE TABLE $| AS\nSELECT ", "Create a table from a query" },
            { "cte", "WITH q AS (\n    $|\n)\nSELECT * FROM q", "Query with a WITH clause" },
            { "ea", "EXPLAIN (ANALYZE, BUFFERS) $|", "Explain and run" },
            { "tx", "BEGIN;\n$|\nCOMMIT;", "Transaction" },
        };
        int index = 0;
        for (const auto &row : rows) {
            QTest::newRow(qPrintable(row[0])) << index << row[0] << row[1] << row[2];
            ++index;
        }
    }

    void tableHoldsTheSnippetsInOrder()
    {
        QFETCH(int, index);
        QFETCH(QString, trigger);
        QFETCH(QString, body);
        QFETCH(QString, description);
        const std::vector<Snippet> &table = varnhold::catalog::snippets();
        // Checked before the table is indexed. A thirteenth snippet fails here until this count
        // and the rows above follow.
        QCOMPARE(table.size(), size_t(12));
        const Snippet &s = table[size_t(index)];
        QCOMPARE(s.trigger, trigger);
        QCOMPARE(s.body, body);
        QCOMPARE(s.description, description);
        // The caret can go to one place only, so a body with no marker or with two is refused.
        QCOMPARE(s.body.count(QStringLiteral("$|")), 1);
        for (QChar c : s.trigger)
            QVERIFY(c >= QLatin1Char('a') && c <= QLatin1Char('z'));
    }

    void caretMarkerLeavesTheInsertedText_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("inserted");
        QTest::addColumn<int>("caret");
        // "SELECT * FROM " is 14 characters long, so the caret lands right behind its last blank.
        QTest::newRow("sf") << 0 << "SELECT * FROM " << 14;
        QTest::newRow("sfw keeps its trailing space") << 2 << "SELECT * FROM  WHERE " << 14;
        // The marker stood between two blanks, and both remain after it is taken out. "UPDATE " is
        // 7 characters.
        QTest::newRow("upd keeps its doubled space") << 5 << "UPDATE  SET  WHERE " << 7;
        QTest::newRow("tx") << 11 << "BEGIN;\n\nCOMMIT;" << 7;
    }

    void caretMarkerLeavesTheInsertedText()
    {
        QFETCH(int, index);
        QFETCH(QString, inserted);
        QFETCH(int, caret);
        // A copy, so that removing the marker leaves the shared table as it is.
        QString body = varnhold::catalog::snippets()[size_t(index)].body;
        // Found before the removal, and still right afterwards, since nothing in front of the
        // marker goes away.
        const int at = int(body.indexOf(QStringLiteral("$|")));
        body.remove(at, 2);
        QCOMPARE(body, inserted);
        QCOMPARE(at, caret);
    }

    void threadsShareOneTable()
    {
        // Returns the address and not the vector, so the comparison is about identity and not
        // about equal contents.
        const auto address = [] {
            return &varnhold::catalog::snippets();
        };
        QFuture<const std::vector<Snippet> *> a = QtConcurrent::run(address);
        QFuture<const std::vector<Snippet> *> b = QtConcurrent::run(address);
        // result() waits for its thread to finish.
        QCOMPARE(a.result(), b.result());
        QCOMPARE(a.result(), &varnhold::catalog::snippets());
    }
};

QTEST_GUILESS_MAIN(tst_Snippets)
#include "tst_snippets.moc"
