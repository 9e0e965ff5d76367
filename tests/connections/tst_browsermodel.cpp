#include "connections/browsermodel.h"
#include "connections/icons.h"
#include "connections/monitorreport.h"
#include "connections/objectkind.h"
#include "connections/session.h"
#include "pg/queryrunner.h"
#include "support/ports.h"
#include "support/serverprofile.h"
#include "support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <libpq-fe.h>

#include <memory>

using varnhold::BrowserModel;
using varnhold::Session;
using varnhold::catalog::ObjectKind;
using varnhold::config::ConnectionProfile;
using varnhold::pg::QueryOutcome;
using namespace varnhold::test;
namespace catalog = varnhold::catalog;

namespace {

const QString loadingText = QStringLiteral("Loading…");

// Polls while the event loop runs. The model tester keeps asking for rows as
// it meets them, so events may never run dry: each turn is kept short.
template<typename Predicate> bool waitFor(Predicate done, int ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.hasExpired(timeout(ms)))
            return false;
        QTest::qWait(10);
    }
    return true;
}

// A model under the item model tester, with the session of its one profile.
struct Tree
{
    BrowserModel model;
    QAbstractItemModelTester tester { &model, QAbstractItemModelTester::FailureReportingMode::QtTest };
    ConnectionProfile profile;
    std::unique_ptr<Session> session;

    QModelIndex connection() const { return model.indexForConnection(profile.id); }

    // Shows the profile, attaches a session and waits until it is connected.
    bool connect(const ConnectionProfile &p, const QString &password)
    {
        profile = p;
        model.setProfiles({ profile });
        session = std::make_unique<Session>(profile, Session::Credentials { password, {} }, nullptr);
        model.setSession(profile.id, session.get());
        session->open();
        return waitFor([this] { return session->state() != Session::Connecting; })
            && session->state() == Session::Connected;
    }
};

QStringList texts(const QAbstractItemModel &model, const QModelIndex &parent)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(parent); ++row)
        list << model.index(row, 0, parent).data().toString();
    return list;
}

// "kind|name|detail" for object rows, the bare text for the others.
QStringList describe(const QAbstractItemModel &model, const QModelIndex &parent)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (qvariant_cast<BrowserModel::NodeType>(index.data(BrowserModel::NodeTypeRole)) != BrowserModel::Object) {
            list << index.data().toString();
            continue;
        }
        list << catalog::objectKindName(qvariant_cast<ObjectKind>(index.data(BrowserModel::ObjectKindRole)))
                + QLatin1Char('|') + index.data().toString() + QLatin1Char('|')
                + index.data(BrowserModel::DetailRole).toString();
    }
    return list;
}

QModelIndex childNamed(const QAbstractItemModel &model, const QModelIndex &parent, const QString &text)
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (index.data().toString() == text)
            return index;
    }
    return {};
}

bool isLoaded(const QModelIndex &index)
{
    return index.data(BrowserModel::LoadedRole).toBool();
}

// Expands a row as a view does and waits until its children are there.
bool expand(BrowserModel &model, const QModelIndex &index)
{
    const QPersistentModelIndex row(index);
    if (model.canFetchMore(row))
        model.fetchMore(row);
    return waitFor([&] { return isLoaded(row); });
}

// Follows a path of row texts from the connection row, expanding on the way.
QModelIndex walk(BrowserModel &model, const QModelIndex &connection, const QStringList &path)
{
    QModelIndex index = connection;
    for (const QString &text : path) {
        if (index != connection && !expand(model, index))
            return {};
        index = childNamed(model, index, text);
        if (!index.isValid())
            return {};
    }
    return index;
}

// Waits until every job queued on the runner before now has been answered.
bool drain(varnhold::pg::QueryRunner *runner)
{
    if (!runner)
        return false;
    bool done = false;
    QObject receiver;
    runner->run("SELECT 1", &receiver, [&](const QueryOutcome &) { done = true; });
    return waitFor([&] { return done; });
}

