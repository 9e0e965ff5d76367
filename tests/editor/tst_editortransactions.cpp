/*
 * Checks how an editor page handles EXPLAIN, open transactions, closing, switching connections and
 * reconnecting, using the server as the witness. The page acts through its menu actions, and the
 * results are read from libpq's transaction status, the page's log and labels, the table contents
 * seen by the fixture's separate connection, and the server's own statement log. Message boxes are
 * answered by a BoxAnswers object that must be set up before the call that opens them. The session
 * is shared between tests and may be lost in one, so init() restores it before opening a new page.
 */
#include "editor/editorpage.h"
#include "editor/sqleditor.h"
#include "pagefixture.h"
#include "results/planview.h"
#include "results/resultmodel.h"
#include "results/resultpanel.h"
#include "results/resultview.h"
#include "support/askpassmain.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

using varnhold::EditorPage;
using varnhold::pg::Connection;
using namespace varnhold::test;

namespace {

// Both deferred objects act at COMMIT rather than at the INSERT. A child row without a parent
// makes the commit fail, and a row in slow makes it last 30 s, so tests can reach those states
// after an INSERT that succeeded.
const QByteArray setupSql = "CREATE TABLE t (a int);"
                            "CREATE TABLE parent (id int PRIMARY KEY);"
                            "CREATE TABLE child (p int REFERENCES parent DEFERRABLE INITIALLY DEFERRED);"
                            "CREATE TABLE slow (a int);"
                            "CREATE FUNCTION sleep_a_while() RETURNS trigger LANGUAGE plpgsql AS "
                            "$$BEGIN PERFORM pg_sleep(30); RETURN NULL; END$$;"
                            "CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT ON slow DEFERRABLE INITIALLY DEFERRED "
                            "FOR EACH ROW EXECUTE FUNCTION sleep_a_while();";

// Gives libpq's status as an int, which is why the comparisons cast the PQTRANS_ constants:
// QCOMPARE needs the same type on both sides.
int transactionStatus(EditorPage *page)
{
    return PageFixture::connectionOf(page)->transactionStatus();
}

// Collects labels at any depth below the widget, so a test can look for a message without knowing
// the layout.
QStringList labelTexts(QWidget *widget)
{
    QStringList texts;
    for (QLabel *label : widget->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

} // namespace

// EXPLAIN runs, transactions, and what a page does with them when it closes,
// switches or its session reconnects, checked on the server itself.
class tst_EditorTransactions : public QObject
{
    Q_OBJECT

private:
    PageFixture m_fixture;
    std::unique_ptr<EditorPage> m_page;
    QString m_serverLog;

    EditorPage *page() { return m_page.get(); }

    // Runs one statement on the page and waits for its end.
    void run(const QByteArray &sql, const QString &action = QStringLiteral("&Run Statement"))
    {
        runScript(page(), sql, 0, -1, action);
        QVERIFY(waitIdle(page()));
    }

    void trigger(const QString &action)
    {
        pageAction(page(), action)->trigger();
        QVERIFY(waitIdle(page()));
    }

    // Besides giving the pid, the query leaves its own text in the server log, where
    // explainSendsItsWrappersInOrder() uses it as the mark after which the interesting statements
    // begin.
    int backendPid()
    {
        run("SELECT pg_backend_pid()");
        return page()->resultPanel()->resultView()->model()->rowStore().value(0, 0).toByteArray().toInt();
    }

    // What the server logged as run by that backend, in its order.
    QStringList statementsOf(int pid)
    {
        // The log is fetched with SQL over the fixture's connection, not the page's, so reading it
        // adds nothing to the statements found for the page's backend.
        const std::optional<QByteArray> log
            = m_fixture.value("SELECT pg_read_file(" + varnhold::test::conninfoValue(m_serverLog.toUtf8()) + ")");
        QStringList statements;
        if (!log)
            return statements;
        // For pid 1234 a line holding "[1234] LOG:  statement: BEGIN" yields "BEGIN". The two
        // spaces after "LOG:" are part of the match. As the log is split at line feeds, a
        // statement spanning several lines would give its first line.
        const QRegularExpression line(QStringLiteral("\\[%1\\] LOG:  statement: (.*)$").arg(pid));
        for (const QString &text : QString::fromUtf8(*log).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = line.match(text);
            if (match.hasMatch())
                statements << match.captured(1);
        }
        return statements;
    }

private Q_SLOTS:
    void initTestCase()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        QString error;
        QVERIFY2(m_fixture.start(setupSql, &error), qPrintable(error));
        // Every statement of this database's sessions goes to the server log,
        // which lies beside the data folder.
        QVERIFY(
            m_fixture.db->exec("ALTER DATABASE \"" + m_fixture.db->name().toUtf8() + "\" SET log_statement = 'all'"));
        // The log path is derived from the server's answer: a data folder /x/data leads to
        // /x/server.log.
        const std::optional<QByteArray> data = m_fixture.value("SELECT current_setting('data_directory')");
        QVERIFY(data);
        m_serverLog = QFileInfo(QString::fromUtf8(*data)).absolutePath() + QStringLiteral("/server.log");
    }

    void init()
    {
        // PostgreSQL refuses to truncate parent unless child, which references it, is in the same
        // command. TRUNCATE also needs an exclusive lock, so a transaction left open on one of
        // these tables by an earlier test would hold it up here.
        QVERIFY(m_fixture.db->exec("TRUNCATE t, child, parent, slow"));
        // This single row with value 1 is the baseline for the counts and sums of values expected
        // in the tests.
        QVERIFY(m_fixture.db->exec("INSERT INTO t VALUES (1)"));
        // theCommitWaitEndsWhenTheSessionGoes() disconnects the shared profile, so the next test
        // may start without a session. The page is created after the session is connected again.
        if (!m_fixture.session()) {
            m_fixture.browser->connectProfile(m_fixture.id);
            QTRY_VERIFY_WITH_TIMEOUT(
                m_fixture.session() && m_fixture.session()->state() == varnhold::Session::Connected, timeout(20000));
        }
        m_page = m_fixture.newPage();
        QVERIFY(m_page);
    }

    void cleanup() { PageFixture::closePage(m_page); }

    // The sent column lists what the server must have logged, in order. Plain EXPLAIN does not
    // execute the statement and goes alone. ANALYZE does execute it, so it is wrapped to undo its
    // effects: in a transaction of its own, or in a savepoint when one is already open.
    void explainSendsItsWrappersInOrder_data()
    {
        QTest::addColumn<bool>("inTransaction");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QStringList>("sent");
        const QString analyze = QStringLiteral("Explain &Analyze");
        QTest::newRow("estimate") << false << QStringLiteral("&Explain") << QByteArray("SELECT a FROM t")
                                  << QStringList { "EXPLAIN (FORMAT JSON) SELECT a FROM t" };
        QTest::newRow("analyze outside a transaction")
            << false << analyze << QByteArray("UPDATE t SET a = a + 1")
            << QStringList { "BEGIN", "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) UPDATE t SET a = a + 1", "ROLLBACK" };
        QTest::newRow("analyze of an INSERT")
            << false << analyze << QByteArray("INSERT INTO t VALUES (2)")
            << QStringList { "BEGIN", "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) INSERT INTO t VALUES (2)", "ROLLBACK" };
        QTest::newRow("analyze inside a transaction")
            << true << analyze << QByteArray("UPDATE t SET a = a + 1")
            << QStringList { "BEGIN", "SAVEPOINT varnhold_explain",
                             "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) UPDATE t SET a = a + 1",
                             "ROLLBACK TO SAVEPOINT varnhold_explain", "RELEASE SAVEPOINT varnhold_explain" };
        QTest::newRow("failing analyze inside a transaction")
            << true << analyze << QByteArray("UPDATE t SET a = 1 / 0")
            << QStringList { "BEGIN", "SAVEPOINT varnhold_explain",
                             "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) UPDATE t SET a = 1 / 0",
                             "ROLLBACK TO SAVEPOINT varnhold_explain", "RELEASE SAVEPOINT varnhold_explain" };
    }

    void explainSendsItsWrappersInOrder()
    {
        QFETCH(bool, inTransaction);
        QFETCH(QString, action);
        QFETCH(QByteArray, sql);
        QFETCH(QStringList, sent);
        const int pid = backendPid();
        if (inTransaction)
            trigger(QStringLiteral("&Begin"));
        run(sql, action);
        QStringList statements = statementsOf(pid);
        // Drops all that was logged up to and including the pid query, such as statements from
        // setting up the connection. If that query were not found, lastIndexOf() would give -1 and
        // mid(0) would keep the whole list, making the comparison fail.
        statements = statements.mid(statements.lastIndexOf(QStringLiteral("SELECT pg_backend_pid()")) + 1);
        QCOMPARE(statements, sent);
        // The wrappers must leave the state as they found it. After the failing UPDATE this shows
        // that rolling back to the savepoint has cleared the error, since the status would
        // otherwise be PQTRANS_INERROR.
        QCOMPARE(transactionStatus(page()), int(inTransaction ? PQTRANS_INTRANS : PQTRANS_IDLE));
        if (inTransaction)
            trigger(QStringLiteral("Ro&llback"));
        // Proves that the analyzed statement left no trace: a surviving UPDATE would give "2" and
        // a surviving INSERT "1,2".
        QCOMPARE(m_fixture.value("SELECT string_agg(a::text, ',') FROM t"), QByteArray("1"));
    }

    // In a failed transaction the server rejects even SAVEPOINT, so the page has to refuse by
    // itself and explain why in the plan view.
    void explainAnalyzeInAFailedTransactionSendsNothing()
    {
        const int pid = backendPid();
        trigger(QStringLiteral("&Begin"));
        run("SELECT 1 / 0");
        QCOMPARE(transactionStatus(page()), int(PQTRANS_INERROR));
        // Counted after the failing SELECT, so an equal count later means that no wrapper and no
        // EXPLAIN reached the server.
        const int sentBefore = int(statementsOf(pid).size());
        runScript(page(), "UPDATE t SET a = 5", 0, -1, QStringLiteral("Explain &Analyze"));
        QVERIFY(waitIdle(page()));
        QCOMPARE(int(statementsOf(pid).size()), sentBefore);
        QVERIFY(labelTexts(page()->resultPanel()->planView())
                    .contains(QStringLiteral(
                        "The current transaction has failed; roll it back before running EXPLAIN ANALYZE.")));
    }

    void explainWantsOneStatement()
    {
        const QByteArray script = "SELECT 1;\nSELECT 2;\n";
        // Passes the whole script as the range, so both statements are covered and neither can be
        // picked.
        runScript(page(), script, 0, script.size(), QStringLiteral("&Explain"));
        QVERIFY(waitIdle(page()));
        QVERIFY(labelTexts(page()->resultPanel()->planView())
                    .contains(QStringLiteral("Put the cursor in one SQL statement, or select one, to explain it.")));
    }

    // Walks one page through idle, open and failed transactions and checks at each stage that the
    // indicator and the actions match. Commit is enabled in an open transaction but not in a
    // failed one, where rolling back remains possible.
    void transactionActionsFollowTheServer()
    {
        QLabel *indicator = nullptr;
        // The indicator is recognised by its tooltip, so the texts compared below must keep the
        // word "transaction" for this search to work.
        for (QLabel *label : page()->findChildren<QLabel *>()) {
            if (label->toolTip().contains(QStringLiteral("transaction")))
                indicator = label;
        }
        QVERIFY(indicator);
        QCOMPARE(indicator->toolTip(), QStringLiteral("Not in transaction (autocommit)"));
        QVERIFY(!indicator->isEnabled());
        QVERIFY(pageAction(page(), QStringLiteral("&Begin"))->isEnabled());
        QVERIFY(!pageAction(page(), QStringLiteral("C&ommit"))->isEnabled());
        trigger(QStringLiteral("&Begin"));
        QCOMPARE(indicator->toolTip(), QStringLiteral("In transaction: commit or roll it back"));
        QVERIFY(indicator->isEnabled());
        QVERIFY(pageAction(page(), QStringLiteral("C&ommit"))->isEnabled());
        run("SELECT 1 / 0");
        QCOMPARE(indicator->toolTip(), QStringLiteral("Transaction failed: roll it back"));
        QVERIFY(!pageAction(page(), QStringLiteral("C&ommit"))->isEnabled());
        QVERIFY(pageAction(page(), QStringLiteral("Ro&llback"))->isEnabled());
        trigger(QStringLiteral("Ro&llback"));
        trigger(QStringLiteral("&Begin"));
        run("INSERT INTO t VALUES (2)");
        trigger(QStringLiteral("C&ommit"));
        QVERIFY(logText(page()).contains(QStringLiteral("Committed.")));
        // Two rows: the one from init() and the one just committed, read over another connection.
        QCOMPARE(m_fixture.value("SELECT count(*) FROM t"), QByteArray("2"));
        // A BEGIN typed as a statement is seen like the button's.
        run("BEGIN");
        QVERIFY(pageAction(page(), QStringLiteral("Ro&llback"))->isEnabled());
        QVERIFY(!pageAction(page(), QStringLiteral("&Begin"))->isEnabled());
        trigger(QStringLiteral("Ro&llback"));
        QVERIFY(logText(page()).contains(QStringLiteral("Rolled back.")));
    }

    // Commit keeps the inserted row, giving 2. Cancel ends with 1 because the page stays open and
    // the test then rolls back itself.
    void closingSettlesAnOpenTransaction_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QByteArray>("count");
        QTest::newRow("commit") << QStringLiteral("&Commit") << true << QByteArray("2");
        QTest::newRow("roll back") << QStringLiteral("&Roll Back") << true << QByteArray("1");
        QTest::newRow("cancel") << QStringLiteral("Cancel") << false << QByteArray("1");
    }

