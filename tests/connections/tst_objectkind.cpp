/*
 * Tests how the catalog names object kinds, builds folder listing queries and reads their rows. A
 * listing goes from listQuery to the server and through parseListRows into ListEntry values; the
 * query text and the reader are tested apart first, then the whole path against a real database.
 * initTestCase sets up one Fixture per configured server, at the index of its Server value, and
 * the tests reach it through require(). A Fixture also creates a role and a tablespace outside its
 * database, so tearDown has to remove them.
 */
#include "connections/objectkind.h"
#include "pg/result.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>

#include <libpq-fe.h>

#include <climits>
#include <functional>
#include <memory>

#include <pwd.h>
#include <unistd.h>

using varnhold::catalog::FolderKind;
using varnhold::catalog::ListEntry;
using varnhold::catalog::ObjectKind;
using varnhold::pg::Result;
using namespace varnhold::test;
namespace catalog = varnhold::catalog;

namespace {

// "kind|name|detail", one line per entry, so a failing comparison shows the rows.
QStringList describe(const std::vector<ListEntry> &entries)
{
    QStringList lines;
    // An empty detail keeps its bar, as in "table|orders|", and the expected lists are written
    // that way. The oid and the system flag aren't in the text, so tests compare them separately.
    for (const ListEntry &e : entries)
        lines << catalog::objectKindName(e.kind) + QLatin1Char('|') + e.name + QLatin1Char('|') + e.detail;
    return lines;
}

// Makes an SQL string literal by doubling single quotes: it's becomes 'it''s'. Backslashes pass
// unchanged, which fits the server's default of standard_conforming_strings being on.
QByteArray quoted(const QString &text)
{
    return "'" + text.toUtf8().replace("'", "''") + "'";
}

// One server with the fixture database, a login role and a tablespace; the
// role and the tablespace are cluster-wide, so their names carry this run.
struct Fixture
{
    std::unique_ptr<TestDatabase> db;
    // Stays null until the last step of setUp; require() takes null to mean that there is no
    // fixture to use.
    PGconn *conn = nullptr;
    // This name and the tablespace's are empty until setUp reaches their step, and tearDown drops
    // only what has a name.
    QString role;
    QString tablespace;
    QString location;
    // Removes the folder when the Fixture is destroyed, which comes after cleanupTestCase has
    // dropped the tablespace that lives in it.
    QTemporaryDir dir;
    // Holds the message of the step that failed, in setUp as well as in tearDown.
    QString error;

