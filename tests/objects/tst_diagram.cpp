/*
 * Checks the diagram statements against live PostgreSQL servers, and the Diagram record that
 * parseDiagram() builds from their answers. initTestCase() gives each configured server three
 * databases and a login role without grants; the tests share these and just read from them. A
 * Reader connects asynchronously, waits in the event loop and feeds both statements' results,
 * tables first and relations second, to the parser. Diagrams and answers are then flattened into
 * string lists, so that a failing comparison shows readable text. Several tests repeat the same
 * reads as superuser and as plain role, or with the statement's earlier form, and demand equal
 * output.
 */
#include "../../bench/syntheticdiagram.h"
#include "objects/diagram.h"
#include "pg/connection.h"
#include "pg/queryrunner.h"
#include "support/olddiagramstatement.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTest>

#include <map>
#include <memory>

using varnhold::catalog::Diagram;
using varnhold::catalog::DiagramScope;
using varnhold::catalog::ObjectKind;
using varnhold::pg::Connection;
using varnhold::pg::QueryOutcome;
using varnhold::pg::QueryRunner;
using varnhold::pg::Result;
using namespace varnhold::test;
namespace catalog = varnhold::catalog;

// The data tables below have columns of these two types, and QVariant has to know them for that.
Q_DECLARE_METATYPE(DiagramScope)
Q_DECLARE_METATYPE(varnhold::test::Server)

namespace {

// A connection and its runner, the way the object page reads a diagram.
struct Reader
{
    // The order matters: `runner` is given the address of `connection`, so the connection has to
    // be constructed before it and destroyed after it.
    Connection connection;
    QueryRunner runner { &connection };
    QObject receiver;

    // Connecting is asynchronous, so this runs the event loop until the state leaves Connecting or
    // the time limit passes. The result of the wait can be ignored, because a connection that
    // timed out is not Ready either and takes the error path.
    bool open(const QByteArray &conninfo, QString *error)
    {
        connection.connectToServer(conninfo);
        (void)QTest::qWaitFor([&] { return connection.state() != Connection::State::Connecting; }, timeout(20000));
        if (connection.state() == Connection::State::Ready)
            return true;
        *error = connection.lastError();
        return false;
    }

    // Turns the runner's callback into a return value by running the event loop until the answer
    // is there. No value means that the time ran out; a failed statement does give a value, with
    // its `error` set.
    std::optional<QueryOutcome> run(const QByteArray &sql)
    {
        std::optional<QueryOutcome> answer;
        runner.run(sql, &receiver, [&answer](const QueryOutcome &outcome) { answer = outcome; });
        (void)QTest::qWaitFor([&] { return answer.has_value(); }, timeout(20000));
        return answer;
    }

    // Returns 0 for a missing answer, an error or an answer without results. PostgreSQL never
    // assigns oid 0, so callers can test for it.
    uint oid(const QByteArray &sql)
    {
        const std::optional<QueryOutcome> answer = run(sql);
        if (!answer || !answer->error.isEmpty() || answer->results.empty())
            return 0;
        return answer->results.back().value(0, 0).toUInt();
    }

