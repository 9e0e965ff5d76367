/*
 * Drives an editor page over a real session and checks what comes out at three places: the result
 * grid, the message log and the database itself. Each test gets a new page and emptied tables from
 * init(), puts a script in with runScript(), waits until the page is idle and then looks at the
 * outcome. The small helpers read the page's current result; questions about the tables go through
 * the fixture's own connection, so they see only what the page has committed. Waiting for idle
 * comes before the checks because statements finish through the event loop.
 */
#include "editor/editorpage.h"
#include "editor/sqleditor.h"
#include "pagefixture.h"
#include "results/resultmodel.h"
#include "results/resultpanel.h"
#include "results/resultview.h"
#include "support/askpassmain.h"

#include <QComboBox>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using varnhold::EditorPage;
using varnhold::ResultModel;
using varnhold::ResultView;
using varnhold::Session;
using varnhold::SqlEditor;
using varnhold::pg::Connection;
using namespace varnhold::test;

namespace {

// The primary key on items matters for the tests that expect an editable grid, while big takes the
// inserts of 150000 rows.
const QByteArray setupSql = "CREATE TABLE items (id int PRIMARY KEY, name text);"
                            "CREATE TABLE log (n int);"
                            "CREATE TABLE big (g int);";

ResultView *viewOf(EditorPage *page)
{
    return page->resultPanel()->resultView();
}

// Refers to the store inside the model, so it is best fetched anew after each run and not kept
// across one.
const varnhold::pg::RowStore &rowsOf(EditorPage *page)
{
    return viewOf(page)->model()->rowStore();
}

// A place outside the grid gives "(none)" instead of an invalid access. Tests also use this as an
// expected value, for a statement that brought no rows.
QByteArray cell(EditorPage *page, int row, int column)
{
    const varnhold::pg::RowStore &rows = rowsOf(page);
    if (row >= rows.rowCount || column >= int(rows.columns.size()))
        return "(none)";
    return rows.value(row, column).toByteArray();
}

// The first byte of the document under an error squiggle, or -1.
qint64 firstErrorMark(SqlEditor *editor)
{
    // Scintilla counts positions in bytes of the UTF-8 text, so the result can be compared
    // directly with QByteArray::indexOf() on the script, also after umlauts. The message returns a
    // mask of the indicators at a position, and bit 9 stands for indicator number 9.
    const qint64 length = editor->SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
    for (qint64 pos = 0; pos < length; ++pos) {
        if (editor->SendScintilla(QsciScintillaBase::SCI_INDICATORALLONFOR, static_cast<unsigned long>(pos)) & (1 << 9))
            return pos;
    }
    return -1;
}

} // namespace

// The main road of a statement, end to end over a real session: picking,
// variables, the queue, the row limit, error marks and the message log.
class tst_EditorPage : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests of the class: one database and one session, started in initTestCase().
    PageFixture m_fixture;
    // Replaced for every test and every data row, so that no grid, log or transaction of one
    // reaches the next.
    std::unique_ptr<EditorPage> m_page;

    EditorPage *page() { return m_page.get(); }

    void clearTables() { QVERIFY(m_fixture.db->exec("TRUNCATE items, log, big")); }

