/*
 * Drives an editor page against a live PostgreSQL server to check three things about its result
 * grid: which table the grid may edit, how pending cell edits are saved, and how a query is
 * exported to a file. One fixture and its database last for the whole run, while init() refills
 * the tables and opens a new page before a test. Tests emit the result view's signals, wait until
 * the page is idle, then compare the message log, the model and the exported file with rows read
 * through the fixture's own connection.
 */
#include "editor/editorpage.h"
#include "editor/sqleditor.h"
#include "pagefixture.h"
#include "results/edittarget.h"
#include "results/resultmodel.h"
#include "results/resultpanel.h"
#include "results/resultview.h"
#include "support/askpassmain.h"

#include <QDialog>
#include <QFile>
#include <QTest>

using varnhold::EditorPage;
using varnhold::ResultModel;
using namespace varnhold::test;

namespace {

const QByteArray setupSql = "CREATE TABLE people (id int PRIMARY KEY, name text);"
                            "CREATE TABLE pets (id int PRIMARY KEY, owner int, name text);";

ResultModel *modelOf(EditorPage *page)
{
    return page->resultPanel()->resultView()->model();
}

// Accepts the next modal dialog that is not a message box.
class DialogAccepter : public QObject
{
public:
    // Polls every 20 ms because a modal dialog runs its own event loop inside the call under test,
    // where a timer still fires but the test's next line does not. The timer keeps running after a
    // hit, so accepted also reveals a dialog that opened more than once.
    DialogAccepter()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (dialog && !qobject_cast<QMessageBox *>(dialog)) {
                ++accepted;
                dialog->accept();
            }
        });
        m_timer.start(20);
    }
    int accepted = 0;

private:
    QTimer m_timer;
};

} // namespace

// The grid's source table, saving its edits, and exporting every row of a
// query again, over a real session.
class tst_EditorSave : public QObject
{
    Q_OBJECT

private:
    PageFixture m_fixture;
    std::unique_ptr<EditorPage> m_page;

    EditorPage *page() { return m_page.get(); }