    // Both statements, each answer's last result in statement order; the
    // first failure's text in `error`.
    Diagram read(DiagramScope scope, uint oid, uint focusOid, QString *error)
    {
        // Position carries the meaning here: parseDiagram() takes the first result as tables and
        // the second as relations.
        std::vector<Result> results;
        for (const QByteArray &sql : catalog::diagramQuery(scope, oid)) {
            const std::optional<QueryOutcome> answer = run(sql);
            if (!answer) {
                *error = QStringLiteral("no answer");
                // Without an answer the remaining statement is not tried, and the caller gets an
                // empty diagram along with the error.
                return {};
            }
            // Just the first error is kept. The caller must therefore pass an empty string, or an
            // older text would hide a new failure.
            if (!answer->error.isEmpty() && error->isEmpty())
                *error = answer->error;
            // A failed statement still adds an entry, so the relations cannot slip into the place
            // of the tables.
            results.push_back(answer->results.empty() ? Result() : answer->results.back());
        }
        return catalog::parseDiagram(focusOid, results);
    }
};

// A relation end whose table is not in the diagram shows up as "?" and its oid, for example
// "?16400", so a comparison reports it instead of failing on a null table.
QString tableText(const Diagram &diagram, uint oid)
{
    const Diagram::Table *table = diagram.findTable(oid);
    return table ? catalog::qualifiedName(*table) : QStringLiteral("?%1").arg(oid);
}

QStringList tableNames(const Diagram &diagram)
{
    QStringList names;
    for (const Diagram::Table &table : diagram.tables)
        names << catalog::qualifiedName(table);
    return names;
}

// "name: referencing -> referenced", in the diagram's order.
QStringList relationTexts(const Diagram &diagram)
{
    QStringList lines;
    for (const Diagram::Relation &r : diagram.relations)
        lines << r.name + QStringLiteral(": ") + tableText(diagram, r.fromOid) + QStringLiteral(" -> ")
                + tableText(diagram, r.toOid);
    return lines;
}

// Everything a parsed diagram holds, one line per fact, for comparing two reads.
QStringList describe(const Diagram &diagram)
{
    // Flags are written as 0 or 1 side by side in the order primary key, foreign key, not null: an
    // integer column `id` that is a primary key and not null gives "  id integer 101".
    QStringList lines { QString::number(diagram.focusOid) };
    for (const Diagram::Table &t : diagram.tables) {
        lines << QStringLiteral("%1 %2 +%3").arg(t.oid).arg(catalog::qualifiedName(t)).arg(t.otherColumns);
        for (const Diagram::Column &c : t.columns)
            lines << QStringLiteral("  %1 %2 %3%4%5")
                         .arg(c.name, c.type)
                         .arg(c.primaryKey)
                         .arg(c.foreignKey)
                         .arg(c.notNull);
    }
    // Column names are joined with a bar because the fixture has names that contain commas, and
    // "a,b" has to stay distinct from the two columns a and b.
    for (const Diagram::Relation &r : diagram.relations)
        lines << QStringLiteral("%1 %2(%3) -> %4(%5) %6")
                     .arg(r.name)
                     .arg(r.fromOid)
                     .arg(r.fromColumns.join(QLatin1Char('|')))
                     .arg(r.toOid)
                     .arg(r.toColumns.join(QLatin1Char('|')))
                     .arg(r.mandatory);
    return lines;
}

// Every row of an answer, its cells in order, NULL told apart from text.
QStringList answerRows(const Result &result)
{
    // NULL stands bare while text is quoted, so a NULL, the text 'NULL' and an empty text '' give
    // three different cells. An answer without rows gives an empty list.
    QStringList rows;
    for (int row = 0; row < result.rows(); ++row) {
        QStringList cells;
        for (int column = 0; column < result.columns(); ++column)
            cells << (result.isNull(row, column)
                          ? QStringLiteral("NULL")
                          : QLatin1Char('\'') + QString::fromUtf8(result.value(row, column)) + QLatin1Char('\''));
        rows << cells.join(QLatin1Char(' '));
    }
    return rows;
}

// One test server with the two fixture databases, a generated schema of
// some size, and a login role that has no privileges beyond what every role
// gets.
struct ServerFixture
{
    // The databases are held by pointer so that tearDown() can release them explicitly before it
    // drops the role.
    std::unique_ptr<TestDatabase> kinds;
    std::unique_ptr<TestDatabase> shop;
    std::unique_ptr<TestDatabase> synthetic;
    // Stays empty until all three databases are valid; tearDown() reads that as "no role to drop".
    QString role;
    QString error;

