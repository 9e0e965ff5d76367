/*
 * Runs the catalog's object-detail statements against live PostgreSQL servers and checks both the
 * raw answers and the ObjectDetails assembled from them. A test that needs a server gets its
 * fixture database through database(), opens a blocking libpq Client on the string from
 * conninfo(), looks up an object's oid by SQL and passes what answers() collects to
 * objectDetails(). Databases and login roles are created on first use and shared by later tests
 * until cleanupTestCase() releases them. Expected values are partly literals that must match the
 * fixture and partly the server's own pg_get_*def output.
 */
#include "objects/detailqueries.h"
#include "support/objectsamples.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QTest>
#include <QUuid>

#include <libpq-fe.h>

#include <memory>

using varnhold::catalog::DetailQuery;
using varnhold::catalog::DetailSection;
using varnhold::catalog::ObjectDetails;
using varnhold::catalog::ObjectKind;
using varnhold::pg::Result;
using namespace varnhold::test;

// Registers Server with QVariant so that it can be a column type in the data tables read back by
// QFETCH.
Q_DECLARE_METATYPE(Server)

namespace {

// A short blocking connection that hands back whole results.
class Client
{
public:
    // PQconnectdb blocks until the attempt has succeeded or failed. A failed attempt still yields
    // a connection object that holds the error text and must be released with PQfinish, so callers
    // check isOk() before running anything.
    explicit Client(const QByteArray &conninfo)
        : m_conn(PQconnectdb(conninfo.constData()), &PQfinish)
    { }

    bool isOk() const { return PQstatus(m_conn.get()) == CONNECTION_OK; }
    QString error() const { return QString::fromUtf8(PQerrorMessage(m_conn.get())); }
    // A failing statement does not throw: it comes back as a Result whose isError() the caller has
    // to look at.
    Result run(const QByteArray &sql) const { return Result(PQexec(m_conn.get(), sql.constData())); }
    // Text that is not a number converts to 0, which PostgreSQL never assigns to an object, so 0
    // can be tested as "not found".
    uint oid(const QByteArray &sql) const { return run(sql).value(0, 0).toUInt(); }
    QString text(const QByteArray &sql) const { return QString::fromUtf8(run(sql).value(0, 0)); }

private:
    // The deleter is a plain function pointer, so it has to be passed in the constructor; a
    // default-made pointer would have nothing to call.
    std::unique_ptr<PGconn, decltype(&PQfinish)> m_conn;
};

// The server's own rendering of an object's definition, where it has one.
QByteArray serverDefinitionSql(ObjectKind kind, uint oid)
{
    const QByteArray id = QByteArray::number(oid);
    switch (kind) {
    // The result is compared character for character, so the pretty-print flag `true` here and for
    // triggers must agree with what the detail statements ask for.
    case ObjectKind::View:
    case ObjectKind::MaterializedView:
        return "SELECT pg_get_viewdef(" + id + "::oid, true)";
    // Aggregates are not listed with functions because pg_get_functiondef raises an error for
    // them.
    case ObjectKind::Function:
    case ObjectKind::Procedure:
        return "SELECT pg_get_functiondef(" + id + "::oid)";
    case ObjectKind::Index:
        return "SELECT pg_get_indexdef(" + id + "::oid)";
    case ObjectKind::Trigger:
        return "SELECT pg_get_triggerdef(" + id + "::oid, true)";
    case ObjectKind::Constraint:
        return "SELECT pg_get_constraintdef(" + id + "::oid)";
    // An empty text tells the caller that there is no server rendering to compare with.
    default:
        return {};
    }
}

// Returns the value of the first row with that name. The "(absent)" marker keeps a missing row
// apart from a row whose value is empty, which a plain empty string could not do.
QString overviewValue(const DetailSection &overview, const QString &name)
{
    for (const QStringList &row : overview.rows) {
        if (row.value(0) == name)
            return row.value(1);
    }
    return QStringLiteral("(absent)");
}

// The pointer refers into `details`, so the ObjectDetails must be kept in a variable for as long
// as the section is used. Null means that no section has the title.
const DetailSection *findSection(const ObjectDetails &details, const QString &title)
{
    for (const DetailSection &s : details.sections) {
        if (s.title == title)
            return &s;
    }
    return nullptr;
}

QStringList titles(const ObjectDetails &details)
{
    QStringList list;
    for (const DetailSection &s : details.sections)
        list << s.title;
    return list;
}

} // namespace