    // Works in the order database, role, folder, tablespace, connection. The first step that fails
    // leaves its message in error and ends the set-up; what was made before it stays recorded in
    // the members for tearDown.
    bool setUp(Server server)
    {
        const QByteArray admin = serverConninfo(server);
        // Process id and a number from 0 to 999999, for example 4711_52803, keep runs on the same
        // server apart. The suffix holds just digits and an underscore, so the names built from it
        // need no escaping between double quotes.
        const QString suffix = QStringLiteral("%1_%2")
                                   .arg(QCoreApplication::applicationPid())
                                   .arg(QRandomGenerator::global()->bounded(1000000));
        db = std::make_unique<TestDatabase>(server, readFixture(QStringLiteral("objectkinds.sql")));
        if (!db->isValid()) {
            error = db->error();
            return false;
        }
        role = QStringLiteral("kinds_role_") + suffix;
        // LOGIN matters to clusterListings, which expects "login" as this role's detail.
        if (!execSql(admin, "CREATE ROLE \"" + role.toUtf8() + "\" LOGIN", &error))
            return false;
        // The server runs as "postgres" when the tests run as root: it must own
        // the location and be able to reach it.
        location = dir.path() + QStringLiteral("/space");
        // CREATE TABLESPACE doesn't make its directory: the location has to exist already, be
        // empty and be given as an absolute path.
        if (!QDir().mkpath(location)) {
            error = QStringLiteral("cannot create ") + location;
            return false;
        }
        // QTemporaryDir makes its directory for the owner alone. This widens it to 0755, so that a
        // server running as another user can pass through to the location inside.
        QFile::setPermissions(dir.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        // Only root may give a folder to another user. In any other case the server has to run as
        // the same user as the tests, since it must own the location.
        if (geteuid() == 0) {
            const passwd *pw = getpwnam("postgres");
            // getpwnam returns null for an unknown user; the test for that comes first, so the ids
            // aren't read through a null pointer.
            if (!pw || chown(location.toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid) != 0) {
                error = QStringLiteral("cannot hand the tablespace folder to postgres");
                return false;
            }
        }
        tablespace = QStringLiteral("kinds_space_") + suffix;
        // Sent as a statement of its own because PostgreSQL doesn't allow CREATE TABLESPACE inside
        // a transaction block.
        if (!execSql(admin, "CREATE TABLESPACE \"" + tablespace.toUtf8() + "\" LOCATION " + quoted(location), &error))
            return false;
        // Connects to the fixture database, not through the admin conninfo: schemas, relations and
        // types are visible only in the catalogs of the database one is connected to.
        conn = PQconnectdb(db->conninfo().constData());
        if (PQstatus(conn) != CONNECTION_OK) {
            error = QString::fromUtf8(PQerrorMessage(conn));
            return false;
        }
        return true;
    }

    // Drops what outlives the database; false with the error when that fails.
    bool tearDown(Server server)
    {
        // The session has to end before the database goes, or it would block the drop. For a
        // fixture that was never set up, each step finds null or an empty name and the result is
        // true.
        PQfinish(conn);
        // Cleared so that a second tearDown can't free the same connection again.
        conn = nullptr;
        db.reset();
        // The fixture's own connection and database are gone by now, so the remaining drops go
        // through the admin conninfo.
        const QByteArray admin = serverConninfo(server);
        if (!tablespace.isEmpty() && !execSql(admin, "DROP TABLESPACE \"" + tablespace.toUtf8() + '"', &error))
            return false;
        if (!role.isEmpty() && !execSql(admin, "DROP ROLE \"" + role.toUtf8() + '"', &error))
            return false;
        return true;
    }

    // A failed statement comes back as a Result too, so callers who need the reason have to ask
    // isError().
    Result query(const QByteArray &sql) const { return Result(PQexec(conn, sql.constData())); }

    // Reads the first cell of the first row as unsigned, since oids go up to 4294967295 and the
    // upper half doesn't fit an int. Text that isn't a number gives 0.
    uint oidOf(const QByteArray &sql) const { return query(sql).value(0, 0).toUInt(); }
};

} // namespace

// Lets FolderKind be a column of test data. The macro has to stand outside all namespaces and take
// the fully qualified name.
Q_DECLARE_METATYPE(varnhold::catalog::FolderKind)

// The object kinds, the folder listings and their reading, over a database
// holding one object of every kind, on both test servers.
class tst_ObjectKind : public QObject
{
    Q_OBJECT

private:
    // Indexed by int(Server). A slot whose server isn't configured keeps its default state.
    Fixture m_fixtures[2];

    // Adds the rows "18 name" and "15 name" and fills their first value with the server; the
    // callback streams the rest. The data function must therefore declare the int column server
    // before its others. Rows are added for both servers even if one isn't configured, and the
    // test function settles that.
    static void addServerRows(const char *name, const std::function<void(QTestData &)> &row)
    {
        for (const int server : { int(Server::Main), int(Server::Old) }) {
            QTestData &data = QTest::newRow(
                qPrintable(QStringLiteral("%1 %2").arg(server == int(Server::Main) ? "18" : "15", name)));
            data << server;
            row(data);
        }
    }

    // The fixture of a server that is there; null when its set-up failed.
    const Fixture *require(int server) const { return m_fixtures[server].conn ? &m_fixtures[server] : nullptr; }