    // Stops at the first database that is not valid and leaves the reason in `error`, in which
    // case no role is created.
    bool setUp(Server server)
    {
        kinds = std::make_unique<TestDatabase>(server, readFixture(QStringLiteral("objectkinds.sql")));
        shop = std::make_unique<TestDatabase>(server, readFixture(QStringLiteral("diagram.sql")));
        // The third database comes from code and not from a fixture file: a generated diagram is
        // turned into SQL that builds its tables in the schema "synthetic".
        const Diagram generated = varnhold::bench::syntheticDiagram({ 60, 120, 41, true, false });
        synthetic = std::make_unique<TestDatabase>(server, varnhold::bench::syntheticSchemaSql(generated, "synthetic"));
        for (const TestDatabase *db : { kinds.get(), shop.get(), synthetic.get() }) {
            if (!db->isValid()) {
                error = db->error();
                return false;
            }
        }
        // Roles are shared by the whole server, so process id and random number together keep
        // parallel or interrupted runs from colliding. The name consists of lower-case letters,
        // digits and underscores, so it can go unquoted into SQL and connection strings.
        role = QStringLiteral("diagram_reader_%1_%2")
                   .arg(QCoreApplication::applicationPid())
                   .arg(QRandomGenerator::global()->bounded(1000000));
        return execSql(serverConninfo(server), "CREATE ROLE " + role.toUtf8() + " LOGIN PASSWORD 'reader'", &error);
    }

    // Releases the databases first and then drops the role over the server's own connection
    // string. It also copes with a fixture whose setUp() stopped half way, since the pointers may
    // be null and the role name empty.
    void tearDown(Server server)
    {
        kinds.reset();
        shop.reset();
        synthetic.reset();
        if (!role.isEmpty())
            execSql(serverConninfo(server), "DROP ROLE IF EXISTS " + role.toUtf8());
    }

    // In a libpq connection string the last value given for a keyword wins, so the appended user
    // and password replace the superuser's.
    QByteArray plain(const TestDatabase &db) const
    {
        return db.conninfo() + " user=" + role.toUtf8() + " password=reader";
    }
};

} // namespace

// The diagram statements over real servers, and the record they are read into.
class tst_Diagram : public QObject
{
    Q_OBJECT

private:
    // Has an entry just for servers with a connection string. Fixtures are built in place in the
    // map, because their unique pointers cannot be copied.
    std::map<Server, ServerFixture> m_servers;

    // Uses find() because operator[] would add an empty fixture for a server that is not
    // configured. Callers dereference the result, so they need VARNHOLD_REQUIRE_SERVER before it.
    const ServerFixture *fixture(Server server)
    {
        const auto found = m_servers.find(server);
        return found == m_servers.end() ? nullptr : &found->second;
    }

    // A name other than "kinds" or "shop" selects the synthetic database.
    static const TestDatabase &databaseOf(const ServerFixture &f, const QString &name)
    {
        if (name == QLatin1String("kinds"))
            return *f.kinds;
        return name == QLatin1String("shop") ? *f.shop : *f.synthetic;
    }