private Q_SLOTS:
    void initTestCase()
    {
        // When this function fails or skips, Qt Test runs none of the test functions, so they can
        // rely on the fixture being there.
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        QString error;
        QVERIFY2(m_fixture.start(setupSql, &error), qPrintable(error));
    }

    void init()
    {
        // The tables are emptied over the fixture's connection before the page exists.
        clearTables();
        m_page = m_fixture.newPage();
        QVERIFY(m_page);
    }

    // Some tests leave a transaction open, as a row of rowLimitNeverStopsAChange() does. Dropping
    // the page here ends its use of the connection before the next init() truncates the tables.
    void cleanup() { m_page.reset(); }

    void bindingShowsInTitleAndCombo_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("profile's database") << QString() << QString();
        QTest::newRow("another database") << QStringLiteral("postgres") << QStringLiteral("/postgres");
    }

    void bindingShowsInTitleAndCombo()
    {
        QFETCH(QString, database);
        QFETCH(QString, suffix);
        // Takes the place of the page that init() made, which is bound to the profile's own
        // database.
        m_page = m_fixture.newPage(database);
        QVERIFY(m_page);
        QCOMPARE(page()->title(), QStringLiteral("Script 1 \u00b7 Pages") + suffix);
        auto *combo = page()->findChild<QComboBox *>();
        QCOMPARE(combo->itemText(0), QStringLiteral("(not connected)"));
        QCOMPARE(combo->currentText(), QStringLiteral("Pages") + suffix);
        const QColor colour(QStringLiteral("#2060c0"));
        QCOMPARE(page()->tabColor(), colour);
        QCOMPARE(combo->property("connectionColor").value<QColor>(), colour);
        // The combo's background is a quarter connection colour and three quarters of the normal
        // base. With a white base the red part is 0.25 * 32/255 + 0.75, about 0.78, and the blue
        // part 0.25 * 192/255 + 0.75, about 0.94. The tolerance leaves room for rounding to whole
        // colour steps.
        const QColor base = QPalette().color(QPalette::Base);
        const QColor tinted = combo->palette().color(QPalette::Base);
        QVERIFY(qAbs(tinted.redF() - (0.25 * colour.redF() + 0.75 * base.redF())) < 0.01);
        QVERIFY(qAbs(tinted.blueF() - (0.25 * colour.blueF() + 0.75 * base.blueF())) < 0.01);
        QVERIFY(logText(page()).contains(QStringLiteral("Connected to Script 1 \u00b7 Pages") + suffix + '.'));
    }

    void selectionRunsInOrderAndStopsAtTheFirstError()
    {
        const QByteArray script = "INSERT INTO log VALUES (1);\nSELECT 1/0;\nINSERT INTO log VALUES (3);\n";
        runScript(page(), script, 0, script.size());
        QVERIFY(waitIdle(page()));
        const QString log = logText(page());
        QVERIFY2(log.contains(QStringLiteral("INSERT INTO log VALUES (1): INSERT 0 1 (")), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("division by zero")));
        // A statement that is run leaves its text in the log, so the missing text shows that the
        // third one was not run at all.
        QVERIFY(!log.contains(QStringLiteral("VALUES (3)")));
        // The first row survives the error after it: the statements of a selection are not wrapped
        // in a common transaction.
        QCOMPARE(m_fixture.value("SELECT string_agg(n::text, ',' ORDER BY n) FROM log"), QByteArray("1"));
    }

    void variablesAreInterpolatedInOrder_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plain") << QByteArray("\\set n 5\nSELECT :n AS v;") << QByteArray("5") << QStringLiteral("v")
                               << QString();
        // The doubled quote in the \set line stands for a single one, so the variable holds it's.
        // The :'t' form has to quote it again for the server, or the statement would break at the
        // apostrophe.
        QTest::newRow("literal") << QByteArray("\\set t 'it''s'\nSELECT :'t' AS v;") << QByteArray("it's")
                                 << QStringLiteral("v") << QString();
        // The :"c" form quotes the value as an identifier, which keeps the space and the capitals
        // in the column name.
        QTest::newRow("identifier") << QByteArray("\\set c 'Mixed Case'\nSELECT 1 AS :\"c\";") << QByteArray("1")
                                    << QStringLiteral("Mixed Case") << QString();
        // A \set counts only for the text after it. The :m within the string literal is no
        // reference and stays, while :"m" is sent as it stands, which the server rejects, so there
        // is no grid and the cell reads "(none)".
        QTest::newRow("used before it is set")
            << QByteArray("SELECT ':m' AS v, 1 AS :\"m\";\n\\set m 5\n") << QByteArray("(none)") << QString()
            << QStringLiteral("psql variable :m is not set; left as it is.");
    }

    void variablesAreInterpolatedInOrder()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, value);
        QFETCH(QString, column);
        QFETCH(QString, logged);
        runScript(page(), script, 0, script.size());
        QVERIFY(waitIdle(page()));
        QCOMPARE(cell(page(), 0, 0), value);
        if (!column.isEmpty())
            QCOMPARE(rowsOf(page()).columns.at(0).name, column);
        if (!logged.isEmpty())
            QVERIFY2(logText(page()).contains(logged), qPrintable(logText(page())));
    }

    // PostgreSQL gives the error position in characters of the text it received, while the editor
    // marks bytes of the text as typed. The rows cover what lies between the two: multibyte
    // characters, substituted variables and a prefix put before the statement.
    void errorMarkLandsOnTheRightCharacter_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("marked");
        QTest::addColumn<QString>("action");
        const QString run = QStringLiteral("&Run Statement");
        // Two shifts add up here. The reference :'t' has 4 characters but is sent as 27, and the
        // four characters of ÄÖÜ€ take 9 bytes in UTF-8. A position used as it comes would miss
        // the column name.
        QTest::newRow("after a substitution in multibyte text")
            << QByteArray("\\set t 'Äöü, longer than its name'\nSELECT 'ÄÖÜ€', :'t', nosuchcolumn;")
            << QByteArray("nosuchcolumn") << run;
        // The faulty name exists only in the substituted text, so the mark goes to the start of
        // the reference that brought it in.
        QTest::newRow("inside a substitution")
            << QByteArray("\\set col nosuch\nSELECT 'ö', :col;") << QByteArray(":col") << run;
        QTest::newRow("behind the explain prefix")
            << QByteArray("SELECT 'ü' FROM nosuchtable") << QByteArray("nosuchtable") << QStringLiteral("&Explain");
    }

    void errorMarkLandsOnTheRightCharacter()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, marked);
        QFETCH(QString, action);
        // The variable lines run first, then the caret goes to the statement.
        const qint64 statement = script.indexOf("SELECT");
        // The EXPLAIN row begins with its SELECT at 0 and has no variable lines to run first.
        if (statement > 0) {
            runScript(page(), script, 0, statement);
            QVERIFY(waitIdle(page()));
        }
        runScript(page(), script, statement, -1, action);
        QVERIFY(waitIdle(page()));
        VARNHOLD_TRY_COMPARE(firstErrorMark(page()->editor()), script.indexOf(marked));
    }

    void rowLimitStopsAPlainQuery()
    {
        // Past the limit the rows come slowly enough (about 5 s for the rest)
        // for the cancel to land before the last, even on a loaded machine.
        runScript(page(),
                  "SELECT g, CASE WHEN g > 100000 AND g % 1000 = 0 THEN pg_sleep(0.1)::text END"
                  " FROM generate_series(1, 150000) g");
        QVERIFY(waitIdle(page(), 30000));
        const QString log = logText(page());
        // The number of rows is taken from the log, because the cancel reaches the server a little
        // after the limit and the exact count differs from run to run.
        const QRegularExpressionMatch match
            = QRegularExpression(QStringLiteral(": stopped after (\\d+) rows \\(\\d+ ms\\)")).match(log);
        QVERIFY2(match.hasMatch(), qPrintable(log));
        const int rows = match.captured(1).toInt();
        QVERIFY(rows >= 100000 && rows < 150000);
        // The log and the grid have to agree on the count: rows that still arrived before the
        // cancel took effect are kept and counted.
        QCOMPARE(rowsOf(page()).rowCount, rows);
        QVERIFY(!viewOf(page())->isComplete());
        // The server answers the cancel with an error. As the page asked for it itself, the log
        // shows the "stopped after" line in its place.
        QVERIFY(!log.contains(QStringLiteral("canceling statement")));
        // The next statement is not hit by the limit's cancel request.
        runScript(page(), "SELECT 42 AS answer");
        QVERIFY(waitIdle(page()));
        QCOMPARE(cell(page(), 0, 0), QByteArray("42"));
        QVERIFY(!logText(page()).contains(QStringLiteral("canceling statement")));
    }

    void rowLimitNeverStopsAChange_data()
    {
        // In these cases a cancel would do harm: it would undo the insert, or put the open
        // transaction into its failed state. The page therefore lets the statement finish and just
        // stops keeping rows.
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<bool>("inTransaction");
        QTest::newRow("INSERT RETURNING")
            << QByteArray("INSERT INTO big SELECT g FROM generate_series(1, 150000) g RETURNING g") << false;
        // Starts with WITH and ends in a SELECT, yet it writes, so the first or last keyword is
        // not enough to tell a plain query.
        QTest::newRow("data-modifying WITH")
            << QByteArray("WITH i AS (INSERT INTO big SELECT g FROM generate_series(1, 150000) g RETURNING g) "
                          "SELECT * FROM i")
            << false;
        QTest::newRow("plain query in a transaction")
            << QByteArray("SELECT g FROM generate_series(1, 150000) g") << true;
    }

    void rowLimitNeverStopsAChange()
    {
        QFETCH(QByteArray, sql);
        QFETCH(bool, inTransaction);
        Connection *connection = PageFixture::connectionOf(page());
        if (inTransaction) {
            pageAction(page(), QStringLiteral("&Begin"))->trigger();
            QVERIFY(waitIdle(page()));
            QCOMPARE(connection->transactionStatus(), int(PQTRANS_INTRANS));
        }
        runScript(page(), sql);
        QVERIFY(waitIdle(page(), 30000));
        const QString log = logText(page());
        // The log counts the 150000 rows the statement gave, while the grid holds the first part
        // of them and is marked as incomplete.
        QVERIFY2(log.contains(QStringLiteral(": 150000 rows, the first ")), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("stopped after")));
        QVERIFY(rowsOf(page()).rowCount >= 100000 && rowsOf(page()).rowCount < 150000);
        QVERIFY(!viewOf(page())->isComplete());
        // PQTRANS_INTRANS means an open transaction in good order; after a cancelled statement
        // libpq would report PQTRANS_INERROR. Without a transaction, the full count in the table
        // proves that the insert was committed.
        if (inTransaction)
            QCOMPARE(connection->transactionStatus(), int(PQTRANS_INTRANS));
        else
            QCOMPARE(m_fixture.value("SELECT count(*) FROM big"), QByteArray("150000"));
    }

    void definitionsReloadTheCatalogOutsideATransaction()
    {
        Session *session = m_fixture.session();
        const QString database = m_fixture.db->name();
        // The first snapshot must be in before the spy is set up, or its arrival would be counted
        // as a reload.
        VARNHOLD_TRY_VERIFY(session->snapshot(QString()));
        QSignalSpy reloaded(session, &Session::snapshotChanged);
        runScript(page(), "CREATE TABLE made_here (a int)");
        QVERIFY(waitIdle(page()));
        // The snapshot is asked for again at each try, because a reload puts a new one in place of
        // the old.
        VARNHOLD_TRY_VERIFY(session->snapshot(QString())->findRelation(QString(), QStringLiteral("made_here")));
        QCOMPARE(reloaded.size(), 1);

        // Cleared so that the count below covers the transaction alone.
        reloaded.clear();
        pageAction(page(), QStringLiteral("&Begin"))->trigger();
        QVERIFY(waitIdle(page()));
        runScript(page(), "CREATE TABLE made_later (a int)");
        QVERIFY(waitIdle(page()));
        runScript(page(), "COMMIT");
        QVERIFY(waitIdle(page()));
        VARNHOLD_TRY_VERIFY(session->snapshot(QString())->findRelation(QString(), QStringLiteral("made_later")));
        // One reload, the COMMIT's; the CREATE inside the transaction asked for none.
        QCOMPARE(reloaded.size(), 1);
        Q_UNUSED(database);
        // Neither table is part of the set-up that init() empties, so they are removed here.
        QVERIFY(m_fixture.db->exec("DROP TABLE made_here, made_later"));
    }

    void cancelStopsARunningStatement()
    {
        runScript(page(), "SELECT pg_sleep(30)");
        // Busy is the client's view and is enough for this part: the page has to ignore a second
        // Run from the moment it has sent the statement.
        VARNHOLD_TRY_COMPARE(PageFixture::connectionOf(page())->state(), Connection::State::Busy);
        // Run while running sends nothing and logs nothing.
        const QString before = logText(page());
        pageAction(page(), QStringLiteral("&Run Statement"))->trigger();
        QCOMPARE(logText(page()), before);
        // A cancel that reaches the server before the statement does finds
        // nothing to stop: wait until the server runs it.
        VARNHOLD_TRY_VERIFY(m_fixture.db->exec("DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_stat_activity "
                                               "WHERE state = 'active' AND query = 'SELECT pg_sleep(30)') "
                                               "THEN RAISE EXCEPTION 'not running yet'; END IF; END$$"));
        pageAction(page(), QStringLiteral("&Cancel"))->trigger();
        QVERIFY(waitIdle(page(), 10000));
        const QString log = logText(page());
        QVERIFY(log.contains(QStringLiteral("Cancelling…")));
        // A cancel asked for by the user keeps the server's message in the log, unlike the one
        // that the row limit sends.
        QVERIFY2(log.contains(QStringLiteral("canceling statement due to user request")), qPrintable(log));
    }

    void serverNoticesReachTheLog()
    {
        runScript(page(), "DO $$BEGIN RAISE NOTICE 'hello %', 42; END$$");
        QVERIFY(waitIdle(page()));
        // Polled, so that the notice may reach the log a little after the page is idle.
        VARNHOLD_TRY_VERIFY2(logText(page()).contains(QStringLiteral("NOTICE:  hello 42")),
                             qPrintable(logText(page())));
    }

    void copyDataGoesWithItsStatement_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::newRow("caret in the statement") << false;
        QTest::newRow("statement and data selected") << true;
    }

    void copyDataGoesWithItsStatement()
    {
        QFETCH(bool, selected);
        const QByteArray script = "COPY log (n) FROM STDIN;\n7\n8\n\\.\nSELECT 1;\n";
        // With no selection the caret is placed at 5, inside the COPY line, and the data lines
        // below must be found from there. The selection ends just before the SELECT and so holds
        // the statement with its data.
        runScript(page(), script, selected ? 0 : 5, selected ? script.indexOf("SELECT") : -1);
        QVERIFY(waitIdle(page()));
        // Both rows arrive and nothing else does: the line that ends the data is not taken for a
        // value.
        QCOMPARE(m_fixture.value("SELECT string_agg(n::text, ',' ORDER BY n) FROM log"), QByteArray("7,8"));
    }

    void onlyAPlainQueryRunsAgain_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<bool>("plain");
        QTest::newRow("INSERT RETURNING") << QByteArray("INSERT INTO items VALUES (1, 'a') RETURNING *") << false;
        QTest::newRow("data-modifying WITH")
            << QByteArray("WITH i AS (INSERT INTO items VALUES (2, 'b') RETURNING *) SELECT * FROM i") << false;
        QTest::newRow("SELECT") << QByteArray("SELECT count(*) FROM items") << true;
    }

    void onlyAPlainQueryRunsAgain()
    {
        QFETCH(QByteArray, sql);
        QFETCH(bool, plain);
        QVERIFY(m_fixture.db->exec("INSERT INTO items VALUES (100, 'there before')"));
        // A plain query first, so that an older query could stand in.
        runScript(page(), "SELECT 1");
        QVERIFY(waitIdle(page()));
        runScript(page(), sql);
        QVERIFY(waitIdle(page()));
        QAction *runAgain = pageAction(viewOf(page()), QStringLiteral("Run Again"));
        QVERIFY(runAgain);
        QCOMPARE(runAgain->isEnabled(), plain);
        // The log starts a statement's line with this shortened text and a colon, so counting the
        // pair counts the runs.
        const QString short_ = varnhold::shortStatementText(sql);
        const int runsBefore = int(logText(page()).count(short_ + QStringLiteral(": ")));
        // Triggering a disabled action does nothing, so for the two changes the number of runs
        // must stay the same. For the SELECT it grows by one.
        runAgain->trigger();
        QVERIFY(waitIdle(page()));
        QCOMPARE(int(logText(page()).count(short_ + QStringLiteral(": "))), runsBefore + (plain ? 1 : 0));

        const QString path = m_fixture.dir.filePath(QStringLiteral("all.csv"));
        // The signal is emitted directly, which doesn't depend on an action being enabled. The
        // page itself therefore has to refuse to run a change again for the export.
        Q_EMIT viewOf(page())->exportAllRequested(varnhold::catalog::ExportOptions(), path);
        QVERIFY(waitIdle(page()));
        QCOMPARE(logText(page()).contains(QStringLiteral("There is no query to run again for the export.")), !plain);
        // The row with id 100 is always there. A change that ran once makes it 2, and the plain
        // SELECT leaves it at 1.
        QCOMPARE(m_fixture.value("SELECT count(*) FROM items"), QByteArray(plain ? "1" : "2"));
    }

    void statementWithoutRowsReplacesAnOlderGrid_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("title");
        QTest::newRow("command") << QByteArray() << QByteArray("UPDATE items SET name = 'b'") << 0
                                 << QStringLiteral("UPDATE items SET name = 'b'");
        QTest::newRow("error") << QByteArray() << QByteArray("SELECT 1/0") << 0 << QStringLiteral("SELECT 1/0");
        // Rows of an earlier statement of the same run are this run's answer.
        QTest::newRow("same run") << QByteArray("SELECT * FROM items;\nUPDATE items SET name = 'b';\n") << QByteArray()
                                  << 2 << QStringLiteral("SELECT * FROM items");
    }

    void statementWithoutRowsReplacesAnOlderGrid()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, second);
        QFETCH(int, columns);
        QFETCH(QString, title);
        QVERIFY(m_fixture.db->exec("INSERT INTO items VALUES (1, 'a')"));
        // Without a script the two statements are separate runs and the second has to clear the
        // grid of the first; with one they belong to the same run and the rows stay.
        if (script.isEmpty()) {
            runScript(page(), "SELECT * FROM items");
            QVERIFY(waitIdle(page()));
            // Makes sure that the first grid could be edited, so that an empty edit target later
            // shows it was cleared.
            QCOMPARE(viewOf(page())->model()->editTarget().table, QStringLiteral("items"));
            runScript(page(), second);
        } else {
            runScript(page(), script, 0, script.size());
        }
        QVERIFY(waitIdle(page()));
        ResultModel *model = viewOf(page())->model();
        QCOMPARE(model->columnCount(), columns);
        QCOMPARE(model->editTarget().table.isEmpty(), columns == 0);
        QStringList labels;
        for (QLabel *label : viewOf(page())->findChildren<QLabel *>()) {
            // The page is never shown in this test, so isVisible() would be false for every label.
            // isVisibleTo() asks whether a label would appear if the view were shown.
            if (label->isVisibleTo(viewOf(page())))
                labels << label->text();
        }
        QVERIFY2(labels.contains(title), qPrintable(labels.join(QLatin1Char('|'))));
        // A leftover Run Again or editing label would still act on, or speak of, the older query.
        if (columns == 0) {
            QAction *runAgain = pageAction(viewOf(page()), QStringLiteral("Run Again"));
            QVERIFY(!runAgain->isEnabled());
            QVERIFY(!labels.contains(QStringLiteral("Editing public.items")));
        }
    }

    void metaCommandsRunOnTheClient()
    {
        // The arguments of \echo are joined by single spaces, as in psql, so the three spaces
        // between the words become one. None of the lines is SQL, which is why the log also says
        // that there was nothing to run.
        const QByteArray script = "\\set a 1\n\\echo hi   there\n\\foo bar\n";
        runScript(page(), script, 0, script.size());
        QVERIFY(waitIdle(page()));
        const QString log = logText(page());
        QVERIFY2(log.contains(QStringLiteral("  hi there")), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("Skipped psql command: \\foo bar")));
        QVERIFY(log.contains(QStringLiteral("Nothing to run here: put the cursor in a statement or select some.")));
    }

    void bothEnterKeysRun_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    }

    void bothEnterKeysRun()
    {
        QFETCH(int, key);
        page()->show();
        // Key events go to the focus widget of the active window, so the page is made active and
        // waited for before the editor takes the focus.
        QApplication::setActiveWindow(page());
        QVERIFY(QTest::qWaitForWindowActive(page()));
        page()->editor()->setText(QStringLiteral("SELECT 'keyed' AS k"));
        page()->editor()->setFocus();
        // Return and the keypad's Enter are different key codes in Qt, and a shortcut set for one
        // doesn't fire for the other.
        QTest::keyClick(page()->editor(), Qt::Key(key), Qt::ControlModifier);
        QVERIFY(waitIdle(page()));
        VARNHOLD_TRY_COMPARE(cell(page(), 0, 0), QByteArray("keyed"));
    }
};

int main(int argc, char **argv)
{
    return varnhold::test::askpassTestMain<QApplication, tst_EditorPage>(argc, argv);
}

#include "tst_editorpage.moc"