// The object-detail statements over a fixture with one object of every kind,
// on both test servers, as a superuser and as a role without extra rights.
class tst_DetailQueries : public QObject
{
    Q_OBJECT

private:
    // Both arrays are indexed by slot(): 0 for the main server, 1 for the old one. An entry stays
    // empty until database() is first asked for that server.
    std::unique_ptr<TestDatabase> m_db[2];
    QByteArray m_plainRole[2];
    // A UUID without braces holds just hex digits and hyphens, so it fits into both an SQL literal
    // and a connection string without escaping.
    QByteArray m_plainPassword = QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8();

    static int slot(Server server) { return server == Server::Main ? 0 : 1; }

    // Creates the fixture database and its plain login role on the first call and returns the same
    // database afterwards. The result is null when no connection string is configured for the
    // server; a database that could not be set up is still returned, so callers also check
    // isValid().
    TestDatabase *database(Server server)
    {
        const int i = slot(server);
        if (!m_db[i] && !serverConninfo(server).isEmpty()) {
            m_db[i] = std::make_unique<TestDatabase>(server, readFixture(QStringLiteral("objectkinds.sql")));
            // Roles belong to the whole server and not to one database, so the process id keeps
            // test runs going on at the same time from claiming the same name.
            m_plainRole[i] = "detail_reader_" + QByteArray::number(QCoreApplication::applicationPid());
            m_db[i]->exec("CREATE ROLE " + m_plainRole[i] + " LOGIN PASSWORD '" + m_plainPassword + "'");
        }
        return m_db[i].get();
    }

    // Needs a non-null database(server), which callers verify first.
    QByteArray conninfo(Server server, bool plain)
    {
        TestDatabase *db = database(server);
        QByteArray info = db->conninfo();
        // libpq lets a later keyword override an earlier one, so the appended user and password
        // replace the superuser's.
        if (plain)
            info += " user=" + m_plainRole[slot(server)] + " password=" + m_plainPassword;
        return info;
    }

    // The answers to every statement of one object's description.
    static std::vector<Result> answers(const Client &client, ObjectKind kind, uint oid)
    {
        // Result i answers statement i. Failed statements keep their place, because
        // objectDetails() tells the answers apart by position.
        std::vector<Result> list;
        for (const QByteArray &sql : varnhold::catalog::detailQueryTexts(kind, oid))
            list.push_back(client.run(sql));
        return list;
    }

private Q_SLOTS:
    // A role outlives the databases it was used in, so it is dropped separately. That goes over
    // the server's own connection string, since the fixture database has been released by then.
    void cleanupTestCase()
    {
        for (int i = 0; i < 2; ++i) {
            if (m_db[i]) {
                const QByteArray role = m_plainRole[i];
                m_db[i].reset();
                execSql(serverConninfo(i == 0 ? Server::Main : Server::Old), "DROP ROLE IF EXISTS " + role);
            }
        }
    }

    // Walks the enumeration as integers, so a kind added between Database and Tablespace is
    // covered without touching the test. It relies on those two staying the first and last
    // enumerators.
    void everyKindButColumnHasDetails()
    {
        for (int value = int(ObjectKind::Database); value <= int(ObjectKind::Tablespace); ++value) {
            const auto kind = ObjectKind(value);
            QCOMPARE(varnhold::catalog::hasDetails(kind), kind != ObjectKind::Column);
        }
    }

    // A cast can produce a kind that has no enumerator. Such a value must give no statements, even
    // with a valid-looking oid such as 1.
    void valuesOutsideTheEnumerationHaveNone()
    {
        for (const int value : { -1, 23, 24, 1000 }) {
            QVERIFY(!varnhold::catalog::hasDetails(ObjectKind(value)));
            QVERIFY(varnhold::catalog::detailQueries(ObjectKind(value), 1).empty());
        }
    }

    // Oids are unsigned 32-bit numbers. 3000000000 is above 2147483647, so a detour through a
    // signed int would print 3000000000 - 4294967296 = -1294967296.
    void oidIsWrittenUnsigned()
    {
        for (const QByteArray &sql : varnhold::catalog::detailQueryTexts(ObjectKind::Table, 3000000000u)) {
            QVERIFY2(sql.contains("3000000000"), sql.constData());
            QVERIFY(!sql.contains("-1294967296"));
        }
        // For a database, oid 0 stands for the one the connection is in: the condition becomes a
        // lookup by current_database() instead of a number.
        const QByteArray database = varnhold::catalog::detailQueryTexts(ObjectKind::Database, 0).front();
        QVERIFY(database.endsWith("WHERE d.oid = (SELECT oid FROM pg_database WHERE datname = current_database())"));
    }