    void addServerRows()
    {
        QTest::addColumn<Server>("server");
        QTest::newRow("18") << Server::Main;
        QTest::newRow("15") << Server::Old;
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const Server server : { Server::Main, Server::Old }) {
            if (serverConninfo(server).isEmpty())
                continue;
            // The entry is in the map before setUp() runs, so cleanupTestCase() also reaches a
            // fixture that failed part of the way. When initTestCase() fails, Qt Test runs none of
            // the test functions.
            ServerFixture &f = m_servers[server];
            QVERIFY2(f.setUp(server), qPrintable(f.error));
        }
    }

    void cleanupTestCase()
    {
        for (auto &[server, f] : m_servers)
            f.tearDown(server);
    }

    // Goes through the enumeration as integers, so it also proves that the kinds not in `with`,
    // such as views and sequences, have no diagram. The value -1 covers a cast that names no kind.
    void onlyDatabasesSchemasAndTablesHaveDiagrams()
    {
        const QList<ObjectKind> with { ObjectKind::Database, ObjectKind::Schema, ObjectKind::Table,
                                       ObjectKind::PartitionedTable, ObjectKind::ForeignTable };
        for (int value = int(ObjectKind::Database); value <= int(ObjectKind::Tablespace); ++value)
            QCOMPARE(catalog::hasDiagram(ObjectKind(value)), with.contains(ObjectKind(value)));
        QVERIFY(!catalog::hasDiagram(ObjectKind(-1)));
    }

    // 4294967295 is the largest 32-bit oid and would print as -1 if it passed through a signed
    // int. For this check to hold, neither statement may contain "-1" for another reason.
    void statementsTakeTheOidAsAnUnsignedNumber()
    {
        for (const DiagramScope scope : { DiagramScope::Table, DiagramScope::Schema }) {
            const std::vector<QByteArray> sql = catalog::diagramQuery(scope, 4294967295u);
            QCOMPARE(sql.size(), std::size_t(2));
            for (const QByteArray &statement : sql) {
                QVERIFY(statement.contains("4294967295"));
                QVERIFY(!statement.contains("-1"));
            }
        }
        // The database scope ignores the oid, so 7 and 0 must give identical statements.
        QCOMPARE(catalog::diagramQuery(DiagramScope::Database, 7), catalog::diagramQuery(DiagramScope::Database, 0));
    }

    void superuserAndPlainRoleReadTheSameDiagrams_data() { addServerRows(); }

    // Every scope of every object of the object-kinds fixture that has a
    // diagram, read once as the superuser and once as a role without grants.
    void superuserAndPlainRoleReadTheSameDiagrams()
    {
        QFETCH(Server, server);
        VARNHOLD_REQUIRE_SERVER(server);
        const ServerFixture &f = *fixture(server);
        Reader super;
        Reader plain;
        QString error;
        QVERIFY2(super.open(f.kinds->conninfo(), &error), qPrintable(error));
        QVERIFY2(plain.open(f.plain(*f.kinds), &error), qPrintable(error));

        // One diagram to read; `what` labels failures and is also the key under which the diagram
        // is found again below.
        struct Scope
        {
            DiagramScope scope;
            uint oid;
            QString what;
        };
        std::vector<Scope> scopes { { DiagramScope::Database, 0, QStringLiteral("database") },
                                    { DiagramScope::Schema, super.oid("SELECT 'kinds'::regnamespace::oid"),
                                      QStringLiteral("schema kinds") } };
        // Partitions are picked up here too, since relkind 'r' and 'f' cover them. A partition can
        // be opened on its own even though the wider scopes hide it.
        const std::optional<QueryOutcome> tables
            = super.run("SELECT c.oid, c.relname FROM pg_class c WHERE c.relnamespace = 'kinds'::regnamespace "
                        "AND c.relkind IN ('r', 'p', 'f') ORDER BY 2");
        QVERIFY(tables && tables->error.isEmpty());
        for (int row = 0; row < tables->results.back().rows(); ++row)
            scopes.push_back({ DiagramScope::Table, tables->results.back().value(row, 0).toUInt(),
                               QString::fromUtf8(tables->results.back().value(row, 1)) });
        // The database, the schema and the fixture's eight tables. A table added to the fixture
        // changes this count.
        QCOMPARE(scopes.size(), std::size_t(2 + 8));

        std::map<QString, Diagram> read;
        for (const Scope &s : scopes) {
            QString superError;
            QString plainError;
            const Diagram bySuper = super.read(s.scope, s.oid, s.oid, &superError);
            const Diagram byPlain = plain.read(s.scope, s.oid, s.oid, &plainError);
            QVERIFY2(superError.isEmpty(), qPrintable(s.what + QStringLiteral(": ") + superError));
            QVERIFY2(plainError.isEmpty(), qPrintable(s.what + QStringLiteral(": ") + plainError));
            // Compares the whole content of both diagrams, including their order, so a privilege
            // that hides so much as one column shows up.
            QCOMPARE(describe(byPlain), describe(bySuper));
            read[s.what] = bySuper;
        }

        // The partitions, the foreign table partition among them, stay out.
        const QStringList kindsTables { "kinds.customers", "kinds.measurements", "kinds.orders", "kinds.remote_items" };
        QCOMPARE(tableNames(read["schema kinds"]), kindsTables);
        QCOMPARE(tableNames(read["database"]), kindsTables);
        QCOMPARE(relationTexts(read["database"]),
                 QStringList { "orders_customer_id_fkey: kinds.orders -> kinds.customers" });
        // The table that was asked for comes first: by name alone kinds.customers would lead.
        QCOMPARE(tableNames(read["orders"]), (QStringList { "kinds.orders", "kinds.customers" }));
        // Opened by itself, the partition is its own focus and does not bring its parent along.
        QCOMPARE(tableNames(read["measurements_2025_low"]), QStringList { "kinds.measurements_2025_low" });
        const Diagram &orders = read["orders"];
        // `columns` holds the key columns, here the primary key and the reference to customers;
        // the rest is just counted.
        QCOMPARE(orders.tables[0].columns.size(), std::size_t(2));
        QCOMPARE(orders.tables[0].otherColumns, 1); // amount; the dropped column is gone
    }

    void tableStatementAnswersAsItsOldFormRowForRow_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<QString>("database");
        for (const Server server : { Server::Main, Server::Old }) {
            const char *s = server == Server::Main ? "18" : "15";
            for (const char *db : { "kinds", "shop", "synthetic" })
                QTest::addRow("%s %s", db, s) << server << QString::fromLatin1(db);
        }
    }

    // The statement counts the other columns in one pass now; every scope of
    // every user schema and table must still answer exactly what the old
    // statement answered, for the superuser and for a role without grants.
    void tableStatementAnswersAsItsOldFormRowForRow()
    {
        QFETCH(Server, server);
        QFETCH(QString, database);
        VARNHOLD_REQUIRE_SERVER(server);
        const ServerFixture &f = *fixture(server);
        const TestDatabase &db = databaseOf(f, database);
        Reader super;
        Reader plain;
        QString error;
        QVERIFY2(super.open(db.conninfo(), &error), qPrintable(error));
        QVERIFY2(plain.open(f.plain(db), &error), qPrintable(error));

        // The database scope needs no lookup; the query below adds the schemas and tables.
        std::vector<std::pair<DiagramScope, uint>> scopes { { DiagramScope::Database, 0 } };
        // The first column marks the kind, 1 for a schema and 0 for a table. Sorting it descending
        // puts schemas first, and the oid makes the order repeatable.
        const std::optional<QueryOutcome> objects = super.run(
            "SELECT 1, n.oid FROM pg_namespace n WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') "
            "AND n.nspname !~ '^pg_' UNION ALL SELECT 0, c.oid FROM pg_class c JOIN pg_namespace n "
            "ON n.oid = c.relnamespace WHERE c.relkind IN ('r', 'p', 'f') AND n.nspname NOT IN ('pg_catalog', "
            "'information_schema') AND n.nspname !~ '^pg_' ORDER BY 1 DESC, 2");
        QVERIFY(objects && objects->error.isEmpty());
        const Result &list = objects->results.back();
        for (int row = 0; row < list.rows(); ++row)
            scopes.emplace_back(list.value(row, 0) == "1" ? DiagramScope::Schema : DiagramScope::Table,
                                list.value(row, 1).toUInt());
        // Guards against a lookup that finds next to nothing, which would let the loops below pass
        // without testing much.
        QVERIFY(scopes.size() > 3);

        qsizetype rows = 0;
        for (Reader *reader : { &super, &plain }) {
            for (const auto &[scope, oid] : scopes) {
                // Element 0 is the table statement; the relation statement is not compared here.
                const QByteArray statement = catalog::diagramQuery(scope, oid)[0];
                // The earlier form is derived from the current statement's text, so both ask for
                // the same scope and oid.
                const QByteArray old = varnhold::test::oldDiagramTableStatement(statement);
                QVERIFY(!old.isEmpty());
                const std::optional<QueryOutcome> now = reader->run(statement);
                const std::optional<QueryOutcome> before = reader->run(old);
                QVERIFY(now && before);
                QVERIFY2(now->error.isEmpty(), qPrintable(now->error));
                QVERIFY2(before->error.isEmpty(), qPrintable(before->error));
                const QStringList expected = answerRows(before->results.back());
                // The lists keep the server's row order, so rows that are equal but sorted
                // differently fail as well.
                QCOMPARE(answerRows(now->results.back()), expected);
                rows += expected.size();
            }
        }
        // Two empty answers would also compare equal. Requiring more rows in total than there are
        // scopes shows that real data was compared.
        QVERIFY(rows > qsizetype(scopes.size()));
    }

    void scopeHoldsItsTablesAndRelations_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<DiagramScope>("scope");
        QTest::addColumn<QString>("object"); // a table, a schema, or empty for the database
        QTest::addColumn<QStringList>("tables");
        QTest::addColumn<QStringList>("relations");

        // In the order the diagram must give, by name within the schema. The partitions of events
        // and visits are absent, and the names with commas and quotes check that they arrive
        // unaltered.
        const QStringList shopTables { "shop.customers", "shop.employees", "shop.events",        "shop.lines",
                                       "shop.notes",     "shop.nothing",   "shop.odd, \"keys\"", "shop.odd_refs",
                                       "shop.orders",    "shop.transfers", "shop.visits" };
        // Ordered by constraint name and not by table. The database row below depends on the
        // employees entry being first.
        const QStringList shopRelations {
            "employees_boss_id_fkey: shop.employees -> shop.employees",
            "lines_order_id_region_fkey: shop.lines -> shop.orders",
            "odd_refs_x,y_z_fkey: shop.odd_refs -> shop.odd, \"keys\"",
            "orders_customer_id_fkey: shop.orders -> shop.customers",
            "transfers_from_customer_fkey: shop.transfers -> shop.customers",
            "transfers_to_customer_fkey: shop.transfers -> shop.customers",
            "visits_event_id_event_day_fkey: shop.visits -> shop.events",
        };
        for (const Server server : { Server::Main, Server::Old }) {
            const QString s = server == Server::Main ? QStringLiteral("18") : QStringLiteral("15");
            QTest::addRow("table with neighbours in two schemas (%s)", qPrintable(s))
                << server << DiagramScope::Table << "shop.customers"
                << QStringList { "shop.customers", "billing.invoices", "shop.orders", "shop.transfers" }
                << QStringList { "invoices_customer_id_fkey: billing.invoices -> shop.customers",
                                 "orders_customer_id_fkey: shop.orders -> shop.customers",
                                 "transfers_from_customer_fkey: shop.transfers -> shop.customers",
                                 "transfers_to_customer_fkey: shop.transfers -> shop.customers" };
            // Relations between two neighbours are not fetched.
            QTest::addRow("neighbours' own relations stay out (%s)", qPrintable(s))
                << server << DiagramScope::Table << "shop.lines" << QStringList { "shop.lines", "shop.orders" }
                << QStringList { "lines_order_id_region_fkey: shop.lines -> shop.orders" };
            // A table that references itself appears once, with a relation whose two ends are the
            // same table.
            QTest::addRow("self reference (%s)", qPrintable(s))
                << server << DiagramScope::Table << "shop.employees" << QStringList { "shop.employees" }
                << QStringList { "employees_boss_id_fkey: shop.employees -> shop.employees" };
            QTest::addRow("partitioned referenced table (%s)", qPrintable(s))
                << server << DiagramScope::Table << "shop.events" << QStringList { "shop.events", "shop.visits" }
                << QStringList { "visits_event_id_event_day_fkey: shop.visits -> shop.events" };
            QTest::addRow("partitioned referencing table (%s)", qPrintable(s))
                << server << DiagramScope::Table << "shop.visits" << QStringList { "shop.visits", "shop.events" }
                << QStringList { "visits_event_id_event_day_fkey: shop.visits -> shop.events" };
            // A partition shows the key it has from its parent, once.
            QTest::addRow("partition of a referencing table (%s)", qPrintable(s))
                << server << DiagramScope::Table << "shop.visits_two_a"
                << QStringList { "shop.visits_two_a", "shop.events" }
                << QStringList { "visits_event_id_event_day_fkey: shop.visits_two_a -> shop.events" };
            QTest::addRow("schema without partitions (%s)", qPrintable(s))
                << server << DiagramScope::Schema << "shop" << shopTables << shopRelations;
            // Names equal but for case are ordered by oid; the referenced
            // table of another schema comes along, its own keys do not.
            QTest::addRow("schema referencing another (%s)", qPrintable(s))
                << server << DiagramScope::Schema << "billing"
                << QStringList { "billing.invoices", "billing.Invoices", "shop.customers" }
                << QStringList { "invoices_customer_id_fkey: billing.invoices -> shop.customers" };
            // Relations are sorted by name across schemas, and "invoices_" falls between
            // "employees_" and "lines_". The shop list is therefore split after its first entry to
            // let the billing relation in.
            QTest::addRow("database (%s)", qPrintable(s))
                << server << DiagramScope::Database << QString()
                << (QStringList { "billing.invoices", "billing.Invoices" } + shopTables)
                << (QStringList { shopRelations[0], "invoices_customer_id_fkey: billing.invoices -> shop.customers" }
                    + shopRelations.mid(1));
        }
    }

    void scopeHoldsItsTablesAndRelations()
    {
        QFETCH(Server, server);
        QFETCH(DiagramScope, scope);
        QFETCH(QString, object);
        QFETCH(QStringList, tables);
        QFETCH(QStringList, relations);
        VARNHOLD_REQUIRE_SERVER(server);
        const ServerFixture &f = *fixture(server);
        Reader reader;
        QString error;
        QVERIFY2(reader.open(f.plain(*f.shop), &error), qPrintable(error));
        // Stays 0 for the database scope, which takes no oid; the check after the lookups demands
        // a real one for the other two.
        uint oid = 0;
        // The plain role may not use the schema, so the name is looked up in the catalog.
        if (scope == DiagramScope::Table)
            oid = reader.oid("SELECT c.oid FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                             "WHERE n.nspname || '.' || c.relname = '"
                             + object.toUtf8() + "'");
        // Resolving a schema's name through regnamespace needs no usage right on that schema, so
        // this works for the plain role.
        if (scope == DiagramScope::Schema)
            oid = reader.oid("SELECT '" + object.toUtf8() + "'::regnamespace::oid");
        QVERIFY(scope == DiagramScope::Database || oid != 0);
        // A focus makes sense just for one table; with 0 the tables keep the order of the
        // statement.
        const uint focus = scope == DiagramScope::Table ? oid : 0;
        const Diagram diagram = reader.read(scope, oid, focus, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(diagram.focusOid, focus);
        QCOMPARE(tableNames(diagram), tables);
        QCOMPARE(relationTexts(diagram), relations);
    }

    void keyColumnsOtherColumnsAndMandatoryRelations()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        const ServerFixture &f = *fixture(Server::Main);
        Reader reader;
        QString error;
        QVERIFY2(reader.open(f.shop->conninfo(), &error), qPrintable(error));
        const uint shop = reader.oid("SELECT 'shop'::regnamespace::oid");
        const Diagram diagram = reader.read(DiagramScope::Schema, shop, 0, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // Returns a reference, so an unknown name needs an object that outlives the call: the
        // static empty table. A misspelt name then fails in the comparison that follows.
        const auto table = [&](const QString &name) -> const Diagram::Table & {
            for (const Diagram::Table &t : diagram.tables) {
                if (t.name == name)
                    return t;
            }
            static const Diagram::Table none;
            return none;
        };
        // Writes a column as name, type and the flags that are set, for example "customer_id
        // integer fk not null".
        const auto columns = [&](const QString &name) {
            QStringList lines;
            for (const Diagram::Column &c : table(name).columns)
                lines << QStringLiteral("%1 %2%3%4%5")
                             .arg(c.name, c.type, c.primaryKey ? " pk" : "", c.foreignKey ? " fk" : "",
                                  c.notNull ? " not null" : "");
            return lines;
        };
        QCOMPARE(columns("orders"),
                 (QStringList { "id integer pk not null", "region integer pk not null",
                                "customer_id integer fk not null" }));
        QCOMPARE(table("orders").otherColumns, 1);
        // A table without any key lists no columns and has all three in the count; "nothing" has
        // no columns at all, so even its count is 0.
        QCOMPARE(columns("notes"), QStringList());
        QCOMPARE(table("notes").otherColumns, 3);
        QCOMPARE(table("nothing").otherColumns, 0);
        QCOMPARE(columns("lines"), (QStringList { "order_id integer fk not null", "region integer fk" }));
        QCOMPARE(columns("odd, \"keys\""),
                 (QStringList { "a,b integer pk not null", "say \"hi\" integer pk not null" }));

        // The pointers refer into diagram.relations, which is not changed while the map is in use.
        std::map<QString, const Diagram::Relation *> relations;
        for (const Diagram::Relation &r : diagram.relations)
            relations[r.name] = &r;
        QVERIFY(relations["orders_customer_id_fkey"]->mandatory);
        // One nullable column is enough to make a relation optional: in lines, order_id is not
        // null but region may be null.
        QVERIFY(!relations["lines_order_id_region_fkey"]->mandatory);
        QVERIFY(relations["transfers_from_customer_fkey"]->mandatory);
        QVERIFY(!relations["transfers_to_customer_fkey"]->mandatory);
        QVERIFY(!relations["employees_boss_id_fkey"]->mandatory);
        // Names with commas and quotes must survive the transport of column lists: "x,y" and "z"
        // are two columns, and splitting at commas would make three.
        const Diagram::Relation &odd = *relations["odd_refs_x,y_z_fkey"];
        QCOMPARE(odd.fromColumns, (QStringList { "x,y", "z" }));
        QCOMPARE(odd.toColumns, (QStringList { "a,b", "say \"hi\"" }));
        QVERIFY(odd.mandatory);
        // The two lists run in parallel: order_id refers to id, and region to region.
        const Diagram::Relation &lines = *relations["lines_order_id_region_fkey"];
        QCOMPARE(lines.fromColumns, (QStringList { "order_id", "region" }));
        QCOMPARE(lines.toColumns, (QStringList { "id", "region" }));
    }

    void missingAnswersGiveAnEmptierDiagram()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        const ServerFixture &f = *fixture(Server::Main);
        Reader reader;
        QString error;
        QVERIFY2(reader.open(f.shop->conninfo(), &error), qPrintable(error));
        const uint customers = reader.oid("SELECT 'shop.customers'::regclass::oid");

        // With no answers at all the focus is still recorded, so the diagram can tell which table
        // it was meant for.
        const Diagram none = catalog::parseDiagram(customers, {});
        QCOMPARE(none.focusOid, customers);
        QVERIFY(none.tables.empty() && none.relations.empty());

        const std::optional<QueryOutcome> tables = reader.run(catalog::diagramQuery(DiagramScope::Table, customers)[0]);
        QVERIFY(tables && tables->error.isEmpty());
        // The second answer is left out entirely. The four tables are customers itself and the
        // three that reference it.
        const Diagram withoutRelations = catalog::parseDiagram(customers, { tables->results.back() });
        QCOMPARE(withoutRelations.tables.size(), std::size_t(4));
        QVERIFY(withoutRelations.relations.empty());

        // A failed relation statement reads as no rows.
        const std::optional<QueryOutcome> failed = reader.run("SELECT nonsense");
        QVERIFY(failed && !failed->error.isEmpty());
        // Combines a good table answer with a failed one in the relations' place; the tables must
        // come out as if the relations had not been passed.
        const Diagram withFailure
            = catalog::parseDiagram(customers, { tables->results.back(), failed->results.back() });
        QCOMPARE(tableNames(withFailure), tableNames(withoutRelations));
        QVERIFY(withFailure.relations.empty());

        // A focus that names no table moves nothing to the front and stays.
        const Diagram unfocused = catalog::parseDiagram(12345, { tables->results.back() });
        // PostgreSQL numbers user-created objects from 16384 up, so 12345 cannot be one of the
        // fixture's tables.
        QCOMPARE(unfocused.focusOid, 12345u);
        // Without a matching focus the statement's own order remains, by schema and then name;
        // with customers as focus, shop.customers would come before billing.invoices.
        QCOMPARE(tableNames(unfocused),
                 (QStringList { "billing.invoices", "shop.customers", "shop.orders", "shop.transfers" }));
    }
};

// Needs no display, but Reader depends on the event loop of the QCoreApplication created here. The
// moc file follows because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_Diagram)
#include "tst_diagram.moc"