// Holds an advisory lock in a connection of its own. A job blocked on it keeps
// every job queued behind it on the same runner unanswered until release, so
// a test can act while a listing is surely outstanding.
class Gate
{
public:
    explicit Gate(const QByteArray &conninfo)
        : m_conn(PQconnectdb(conninfo.constData()))
        , m_key(QByteArray::number(QRandomGenerator::global()->bounded(1000000000)))
    {
        m_held = exec("SELECT pg_advisory_lock(" + m_key + ")");
    }
    ~Gate()
    {
        release();
        PQfinish(m_conn);
    }
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    bool isHeld() const { return m_held; }
    void block(varnhold::pg::QueryRunner *runner)
    {
        runner->run("SELECT pg_advisory_lock(" + m_key + "), pg_advisory_unlock(" + m_key + ")", &m_receiver,
                    [](const QueryOutcome &) {});
    }
    void release()
    {
        if (m_held)
            exec("SELECT pg_advisory_unlock(" + m_key + ")");
        m_held = false;
    }

private:
    bool exec(const QByteArray &sql)
    {
        PGresult *result = PQexec(m_conn, sql.constData());
        const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
        return ok;
    }

    PGconn *m_conn;
    QByteArray m_key;
    bool m_held = false;
    QObject m_receiver;
};

QImage iconImage(const QVariant &icon)
{
    return qvariant_cast<QIcon>(icon).pixmap(16).toImage();
}

QColor disabledText()
{
    return QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
}

ConnectionProfile namedProfile(const QString &name)
{
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.name = name;
    return p;
}

} // namespace

