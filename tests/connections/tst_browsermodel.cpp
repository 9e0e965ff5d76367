/*
 * Compares the connection tree's rows and roles with a fixture database, and the look of a
 * connection row with the state of its session. Tests that only read share one settled tree, made
 * on first use; tests that disconnect, replace profiles or provoke errors build their own. Paths
 * are walked from the connection row down by row text, expanding folders on the way, and the rows
 * found are checked as text or role by role. Tests of plain profile handling use a bare
 * BrowserModel with no session.
 */
#include "browsertree.h"

using namespace browsertest;

// The connection tree against the real test server and a database holding
// one object of every kind: its rows, their roles and every folder kind.
class tst_BrowserModel : public BrowserTest
{
    Q_OBJECT

private:
    // Null until a test first asks for the tree, and null again after an attempt that failed, so
    // the next caller starts afresh.
    std::unique_ptr<Tree> m_shared;

    // One connected tree for the tests that only read it: the model tester
    // then lists its way through the fixture once, not once per test, and
    // before them, so that no test waits for a folder queued behind that.
    Tree *sharedTree()
    {
        if (!m_shared) {
            m_shared = std::make_unique<Tree>();
            // Settling is tried only once the connection stands; a failure of either step counts
            // as no tree.
            if (!m_shared->connect(fixtureProfile(), m_target.password) || !m_shared->settle()) {
                qWarning("the shared tree did not settle: %d listings unanswered", m_shared->outstanding);
                // Dropping the half-filled tree hands the caller a null pointer to fail on,
                // instead of rows that may still be missing.
                m_shared.reset();
            }
        }
        // The tree stays owned by the test object; callers borrow it and must check for null
        // first.
        return m_shared.get();
    }

private Q_SLOTS:
    void initTestCase()
    {
        makeDatabase();
        VARNHOLD_REQUIRE_DATABASE(*m_db);
    }

    // The shared tree outlives the single tests, so it is let go here, after the last one.
    void cleanupTestCase() { m_shared.reset(); }

    void nodeTypeTravelsInVariants()
    {
        // fromName finds a type only if it is registered under exactly this name, so a valid
        // result proves the registration, which fromType alone would not.
        const QMetaType type = QMetaType::fromName("varnhold::BrowserModel::NodeType");
        QVERIFY(type.isValid());
        QCOMPARE(type, QMetaType::fromType<BrowserModel::NodeType>());
    }