    void closingSettlesAnOpenTransaction()
    {
        QFETCH(QString, answer);
        QFETCH(bool, closes);
        QFETCH(QByteArray, count);
        trigger(QStringLiteral("&Begin"));
        run("INSERT INTO t VALUES (2)");
        // The order of the answers matters: the script is modified, so the question about unsaved
        // changes comes first and the one about the transaction second. Discarding does not clear
        // the modified mark, hence "Script 1*" in the second text.
        BoxAnswers answers({ QStringLiteral("Discard"), answer });
        QCOMPARE(page()->canClose(), closes);
        QCOMPARE(answers.seen.size(), 2);
        QVERIFY(answers.seen[0].startsWith(QStringLiteral("Unsaved Changes: Save the changes to Script 1?")));
        QCOMPARE(answers.seen[1],
                 QStringLiteral("Open Transaction: Script 1* \u00b7 Pages has a transaction open. Commit it before "
                                "closing it, or roll it back?"));
        // A permitted close is completed by destroying the page. After Cancel the transaction must
        // still be open and usable.
        if (closes) {
            m_page.reset();
        } else {
            QCOMPARE(transactionStatus(page()), int(PQTRANS_INTRANS));
            trigger(QStringLiteral("Ro&llback"));
        }
        VARNHOLD_TRY_COMPARE(m_fixture.value("SELECT count(*) FROM t"), std::optional<QByteArray>(count));
    }