    // Sends the query and reads the answer in one go. A failed query shows up here as an empty
    // vector, not as an error, so callers check for entries they know must exist.
    std::vector<ListEntry> list(const Fixture &f, FolderKind folder, uint parent)
    {
        return catalog::parseListRows(folder, f.query(catalog::listQuery(folder, parent)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const Server server : { Server::Main, Server::Old }) {
            if (serverConninfo(server).isEmpty())
                continue;
            // Set up in place, so that cleanupTestCase also finds whatever a failed set-up had
            // already created.
            Fixture &f = m_fixtures[int(server)];
            QVERIFY2(f.setUp(server), qPrintable(serverName(server) + QStringLiteral(": ") + f.error));
        }
    }

    void cleanupTestCase()
    {
        // Goes over both servers without asking for a conninfo, because tearDown has nothing to do
        // for an unused fixture.
        for (const Server server : { Server::Main, Server::Old }) {
            Fixture &f = m_fixtures[int(server)];
            QVERIFY2(f.tearDown(server), qPrintable(f.error));
        }
    }

    void objectKindTravelsInVariants()
    {
        // Looks the type up by its full name as a string, so this needs ObjectKind to be
        // registered under exactly that name. An invalid type stops the test before the comparison
        // below.
        const QMetaType type = QMetaType::fromName("varnhold::catalog::ObjectKind");
        QVERIFY(type.isValid());
        QCOMPARE(type, QMetaType::fromType<ObjectKind>());
        const QVariant v = QVariant::fromValue(ObjectKind::MaterializedView);
        QCOMPARE(v.metaType(), type);
        QCOMPARE(v.value<ObjectKind>(), ObjectKind::MaterializedView);
    }

    // The folder labels are compared as a list, so their order counts as much as their presence.
    // An empty list means that the kind has no folders below it.
    void childFoldersInDisplayOrder_data()
    {
        QTest::addColumn<ObjectKind>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("folders");
        QTest::newRow("database") << ObjectKind::Database << "database"
                                  << QStringList { "Schemas", "Extensions", "Publications", "Event Triggers" };
        QTest::newRow("schema") << ObjectKind::Schema << "schema"
                                << QStringList { "Tables",    "Views",     "Materialized Views", "Foreign Tables",
                                                 "Sequences", "Functions", "Procedures",         "Aggregates",
                                                 "Types",     "Domains" };
        QTest::newRow("table") << ObjectKind::Table << "table"
                               << QStringList { "Columns", "Constraints", "Indexes", "Triggers", "Policies" };
        // The same five folders as a plain table, with Partitions added at the end.
        QTest::newRow("partitioned table")
            << ObjectKind::PartitionedTable << "partitioned table"
            << QStringList { "Columns", "Constraints", "Indexes", "Triggers", "Policies", "Partitions" };
        QTest::newRow("view") << ObjectKind::View << "view" << QStringList { "Columns", "Triggers" };
        QTest::newRow("materialized view")
            << ObjectKind::MaterializedView << "materialized view" << QStringList { "Columns", "Indexes" };
        QTest::newRow("foreign table") << ObjectKind::ForeignTable << "foreign table"
                                       << QStringList { "Columns", "Constraints", "Triggers" };
        QTest::newRow("sequence") << ObjectKind::Sequence << "sequence" << QStringList {};
        QTest::newRow("event trigger") << ObjectKind::EventTrigger << "event trigger" << QStringList {};
        QTest::newRow("tablespace") << ObjectKind::Tablespace << "tablespace" << QStringList {};
        // The numbers 23 and -1 are no kinds. Both must give an empty name and no folders, which
        // guards lookups at either end of the range.
        QTest::newRow("outside the enumeration") << ObjectKind(23) << QString() << QStringList {};
        QTest::newRow("negative") << ObjectKind(-1) << QString() << QStringList {};
    }

    void childFoldersInDisplayOrder()
    {
        QFETCH(ObjectKind, kind);
        QFETCH(QString, name);
        QFETCH(QStringList, folders);
        // describe() prints these names, so changing one also changes the expected rows in
        // listingsOfTheFixture_data.
        QCOMPARE(catalog::objectKindName(kind), name);
        QStringList labels;
        // Goes through folderLabel, so one comparison covers both the order of the folders and
        // their labels.
        for (const FolderKind folder : catalog::childFolders(kind))
            labels << catalog::folderLabel(folder);
        QCOMPARE(labels, folders);
    }

    void folderOutsideTheTableGivesNothing()
    {
        // The parent oid 1 is an ordinary number, so an empty query can only be due to the folder.
        for (const int value : { -1, 23, 1000 }) {
            QVERIFY(catalog::listQuery(FolderKind(value), 1).isEmpty());
            QVERIFY(catalog::folderLabel(FolderKind(value)).isEmpty());
        }
    }

    void parentOidIsSplicedUnsigned_data()
    {
        QTest::addColumn<FolderKind>("folder");
        QTest::addColumn<uint>("oid");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("tables") << FolderKind::Tables << 16384u
                                << QByteArray("WHERE c.relnamespace = 16384 AND c.relkind IN");
        // 2147483648 is 2^31, one more than an int can hold. Formatted as signed it would come out
        // as -2147483648.
        QTest::newRow("above the signed range")
            << FolderKind::Columns << 2147483648u << QByteArray("WHERE a.attrelid = 2147483648 AND");
        // Formatted as signed, this oid would read -1.
        QTest::newRow("largest oid") << FolderKind::Partitions << uint(UINT_MAX)
                                     << QByteArray("WHERE i.inhparent = 4294967295 ORDER BY 2");
        // Zero is put into the text like any other oid and doesn't make the condition disappear.
        QTest::newRow("functions") << FolderKind::Functions << 0u << QByteArray("WHERE p.pronamespace = 0 AND");
    }

    void parentOidIsSplicedUnsigned()
    {
        QFETCH(FolderKind, folder);
        QFETCH(uint, oid);
        QFETCH(QByteArray, expected);
        const QByteArray sql = catalog::listQuery(folder, oid);
        QVERIFY2(sql.contains(expected), sql.constData());
        // A percent sign would mean that a place marker such as %1 was left unfilled. The check
        // also keeps LIKE patterns out of the queries tested here.
        QVERIFY(!sql.contains('%'));
        // Catches an oid printed as a negative number. It works only as long as these queries
        // contain no minus sign of their own.
        QVERIFY(!sql.contains('-'));
    }

    void topLevelListingsIgnoreTheOid()
    {
        // Relies on the folders without a parent being consecutive in the enumeration. A folder
        // that uses the oid, if placed in this range, would fail here because its text changes
        // with the number.
        for (int value = int(FolderKind::Databases); value <= int(FolderKind::EventTriggers); ++value) {
            const QByteArray sql = catalog::listQuery(FolderKind(value), 0);
            QVERIFY(!sql.isEmpty());
            QCOMPARE(catalog::listQuery(FolderKind(value), 16384), sql);
            QCOMPARE(catalog::listQuery(FolderKind(value), UINT_MAX), sql);
        }
    }

    // Case matters: 'i' is an index, while 'I', a partitioned index, isn't handled as one. Letters
    // without a kind of their own fall back to Table.
    void kindFromRelkind_data()
    {
        QTest::addColumn<char>("relkind");
        QTest::addColumn<ObjectKind>("kind");
        QTest::newRow("r") << 'r' << ObjectKind::Table;
        QTest::newRow("p") << 'p' << ObjectKind::PartitionedTable;
        QTest::newRow("v") << 'v' << ObjectKind::View;
        QTest::newRow("m") << 'm' << ObjectKind::MaterializedView;
        QTest::newRow("f") << 'f' << ObjectKind::ForeignTable;
        QTest::newRow("S") << 'S' << ObjectKind::Sequence;
        QTest::newRow("i") << 'i' << ObjectKind::Index;
        QTest::newRow("partitioned index") << 'I' << ObjectKind::Table;
        QTest::newRow("composite type") << 'c' << ObjectKind::Table;
        QTest::newRow("toast") << 't' << ObjectKind::Table;
        // The first character of an empty C string, so an empty relkind text falls back to Table
        // as well.
        QTest::newRow("nul") << '\0' << ObjectKind::Table;
    }

    void kindFromRelkind()
    {
        QFETCH(char, relkind);
        QFETCH(ObjectKind, kind);
        QCOMPARE(catalog::kindFromRelkind(relkind), kind);
    }

    // Rows made by the server, so the reader sees libpq's real text forms.
    void readingRows_data()
    {
        // The SELECTs follow the layout the reader expects: oid, name, detail, relkind, system
        // flag. The relkind counts in some folders and is ignored in others.
        QTest::addColumn<FolderKind>("folder");
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<ObjectKind>("kind");
        QTest::addColumn<uint>("oid");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("isSystem");
        QTest::newRow("tables, partitioned")
            << FolderKind::Tables << QByteArray("SELECT 16385::oid, 'm', NULL, 'p', false")
            << ObjectKind::PartitionedTable << 16385u << "m" << QString() << false;
        // In the Tables folder 'p' makes a partitioned table, but 'f' doesn't make a foreign one.
        // The Partitions folder, tested next, tells all three apart.
        QTest::newRow("tables, foreign stays table")
            << FolderKind::Tables << QByteArray("SELECT 1, 'f', NULL, 'f', false") << ObjectKind::Table << 1u << "f"
            << QString() << false;
        QTest::newRow("partitions, foreign")
            << FolderKind::Partitions << QByteArray("SELECT 2, 'x', 'FOR VALUES IN (1)', 'f', false")
            << ObjectKind::ForeignTable << 2u << "x"
            << "FOR VALUES IN (1)" << false;
        QTest::newRow("partitions, partitioned")
            << FolderKind::Partitions << QByteArray("SELECT 3, 'y', NULL, 'p', false") << ObjectKind::PartitionedTable
            << 3u << "y" << QString() << false;
        QTest::newRow("partitions, plain") << FolderKind::Partitions << QByteArray("SELECT 4, 'z', NULL, 'r', false")
                                           << ObjectKind::Table << 4u << "z" << QString() << false;
        // The folder alone decides the kind here; the 'p' has no effect.
        QTest::newRow("views ignore relkind") << FolderKind::Views << QByteArray("SELECT 5, 'v', NULL, 'p', false")
                                              << ObjectKind::View << 5u << "v" << QString() << false;
        // The server writes the boolean true as "t", the one form the reader takes for a system
        // object. The two rows after this show that "true" and "T" don't count.
        QTest::newRow("system flag t") << FolderKind::Roles << QByteArray("SELECT 10, 'pg_monitor', '', NULL, true")
                                       << ObjectKind::Role << 10u << "pg_monitor" << QString() << true;
        QTest::newRow("system flag long form")
            << FolderKind::Roles << QByteArray("SELECT 10, 'r', 'login', NULL, 'true'") << ObjectKind::Role << 10u
            << "r"
            << "login" << false;
        QTest::newRow("system flag upper case") << FolderKind::Roles << QByteArray("SELECT 10, 'r', NULL, NULL, 'T'")
                                                << ObjectKind::Role << 10u << "r" << QString() << false;
        // An oid that can't be read becomes 0, and the entry is kept with its other fields.
        QTest::newRow("oid not a number") << FolderKind::Schemas << QByteArray("SELECT 'abc', 's', NULL, NULL, false")
                                          << ObjectKind::Schema << 0u << "s" << QString() << false;
        // The minus sign makes the text unreadable as an unsigned number, so the result is 0 and
        // not a value wrapped round to near 2^32.
        QTest::newRow("negative oid") << FolderKind::Schemas << QByteArray("SELECT -5, 's', NULL, NULL, false")
                                      << ObjectKind::Schema << 0u << "s" << QString() << false;
        // 4294967296 is 2^32, one more than the largest oid.
        QTest::newRow("oid above 32 bits")
            << FolderKind::Schemas << QByteArray("SELECT 4294967296, 's', NULL, NULL, false") << ObjectKind::Schema
            << 0u << "s" << QString() << false;
        QTest::newRow("largest oid") << FolderKind::Sequences
                                     << QByteArray("SELECT 4294967295::oid, 's', NULL, NULL, false")
                                     << ObjectKind::Sequence << uint(UINT_MAX) << "s" << QString() << false;
        // The name has five characters but seven bytes in UTF-8, so reading it byte by byte as
        // Latin-1 would give seven characters and fail.
        QTest::newRow("utf-8 texts") << FolderKind::Columns
                                     << QByteArray("SELECT 2, 'größe', 'numeric not null', NULL, false")
                                     << ObjectKind::Column << 2u << QString::fromUtf8("größe") << "numeric not null"
                                     << false;
        // An unknown folder doesn't stop the reader: the row is read in full and its kind is
        // Table, whatever the relkind says.
        QTest::newRow("folder outside the table") << FolderKind(77) << QByteArray("SELECT 6, 'q', NULL, 'p', false")
                                                  << ObjectKind::Table << 6u << "q" << QString() << false;
    }

    void readingRows()
    {
        QFETCH(FolderKind, folder);
        QFETCH(QByteArray, sql);
        QFETCH(ObjectKind, kind);
        QFETCH(uint, oid);
        QFETCH(QString, name);
        QFETCH(QString, detail);
        QFETCH(bool, isSystem);
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        const Fixture *f = require(int(Server::Main));
        QVERIFY(f);
        const Result result = f->query(sql);
        // Checked before parsing, because the reader turns an error into an empty list and the
        // server's message would be lost.
        QVERIFY2(!result.isError(), qPrintable(result.errorMessage()));
        const std::vector<ListEntry> entries = catalog::parseListRows(folder, result);
        // Must hold before entries[0] is touched; QCOMPARE returns from the function when it
        // fails.
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries[0].kind, kind);
        QCOMPARE(entries[0].oid, oid);
        QCOMPARE(entries[0].name, name);
        QCOMPARE(entries[0].detail, detail);
        QCOMPARE(entries[0].isSystem, isSystem);
    }

