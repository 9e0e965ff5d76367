/*
 * Drives the model against a real server and controls when answers arrive, so that a refresh, a
 * disconnect or a reconnect happens while a listing is surely unanswered. A gate holds an advisory
 * lock that blocks a runner's queue; what is queued behind it waits until the release or until the
 * session goes. Insertions recorded from the model's signals then show which answers got through,
 * which a look at the final rows alone could miss. The remaining tests cover listings requested
 * when the session is closing or already destroyed, which must end in a message row.
 */
#include "browsertree.h"

using namespace browsertest;

// Which answers reach the connection tree when listings overlap, or when its
// session goes away while a listing is out.
class tst_BrowserAnswers : public BrowserTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        makeDatabase();
        VARNHOLD_REQUIRE_DATABASE(*m_db);
    }

    // The two listings are queued around a job that swaps one table for
    // another: only the later answer may reach the tree.
    void refreshDuringListingKeepsOnlyTheLaterAnswer()
    {
        Tree tree;
        QVERIFY(tree.connect(fixtureProfile(), m_target.password));
        // Persistent, because the refreshes below remove and insert rows while this index is still
        // in use.
        const QPersistentModelIndex tables
            = walk(tree.model, tree.connection(), { m_db->name(), "Schemas", "public", "Tables" });
        QVERIFY(tables.isValid());
        QVERIFY(execSql(m_db->conninfo(), "CREATE TABLE public.early_table ()"));
        // Whoever asked first, the folder is listed once before the gate closes.
        QVERIFY(expand(tree.model, tables));
        varnhold::pg::QueryRunner *runner = tree.session->runner(m_db->name());
        Gate gate(m_db->conninfo());
        QVERIFY(gate.isHeld());
        // From here the runner's queue is: the lock, the first listing, the table swap, the second
        // listing. None of them is answered before the gate opens.
        gate.block(runner);
        QList<QStringList> batches;
        QObject guard;
        // The guard is declared after the list, so it is destroyed first and takes the connection
        // with it before the list it writes to is gone.
        connect(&tree.model, &QAbstractItemModel::rowsInserted, &guard,
                [&](const QModelIndex &parent, int first, int last) {
                    if (parent != tables)
                        return;
                    QStringList batch;
                    for (int row = first; row <= last; ++row)
                        batch << tree.model.index(row, 0, parent).data().toString();
                    batches << batch;
                });
        tree.model.refresh(tables);
        // The loading row shows that the first listing is out. Queueing the swap any earlier could
        // put it ahead of that listing, and both answers would then name the same table.
        VARNHOLD_TRY_COMPARE(batches.size(), 1);
        QString swapError;
        // The error is stored and checked after the drain, since the swap cannot run until the
        // gate is released.
        runner->run("DROP TABLE public.early_table; CREATE TABLE public.late_table ()", &guard,
                    [&](const QueryOutcome &outcome) { swapError = outcome.error; });
        tree.model.refresh(tables);
        // The refresh drops the old rows at once; the new loading row follows through the event
        // loop, hence the wait below.
        QCOMPARE(tree.model.rowCount(tables), 0);
        QVERIFY(!isLoaded(tables));
        VARNHOLD_TRY_COMPARE(batches.size(), 2);
        gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(isLoaded(tables), timeout(20000));
        // Waits past the last queued job, so a stale answer would have reached the recorded
        // batches by now.
        QVERIFY(drain(runner));
        QVERIFY2(swapError.isEmpty(), qPrintable(swapError));
        // The database is shared by the tests of this program, so the extra table is removed
        // again.
        QVERIFY(execSql(m_db->conninfo(), "DROP TABLE public.late_table"));
        // Two loading rows, one for each refresh, and a single answer. Had the first listing got
        // through, a batch with "early_table" would stand among them.
        QCOMPARE(batches, (QList<QStringList> { { loadingText }, { loadingText }, { "late_table" } }));
        QCOMPARE(texts(tree.model, tables), QStringList { "late_table" });
    }

    void answersAfterADisconnectChangeNothing_data()
    {
        QTest::addColumn<bool>("databaseListing");
        QTest::addColumn<bool>("reconnect");
        QTest::newRow("folder listing, disconnect") << false << false;
        QTest::newRow("folder listing, reconnect") << false << true;
        QTest::newRow("database listing, disconnect") << true << false;
        QTest::newRow("database listing, reconnect") << true << true;
    }

    void answersAfterADisconnectChangeNothing()
    {
        QFETCH(bool, databaseListing);
        QFETCH(bool, reconnect);
        Tree tree;
        QVERIFY(tree.connect(fixtureProfile(databaseListing), m_target.password));
        const QPersistentModelIndex connection = tree.connection();
        Gate gate(m_db->conninfo());
        QVERIFY(gate.isHeld());
        if (databaseListing) {
            // The connection's own listing goes through the runner for the empty name; a folder's
            // goes through the runner of its database. The gate has to block the one that the
            // refresh will use.
            gate.block(tree.session->runner({}));
            tree.model.refresh(connection);
            QCOMPARE(tree.model.index(0, 0, connection).data().toString(), loadingText);
        } else {
            const QPersistentModelIndex schemas = walk(tree.model, connection, { m_db->name(), "Schemas" });
            QVERIFY(schemas.isValid());
            QVERIFY(expand(tree.model, schemas));
            gate.block(tree.session->runner(m_db->name()));
            tree.model.refresh(schemas);
            // Unlike the connection's loading row, which is there as soon as the refresh returns,
            // the folder's needs the event loop to run, so this check polls.
            VARNHOLD_TRY_COMPARE(texts(tree.model, schemas), QStringList { loadingText });
        }
        // Recorded only from here, so the loading rows already in the tree do not count as
        // insertions.
        QStringList inserted;
        QObject guard; // goes before the list, when the tree's session answers on destruction
        connect(&tree.model, &QAbstractItemModel::rowsInserted, &guard, [&](const QModelIndex &parent, int first, int) {
            const QModelIndex row = tree.model.index(first, 0, parent);
            inserted << row.data().toString() + (row.data(BrowserModel::ErrorRole).toBool() ? " (error)" : "");
        });
        if (reconnect) {
            // The browser restarts the session in place.
            tree.session->reconnect();
            QCOMPARE(tree.model.rowCount(connection), 0);
            QTRY_COMPARE_WITH_TIMEOUT(tree.session->state(), Session::Connected, timeout(10000));
            // A second gate with a lock of its own, for the restarted session. It stops the model
            // tester from asking for ever more folders while the rows are read.
            Gate crawl(m_db->conninfo());
            QVERIFY(drainHolding(tree.model, tree.session->runner({}), crawl));
            const QStringList rows = texts(tree.model, connection);
            // Only the last two rows are fixed; what stands before them depends on whether the
            // profile lists databases.
            QCOMPARE(rows.mid(rows.size() - 2), (QStringList { "DBA Tools", "System Info" }));
            QVERIFY(rows.contains(m_db->name()));
            for (const QString &text : inserted)
                QVERIFY2(!text.endsWith(" (error)"), qPrintable(inserted.join(", ")));
        } else {
            // As the browser does: detach, close, delete.
            tree.model.setSession(tree.profile.id, nullptr);
            // Detaching the session alone empties the connection, before the session is closed.
            QCOMPARE(tree.model.rowCount(connection), 0);
            tree.session->disconnectFromServer();
            tree.session.reset();
            // Gives anything the closing session left in the event queue the chance to reach the
            // model before the rows are checked again.
            QCoreApplication::processEvents();
            QCOMPARE(tree.model.rowCount(connection), 0);
            QCOMPARE(inserted, QStringList {});
        }
    }

    // A session that is Connected but closing has no runner: a connection
    // listed then shows "Not connected" instead of using a null runner.
    void connectionListedWhileClosingShowsNotConnected()
    {
        Tree tree;
        QVERIFY(tree.connect(fixtureProfile(true), m_target.password));
        QVERIFY(drain(tree.session->runner({})));
        QStringList seen;
        QObject receiver;
        // This job is still unanswered when the disconnect begins, so its callback runs in the
        // middle of closing. The refresh made there is the listing under test.
        tree.session->runner({})->run("SELECT 1", &receiver, [&](const QueryOutcome &) {
            tree.model.refresh(tree.connection());
            seen = texts(tree.model, tree.connection());
            const QModelIndex first = tree.model.index(0, 0, tree.connection());
            QVERIFY(first.data(BrowserModel::ErrorRole).toBool());
            QCOMPARE(qvariant_cast<QColor>(first.data(Qt::ForegroundRole)), QColor(Qt::red));
            QVERIFY(!first.data(Qt::FontRole).isValid());
        });
        tree.session->disconnectFromServer();
        // No wait lies between the disconnect and this check: the callback must already have run
        // inside that call. The two fixed folders follow the message even so.
        QCOMPARE(seen, (QStringList { "Not connected", "DBA Tools", "System Info" }));
        QCOMPARE(tree.model.rowCount(tree.connection()), 0);
    }

    // A session destroyed without notice leaves its rows; a folder expanded
    // then says it is not connected and sends nothing.
    void folderWithoutSessionShowsNotConnected()
    {
        Tree tree;
        QVERIFY(tree.connect(fixtureProfile(), m_target.password));
        const QPersistentModelIndex schemas = walk(tree.model, tree.connection(), { m_db->name(), "Schemas" });
        QVERIFY(schemas.isValid());
        QVERIFY(expand(tree.model, schemas));
        // Destroyed without first being detached from the model, unlike in the disconnect test
        // above.
        tree.session.reset();
        QVERIFY(!tree.model.sessionFor(tree.profile.id));
        QVERIFY(!tree.model.sessionForIndex(schemas));
        tree.model.refresh(schemas);
        QVERIFY(expand(tree.model, schemas));
        QCOMPARE(texts(tree.model, schemas), QStringList { "Not connected" });
        const QModelIndex message = tree.model.index(0, 0, schemas);
        QVERIFY(message.data(BrowserModel::ErrorRole).toBool());
        QCOMPARE(qvariant_cast<QColor>(message.data(Qt::ForegroundRole)), QColor(Qt::red));
        QCOMPARE(iconImage(message.data(Qt::DecorationRole)), varnhold::errorIcon().pixmap(16).toImage());
        QVERIFY(!message.data(Qt::FontRole).isValid());
        // Enabled but not selectable.
        QCOMPARE(tree.model.flags(message), Qt::ItemIsEnabled);

        // Neither a monitoring row nor a message row is refreshed.
        QSignalSpy removed(&tree.model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&tree.model, &QAbstractItemModel::dataChanged);
        tree.model.refresh(message);
        const QModelIndex dba = childNamed(tree.model, tree.connection(), "DBA Tools");
        QVERIFY(expand(tree.model, dba));
        tree.model.refresh(tree.model.index(0, 0, dba));
        // An invalid index must be ignored as well.
        tree.model.refresh(QModelIndex());
        QCOMPARE(removed.size(), 0);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(texts(tree.model, schemas), QStringList { "Not connected" });
    }
};

QTEST_MAIN(tst_BrowserAnswers)
#include "tst_browseranswers.moc"