    void switchingTheConnectionAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("switched");
        QTest::newRow("cancel") << QStringLiteral("Cancel") << false;
        QTest::newRow("roll back") << QStringLiteral("&Roll Back") << true;
    }

    void switchingTheConnectionAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(bool, switched);
        trigger(QStringLiteral("&Begin"));
        run("INSERT INTO t VALUES (3)");
        auto *combo = page()->findChild<QComboBox *>();
        BoxAnswers answers({ answer });
        // Emitted by hand because activated() stands for a choice by the user; changing the index
        // from code does not send it.
        Q_EMIT combo->activated(0); // "(not connected)"
        QCOMPARE(answers.seen.size(), 1);
        QVERIFY(
            answers.seen[0].endsWith(QStringLiteral("Commit it before switching the connection, or roll it back?")));
        // After Cancel the combo box has to show the old connection again, in step with the
        // session the page still holds.
        QCOMPARE(combo->currentText(), switched ? QStringLiteral("(not connected)") : QStringLiteral("Pages"));
        QCOMPARE(page()->session() == nullptr, switched);
        if (switched) {
            QVERIFY(logText(page()).contains(QStringLiteral("Rolled back before switching the connection.")));
        } else {
            QCOMPARE(transactionStatus(page()), int(PQTRANS_INTRANS));
            trigger(QStringLiteral("Ro&llback"));
        }
        VARNHOLD_TRY_COMPARE(m_fixture.value("SELECT count(*) FROM t WHERE a = 3"), std::optional<QByteArray>("0"));
    }

    // No parent row 42 exists, but the deferred foreign key lets the INSERT pass and reports the
    // violation at COMMIT. The close must then be refused, with the server's error left in the
    // log.
    void aFailedCommitKeepsThePage()
    {
        trigger(QStringLiteral("&Begin"));
        run("INSERT INTO child VALUES (42)");
        // With the editor unmodified there is no question about unsaved changes, so the first
        // answer goes to the transaction box.
        page()->editor()->setModified(false);
        BoxAnswers answers({ QStringLiteral("&Commit"), QStringLiteral("OK") });
        QVERIFY(!page()->canClose());
        QCOMPARE(answers.seen.value(1),
                 QStringLiteral("Commit Failed: The transaction could not be committed; see Messages."));
        QVERIFY(logText(page()).contains(QStringLiteral("violates foreign key constraint")));
        QCOMPARE(page()->resultPanel()->currentIndex(), 2);
    }

    // canClose() waits for a COMMIT that the trigger holds for 30 s. While it waits, a timer asks
    // it again and then disconnects the profile; the second call must return false, and the first
    // must give up once the session is gone.
    void theCommitWaitEndsWhenTheSessionGoes()
    {
        trigger(QStringLiteral("&Begin"));
        run("INSERT INTO slow VALUES (1)");
        page()->editor()->setModified(false);
        BoxAnswers answers({ QStringLiteral("&Commit"), QStringLiteral("OK") });
        // Stays empty if the timer never fires, so the later comparison with false also proves
        // that the nested call took place.
        std::optional<bool> askedAgain;
        // Fires inside the event loop that canClose() runs while it waits; 800 ms leaves time for
        // the box to be answered and the COMMIT to be sent.
        QTimer::singleShot(800, page(), [&] {
            askedAgain = page()->canClose();
            m_fixture.browser->disconnectProfile(m_fixture.id, false);
        });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!page()->canClose());
        // Nominally shorter than the trigger's 30 s sleep, so the wait must have ended through the
        // disconnect and not because the commit finished.
        QVERIFY(clock.elapsed() < timeout(20000));
        QCOMPARE(askedAgain, std::optional<bool>(false));
        QCOMPARE(answers.seen.value(1),
                 QStringLiteral("Commit Failed: The transaction could not be committed; see Messages."));
        QVERIFY(!page()->session());
        QVERIFY(!page()->isRunning());
        // The server still runs the slow COMMIT of the closed connection.
        m_fixture.value("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                        "WHERE datname = current_database() AND query = 'COMMIT'");
    }

    // No BEGIN is sent here: the INSERT runs in its own implicit transaction, and the close
    // question must appear for a running statement too.
    void stoppingAStatementWaitsForTheServer()
    {
        runScript(page(), "INSERT INTO t SELECT 7 FROM pg_sleep(30)");
        // Makes sure the statement is under way before canClose() is called; otherwise there might
        // be nothing to stop.
        VARNHOLD_TRY_COMPARE(PageFixture::connectionOf(page())->state(), Connection::State::Busy);
        page()->editor()->setModified(false);
        BoxAnswers answers({ QStringLiteral("&Stop and Roll Back") });
        QVERIFY(page()->canClose());
        QVERIFY(answers.seen.value(0).startsWith(QStringLiteral("Open Transaction: A statement is still running")));
        QVERIFY2(logText(page()).contains(QStringLiteral("Rolled back before closing it.")),
                 qPrintable(logText(page())));
        QVERIFY(!page()->isRunning());
        m_page.reset();
        // None of the rows with value 7 may exist, which shows that the INSERT was cancelled and
        // not merely abandoned by the page.
        QCOMPARE(m_fixture.value("SELECT count(*) FROM t WHERE a = 7"), QByteArray("0"));
    }

    void aReconnectClosesTheTransaction()
    {
        trigger(QStringLiteral("&Begin"));
        run("INSERT INTO t VALUES (6)");
        // The log may already hold such a line from the page's first connection, so the test
        // expects one more than before and not a fixed number.
        const int connectedBefore = int(logText(page()).count(QStringLiteral("Connected to ")));
        QVERIFY(m_fixture.browser->reconnect(m_fixture.id, false));
        VARNHOLD_TRY_VERIFY(
            logText(page()).contains(QStringLiteral("The connection to Pages was closed to reconnect.")));
        QVERIFY(logText(page()).contains(QStringLiteral("Reconnecting to Pages…")));
        QTRY_COMPARE_WITH_TIMEOUT(int(logText(page()).count(QStringLiteral("Connected to "))), connectedBefore + 1,
                                  timeout(20000));
        VARNHOLD_TRY_COMPARE(PageFixture::connectionOf(page())->state(), Connection::State::Ready);
        // The new connection starts outside a transaction. The row with value 6 belonged to the
        // old one, which the server rolls back when that connection ends.
        QCOMPARE(transactionStatus(page()), int(PQTRANS_IDLE));
        VARNHOLD_TRY_COMPARE(m_fixture.value("SELECT count(*) FROM t WHERE a = 6"), std::optional<QByteArray>("0"));
    }
};

int main(int argc, char **argv)
{
    return varnhold::test::askpassTestMain<QApplication, tst_EditorTransactions>(argc, argv);
}

#include "tst_editortransactions.moc"