    void answersWithoutFiveColumnsGiveNothing_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<int>("entries");
        QTest::newRow("error") << QByteArray("SELECT 1/0, 'a', NULL, NULL, false") << 0;
        QTest::newRow("four columns") << QByteArray("SELECT 1, 'a', NULL, NULL") << 0;
        QTest::newRow("five columns, no rows") << QByteArray("SELECT 1, 'a', NULL, NULL, false WHERE false") << 0;
        // A command such as SET succeeds but returns no columns, so it has to be told apart from a
        // listing without an error to go by.
        QTest::newRow("command") << QByteArray("SET application_name = 'kinds'") << 0;
        // Five columns are the minimum, not the exact number: a sixth is ignored and the row is
        // still read.
        QTest::newRow("six columns") << QByteArray("SELECT 1, 'a', NULL, NULL, false, 'extra'") << 1;
        QTest::newRow("several rows in order")
            << QByteArray("SELECT g, 'n' || g, NULL, NULL, false FROM generate_series(1, 3) g") << 3;
    }

    void answersWithoutFiveColumnsGiveNothing()
    {
        QFETCH(QByteArray, sql);
        QFETCH(int, entries);
        // A default-constructed Result is tried before the server is asked for, so this check
        // doesn't depend on one.
        QVERIFY(catalog::parseListRows(FolderKind::Tables, Result()).empty());
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        const Fixture *f = require(int(Server::Main));
        QVERIFY(f);
        const std::vector<ListEntry> list = catalog::parseListRows(FolderKind::Schemas, f->query(sql));
        QCOMPARE(int(list.size()), entries);
        // The queries that give entries number their rows from 1, so three rows must carry the
        // oids 1, 2 and 3 in that order.
        for (int i = 0; i < entries; ++i)
            QCOMPARE(list[std::size_t(i)].oid, uint(i + 1));
    }