    // Builds one row for each combination of server, role and sample. A row carries the sample's
    // index, and the test fetches the sample itself from objectSamples() again.
    void everyStatementRunsOnEveryServer_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<int>("sample");
        for (const Server server : { Server::Main, Server::Old }) {
            for (const bool plain : { false, true }) {
                for (size_t i = 0; i < objectSamples().size(); ++i)
                    QTest::addRow("%s, %s, %s", server == Server::Main ? "18" : "15",
                                  plain ? "plain role" : "superuser", objectSamples()[i].name)
                        << server << plain << int(i);
            }
        }
    }

    // Each statement answers without error, the overview has exactly one row,
    // and a definition agrees with the server's own rendering of it.
    void everyStatementRunsOnEveryServer()
    {
        QFETCH(Server, server);
        QFETCH(bool, plain);
        QFETCH(int, sample);
        VARNHOLD_REQUIRE_SERVER(server);
        // Has to come before conninfo(), which dereferences the database without a check of its
        // own.
        QVERIFY(database(server) && database(server)->isValid());
        const Client client(conninfo(server, plain));
        QVERIFY2(client.isOk(), qPrintable(client.error()));
        const ObjectSample &s = objectSamples()[size_t(sample)];
        // Looked up as the superuser: a plain role cannot even name objects
        // of a schema it has no usage right on, yet the page must show them.
        const uint oid = Client(conninfo(server, false)).oid(s.oidSql);
        QVERIFY(oid > 0 || s.kind == ObjectKind::Database);
        // Has the same order as `results`, so a failure message can quote the statement that
        // caused it.
        const std::vector<DetailQuery> queries = varnhold::catalog::detailQueries(s.kind, oid);
        const std::vector<Result> results = answers(client, s.kind, oid);
        QCOMPARE(results.size(), queries.size());
        for (size_t i = 0; i < results.size(); ++i)
            QVERIFY2(!results[i].isError(), qPrintable(results[i].errorMessage() + QString::fromUtf8(queries[i].sql)));
        // The first answer is the overview. Zero rows would mean that the object was not found.
        QCOMPARE(results.front().rows(), 1);

        const ObjectDetails details = varnhold::catalog::objectDetails(s.kind, results);
        QVERIFY(!details.title.isEmpty());
        QCOMPARE(details.kindName, varnhold::catalog::objectKindName(s.kind));
        const QByteArray own = serverDefinitionSql(s.kind, oid);
        if (!own.isEmpty()) {
            // Asked over the same connection as the details, because these functions qualify names
            // according to the session's search path.
            const QString expected = client.text(own);
            // A constraint's definition is a row of the overview; the other kinds with a server
            // rendering carry theirs in `definition`.
            if (s.kind == ObjectKind::Constraint)
                QCOMPARE(overviewValue(details.overview, QStringLiteral("definition")), expected);
            else
                QCOMPARE(details.definition, expected);
        }
    }

    // What the page shows of the fixture's objects: titles, sections in
    // order, hidden ones left out, and the overview without empty values.
    void detailsOfTheFixture_data()
    {
        QTest::addColumn<int>("sample");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("sections");
        // Turns a sample's name into its index. The name must equal one in objectSamples()
        // exactly, since a name without a match adds no row.
        auto add = [](const char *name, const char *title, const QStringList &sections) {
            for (size_t i = 0; i < objectSamples().size(); ++i) {
                if (qstrcmp(objectSamples()[i].name, name) == 0)
                    QTest::newRow(name) << int(i) << QString::fromUtf8(title) << sections;
            }
        };
        add("schema", "kinds", { "Contents" });
        add("table", "kinds.orders", { "Columns", "Indexes", "Constraints", "Triggers", "Policies" });
        add("partitioned table", "kinds.measurements", { "Columns", "Indexes", "Constraints", "Triggers" });
        add("view", "kinds.big_orders", { "Columns" });
        add("materialized view", "kinds.order_totals", { "Columns", "Indexes" });
        add("aggregate", "kinds.total", { "Support" });
        add("enum type", "kinds.mood", { "Values" });
        add("composite type", "kinds.address", { "Attributes" });
        add("domain", "kinds.percent", { "Constraints" });
        // An empty list means that the page consists of its overview alone.
        add("constraint", "positive_amount", {});
        add("index", "kinds.orders_by_customer", { "Columns" });
        add("trigger", "orders_touch", {});
        add("policy", "orders_read", {});
        add("extension", "pg_stat_statements", { "Objects" });
        add("publication", "kinds_pub", { "Tables" });
        add("tablespace", "pg_default", { "Databases" });
    }

    void detailsOfTheFixture()
    {
        QFETCH(int, sample);
        QFETCH(QString, title);
        QFETCH(QStringList, sections);
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        QVERIFY(database(Server::Main)->isValid());
        const Client client(conninfo(Server::Main, false));
        const ObjectSample &s = objectSamples()[size_t(sample)];
        const uint oid = client.oid(s.oidSql);
        const ObjectDetails details = varnhold::catalog::objectDetails(s.kind, answers(client, s.kind, oid));
        QCOMPARE(details.title, title);
        QCOMPARE(titles(details), sections);
        QCOMPARE(details.overview.title, QStringLiteral("Overview"));
        QCOMPARE(details.overview.headers, (QStringList { "Property", "Value" }));
        for (const QStringList &row : details.overview.rows)
            QVERIFY2(!row.value(1).isEmpty(), qPrintable(row.value(0)));
        // Nothing without a value: no comment, no persistence of a permanent table.
        QCOMPARE(overviewValue(details.overview, QStringLiteral("comment")), QStringLiteral("(absent)"));
    }

    void sectionsHoldWhatTheCatalogSays()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        QVERIFY(database(Server::Main)->isValid());
        const Client client(conninfo(Server::Main, false));
        // Finds the object by SQL and assembles its details in one step. "SELECT 0" passes oid 0
        // through, which the database checks below use to mean the current database.
        auto details = [&](ObjectKind kind, const QByteArray &oidSql) {
            const uint oid = client.oid(oidSql);
            return varnhold::catalog::objectDetails(kind, answers(client, kind, oid));
        };

        // NOT NULL constraints stay out of a table's list, but one opened on
        // its own says what it is.
        const ObjectDetails orders = details(ObjectKind::Table, "SELECT 'kinds.orders'::regclass::oid");
        QStringList constraintNames;
        for (const QStringList &row : findSection(orders, QStringLiteral("Constraints"))->rows)
            constraintNames << row.value(0);
        // Sorted by name alone, positive_amount would come last, so this also pins down the order
        // in which the constraints are listed.
        QCOMPARE(constraintNames, (QStringList { "positive_amount", "orders_customer_id_fkey", "orders_pkey" }));
        QCOMPARE(overviewValue(orders.overview, QStringLiteral("row security")), QStringLiteral("enabled"));
        QCOMPARE(overviewValue(orders.overview, QStringLiteral("persistence")), QStringLiteral("(absent)"));
        // Server 18 records a table's NOT NULL constraints in pg_constraint with contype 'n'. The
        // old server has no such rows for tables, so this lookup needs the main one.
        const ObjectDetails notNull = details(
            ObjectKind::Constraint,
            "SELECT oid FROM pg_constraint WHERE contype = 'n' AND conrelid = 'kinds.orders'::regclass LIMIT 1");
        QCOMPARE(overviewValue(notNull.overview, QStringLiteral("type")), QStringLiteral("not null"));

        // An aggregate without a final function: two support rows, no definition.
        const ObjectDetails total = details(ObjectKind::Aggregate, "SELECT 'kinds.total(integer)'::regprocedure::oid");
        QCOMPARE(total.definition, QString());
        const DetailSection *support = findSection(total, QStringLiteral("Support"));
        QCOMPARE(support->rows.size(), size_t(2));
        QCOMPARE(support->rows[0], (QStringList { "transition function", "int4pl" }));
        QCOMPARE(support->rows[1], (QStringList { "state type", "integer" }));

        // Composite types are types, counted once; TOAST tables and array
        // types are not counted.
        const ObjectDetails schema = details(ObjectKind::Schema, "SELECT 'kinds'::regnamespace::oid");
        // Each row becomes one text such as "domains=1", so that name and count are checked
        // together.
        QStringList contents;
        for (const QStringList &row : findSection(schema, QStringLiteral("Contents"))->rows)
            contents << row.join(QLatin1Char('='));
        // Counts independently of the tested statement: typelem = 0 drops array types, domains
        // have their own entry, and the typrelid condition keeps composite types but drops the row
        // types of tables and views.
        const QString types = client.text(
            "SELECT count(*) FROM pg_type t WHERE t.typnamespace = 'kinds'::regnamespace AND t.typelem = 0"
            " AND t.typtype <> 'd' AND (t.typrelid = 0 OR (SELECT relkind FROM pg_class WHERE oid = t.typrelid) = "
            "'c')");
        QVERIFY2(contents.contains(QStringLiteral("types=") + types), qPrintable(contents.join(u' ')));
        QVERIFY2(contents.contains(QStringLiteral("domains=1")), qPrintable(contents.join(u' ')));
        // 'c' and 't' are the pg_class relkind letters of composite types and TOAST tables. An
        // entry starting with one would be a raw letter that was never given a name or left out.
        for (const QString &entry : contents)
            QVERIFY2(!entry.startsWith(QLatin1String("c=")) && !entry.startsWith(QLatin1String("t=")),
                     qPrintable(entry));

        // An empty schema still has its contents table.
        QVERIFY(database(Server::Main)->exec("CREATE SCHEMA IF NOT EXISTS empty_one"));
        const ObjectDetails empty = details(ObjectKind::Schema, "SELECT 'empty_one'::regnamespace::oid");
        QCOMPARE(titles(empty), QStringList { "Contents" });
        QVERIFY(findSection(empty, QStringLiteral("Contents"))->rows.empty());

        // Database 0 is the current one; its settings show only when set.
        const QString name = database(Server::Main)->name();
        QCOMPARE(details(ObjectKind::Database, "SELECT 0").title, name);
        // Must run before the ALTER DATABASE below, because that setting stays in the catalog and
        // adds a Settings section from then on.
        QCOMPARE(titles(details(ObjectKind::Database, "SELECT 0")), QStringList {});
        QVERIFY(database(Server::Main)->exec("ALTER DATABASE \"" + name.toUtf8() + "\" SET work_mem = '8MB'"));
        const ObjectDetails withSettings = details(ObjectKind::Database, "SELECT 0");
        const DetailSection *settings = findSection(withSettings, QStringLiteral("Settings"));
        QVERIFY(settings);
        QCOMPARE(settings->headers, (QStringList { "role", "setting" }));
        // The role cell is empty because the setting applies to the database as a whole and not to
        // one role in it.
        QCOMPARE(settings->rows.front(), (QStringList { "", "work_mem=8MB" }));
    }

    // The plain role may not read the sequence's last value: the page still
    // shows everything else.
    void privilegedValuesAreLeftOutForAPlainRole()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        QVERIFY(database(Server::Main)->isValid());
        const Client client(conninfo(Server::Main, true));
        QVERIFY2(client.isOk(), qPrintable(client.error()));
        // Looked up as the superuser, since resolving a name through regclass needs usage of the
        // schema.
        const uint oid = Client(conninfo(Server::Main, false)).oid("SELECT 'kinds.invoice_numbers'::regclass::oid");
        const ObjectDetails sequence
            = varnhold::catalog::objectDetails(ObjectKind::Sequence, answers(client, ObjectKind::Sequence, oid));
        QCOMPARE(sequence.title, QStringLiteral("kinds.invoice_numbers"));
        QCOMPARE(overviewValue(sequence.overview, QStringLiteral("last value")), QStringLiteral("(absent)"));
        // The increment is sequence metadata in the catalog, which any role may read, so it must
        // survive the missing last value.
        QCOMPARE(overviewValue(sequence.overview, QStringLiteral("increment")), QStringLiteral("1"));
    }

    // The answers as the page may hand them over: fewer than the statements,
    // failed ones, none at all.
    void assemblingTakesWhatItIsGiven()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        QVERIFY(database(Server::Main)->isValid());
        const Client client(conninfo(Server::Main, false));
        const uint oid = client.oid("SELECT 'kinds.orders'::regclass::oid");
        std::vector<Result> results = answers(client, ObjectKind::Table, oid);
        // Leaves the overview and the columns. Sections whose answers are missing must drop out
        // without disturbing those before them.
        results.resize(2);
        QCOMPARE(titles(varnhold::catalog::objectDetails(ObjectKind::Table, results)), QStringList { "Columns" });

        const uint view = client.oid("SELECT 'kinds.big_orders'::regclass::oid");
        std::vector<Result> viewResults = answers(client, ObjectKind::View, view);
        // The definition is a view's last statement. Division by zero puts a genuine server error
        // in its place, which must read as no definition and not as error text.
        viewResults.back() = client.run("SELECT 1/0");
        QCOMPARE(varnhold::catalog::objectDetails(ObjectKind::View, viewResults).definition, QString());

        // An overview without rows is what an object dropped in the meantime gives: the title
        // stays empty, while the kind's name comes from the argument and not from the answers.
        const ObjectDetails gone
            = varnhold::catalog::objectDetails(ObjectKind::Table, { client.run("SELECT 1 WHERE false") });
        QVERIFY(gone.title.isEmpty());
        QCOMPARE(gone.kindName, QStringLiteral("table"));
        QVERIFY(varnhold::catalog::objectDetails(ObjectKind::Table, {}).title.isEmpty());

        const DetailSection failed = varnhold::catalog::sectionFromResult(QStringLiteral("X"), Result());
        QVERIFY(failed.headers.isEmpty() && failed.rows.empty());
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_DetailQueries)
#include "tst_detailqueries.moc"
