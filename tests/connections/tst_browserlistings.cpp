/*
 * Checks how the connection tree's model inserts rows when listings are held back, asked for twice
 * or refreshed twice. initTestCase makes the database the tests share, and each test connects a
 * Tree of its own to it. Queries run through the session's runners, picked by database name, with
 * an empty name for the one that lists the databases. A Gate put in front of a runner, or a drain
 * of it, decides when an answer can be expected. Recorded insertions are filtered by parent row,
 * because the spy hears of the whole tree.
 */
#include "browsertree.h"

using namespace browsertest;

// The connection tree's listings: how often a folder or a connection is
// listed, and in what batches.
class tst_BrowserListings : public BrowserTest
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests, which dereference m_db, so the database has to exist by then.
    void initTestCase()
    {
        makeDatabase();
        VARNHOLD_REQUIRE_DATABASE(*m_db);
    }

    void allDatabasesListedBeforeTheGroups()
    {
        Tree tree;
        QVERIFY(tree.connect(fixtureProfile(true), m_target.password));
        const QPersistentModelIndex connection = tree.connection();
        // The gate blocks the runner before the refresh, so the listing queues behind it and the
        // loading row can be inspected without racing the server's answer.
        Gate gate(m_db->conninfo());
        QVERIFY(gate.isHeld());
        gate.block(tree.session->runner({}));
        QSignalSpy inserted(&tree.model, &QAbstractItemModel::rowsInserted);
        tree.model.refresh(connection);
        QCOMPARE(texts(tree.model, connection), (QStringList { loadingText, "DBA Tools", "System Info" }));
        const QModelIndex loading = tree.model.index(0, 0, connection);
        QCOMPARE(qvariant_cast<BrowserModel::NodeType>(loading.data(BrowserModel::NodeTypeRole)),
                 BrowserModel::Message);
        // Enabled but not selectable: the loading row is a message, not something the user can act
        // on.
        QCOMPARE(tree.model.flags(loading), Qt::ItemIsEnabled);
        QVERIFY(qvariant_cast<QFont>(loading.data(Qt::FontRole)).italic());
        QCOMPARE(qvariant_cast<QColor>(loading.data(Qt::ForegroundRole)), disabledText());
        QVERIFY(!loading.data(Qt::DecorationRole).isValid());
        QCOMPARE(loading.data(Qt::ToolTipRole).toString(), loadingText);
        QVERIFY(!loading.data(BrowserModel::ErrorRole).toBool());
        QVERIFY(!tree.model.hasChildren(loading));
        gate.release();
        QVERIFY(drain(tree.session->runner({})));

        const QStringList rows = texts(tree.model, connection);
        QVERIFY2(rows.contains(m_db->name()) && rows.contains("postgres"), qPrintable(rows.join(", ")));
        QVERIFY(!rows.contains(loadingText));
        QVERIFY(!rows.contains("template0") && !rows.contains("template1"));
        QCOMPARE(rows.mid(rows.size() - 2), (QStringList { "DBA Tools", "System Info" }));
        // The two groups close the list, so the loop stops before them and sees databases only.
        for (int row = 0; row < rows.size() - 2; ++row) {
            const QModelIndex database = tree.model.index(row, 0, connection);
            QCOMPARE(qvariant_cast<BrowserModel::NodeType>(database.data(BrowserModel::NodeTypeRole)),
                     BrowserModel::Database);
            QCOMPARE(database.data(BrowserModel::DatabaseRole).toString(), database.data().toString());
            QVERIFY(database.data(BrowserModel::OidRole).toUInt() > 0);
        }
        // After the three rows, the databases came as one batch at the front.
        QList<QPair<int, int>> batches;
        for (const QList<QVariant> &args : std::as_const(inserted)) {
            if (args.at(0).toModelIndex() == connection)
                batches << qMakePair(args.at(1).toInt(), args.at(2).toInt());
        }
        // Batches are first and last row. The first holds the loading row and both groups. With
        // four databases the connection ends with six rows, so the second batch must span rows 0
        // to 3.
        QCOMPARE(batches, (QList<QPair<int, int>> { { 0, 2 }, { 0, int(rows.size()) - 3 } }));
    }

    // The model tester asks for every row it meets as well: however often a
    // folder is asked for, one listing fills it.
    void expandingTwiceSendsOneListing()
    {
        Tree tree;
        QSignalSpy inserted(&tree.model, &QAbstractItemModel::rowsInserted);
        QVERIFY(tree.connect(fixtureProfile(), m_target.password));
        const QPersistentModelIndex schemas = walk(tree.model, tree.connection(), { m_db->name(), "Schemas" });
        QVERIFY(schemas.isValid());
        tree.model.fetchMore(schemas);
        tree.model.fetchMore(schemas);
        // Has to be false right after the request, whether or not the answer has come in, or a
        // view would go on asking.
        QVERIFY(!tree.model.canFetchMore(schemas));
        // A second listing too would be queued before the mark.
        Gate gate(m_db->conninfo());
        QVERIFY(drainHolding(tree.model, tree.session->runner(m_db->name()), gate));
        QTRY_VERIFY_WITH_TIMEOUT(isLoaded(schemas), timeout(20000));
        // System schemas come last, so information_schema follows public although it sorts before
        // it by name.
        QCOMPARE(texts(tree.model, schemas), (QStringList { "kinds", "public", "information_schema", "pg_catalog" }));
        // The "Loading…" row, then one batch of objects.
        int underSchemas = 0;
        for (const QList<QVariant> &args : std::as_const(inserted))
            underSchemas += args.at(0).toModelIndex() == schemas ? 1 : 0;
        QCOMPARE(underSchemas, 2);
    }

    void refreshingAConnectionTwiceDuringItsDatabaseListing()
    {
        Tree tree;
        QVERIFY(tree.connect(fixtureProfile(true), m_target.password));
        const QModelIndex connection = tree.connection();
        tree.model.refresh(connection);
        // The test does not wait for an answer between the two refreshes. Were both answers added
        // to the tree, the database would be listed twice, which the count below rules out.
        tree.model.refresh(connection);
        QCOMPARE(texts(tree.model, connection), (QStringList { loadingText, "DBA Tools", "System Info" }));
        QVERIFY(drain(tree.session->runner({})));
        const QStringList rows = texts(tree.model, connection);
        QCOMPARE(rows.count(m_db->name()), 1);
        QVERIFY(!rows.contains(loadingText));
        QCOMPARE(rows.mid(rows.size() - 2), (QStringList { "DBA Tools", "System Info" }));
    }
};

QTEST_MAIN(tst_BrowserListings)
#include "tst_browserlistings.moc"