    // Every listing below a schema or a relation, against the fixture. The
    // check text names the object an entry's oid points at (%1 the entry's
    // oid, %2 the parent's), so the oids are proven as well as the names.
    void listingsOfTheFixture_data()
    {
        QTest::addColumn<int>("server");
        QTest::addColumn<FolderKind>("folder");
        QTest::addColumn<QByteArray>("parent");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QByteArray>("check");

        // The parent is given as a query because oids differ from one database to the next;
        // listingsOfTheFixture resolves it on the server under test.
        const QByteArray schema("SELECT 'kinds'::regnamespace::oid");
        const QByteArray relname("SELECT relname FROM pg_class WHERE oid = %1");
        const QByteArray proname("SELECT proname FROM pg_proc WHERE oid = %1");
        const QByteArray typname("SELECT typname FROM pg_type WHERE oid = %1");
        // Columns have no oid of their own. Their entries carry the attribute number instead,
        // which is unique only within a relation, so this check needs the parent's oid as well.
        const QByteArray attname("SELECT attname FROM pg_attribute WHERE attrelid = %2 AND attnum = %1");
        const QByteArray conname("SELECT conname FROM pg_constraint WHERE oid = %1");
        const QByteArray tgname("SELECT tgname FROM pg_trigger WHERE oid = %1");
        const QByteArray polname("SELECT polname FROM pg_policy WHERE oid = %1");
        const auto rel = [](const char *name) {
            return QByteArray("SELECT 'kinds.") + name + "'::regclass::oid";
        };
        // Turns one expectation into a row for each server. Capturing by reference is fine because
        // addServerRows calls the inner lambda before it returns.
        const auto add = [](const char *name, FolderKind folder, const QByteArray &parent, const QStringList &expected,
                            const QByteArray &check) {
            addServerRows(name, [&](QTestData &d) { d << folder << parent << expected << check; });
        };

        add("tables, partitions left out", FolderKind::Tables, schema,
            { "table|customers|", "partitioned table|measurements|", "table|orders|" }, relname);
        add("views", FolderKind::Views, schema, { "view|big_orders|" }, relname);
        add("materialized views", FolderKind::MaterializedViews, schema, { "materialized view|order_totals|" },
            relname);
        add("foreign tables, partitions left out", FolderKind::ForeignTables, schema, { "foreign table|remote_items|" },
            relname);
        add("sequences", FolderKind::Sequences, schema, { "sequence|invoice_numbers|" }, relname);
        // A function's name includes its arguments, which keeps overloads apart, and its detail is
        // the return type.
        add("functions, range constructors left out", FolderKind::Functions, schema,
            { "function|add_one(x integer)|integer", "function|log_ddl()|event_trigger",
              "function|touch_row()|trigger" },
            proname);
        add("procedures", FolderKind::Procedures, schema, { "procedure|archive_orders()|" }, proname);
        add("aggregates", FolderKind::Aggregates, schema, { "aggregate|total(integer)|integer" }, proname);
        add("types, row and array types left out", FolderKind::Types, schema,
            { "type|address|composite", "type|mood|enum", "type|price_range|range" }, typname);
        add("domains", FolderKind::Domains, schema, { "domain|percent|numeric(5,2)" }, typname);
        // In the order of the table's definition, not by name: id comes before customer_id and
        // amount.
        add("columns by number, dropped left out", FolderKind::Columns, rel("orders"),
            { "column|id|integer not null", "column|customer_id|integer", "column|amount|numeric(10,2)" }, attname);
        add("columns of a view", FolderKind::Columns, rel("big_orders"),
            { "column|id|integer", "column|amount|numeric(10,2)" }, attname);
        add("columns of a foreign table", FolderKind::Columns, rel("remote_items"),
            { "column|sku|text not null", "column|qty|integer" }, attname);
        // PostgreSQL 18 keeps not-null constraints in pg_constraint and 15 doesn't. Leaving them
        // out lets one expected list serve both servers.
        add("constraints, not-null left out", FolderKind::Constraints, rel("orders"),
            { "constraint|orders_customer_id_fkey|foreign key", "constraint|orders_pkey|primary key",
              "constraint|positive_amount|check" },
            conname);
        add("unique constraint", FolderKind::Constraints, rel("customers"),
            { "constraint|customers_email_key|unique", "constraint|customers_pkey|primary key" }, conname);
        // The column sku is not null, so on 18 this list is empty only because such constraints
        // are filtered out.
        add("constraints of a foreign table", FolderKind::Constraints, rel("remote_items"), {}, conname);
        add("indexes", FolderKind::Indexes, rel("orders"),
            { "index|orders_by_customer|", "index|orders_pkey|primary key" }, relname);
        add("indexes of a materialized view", FolderKind::Indexes, rel("order_totals"),
            { "index|order_totals_customer|unique" }, relname);
        add("indexes of a partitioned table", FolderKind::Indexes, rel("measurements"),
            { "index|measurements_by_reading|" }, relname);
        add("triggers, internal left out", FolderKind::Triggers, rel("orders"), { "trigger|orders_touch|" }, tgname);
        // A foreign key puts internal triggers on the table it refers to as well; they must not
        // appear as the user's own.
        add("only internal triggers", FolderKind::Triggers, rel("customers"), {}, tgname);
        add("triggers of a view", FolderKind::Triggers, rel("big_orders"), { "trigger|big_orders_insert|" }, tgname);
        add("policies", FolderKind::Policies, rel("orders"), { "policy|orders_read|select" }, polname);
        // The kind of each partition comes from its relkind. Only direct children are listed:
        // measurements_2025_low belongs to measurements_2025 and shows up in the next listing.
        add("partitions of every kind", FolderKind::Partitions, rel("measurements"),
            { "table|measurements_2024|FOR VALUES FROM ('2024-01-01') TO ('2025-01-01')",
              "partitioned table|measurements_2025|FOR VALUES FROM ('2025-01-01') TO ('2026-01-01')",
              "foreign table|measurements_archive|FOR VALUES FROM ('2000-01-01') TO ('2024-01-01')" },
            relname);
        add("partitions of a partition", FolderKind::Partitions, rel("measurements_2025"),
            { "table|measurements_2025_low|FOR VALUES FROM (0) TO (100)" }, relname);
        // These folders have no parent, so any number will do for the oid that listQuery ignores.
        add("database-wide: publications", FolderKind::Publications, "SELECT 0", { "publication|kinds_pub|" },
            "SELECT pubname FROM pg_publication WHERE oid = %1");
        add("database-wide: event triggers", FolderKind::EventTriggers, "SELECT 0",
            { "event trigger|kinds_ddl_log|ddl_command_end" }, "SELECT evtname FROM pg_event_trigger WHERE oid = %1");
    }