// The connection tree against the real test server and a database holding
// one object of every kind.
class tst_BrowserModel : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestDatabase> m_db;
    ServerProfile m_target;
    std::unique_ptr<Tree> m_shared;

    // One connected tree for the tests that only read it: the model tester
    // then lists its way through the fixture once, not once per test.
    Tree *sharedTree()
    {
        if (!m_shared) {
            m_shared = std::make_unique<Tree>();
            if (!m_shared->connect(fixtureProfile(), m_target.password))
                m_shared.reset();
        }
        return m_shared.get();
    }

    ConnectionProfile fixtureProfile(bool allDatabases = false) const
    {
        ConnectionProfile p = m_target.profile;
        p.id = QUuid::createUuid();
        p.name = QStringLiteral("fixture");
        p.showAllDatabases = allDatabases;
        return p;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_db = std::make_unique<TestDatabase>(Server::Main, readFixture(QStringLiteral("objectkinds.sql")));
        VARNHOLD_REQUIRE_DATABASE(*m_db);
        m_target = serverProfile(Server::Main, m_db->name());
    }

    void cleanupTestCase() { m_shared.reset(); }

    void nodeTypeTravelsInVariants()
    {
        const QMetaType type = QMetaType::fromName("varnhold::BrowserModel::NodeType");
        QVERIFY(type.isValid());
        QCOMPARE(type, QMetaType::fromType<BrowserModel::NodeType>());
    }

    void addedProfileGoesAfterNamesComparingEqual()
    {
        BrowserModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setProfiles({ namedProfile("Alpha"), namedProfile("alpha"), namedProfile("beta") });
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.addConnection(namedProfile("ALPHA"));
        model.addConnection(namedProfile("0 first"));
        model.addConnection(namedProfile("zeta"));
        QCOMPARE(texts(model, {}), (QStringList { "0 first", "Alpha", "alpha", "ALPHA", "beta", "zeta" }));
        QCOMPARE(inserted.size(), 3);
        QCOMPARE(inserted.at(0).at(1).toInt(), 2);
        QCOMPARE(inserted.at(1).at(1).toInt(), 0);
        QCOMPARE(inserted.at(2).at(1).toInt(), 5);
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row, 0);
            const QUuid id = index.data(BrowserModel::ProfileIdRole).toUuid();
            QCOMPARE(model.indexForConnection(id), index);
            QCOMPARE(model.profileFor(id)->name, index.data().toString());
            QVERIFY(!model.hasChildren(index));
            QVERIFY(!model.canFetchMore(index));
        }
    }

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

        model.updateProfile(namedProfile("unknown"));
        QCOMPARE(changed.size(), 1);
        model.removeConnection(a.id);
        QCOMPARE(texts(model, {}), QStringList { "b" });
        QVERIFY(!model.profileFor(a.id));
        QVERIFY(!model.indexForConnection(a.id).isValid());
        model.removeConnection(a.id);
        QCOMPARE(model.rowCount(), 1);
    }

    void connectedProfileShowsItsDatabaseAndTheGroups()
    {
        Tree tree;
        QVERIFY(tree.connect(fixtureProfile(), m_target.password));
        const QModelIndex connection = tree.connection();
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

    void allDatabasesListedBeforeTheGroups()
    {
        Tree tree;
        QVERIFY(tree.connect(fixtureProfile(true), m_target.password));
        const QPersistentModelIndex connection = tree.connection();
        Gate gate(m_db->conninfo());
        QVERIFY(gate.isHeld());
        gate.block(tree.session->runner({}));
        QSignalSpy inserted(&tree.model, &QAbstractItemModel::rowsInserted);
        tree.model.refresh(connection);
        QCOMPARE(texts(tree.model, connection), (QStringList { loadingText, "DBA Tools", "System Info" }));
        const QModelIndex loading = tree.model.index(0, 0, connection);
        QCOMPARE(qvariant_cast<BrowserModel::NodeType>(loading.data(BrowserModel::NodeTypeRole)),
                 BrowserModel::Message);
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
        QCOMPARE(batches, (QList<QPair<int, int>> { { 0, 2 }, { 0, int(rows.size()) - 3 } }));
    }

    // Every folder kind against the fixture, reached as a user would.
    void everyFolderKindLists_data()
    {
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("exact");

        const QStringList schema { "$db", "Schemas", "kinds" };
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
        QTest::newRow("tables") << in(schema, { "Tables" })
                                << QStringList { "table|customers|", "partitioned table|measurements|",
                                                 "table|orders|" }
                                << true;
        QTest::newRow("views") << in(schema, { "Views" }) << QStringList { "view|big_orders|" } << true;
        QTest::newRow("materialized views")
            << in(schema, { "Materialized Views" }) << QStringList { "materialized view|order_totals|" } << true;
        QTest::newRow("foreign tables") << in(schema, { "Foreign Tables" })
                                        << QStringList { "foreign table|remote_items|" } << true;
        QTest::newRow("sequences") << in(schema, { "Sequences" }) << QStringList { "sequence|invoice_numbers|" }
                                   << true;
        QTest::newRow("a sequence has no folders")
            << in(schema, { "Sequences", "invoice_numbers" }) << QStringList {} << true;
        QTest::newRow("functions") << in(schema, { "Functions" })
                                   << QStringList { "function|add_one(x integer)|integer",
                                                    "function|log_ddl()|event_trigger", "function|touch_row()|trigger" }
                                   << true;
        QTest::newRow("procedures") << in(schema, { "Procedures" }) << QStringList { "procedure|archive_orders()|" }
                                    << true;
        QTest::newRow("aggregates") << in(schema, { "Aggregates" })
                                    << QStringList { "aggregate|total(integer)|integer" } << true;
        QTest::newRow("types") << in(schema, { "Types" })
                               << QStringList { "type|address|composite", "type|mood|enum", "type|price_range|range" }
                               << true;
        QTest::newRow("domains") << in(schema, { "Domains" }) << QStringList { "domain|percent|numeric(5,2)" } << true;
        QTest::newRow("table folders") << in(schema, { "Tables", "orders" })
                                       << QStringList { "Columns", "Constraints", "Indexes", "Triggers", "Policies" }
                                       << true;
        QTest::newRow("columns") << in(schema, { "Tables", "orders", "Columns" })
                                 << QStringList { "column|id|integer not null", "column|customer_id|integer",
                                                  "column|amount|numeric(10,2)" }
                                 << true;
        QTest::newRow("constraints") << in(schema, { "Tables", "orders", "Constraints" })
                                     << QStringList { "constraint|orders_customer_id_fkey|foreign key",
                                                      "constraint|orders_pkey|primary key",
                                                      "constraint|positive_amount|check" }
                                     << true;
        QTest::newRow("indexes") << in(schema, { "Tables", "orders", "Indexes" })
                                 << QStringList { "index|orders_by_customer|", "index|orders_pkey|primary key" }
                                 << true;
        QTest::newRow("triggers") << in(schema, { "Tables", "orders", "Triggers" })
                                  << QStringList { "trigger|orders_touch|" } << true;
        QTest::newRow("empty listing") << in(schema, { "Tables", "customers", "Triggers" }) << QStringList {} << true;
        QTest::newRow("policies") << in(schema, { "Tables", "orders", "Policies" })
                                  << QStringList { "policy|orders_read|select" } << true;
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
        QTest::newRow("view columns") << in(schema, { "Views", "big_orders", "Columns" })
                                      << QStringList { "column|id|integer", "column|amount|numeric(10,2)" } << true;
        QTest::newRow("materialized view indexes") << in(schema, { "Materialized Views", "order_totals", "Indexes" })
                                                   << QStringList { "index|order_totals_customer|unique" } << true;
        QTest::newRow("foreign table columns")
            << in(schema, { "Foreign Tables", "remote_items", "Columns" })
            << QStringList { "column|sku|text not null", "column|qty|integer" } << true;

        QStringList dbaTools, systemInfo;
        for (const catalog::MonitorReport &report : catalog::monitorReports())
            (report.group == 0 ? dbaTools : systemInfo) << report.title;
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
        Tree &tree = *shared;
        path.replaceInStrings(QStringLiteral("$db"), m_db->name());
        const QModelIndex index = walk(tree.model, tree.connection(), path);
        QVERIFY2(index.isValid(), qPrintable(path.join(" / ")));
        // The model tester may have asked for the rows already.
        if (tree.model.hasChildren(index))
            QVERIFY(expand(tree.model, index));

        QStringList rows = describe(tree.model, index);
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
        QCOMPARE(tree.model.hasChildren(index), !rows.isEmpty());
        QVERIFY(!tree.model.canFetchMore(index));

        // Rows below a group list on the profile's database, all others on theirs.
        const QString database = path.first() == m_db->name() ? m_db->name() : QString();
        for (int row = 0; row < tree.model.rowCount(index); ++row) {
            const QModelIndex child = tree.model.index(row, 0, index);
            const auto type = qvariant_cast<BrowserModel::NodeType>(child.data(BrowserModel::NodeTypeRole));
            if (type == BrowserModel::Monitoring)
                continue;
            QCOMPARE(child.data(BrowserModel::DatabaseRole).toString(), database);
            QCOMPARE(child.data(BrowserModel::ProfileIdRole).toUuid(), tree.profile.id);
            if (type == BrowserModel::Object)
                QVERIFY(child.data(BrowserModel::OidRole).toUInt() > 0);
        }
    }

    void rowsCarryTheirRoles()
    {
        Tree *shared = sharedTree();
        QVERIFY(shared);
        Tree &tree = *shared;
        const QModelIndex connection = tree.connection();
        const QModelIndex database = tree.model.index(0, 0, connection);
        QCOMPARE(iconImage(database.data(Qt::DecorationRole)),
                 varnhold::kindIcon(ObjectKind::Database).pixmap(16).toImage());
        QVERIFY(!database.data(Qt::ToolTipRole).isValid());
        QVERIFY(!database.data(Qt::ForegroundRole).isValid());
        QCOMPARE(database.data(BrowserModel::ReportRole).toInt(), -1);

        const QModelIndex schemas = walk(tree.model, connection, { m_db->name(), "Schemas" });
        QVERIFY(expand(tree.model, schemas));
        QCOMPARE(iconImage(schemas.data(Qt::DecorationRole)), varnhold::folderIcon().pixmap(16).toImage());
        QVERIFY(!schemas.data(BrowserModel::ObjectKindRole).isValid());
        QCOMPARE(schemas.data(BrowserModel::OidRole).toUInt(), 0u);
        QVERIFY(!schemas.data(Qt::ToolTipRole).isValid());
        QCOMPARE(tree.model.flags(schemas), Qt::ItemIsSelectable | Qt::ItemIsEnabled);

        const QModelIndex kinds = childNamed(tree.model, schemas, "kinds");
        QVERIFY(!kinds.data(Qt::ForegroundRole).isValid());
        QCOMPARE(kinds.data(Qt::ToolTipRole).toString(), QStringLiteral("schema"));
        QCOMPARE(iconImage(kinds.data(Qt::DecorationRole)),
                 varnhold::kindIcon(ObjectKind::Schema).pixmap(16).toImage());
        const QModelIndex system = childNamed(tree.model, schemas, "pg_catalog");
        QCOMPARE(qvariant_cast<QColor>(system.data(Qt::ForegroundRole)), disabledText());
        QVERIFY(!system.data(Qt::FontRole).isValid());

        const QModelIndex id
            = walk(tree.model, connection, { m_db->name(), "Schemas", "kinds", "Tables", "orders", "Columns", "id" });
        QVERIFY(id.isValid());
        QCOMPARE(id.data(Qt::ToolTipRole).toString(), QStringLiteral("column: integer not null"));
        QCOMPARE(id.data(BrowserModel::DetailRole).toString(), QStringLiteral("integer not null"));
        QCOMPARE(id.data(BrowserModel::OidRole).toUInt(), 1u);
        QVERIFY(!tree.model.hasChildren(id));

        const QModelIndex dba = tree.model.index(1, 0, connection);
        QVERIFY(expand(tree.model, dba));
        const QModelIndex report = tree.model.index(0, 0, dba);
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
        QCOMPARE(qvariant_cast<QColor>(childNamed(tree.model, roles, "pg_monitor").data(Qt::ForegroundRole)),
                 disabledText());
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
        QVERIFY(!tree.model.canFetchMore(schemas));
        QTRY_VERIFY_WITH_TIMEOUT(isLoaded(schemas), timeout(20000));
        QVERIFY(drain(tree.session->runner(m_db->name())));
        QCOMPARE(texts(tree.model, schemas), (QStringList { "kinds", "public", "information_schema", "pg_catalog" }));
        // The "Loading…" row, then one batch of objects.
        int underSchemas = 0;
        for (const QList<QVariant> &args : std::as_const(inserted))
            underSchemas += args.at(0).toModelIndex() == schemas ? 1 : 0;
        QCOMPARE(underSchemas, 2);
    }

    // The two listings are queued around a job that swaps one table for
    // another: only the later answer may reach the tree.
    void refreshDuringListingKeepsOnlyTheLaterAnswer()
    {
        Tree tree;
        QVERIFY(tree.connect(fixtureProfile(), m_target.password));
        const QPersistentModelIndex tables
            = walk(tree.model, tree.connection(), { m_db->name(), "Schemas", "public", "Tables" });
        QVERIFY(tables.isValid());
        QVERIFY(execSql(m_db->conninfo(), "CREATE TABLE public.early_table ()"));
        // Whoever asked first, the folder is listed once before the gate closes.
        QVERIFY(expand(tree.model, tables));
        varnhold::pg::QueryRunner *runner = tree.session->runner(m_db->name());
        Gate gate(m_db->conninfo());
        QVERIFY(gate.isHeld());
        gate.block(runner);
        QList<QStringList> batches;
        QObject guard;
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
        VARNHOLD_TRY_COMPARE(batches.size(), 1);
        QString swapError;
        runner->run("DROP TABLE public.early_table; CREATE TABLE public.late_table ()", &guard,
                    [&](const QueryOutcome &outcome) { swapError = outcome.error; });
        tree.model.refresh(tables);
        QCOMPARE(tree.model.rowCount(tables), 0);
        QVERIFY(!isLoaded(tables));
        VARNHOLD_TRY_COMPARE(batches.size(), 2);
        gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(isLoaded(tables), timeout(20000));
        QVERIFY(drain(runner));
        QVERIFY2(swapError.isEmpty(), qPrintable(swapError));
        QVERIFY(execSql(m_db->conninfo(), "DROP TABLE public.late_table"));
        QCOMPARE(batches, (QList<QStringList> { { loadingText }, { loadingText }, { "late_table" } }));
        QCOMPARE(texts(tree.model, tables), QStringList { "late_table" });
    }

    void refreshingAConnectionTwiceDuringItsDatabaseListing()
    {
        Tree tree;
        QVERIFY(tree.connect(fixtureProfile(true), m_target.password));
        const QModelIndex connection = tree.connection();
        tree.model.refresh(connection);
        tree.model.refresh(connection);
        QCOMPARE(texts(tree.model, connection), (QStringList { loadingText, "DBA Tools", "System Info" }));
        QVERIFY(drain(tree.session->runner({})));
        const QStringList rows = texts(tree.model, connection);
        QCOMPARE(rows.count(m_db->name()), 1);
        QVERIFY(!rows.contains(loadingText));
        QCOMPARE(rows.mid(rows.size() - 2), (QStringList { "DBA Tools", "System Info" }));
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
            gate.block(tree.session->runner({}));
            tree.model.refresh(connection);
            QCOMPARE(tree.model.index(0, 0, connection).data().toString(), loadingText);
        } else {
            const QPersistentModelIndex schemas = walk(tree.model, connection, { m_db->name(), "Schemas" });
            QVERIFY(schemas.isValid());
            QVERIFY(expand(tree.model, schemas));
            gate.block(tree.session->runner(m_db->name()));
            tree.model.refresh(schemas);
            VARNHOLD_TRY_COMPARE(texts(tree.model, schemas), QStringList { loadingText });
        }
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
            QVERIFY(drain(tree.session->runner({})));
            const QStringList rows = texts(tree.model, connection);
            QCOMPARE(rows.mid(rows.size() - 2), (QStringList { "DBA Tools", "System Info" }));
            QVERIFY(rows.contains(m_db->name()));
            for (const QString &text : inserted)
                QVERIFY2(!text.endsWith(" (error)"), qPrintable(inserted.join(", ")));
        } else {
            // As the browser does: detach, close, delete.
            tree.model.setSession(tree.profile.id, nullptr);
            QCOMPARE(tree.model.rowCount(connection), 0);
            tree.session->disconnectFromServer();
            tree.session.reset();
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
        tree.session->runner({})->run("SELECT 1", &receiver, [&](const QueryOutcome &) {
            tree.model.refresh(tree.connection());
            seen = texts(tree.model, tree.connection());
            const QModelIndex first = tree.model.index(0, 0, tree.connection());
            QVERIFY(first.data(BrowserModel::ErrorRole).toBool());
            QCOMPARE(qvariant_cast<QColor>(first.data(Qt::ForegroundRole)), QColor(Qt::red));
            QVERIFY(!first.data(Qt::FontRole).isValid());
        });
        tree.session->disconnectFromServer();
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
        QCOMPARE(tree.model.flags(message), Qt::ItemIsEnabled);

        // Neither a monitoring row nor a message row is refreshed.
        QSignalSpy removed(&tree.model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&tree.model, &QAbstractItemModel::dataChanged);
        tree.model.refresh(message);
        const QModelIndex dba = childNamed(tree.model, tree.connection(), "DBA Tools");
        QVERIFY(expand(tree.model, dba));
        tree.model.refresh(tree.model.index(0, 0, dba));
        tree.model.refresh(QModelIndex());
        QCOMPARE(removed.size(), 0);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(texts(tree.model, schemas), QStringList { "Not connected" });
    }

    void failedListingShowsOneErrorRow_data()
    {
        QTest::addColumn<bool>("databaseListing");
        QTest::newRow("folder listing") << false;
        QTest::newRow("database listing") << true;
    }

    // A role that may not read two catalogs in a database of its own.
    void failedListingShowsOneErrorRow()
    {
        QFETCH(bool, databaseListing);
        const QString role = QStringLiteral("browser_reader_%1_%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QRandomGenerator::global()->bounded(1000000));
        QVERIFY(execSql(serverConninfo(), "CREATE ROLE " + role.toUtf8() + " LOGIN PASSWORD 'reader'"));
        {
            TestDatabase db(Server::Main,
                            "REVOKE SELECT ON pg_catalog.pg_proc FROM PUBLIC;"
                            "REVOKE SELECT ON pg_catalog.pg_database FROM PUBLIC;");
            VARNHOLD_REQUIRE_DATABASE(db);
            ServerProfile target = serverProfile(Server::Main, db.name());
            target.profile.user = role;
            target.profile.showAllDatabases = databaseListing;
            Tree tree;
            QVERIFY(tree.connect(target.profile, QStringLiteral("reader")));
            const QModelIndex connection = tree.connection();
            QModelIndex parent = connection;
            if (databaseListing) {
                QTRY_VERIFY_WITH_TIMEOUT(tree.model.index(0, 0, connection).data().toString() != loadingText,
                                         timeout(20000));
            } else {
                parent = walk(tree.model, connection, { db.name(), "Schemas", "public", "Functions" });
                QVERIFY(parent.isValid());
                QVERIFY(expand(tree.model, parent));
                QCOMPARE(tree.model.rowCount(parent), 1);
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
            if (databaseListing)
                QCOMPARE(texts(tree.model, connection).mid(1), (QStringList { "DBA Tools", "System Info" }));
            tree.session.reset();
        }
        QVERIFY(execSql(serverConninfo(), "DROP ROLE " + role.toUtf8()));
    }

    void setProfilesKeepsLiveSessionsAttached()
    {
        Tree tree;
        QVERIFY(tree.connect(fixtureProfile(), m_target.password));
        const ConnectionProfile other = namedProfile("other");
        tree.model.setProfiles({ other, tree.profile });
        QCOMPARE(texts(tree.model, tree.connection()), (QStringList { m_db->name(), "DBA Tools", "System Info" }));
        QVERIFY(tree.connection().data(Qt::FontRole).value<QFont>().bold());
        tree.session.reset();
        tree.model.setProfiles({ other, tree.profile });
        QVERIFY(!tree.model.sessionFor(tree.profile.id));
        QCOMPARE(tree.model.rowCount(tree.connection()), 0);
    }

    // What a connection row shows follows its profile and its session's state.
    void connectionRowFollowsItsSession_data()
    {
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
        const int refusing = closedPort();
        QVERIFY(refusing != 0);

        ServerProfile target = serverProfile(Server::Main, m_db ? m_db->name() : QString());
        ConnectionProfile profile = target.profile;
        profile.name = QStringLiteral("row");
        profile.color = QStringLiteral("#3366cc");
        profile.host = QStringLiteral("127.0.0.1");
        if (state == "connecting")
            profile.port = silent.serverPort();
        else if (state != "connected")
            profile.port = refusing;
        if (state != "connected")
            profile.user = user;
        profile.ssh.enabled = ssh;
        profile.ssh.host = QStringLiteral("jump.example");
        model.setProfiles({ profile });

        std::unique_ptr<Session> session;
        // The tunnel would only get in the way of the states tested here.
        ConnectionProfile sessionProfile = profile;
        sessionProfile.ssh.enabled = false;
        if (state != "none") {
            session = std::make_unique<Session>(sessionProfile, Session::Credentials { target.password, {} }, nullptr);
            model.setSession(profile.id, session.get());
            session->open();
        }
        if (state == "failed")
            QTRY_COMPARE_WITH_TIMEOUT(session->state(), Session::Failed, timeout(10000));
        if (state == "connected")
            QTRY_COMPARE_WITH_TIMEOUT(session->state(), Session::Connected, timeout(10000));
        if (state == "destroyed") {
            QTRY_COMPARE_WITH_TIMEOUT(session->state(), Session::Failed, timeout(10000));
            session.reset();
        }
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
        if (state == "failed")
            tooltip += QLatin1Char('\n') + session->errorText();
        QCOMPARE(row.data(Qt::ToolTipRole).toString(), tooltip);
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
        if (state == "failed")
            QCOMPARE(qvariant_cast<QColor>(row.data(Qt::ForegroundRole)), QColor(Qt::red));
        else
            QVERIFY(!row.data(Qt::ForegroundRole).isValid());
        QCOMPARE(qvariant_cast<QIcon>(row.data(Qt::DecorationRole)).cacheKey(),
                 varnhold::connectionIcon(profile.color, state == "connected").cacheKey());
    }
};

QTEST_MAIN(tst_BrowserModel)
#include "tst_browsermodel.moc"