    // Names are compared without regard to case, and a new profile goes behind those that compare
    // equal.
    void addedProfileGoesAfterNamesComparingEqual()
    {
        BrowserModel model;
        // Stays attached while rows come and go, so an insertion that breaks the rules for item
        // models fails the test even where the final texts agree.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setProfiles({ namedProfile("Alpha"), namedProfile("alpha"), namedProfile("beta") });
        // Created after setProfiles, so that it records the three additions and nothing of the
        // initial fill.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.addConnection(namedProfile("ALPHA"));
        model.addConnection(namedProfile("0 first"));
        model.addConnection(namedProfile("zeta"));
        QCOMPARE(texts(model, {}), (QStringList { "0 first", "Alpha", "alpha", "ALPHA", "beta", "zeta" }));
        QCOMPARE(inserted.size(), 3);
        // "ALPHA" lands behind "Alpha" and "alpha", at row 2. "0 first" then goes to row 0 and
        // makes five rows, so "zeta" is appended at row 5.
        QCOMPARE(inserted.at(0).at(1).toInt(), 2);
        QCOMPARE(inserted.at(1).at(1).toInt(), 0);
        QCOMPARE(inserted.at(2).at(1).toInt(), 5);
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row, 0);
            const QUuid id = index.data(BrowserModel::ProfileIdRole).toUuid();
            // Lookups by id must follow the rows that the insertions moved down, not the places
            // they had at first.
            QCOMPARE(model.indexForConnection(id), index);
            QCOMPARE(model.profileFor(id)->name, index.data().toString());
            // Without a session a connection row has nothing below it and offers nothing to fetch.
            QVERIFY(!model.hasChildren(index));
            QVERIFY(!model.canFetchMore(index));
        }
    }

    // An update finds its row by profile id and leaves it where it is, unlike an addition, which
    // is sorted in. "a" becomes "z" and still stands before "b".
    void renamedProfileKeepsItsPlace()
    {
        BrowserModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        ConnectionProfile a = namedProfile("a");
        model.setProfiles({ a, namedProfile("b") });
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        a.name = QStringLiteral("z");
        a.host = QStringLiteral("elsewhere");
        model.updateProfile(a);
        QCOMPARE(texts(model, {}), (QStringList { "z", "b" }));
        QCOMPARE(model.profileFor(a.id)->host, QStringLiteral("elsewhere"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(0, 0));

        // A profile whose id the model does not hold changes no row and emits no signal.
        model.updateProfile(namedProfile("unknown"));
        QCOMPARE(changed.size(), 1);
        model.removeConnection(a.id);
        QCOMPARE(texts(model, {}), QStringList { "b" });
        QVERIFY(!model.profileFor(a.id));
        QVERIFY(!model.indexForConnection(a.id).isValid());
        // Removing the same id a second time has no effect; the row of "b" must survive it.
        model.removeConnection(a.id);
        QCOMPARE(model.rowCount(), 1);
    }

    void connectedProfileShowsItsDatabaseAndTheGroups()
    {
        Tree tree;
        QVERIFY(tree.connect(fixtureProfile(), m_target.password));
        const QModelIndex connection = tree.connection();
        // This profile shows its own database only, so the groups sit at rows 1 and 2, which the
        // loop below relies on.
        QCOMPARE(texts(tree.model, connection), (QStringList { m_db->name(), "DBA Tools", "System Info" }));
        QCOMPARE(tree.model.sessionForIndex(connection), tree.session.get());

        const QModelIndex database = tree.model.index(0, 0, connection);
        QCOMPARE(qvariant_cast<BrowserModel::NodeType>(database.data(BrowserModel::NodeTypeRole)),
                 BrowserModel::Database);
        QCOMPARE(qvariant_cast<ObjectKind>(database.data(BrowserModel::ObjectKindRole)), ObjectKind::Database);
        QCOMPARE(database.data(BrowserModel::DatabaseRole).toString(), m_db->name());
        QCOMPARE(database.data(BrowserModel::ProfileIdRole).toUuid(), tree.profile.id);
        QCOMPARE(tree.model.sessionForIndex(database), tree.session.get());
        QVERIFY(tree.model.hasChildren(database));
        for (const int row : { 1, 2 }) {
            const QModelIndex group = tree.model.index(row, 0, connection);
            QCOMPARE(qvariant_cast<BrowserModel::NodeType>(group.data(BrowserModel::NodeTypeRole)),
                     BrowserModel::Group);
            // A group is no database object, so it has no kind, and its empty database name stands
            // for the profile's own database.
            QVERIFY(!group.data(BrowserModel::ObjectKindRole).isValid());
            QVERIFY(group.data(BrowserModel::DatabaseRole).toString().isEmpty());
        }

        // Connection rows are never fetched through the view; a disconnect
        // leaves the row without children.
        QVERIFY(!tree.model.canFetchMore(connection));
        tree.session->disconnectFromServer();
        QCOMPARE(tree.model.rowCount(connection), 0);
        QVERIFY(!tree.model.hasChildren(connection));
    }

    // Every folder kind against the fixture, reached as a user would.
    void everyFolderKindLists_data()
    {
        // "$db" stands for the name of the fixture database, which the test puts in before it
        // walks the path. Object rows are written as kind, name and detail with bars between, the
        // detail possibly empty; folders and reports are just their title.
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QStringList>("expected");
        // When true, the rows must match in number and order; when false, the expected ones need
        // only be among them.
        QTest::addColumn<bool>("exact");

        const QStringList schema { "$db", "Schemas", "kinds" };
        // Appends the steps below the fixture schema: "Tables" and "orders" give $db, Schemas,
        // kinds, Tables, orders.
        const auto in = [&](const QStringList &base, const QStringList &more) {
            return base + more;
        };
        QTest::newRow("database folders")
            << QStringList { "$db" } << QStringList { "Schemas", "Extensions", "Publications", "Event Triggers" }
            << true;
        QTest::newRow("schemas") << QStringList { "$db", "Schemas" }
                                 << QStringList { "schema|kinds|", "schema|public|", "schema|information_schema|",
                                                  "schema|pg_catalog|" }
                                 << true;
        QTest::newRow("extensions") << QStringList { "$db", "Extensions" }
                                    << QStringList { "extension|pg_stat_statements|*", "extension|plpgsql|*" } << true;
        QTest::newRow("publications") << QStringList { "$db", "Publications" }
                                      << QStringList { "publication|kinds_pub|" } << true;
        QTest::newRow("event triggers") << QStringList { "$db", "Event Triggers" }
                                        << QStringList { "event trigger|kinds_ddl_log|ddl_command_end" } << true;
        QTest::newRow("schema folders") << schema << QStringList { "Tables",         "Views",      "Materialized Views",
                                                                   "Foreign Tables", "Sequences",  "Functions",
                                                                   "Procedures",     "Aggregates", "Types",
                                                                   "Domains" }
                                        << true;
        // Partitions are left out here: measurements_2024 appears under the Partitions folder of
        // its parent, not beside it.
        QTest::newRow("tables") << in(schema, { "Tables" })
                                << QStringList { "table|customers|", "partitioned table|measurements|",
                                                 "table|orders|" }
                                << true;
        QTest::newRow("views") << in(schema, { "Views" }) << QStringList { "view|big_orders|" } << true;
        QTest::newRow("materialized views")
            << in(schema, { "Materialized Views" }) << QStringList { "materialized view|order_totals|" } << true;
        // measurements_archive is a foreign table as well, but being a partition it is expected
        // under measurements and not here.
        QTest::newRow("foreign tables") << in(schema, { "Foreign Tables" })
                                        << QStringList { "foreign table|remote_items|" } << true;
        QTest::newRow("sequences") << in(schema, { "Sequences" }) << QStringList { "sequence|invoice_numbers|" }
                                   << true;
        // A sequence is a leaf, so the test must not try to expand it and compares an empty list.
        QTest::newRow("a sequence has no folders")
            << in(schema, { "Sequences", "invoice_numbers" }) << QStringList {} << true;
        // The name carries the argument list, which tells overloads apart, and the detail is the
        // return type.
        QTest::newRow("functions") << in(schema, { "Functions" })
                                   << QStringList { "function|add_one(x integer)|integer",
                                                    "function|log_ddl()|event_trigger", "function|touch_row()|trigger" }
                                   << true;
        QTest::newRow("procedures") << in(schema, { "Procedures" }) << QStringList { "procedure|archive_orders()|" }
                                    << true;
        QTest::newRow("aggregates") << in(schema, { "Aggregates" })
                                    << QStringList { "aggregate|total(integer)|integer" } << true;
        // PostgreSQL also keeps a composite type for each table; those row types must not show up,
        // nor the domain, which has its own folder.
        QTest::newRow("types") << in(schema, { "Types" })
                               << QStringList { "type|address|composite", "type|mood|enum", "type|price_range|range" }
                               << true;
        QTest::newRow("domains") << in(schema, { "Domains" }) << QStringList { "domain|percent|numeric(5,2)" } << true;
        // orders is not partitioned, so it has no Partitions folder; measurements, further down,
        // does have one.
        QTest::newRow("table folders") << in(schema, { "Tables", "orders" })
                                       << QStringList { "Columns", "Constraints", "Indexes", "Triggers", "Policies" }
                                       << true;
        // Columns keep their order in the table, customer_id before amount, and are not sorted by
        // name.
        QTest::newRow("columns") << in(schema, { "Tables", "orders", "Columns" })
                                 << QStringList { "column|id|integer not null", "column|customer_id|integer",
                                                  "column|amount|numeric(10,2)" }
                                 << true;
        QTest::newRow("constraints") << in(schema, { "Tables", "orders", "Constraints" })
                                     << QStringList { "constraint|orders_customer_id_fkey|foreign key",
                                                      "constraint|orders_pkey|primary key",
                                                      "constraint|positive_amount|check" }
                                     << true;
        // The primary key shows up twice in the tree, as a constraint and as the index behind it.
        QTest::newRow("indexes") << in(schema, { "Tables", "orders", "Indexes" })
                                 << QStringList { "index|orders_by_customer|", "index|orders_pkey|primary key" }
                                 << true;
        QTest::newRow("triggers") << in(schema, { "Tables", "orders", "Triggers" })
                                  << QStringList { "trigger|orders_touch|" } << true;
        // A folder does not know that it is empty until it has been listed; afterwards it must no
        // longer claim to have children.
        QTest::newRow("empty listing") << in(schema, { "Tables", "customers", "Triggers" }) << QStringList {} << true;
        QTest::newRow("policies") << in(schema, { "Tables", "orders", "Policies" })
                                  << QStringList { "policy|orders_read|select" } << true;
        // Sorted by name, not by bounds: the archive holds the oldest range and still comes last.
        // A partition can itself be partitioned or be a foreign table, and keeps that kind here.
        QTest::newRow("partitions")
            << in(schema, { "Tables", "measurements", "Partitions" })
            << QStringList { "table|measurements_2024|FOR VALUES FROM ('2024-01-01') TO ('2025-01-01')",
                             "partitioned table|measurements_2025|FOR VALUES FROM ('2025-01-01') TO "
                             "('2026-01-01')",
                             "foreign table|measurements_archive|FOR VALUES FROM ('2000-01-01') TO "
                             "('2024-01-01')" }
            << true;
        QTest::newRow("partitions of a partition")
            << in(schema, { "Tables", "measurements", "Partitions", "measurements_2025", "Partitions" })
            << QStringList { "table|measurements_2025_low|FOR VALUES FROM (0) TO (100)" } << true;
        // PostgreSQL records no not-null mark on the columns of a view, so id reads as a plain
        // integer here.
        QTest::newRow("view columns") << in(schema, { "Views", "big_orders", "Columns" })
                                      << QStringList { "column|id|integer", "column|amount|numeric(10,2)" } << true;
        QTest::newRow("materialized view indexes") << in(schema, { "Materialized Views", "order_totals", "Indexes" })
                                                   << QStringList { "index|order_totals_customer|unique" } << true;
        QTest::newRow("foreign table columns")
            << in(schema, { "Foreign Tables", "remote_items", "Columns" })
            << QStringList { "column|sku|text not null", "column|qty|integer" } << true;

        // The expected titles come from the report list itself, in its order, so a new report
        // needs no change here. Group 0 belongs to the DBA tools, any other number to the system
        // info.
        QStringList dbaTools, systemInfo;
        for (const catalog::MonitorReport &report : catalog::monitorReports())
            (report.group == 0 ? dbaTools : systemInfo) << report.title;
        // The two listed folders follow the reports.
        QTest::newRow("DBA tools") << QStringList { "DBA Tools" } << dbaTools + QStringList { "Roles", "Tablespaces" }
                                   << true;
        QTest::newRow("system info") << QStringList { "System Info" } << systemInfo << true;
        // Cluster-wide folders: other test programs add to them meanwhile.
        QTest::newRow("roles") << QStringList { "DBA Tools", "Roles" }
                               << QStringList { "role|" + m_target.profile.user + "|superuser, login",
                                                "role|pg_monitor|" }
                               << false;
        QTest::newRow("tablespaces") << QStringList { "DBA Tools", "Tablespaces" }
                                     << QStringList { "tablespace|pg_default|", "tablespace|pg_global|" } << false;
    }

    void everyFolderKindLists()
    {
        QFETCH(QStringList, path);
        QFETCH(QStringList, expected);
        QFETCH(bool, exact);
        Tree *shared = sharedTree();
        QVERIFY(shared);
        // The tree is shared by the data rows, so folders opened for one path may already be
        // loaded for the next; nothing below may rely on a fresh tree.
        Tree &tree = *shared;
        path.replaceInStrings(QStringLiteral("$db"), m_db->name());
        const QModelIndex index = walk(tree.model, tree.connection(), path);
        QVERIFY2(index.isValid(), qPrintable(path.join(" / ")));
        // The model tester may have asked for the rows already.
        if (tree.model.hasChildren(index))
            QVERIFY(expand(tree.model, index));

        QStringList rows = describe(tree.model, index);
        // Works by position: a row that begins with the pattern minus its star is replaced by the
        // pattern, so the comparison of whole lists still holds. "extension|plpgsql|*" accepts any
        // row at its place starting with "extension|plpgsql|".
        for (int i = 0; i < expected.size(); ++i) {
            // A trailing "*" accepts any detail (extension versions).
            if (expected[i].endsWith(QLatin1Char('*')) && i < rows.size() && rows[i].startsWith(expected[i].chopped(1)))
                rows[i] = expected[i];
        }
        if (exact) {
            QCOMPARE(rows, expected);
        } else {
            for (const QString &entry : expected)
                QVERIFY2(rows.contains(entry), qPrintable(entry + " not in " + rows.join(", ")));
        }
        // Once listed, the answer must fit the facts: children where there are rows, none where
        // the listing came back empty.
        QCOMPARE(tree.model.hasChildren(index), !rows.isEmpty());
        QVERIFY(!tree.model.canFetchMore(index));

        // Rows below a group list on the profile's database, all others on theirs.
        const QString database = path.first() == m_db->name() ? m_db->name() : QString();
        for (int row = 0; row < tree.model.rowCount(index); ++row) {
            const QModelIndex child = tree.model.index(row, 0, index);
            const auto type = qvariant_cast<BrowserModel::NodeType>(child.data(BrowserModel::NodeTypeRole));
            // Reports are not read from the catalogs, so the checks of database and OID do not
            // apply to them.
            if (type == BrowserModel::Monitoring)
                continue;
            QCOMPARE(child.data(BrowserModel::DatabaseRole).toString(), database);
            QCOMPARE(child.data(BrowserModel::ProfileIdRole).toUuid(), tree.profile.id);
            // Folders are left out of this check because their OID is 0.
            if (type == BrowserModel::Object)
                QVERIFY(child.data(BrowserModel::OidRole).toUInt() > 0);
        }
    }

    // Picks one row of each sort from the shared tree and checks what it shows and what it carries
    // for other code.
    void rowsCarryTheirRoles()
    {
        Tree *shared = sharedTree();
        QVERIFY(shared);
        Tree &tree = *shared;
        const QModelIndex connection = tree.connection();
        const QModelIndex database = tree.model.index(0, 0, connection);
        // Both sides are rendered at 16 pixels and compared by content, so two icons built
        // separately still match if they look the same.
        QCOMPARE(iconImage(database.data(Qt::DecorationRole)),
                 varnhold::kindIcon(ObjectKind::Database).pixmap(16).toImage());
        QVERIFY(!database.data(Qt::ToolTipRole).isValid());
        QVERIFY(!database.data(Qt::ForegroundRole).isValid());
        // -1 says that the row is no report. 0 could not say so, as it is the index of a real one.
        QCOMPARE(database.data(BrowserModel::ReportRole).toInt(), -1);

        const QModelIndex schemas = walk(tree.model, connection, { m_db->name(), "Schemas" });
        QVERIFY(expand(tree.model, schemas));
        QCOMPARE(iconImage(schemas.data(Qt::DecorationRole)), varnhold::folderIcon().pixmap(16).toImage());
        QVERIFY(!schemas.data(BrowserModel::ObjectKindRole).isValid());
        QCOMPARE(schemas.data(BrowserModel::OidRole).toUInt(), 0u);
        QVERIFY(!schemas.data(Qt::ToolTipRole).isValid());
        // Unlike the loading row, a folder can be selected.
        QCOMPARE(tree.model.flags(schemas), Qt::ItemIsSelectable | Qt::ItemIsEnabled);

        const QModelIndex kinds = childNamed(tree.model, schemas, "kinds");
        QVERIFY(!kinds.data(Qt::ForegroundRole).isValid());
        // With no detail to add, the tooltip is the kind alone; the column below shows the form
        // with a detail after a colon.
        QCOMPARE(kinds.data(Qt::ToolTipRole).toString(), QStringLiteral("schema"));
        QCOMPARE(iconImage(kinds.data(Qt::DecorationRole)),
                 varnhold::kindIcon(ObjectKind::Schema).pixmap(16).toImage());
        const QModelIndex system = childNamed(tree.model, schemas, "pg_catalog");
        // System schemas are greyed by colour alone and keep the normal font.
        QCOMPARE(qvariant_cast<QColor>(system.data(Qt::ForegroundRole)), disabledText());
        QVERIFY(!system.data(Qt::FontRole).isValid());

        const QModelIndex id
            = walk(tree.model, connection, { m_db->name(), "Schemas", "kinds", "Tables", "orders", "Columns", "id" });
        QVERIFY(id.isValid());
        QCOMPARE(id.data(Qt::ToolTipRole).toString(), QStringLiteral("column: integer not null"));
        QCOMPARE(id.data(BrowserModel::DetailRole).toString(), QStringLiteral("integer not null"));
        // PostgreSQL gives columns no OID of their own. The role holds 1 here, which fits id being
        // the first column, so it must not be taken for a key across tables.
        QCOMPARE(id.data(BrowserModel::OidRole).toUInt(), 1u);
        QVERIFY(!tree.model.hasChildren(id));

        const QModelIndex dba = tree.model.index(1, 0, connection);
        QVERIFY(expand(tree.model, dba));
        const QModelIndex report = tree.model.index(0, 0, dba);
        // The role is a position in monitorReports(), through which title and description are
        // found again.
        const int reportIndex = report.data(BrowserModel::ReportRole).toInt();
        QCOMPARE(report.data().toString(), catalog::monitorReports().at(std::size_t(reportIndex)).title);
        QCOMPARE(report.data(Qt::ToolTipRole).toString(),
                 catalog::monitorReports().at(std::size_t(reportIndex)).description);
        QCOMPARE(iconImage(report.data(Qt::DecorationRole)), varnhold::monitoringIcon().pixmap(16).toImage());
        QVERIFY(!report.data(BrowserModel::ObjectKindRole).isValid());
        QVERIFY(!tree.model.hasChildren(report));
        QVERIFY(!tree.model.canFetchMore(report));

        // The folders of the group list on the profile's database.
        const QModelIndex roles = childNamed(tree.model, dba, "Roles");
        QVERIFY(roles.data(BrowserModel::DatabaseRole).toString().isEmpty());
        QVERIFY(expand(tree.model, roles));
        // Roles that come with PostgreSQL are greyed like the system schemas.
        QCOMPARE(qvariant_cast<QColor>(childNamed(tree.model, roles, "pg_monitor").data(Qt::ForegroundRole)),
                 disabledText());
    }

    void failedListingShowsOneErrorRow_data()
    {
        // Chooses which of the two listings is to fail: the functions of a schema or the databases
        // of the connection.
        QTest::addColumn<bool>("databaseListing");
        QTest::newRow("folder listing") << false;
        QTest::newRow("database listing") << true;
    }

    // A role that may not read two catalogs in a database of its own.
    void failedListingShowsOneErrorRow()
    {
        QFETCH(bool, databaseListing);
        // Roles belong to the whole cluster, so the process id and a random number keep test
        // programs running side by side from clashing.
        const QString role = QStringLiteral("browser_reader_%1_%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QRandomGenerator::global()->bounded(1000000));
        QVERIFY(execSql(serverConninfo(), "CREATE ROLE " + role.toUtf8() + " LOGIN PASSWORD 'reader'"));
        {
            // PostgreSQL keeps catalog privileges per database, even for the shared pg_database,
            // so the revokes stay inside this database. Losing pg_proc breaks the function
            // listing, losing pg_database the database listing.
            TestDatabase db(Server::Main,
                            "REVOKE SELECT ON pg_catalog.pg_proc FROM PUBLIC;"
                            "REVOKE SELECT ON pg_catalog.pg_database FROM PUBLIC;");
            VARNHOLD_REQUIRE_DATABASE(db);
            ServerProfile target = serverProfile(Server::Main, db.name());
            target.profile.user = role;
            // Showing all databases makes the connection read pg_database; otherwise it shows its
            // own database and never meets that error.
            target.profile.showAllDatabases = databaseListing;
            Tree tree;
            QVERIFY(tree.connect(target.profile, QStringLiteral("reader")));
            const QModelIndex connection = tree.connection();
            QModelIndex parent = connection;
            if (databaseListing) {
                // The database listing starts with the connection, so there is no folder to
                // expand; the test waits for the loading row to give way to something else.
                QTRY_VERIFY_WITH_TIMEOUT(tree.model.index(0, 0, connection).data().toString() != loadingText,
                                         timeout(20000));
            } else {
                parent = walk(tree.model, connection, { db.name(), "Schemas", "public", "Functions" });
                QVERIFY(parent.isValid());
                QVERIFY(expand(tree.model, parent));
                QCOMPARE(tree.model.rowCount(parent), 1);
                // A failed folder counts as listed. If it still offered more, a view could send
                // the same failing query again and again.
                QVERIFY(!tree.model.canFetchMore(parent));
            }
            const QModelIndex error = tree.model.index(0, 0, parent);
            const QString text = error.data().toString();
            QVERIFY2(text.contains(databaseListing ? "permission denied for table pg_database"
                                                   : "permission denied for table pg_proc"),
                     qPrintable(text));
            QVERIFY(error.data(BrowserModel::ErrorRole).toBool());
            QCOMPARE(error.data(Qt::ToolTipRole).toString(), text);
            QCOMPARE(qvariant_cast<QColor>(error.data(Qt::ForegroundRole)), QColor(Qt::red));
            QCOMPARE(iconImage(error.data(Qt::DecorationRole)), varnhold::errorIcon().pixmap(16).toImage());
            // The error takes the place of the databases only; the groups below it stay usable.
            if (databaseListing)
                QCOMPARE(texts(tree.model, connection).mid(1), (QStringList { "DBA Tools", "System Info" }));
            // The session ends first, then the tree and the database object at the end of the
            // block. The role is dropped once all three are gone.
            tree.session.reset();
        }
        QVERIFY(execSql(serverConninfo(), "DROP ROLE " + role.toUtf8()));
    }

    // Replacing the profile list must keep a session with the profile of the same id, even when
    // its row moves, and must forget one that has been destroyed.
    void setProfilesKeepsLiveSessionsAttached()
    {
        Tree tree;
        QVERIFY(tree.connect(fixtureProfile(), m_target.password));
        const ConnectionProfile other = namedProfile("other");
        tree.model.setProfiles({ other, tree.profile });
        QCOMPARE(texts(tree.model, tree.connection()), (QStringList { m_db->name(), "DBA Tools", "System Info" }));
        // The bold font marks a connected row, so it shows that the new row still knows its
        // session.
        QVERIFY(tree.connection().data(Qt::FontRole).value<QFont>().bold());
        tree.session.reset();
        tree.model.setProfiles({ other, tree.profile });
        // The model does not own the session. After the reset it must return null here and not a
        // pointer to the dead object.
        QVERIFY(!tree.model.sessionFor(tree.profile.id));
        QCOMPARE(tree.model.rowCount(tree.connection()), 0);
    }

    // What a connection row shows follows its profile and its session's state.
    void connectionRowFollowsItsSession_data()
    {
        // The state name steers the setup: which port the profile gets, whether a session is made
        // and what the test waits for.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("ssh");
        QTest::newRow("no session") << "none"
                                    << "alice" << false;
        QTest::newRow("no session, empty user, tunnel") << "none"
                                                        << "" << true;
        QTest::newRow("connecting") << "connecting"
                                    << "alice" << false;
        QTest::newRow("connecting through a tunnel") << "connecting"
                                                     << "alice" << true;
        QTest::newRow("failed") << "failed"
                                << "alice" << false;
        // The user column is not applied in this state, because a real login needs the fixture's
        // own user.
        QTest::newRow("connected") << "connected"
                                   << "" << false;
        QTest::newRow("session destroyed") << "destroyed"
                                           << "alice" << false;
    }

    void connectionRowFollowsItsSession()
    {
        QFETCH(QString, state);
        QFETCH(QString, user);
        QFETCH(bool, ssh);
        BrowserModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QTcpServer silent; // accepts and never answers: a connect stays Connecting
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // A port with no listener makes the connection fail quickly; 0 means that none was found.
        const int refusing = closedPort();
        QVERIFY(refusing != 0);

        ServerProfile target = serverProfile(Server::Main, m_db ? m_db->name() : QString());
        ConnectionProfile profile = target.profile;
        profile.name = QStringLiteral("row");
        profile.color = QStringLiteral("#3366cc");
        profile.host = QStringLiteral("127.0.0.1");
        // "connected" keeps the real server's port. The states without a session and with a failed
        // one get the refusing port, which for "none" serves only the tooltip.
        if (state == "connecting")
            profile.port = silent.serverPort();
        else if (state != "connected")
            profile.port = refusing;
        if (state != "connected")
            profile.user = user;
        profile.ssh.enabled = ssh;
        // Set even when the tunnel is off, so the tooltip has to go by the enabled flag and not by
        // the presence of a host.
        profile.ssh.host = QStringLiteral("jump.example");
        model.setProfiles({ profile });

        std::unique_ptr<Session> session;
        // The tunnel would only get in the way of the states tested here.
        ConnectionProfile sessionProfile = profile;
        sessionProfile.ssh.enabled = false;
        if (state != "none") {
            session = std::make_unique<Session>(sessionProfile, Session::Credentials { target.password, {} }, nullptr);
            // Attached before open(), so the model is there to hear the first change of state.
            model.setSession(profile.id, session.get());
            session->open();
        }
        if (state == "failed")
            QTRY_COMPARE_WITH_TIMEOUT(session->state(), Session::Failed, timeout(10000));
        if (state == "connected")
            QTRY_COMPARE_WITH_TIMEOUT(session->state(), Session::Connected, timeout(10000));
        // Goes through Failed first, so the row has a red colour and a detail to lose when the
        // session is destroyed.
        if (state == "destroyed") {
            QTRY_COMPARE_WITH_TIMEOUT(session->state(), Session::Failed, timeout(10000));
            session.reset();
        }
        // Checked without waiting: open() must have moved the state on by the time it returns, and
        // the silent server keeps it there.
        if (state == "connecting")
            QCOMPARE(session->state(), Session::Connecting);

        const QModelIndex row = model.indexForConnection(profile.id);
        QCOMPARE(row.data().toString(), QStringLiteral("row"));
        QCOMPARE(qvariant_cast<BrowserModel::NodeType>(row.data(BrowserModel::NodeTypeRole)), BrowserModel::Connection);
        QCOMPARE(row.data(BrowserModel::ProfileIdRole).toUuid(), profile.id);
        QVERIFY(!row.data(BrowserModel::ObjectKindRole).isValid());
        QCOMPARE(row.data(BrowserModel::OidRole).toUInt(), 0u);
        QCOMPARE(row.data(BrowserModel::ReportRole).toInt(), -1);
        QVERIFY(row.data(BrowserModel::DatabaseRole).toString().isEmpty());

        QString tooltip
            = QStringLiteral("%1@127.0.0.1:%2/%3").arg(profile.user).arg(profile.port).arg(profile.database);
        if (ssh)
            tooltip += QStringLiteral("\nvia SSH jump.example");
        if (state == "connected")
            tooltip += QStringLiteral("\nConnected, server version ") + QString::number(session->serverVersion());
        // The error text comes from the session, so the row must pass it on unchanged.
        if (state == "failed")
            tooltip += QLatin1Char('\n') + session->errorText();
        QCOMPARE(row.data(Qt::ToolTipRole).toString(), tooltip);
        // With no user the "@" stays in front; the connected state is left out because it has the
        // fixture's user.
        if (user.isEmpty() && state != "connected")
            QVERIFY(tooltip.startsWith(QLatin1Char('@')));

        const QVariant detail = row.data(BrowserModel::DetailRole);
        if (state == "connecting")
            QCOMPARE(detail.toString(), QStringLiteral("connecting…"));
        else if (state == "failed")
            QCOMPARE(detail.toString(), QStringLiteral("failed"));
        else
            QVERIFY(!detail.isValid());

        QCOMPARE(row.data(Qt::FontRole).isValid(), state == "connected");
        if (state == "connected")
            QCOMPARE(qvariant_cast<QFont>(row.data(Qt::FontRole)).weight(), QFont::Bold);
        // Red belongs to the failed state alone, so a destroyed session must take its colour
        // along.
        if (state == "failed")
            QCOMPARE(qvariant_cast<QColor>(row.data(Qt::ForegroundRole)), QColor(Qt::red));
        else
            QVERIFY(!row.data(Qt::ForegroundRole).isValid());
        // Equal cache keys mean the same icon, not just the same picture, so both calls have to
        // yield one shared icon for this colour and connected flag.
        QCOMPARE(qvariant_cast<QIcon>(row.data(Qt::DecorationRole)).cacheKey(),
                 varnhold::connectionIcon(profile.color, state == "connected").cacheKey());
    }
};

QTEST_MAIN(tst_BrowserModel)
#include "tst_browsermodel.moc"