    void listingsOfTheFixture()
    {
        QFETCH(int, server);
        QFETCH(FolderKind, folder);
        QFETCH(QByteArray, parent);
        QFETCH(QStringList, expected);
        QFETCH(QByteArray, check);
        VARNHOLD_REQUIRE_SERVER(Server(server));
        const Fixture *f = require(server);
        QVERIFY(f);
        const uint parentOid = f->oidOf(parent);
        const Result result = f->query(catalog::listQuery(folder, parentOid));
        QVERIFY2(!result.isError(), qPrintable(result.errorMessage()));
        // Checked on the raw answer, because the reader also returns nothing for too few columns,
        // and a malformed query would then pass where an empty list is expected.
        QCOMPARE(result.columns(), 5);
        const std::vector<ListEntry> entries = catalog::parseListRows(folder, result);
        QCOMPARE(describe(entries), expected);
        for (const ListEntry &e : entries) {
            QVERIFY(!e.isSystem);
            QByteArray sql = check;
            // For column 2 of a relation with oid 16390 the check ends in "attrelid = 16390 AND
            // attnum = 2". The inserted numbers contain no percent sign, so the second replacement
            // can't touch the first one's result.
            sql.replace("%1", QByteArray::number(e.oid)).replace("%2", QByteArray::number(parentOid));
            // Cuts the name at the first parenthesis, since the catalog stores add_one where the
            // entry says add_one(x integer). Names without one are compared whole.
            QCOMPARE(QString::fromUtf8(f->query(sql).value(0, 0)), e.name.section(QLatin1Char('('), 0, 0));
        }
    }