    void run(const QByteArray &sql)
    {
        runScript(page(), sql);
        QVERIFY(waitIdle(page(), 30000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        QString error;
        QVERIFY2(m_fixture.start(setupSql, &error), qPrintable(error));
    }

    void init()
    {
        // The row values matter: the expected name lists below start from Ann, Bob and Cy with ids
        // 1 to 3.
        QVERIFY(m_fixture.db->exec("TRUNCATE people, pets;"
                                   "INSERT INTO people VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cy');"
                                   "INSERT INTO pets VALUES (1, 1, 'Rex')"));
        m_page = m_fixture.newPage();
        QVERIFY(m_page);
    }

    void cleanup() { PageFixture::closePage(m_page); }

    void theSourceTableIsLookedUp_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<QString>("error");
        QTest::newRow("one table") << QByteArray("SELECT id, name FROM people ORDER BY id") << true << QString();
        QTest::newRow("two tables") << QByteArray(
            "SELECT people.name, pets.name FROM people JOIN pets ON pets.owner = people.id")
                                    << false << QStringLiteral("The result has columns from several tables.");
    }

    void theSourceTableIsLookedUp()
    {
        QFETCH(QByteArray, sql);
        QFETCH(bool, editable);
        QFETCH(QString, error);
        run(sql);
        const varnhold::catalog::EditTarget &target = modelOf(page())->editTarget();
        // An editable result is recognised by its key columns. The join has none and carries an
        // error text instead, while the single table leaves the error empty.
        QCOMPARE(!target.keyColumns.empty(), editable);
        QCOMPARE(target.error, error);
        if (editable)
            QCOMPARE(target.schema + '.' + target.table, QStringLiteral("public.people"));
    }

    void savingWritesEveryChangeOrNone_data()
    {
        QTest::addColumn<bool>("inTransaction");
        QTest::addColumn<bool>("rowGone");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QByteArray>("names");
        QTest::newRow("outside a transaction")
            << false << false << QStringLiteral("Saved 2 changes.") << QByteArray("Anna,Bobby,Cy");
        QTest::newRow("inside a transaction")
            << true << false << QStringLiteral("Saved 2 changes in the open transaction.")
            << QByteArray("Anna,Bobby,Cy");
        QTest::newRow("a row deleted meanwhile")
            << false << true
            << QStringLiteral("UPDATE public.people SET name = 'Bobby' WHERE id = '2' changed UPDATE 0 instead of "
                              "one row; nothing was saved.")
            << QByteArray("Ann,Cy");
    }

    // Edits two cells, saves them through the confirmation dialog and reads the table back. With
    // row 2 deleted in between, the UPDATE for id 2 matches nothing, so the edit of Ann must not
    // be stored either and the names end as "Ann,Cy".
    void savingWritesEveryChangeOrNone()
    {
        QFETCH(bool, inTransaction);
        QFETCH(bool, rowGone);
        QFETCH(QString, logged);
        QFETCH(QByteArray, names);
        if (inTransaction) {
            pageAction(page(), QStringLiteral("&Begin"))->trigger();
            QVERIFY(waitIdle(page()));
        }
        run("SELECT id, name FROM people ORDER BY id");
        QTRY_VERIFY(!modelOf(page())->editTarget().keyColumns.empty());
        // Row and column count from 0 and the query sorts by id, so these two calls change the
        // names of ids 1 and 2.
        modelOf(page())->setCellValue(0, 1, QByteArray("Anna"));
        modelOf(page())->setCellValue(1, 1, QByteArray("Bobby"));
        if (rowGone)
            QVERIFY(m_fixture.db->exec("DELETE FROM people WHERE id = 2"));
        // Has to exist before the signal is emitted, since the dialog may open while the emit is
        // still running.
        DialogAccepter accepter;
        Q_EMIT page()->resultPanel()->resultView()->saveRequested();
        QVERIFY(waitIdle(page()));
        QCOMPARE(accepter.accepted, 1);
        const QString log = logText(page());
        QVERIFY2(log.contains(logged), qPrintable(log));
        // A successful save shows the stored rows again, without pending edits.
        QCOMPARE(modelOf(page())->hasChanges(), rowGone);
        // Saving inside an open transaction must leave it open. The commit comes before the final
        // read because another connection cannot see uncommitted changes.
        if (inTransaction) {
            QCOMPARE(PageFixture::connectionOf(page())->transactionStatus(), int(PQTRANS_INTRANS));
            pageAction(page(), QStringLiteral("C&ommit"))->trigger();
            QVERIFY(waitIdle(page()));
        }
        QCOMPARE(PageFixture::connectionOf(page())->transactionStatus(), int(PQTRANS_IDLE));
        QCOMPARE(m_fixture.value("SELECT string_agg(name, ',' ORDER BY id) FROM people"), names);
    }

    void exportWritesEveryRowOnce()
    {
        // Slow enough for the row limit to stop the grid early; past the limit
        // slower still, so that a grid busy under load still stops it in time.
        run("SELECT g, CASE WHEN g % 1000 = 0 THEN pg_sleep(CASE WHEN g > 100000 THEN 0.05 ELSE 0.01 END)::text END "
            "AS pause FROM generate_series(1, 150000) g");
        QVERIFY(logText(page()).contains(QStringLiteral("stopped after")));
        const QString path = m_fixture.dir.filePath(QStringLiteral("every.csv"));
        Q_EMIT page()->resultPanel()->resultView()->exportAllRequested(varnhold::catalog::ExportOptions(), path);
        QVERIFY(waitIdle(page(), 30000));
        QVERIFY2(logText(page()).contains(QStringLiteral("Exported 150000 rows to %1 (").arg(path)),
                 qPrintable(logText(page())));
        const QList<QByteArray> lines = readFile(path).split('\n');
        QCOMPARE(lines.size(), 150002); // header, rows, and the empty piece after the last line feed
        QCOMPARE(lines.first(), QByteArray("g,pause"));
        // The CASE has no ELSE, so row 1 has a null pause, which is written as an empty field
        // after the comma.
        QCOMPARE(lines.at(1), QByteArray("1,"));
        QVERIFY(lines.at(150000).startsWith("150000,"));
        // A second header line would show that the output had been started twice.
        QCOMPARE(lines.count("g,pause"), 1);
    }

    // The table is dropped after the grid has its result, so running the query again for the
    // export fails on the server. A file already at the target path must then keep its old bytes.
    void aFailedExportLeavesTheFile()
    {
        QVERIFY(m_fixture.db->exec("CREATE TABLE doomed AS SELECT 1 AS a"));
        run("SELECT a FROM doomed");
        QVERIFY(m_fixture.db->exec("DROP TABLE doomed"));
        const QString path = m_fixture.dir.filePath(QStringLiteral("kept.csv"));
        {
            // The inner block closes the file, which flushes the old content to disk before the
            // export starts.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old content\n");
        }
        Q_EMIT page()->resultPanel()->resultView()->exportAllRequested(varnhold::catalog::ExportOptions(), path);
        QVERIFY(waitIdle(page()));
        const QString log = logText(page());
        QVERIFY2(log.contains(QStringLiteral("relation \"doomed\" does not exist")), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("Export of %1 was not written.").arg(path)));
        QCOMPARE(readFile(path), QByteArray("old content\n"));
    }

    void exportWaitsForTheRunningStatement()
    {
        // Gives the view a finished result before the long statement starts.
        run("SELECT 1");
        // Calls runScript() directly, as run() would wait for the page to become idle and the
        // sleep would be over.
        runScript(page(), "SELECT pg_sleep(30)");
        QTRY_VERIFY(page()->isRunning());
        Q_EMIT page()->resultPanel()->resultView()->exportAllRequested(varnhold::catalog::ExportOptions(),
                                                                       m_fixture.dir.filePath("busy.csv"));
        // Read straight after the emit, without waiting: the refusal has to be logged at once, not
        // when the sleep ends.
        QVERIFY(logText(page()).contains(QStringLiteral("Wait for the running statement before exporting.")));
        // Ends the 30 s sleep early so that the page can become idle; after that, no file may have
        // appeared.
        pageAction(page(), QStringLiteral("&Cancel"))->trigger();
        QVERIFY(waitIdle(page()));
        QVERIFY(!QFile::exists(m_fixture.dir.filePath("busy.csv")));
    }
};

int main(int argc, char **argv)
{
    return varnhold::test::askpassTestMain<QApplication, tst_EditorSave>(argc, argv);
}

#include "tst_editorsave.moc"