    void clusterListings_data()
    {
        QTest::addColumn<int>("server");
        // The server is the only column, so the callback has nothing to add.
        addServerRows("cluster", [](QTestData &) {});
    }

    // Folders whose answer holds more than the fixture: the fixture's objects
    // must be there, the system ones flagged and, where asked, put last.
    void clusterListings()
    {
        QFETCH(int, server);
        VARNHOLD_REQUIRE_SERVER(Server(server));
        const Fixture *f = require(server);
        QVERIFY(f);
        // Returns a pointer into the vector it is given, so the lists below are kept in named
        // variables. The return type is spelled out because a pointer and nullptr can't be deduced
        // to one type.
        const auto find = [](const std::vector<ListEntry> &entries, const QString &name) -> const ListEntry * {
            for (const ListEntry &e : entries) {
                if (e.name == name)
                    return &e;
            }
            return nullptr;
        };

        const std::vector<ListEntry> databases = list(*f, FolderKind::Databases, 0);
        const ListEntry *db = find(databases, f->db->name());
        QVERIFY(db);
        QCOMPARE(db->kind, ObjectKind::Database);
        // The fixture's connection is open on this database, so current_database() names the same
        // one.
        QCOMPARE(db->oid, f->oidOf("SELECT oid FROM pg_database WHERE datname = current_database()"));
        QVERIFY(!find(databases, QStringLiteral("template0")));
        QVERIFY(!find(databases, QStringLiteral("template1")));

        const std::vector<ListEntry> roles = list(*f, FolderKind::Roles, 0);
        const ListEntry *role = find(roles, f->role);
        QVERIFY(role);
        QCOMPARE(role->kind, ObjectKind::Role);
        QCOMPARE(role->detail, QStringLiteral("login"));
        QVERIFY(!role->isSystem);
        QCOMPARE(role->oid, f->oidOf("SELECT oid FROM pg_roles WHERE rolname = " + quoted(f->role)));
        // The test servers must have a role varnhold_test that is a superuser and can log in.
        QCOMPARE(find(roles, QStringLiteral("varnhold_test"))->detail, QStringLiteral("superuser, login"));
        // A role that PostgreSQL itself defines. It can't log in and isn't a superuser, hence the
        // empty detail.
        const ListEntry *monitor = find(roles, QStringLiteral("pg_monitor"));
        QVERIFY(monitor);
        QVERIFY(monitor->isSystem);
        QVERIFY(monitor->detail.isEmpty());
        // System roles after all others, each part by name.
        QVERIFY(!roles.front().isSystem);
        QVERIFY(roles.back().isSystem);
        for (std::size_t i = 1; i < roles.size(); ++i) {
            const ListEntry &a = roles[i - 1];
            const ListEntry &b = roles[i];
            // Comparing neighbours is enough to prove the whole order. False sorts before true,
            // which puts system roles last, and the strict comparison also rules out duplicate
            // names. UTF-8 bytes are compared, so "B" comes before "a" whatever the locale.
            QVERIFY(a.isSystem < b.isSystem || (a.isSystem == b.isSystem && a.name.toUtf8() < b.name.toUtf8()));
        }

        const std::vector<ListEntry> spaces = list(*f, FolderKind::Tablespaces, 0);
        const ListEntry *space = find(spaces, f->tablespace);
        QVERIFY(space);
        QCOMPARE(space->kind, ObjectKind::Tablespace);
        QCOMPARE(space->detail, f->location);
        QVERIFY(!space->isSystem);
        QVERIFY(find(spaces, QStringLiteral("pg_default"))->isSystem);
        // The built-in tablespace lies inside the data directory and has no location of its own to
        // show.
        QVERIFY(find(spaces, QStringLiteral("pg_default"))->detail.isEmpty());

        QStringList schemas;
        for (const ListEntry &e : list(*f, FolderKind::Schemas, 0))
            schemas << e.name + (e.isSystem ? QStringLiteral(" (system)") : QString());
        // The complete list, so it also proves that pg_toast, which exists in each database, is
        // left out.
        QCOMPARE(schemas, (QStringList { "kinds", "public", "information_schema (system)", "pg_catalog (system)" }));

        const std::vector<ListEntry> extensions = list(*f, FolderKind::Extensions, 0);
        // An exact count: plpgsql is in a new database by default, and anything else the fixture
        // database gains would fail here.
        QCOMPARE(extensions.size(), std::size_t(2));
        QCOMPARE(extensions[0].name, QStringLiteral("pg_stat_statements"));
        QCOMPARE(extensions[1].name, QStringLiteral("plpgsql"));
        QCOMPARE(extensions[0].kind, ObjectKind::Extension);
        // The version is read from the server because it differs between PostgreSQL releases.
        QCOMPARE(extensions[0].detail,
                 QString::fromUtf8(f->query("SELECT extversion FROM pg_extension WHERE extname = "
                                            "'pg_stat_statements'")
                                       .value(0, 0)));
        // Two empty strings would have passed the comparison above, so this makes sure that there
        // was a version to compare.
        QVERIFY(!extensions[0].detail.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_ObjectKind)
#include "tst_objectkind.moc"
