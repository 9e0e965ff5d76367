/*
 * Checks the connection string built from a profile in two ways: byte for byte against expected
 * text, and by logging in to a real server with it. The table rows start from a default profile
 * and change a few fields, so they also depend on the defaults checked first. The server test
 * creates a role with awkward characters, connects as that role and asks the server what it
 * received. The display name is checked last, from a table of its own.
 */
#include "config/connectionprofile.h"
#include "support/testsupport.h"

#include <QRandomGenerator>
#include <QTest>

#include <libpq-fe.h>

#include <functional>

using varnhold::config::ConnectionProfile;
using varnhold::config::Endpoint;
using namespace varnhold::test;

namespace {

// Applies the change to a fresh default profile, so a row names just the fields that matter to it
// and inherits the rest.
ConnectionProfile changed(const std::function<void(ConnectionProfile &)> &change)
{
    ConnectionProfile profile;
    change(profile);
    return profile;
}

// The end of the string while these three fields keep their defaults. Rows with certificate or key
// files can't use it, because those pairs stand between sslmode and application_name.
const QByteArray defaultTail = "sslmode='prefer' application_name='Varnhold' connect_timeout='10'";

} // namespace

// The connection string a profile hands to libpq, and the name it is shown by.
class tst_ConnectionProfile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A changed default also changes the expected strings in the tables below, which take their
    // unchanged fields from here.
    void defaultsAreThoseOfANewProfile()
    {
        const ConnectionProfile p;
        QVERIFY(p.id.isNull());
        QCOMPARE(p.host, QStringLiteral("localhost"));
        QCOMPARE(p.port, 5432);
        QCOMPARE(p.database, QStringLiteral("postgres"));
        QVERIFY(p.user.isEmpty());
        QCOMPARE(p.passwordMode, varnhold::config::Save);
        QCOMPARE(p.sslMode, QStringLiteral("prefer"));
        QCOMPARE(p.applicationName, QStringLiteral("Varnhold"));
        QCOMPARE(p.connectTimeout, 10);
        QVERIFY(!p.ssh.enabled);
        QCOMPARE(p.ssh.port, 22);
        QCOMPARE(p.ssh.auth, varnhold::config::SshTunnelSettings::Agent);
        QCOMPARE(p.ssh.passwordMode, varnhold::config::Save);
    }

    // An empty database argument means the profile's own database, and an empty hostAddress means
    // no tunnel endpoint.
    void conninfo_data()
    {
        QTest::addColumn<ConnectionProfile>("profile");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("hostAddress");
        QTest::addColumn<int>("viaPort");
        QTest::addColumn<QByteArray>("expected");

        const ConnectionProfile defaults;
        QTest::newRow("defaults") << defaults << QString() << QString() << QString() << 0
                                  << "host='localhost' port='5432' dbname='postgres' " + defaultTail;
        // The server's name stays in host, which libpq uses to check the certificate under
        // verify-full, while hostaddr is the address dialled. The endpoint's 50123 replaces the
        // profile's 5432.
        QTest::newRow("through a tunnel")
            << defaults << QString() << QString() << QStringLiteral("127.0.0.1") << 50123
            << "host='localhost' hostaddr='127.0.0.1' port='50123' dbname='postgres' " + defaultTail;
        // The address decides, not the port: with no address, 50123 is dropped and 5432 stays.
        QTest::newRow("endpoint without address is ignored")
            << defaults << QString() << QString() << QString() << 50123
            << "host='localhost' port='5432' dbname='postgres' " + defaultTail;
        // Fixes the order of the pairs, and shows that the database argument, sales, wins over the
        // profile's postgres.
        QTest::newRow("every pair")
            << changed([](ConnectionProfile &p) {
                   p.host = QStringLiteral("db.example.org");
                   p.port = 6432;
                   p.user = QStringLiteral("alice");
                   p.sslMode = QStringLiteral("verify-full");
                   p.sslRootCert = QStringLiteral("/etc/ca.pem");
                   p.sslCert = QStringLiteral("/home/a/c.pem");
                   p.sslKey = QStringLiteral("/home/a/c.key");
                   p.applicationName = QStringLiteral("app");
                   p.connectTimeout = 3;
               })
            << QStringLiteral("pw") << QStringLiteral("sales") << QString() << 0
            << QByteArray("host='db.example.org' port='6432' dbname='sales' user='alice' password='pw' "
                          "sslmode='verify-full' sslrootcert='/etc/ca.pem' sslcert='/home/a/c.pem' "
                          "sslkey='/home/a/c.key' application_name='app' connect_timeout='3'");
        // Inside a quoted value libpq needs a backslash before each quote and backslash, so a'b\c
        // is written a\'b\\c. The C++ literals double every backslash once more.
        QTest::newRow("quote and backslash")
            << changed([](ConnectionProfile &p) {
                   p.user = QStringLiteral("O'Brien");
                   p.sslKey = QStringLiteral("C:\\keys\\it's.key");
               })
            << QStringLiteral("a'b\\c") << QString() << QString() << 0
            << QByteArray("host='localhost' port='5432' dbname='postgres' user='O\\'Brien' password='a\\'b\\\\c' "
                          "sslmode='prefer' sslkey='C:\\\\keys\\\\it\\'s.key' application_name='Varnhold' "
                          "connect_timeout='10'");
        // Text fields drop out when empty, but the port and the timeout are numbers and are still
        // written.
        QTest::newRow("empty values leave their pairs out") << changed([](ConnectionProfile &p) {
            p.host.clear();
            p.database.clear();
            p.sslMode.clear();
            p.applicationName.clear();
        }) << QString() << QString() << QString() << 0 << QByteArray("port='5432' connect_timeout='10'");
        // Zero doesn't count as unset and a negative timeout isn't clamped; both reach the string
        // unchanged.
        QTest::newRow("zero and negative numbers are written")
            << changed([](ConnectionProfile &p) {
                   p.port = 0;
                   p.connectTimeout = -5;
               })
            << QString() << QString() << QString() << 0
            << QByteArray("host='localhost' port='0' dbname='postgres' sslmode='prefer' application_name='Varnhold' "
                          "connect_timeout='-5'");
        // The IPv6 address goes in without square brackets.
        QTest::newRow("IPv6 host through a tunnel")
            << changed([](ConnectionProfile &p) { p.host = QStringLiteral("::1"); }) << QString() << QString()
            << QStringLiteral("127.0.0.1") << 40000
            << "host='::1' hostaddr='127.0.0.1' port='40000' dbname='postgres' " + defaultTail;
        // The expected bytes are spelled out: U+00FC becomes C3 BC, and U+6570 becomes E6 95 B0.
        QTest::newRow("non-ASCII as UTF-8")
            << changed([](ConnectionProfile &p) { p.user = QStringLiteral("j\u00fcrgen"); }) << QStringLiteral("\u00e6")
            << QStringLiteral("\u6570\u636e") << QString() << 0
            << "host='localhost' port='5432' dbname='\xe6\x95\xb0\xe6\x8d\xae' user='j\xc3\xbcrgen' "
               "password='\xc3\xa6' "
                + defaultTail;
        // Coming last matters, as libpq lets a later pair override an earlier one with the same
        // keyword. Only the outer blanks are trimmed; the two inner spaces and the escaped quote
        // stay as typed.
        QTest::newRow("extra parameters after every pair, as written")
            << changed([](ConnectionProfile &p) {
                   p.extraParameters = QStringLiteral("  options='-c search_path=a\\'b'  keepalives=0 ");
               })
            << QStringLiteral("pw") << QString() << QStringLiteral("127.0.0.1") << 1
            << "host='localhost' hostaddr='127.0.0.1' port='1' dbname='postgres' password='pw' " + defaultTail
                + " options='-c search_path=a\\'b'  keepalives=0";
        // Space, tab, space trims to nothing, so not even a separating blank may follow the last
        // pair.
        QTest::newRow("blank extra parameters add nothing")
            << changed([](ConnectionProfile &p) { p.extraParameters = QStringLiteral(" \t "); }) << QString()
            << QString() << QString() << 0 << "host='localhost' port='5432' dbname='postgres' " + defaultTail;
    }

    void conninfo()
    {
        QFETCH(ConnectionProfile, profile);
        QFETCH(QString, password);
        QFETCH(QString, database);
        QFETCH(QString, hostAddress);
        QFETCH(int, viaPort);
        QFETCH(QByteArray, expected);
        QCOMPARE(profile.conninfo(password, database, Endpoint { hostAddress, viaPort }), expected);
    }

    // libpq itself must read back what was written: a role and password with
    // quotes and backslashes, extra options, and a tunnel-style hostaddr under
    // a server name that does not resolve.
    void serverAcceptsTheConnectionString_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("viaEndpoint");
        // An empty host stands for the server's own host, which is known only once the test runs.
        QTest::newRow("direct") << QString() << false;
        QTest::newRow("hostaddr under an unresolvable name") << QStringLiteral("server.invalid") << true;
    }

    void serverAcceptsTheConnectionString()
    {
        QFETCH(QString, host);
        QFETCH(bool, viaEndpoint);
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        TestDatabase db;
        VARNHOLD_REQUIRE_DATABASE(db);

        // Only options named in the string carry a value here, hence the null checks below; the
        // array ends at a null keyword.
        PQconninfoOption *options = PQconninfoParse(serverConninfo().constData(), nullptr);
        QVERIFY(options);
        QString serverHost;
        int serverPort = 0;
        for (PQconninfoOption *o = options; o->keyword; ++o) {
            if (o->val && qstrcmp(o->keyword, "host") == 0)
                serverHost = QString::fromUtf8(o->val);
            if (o->val && qstrcmp(o->keyword, "port") == 0)
                serverPort = QByteArray(o->val).toInt();
        }
        // Host and port have been copied out by now, so the array can go.
        PQconninfoFree(options);

        // The random number keeps the role from clashing with one left by another run. The escape
        // gives a backslash followed by r, not a carriage return.
        const QString role = QStringLiteral("o'b\\r %1").arg(QRandomGenerator::global()->bounded(1000000));
        const QString password = QStringLiteral("p'w\\d \u00e9");
        // SQL doubles a quote where libpq uses a backslash: p'w becomes 'p''w'. The backslash
        // stays single, as the server's standard strings take it literally.
        const auto sqlLiteral = [](QString text) {
            return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
        };
        // Within double quotes only a double quote would need escaping, and the role name has
        // none.
        const QByteArray quotedRole = '"' + role.toUtf8() + '"';
        QVERIFY(execSql(serverConninfo(),
                        "CREATE ROLE " + quotedRole + " LOGIN PASSWORD " + sqlLiteral(password).toUtf8()));
        // Guards run in reverse order of declaration, also when a check returns early: the result
        // is cleared, the connection closed, and only then the role dropped.
        const auto dropRole = qScopeGuard([&] { execSql(serverConninfo(), "DROP ROLE IF EXISTS " + quotedRole); });

        ConnectionProfile profile;
        profile.host = host.isEmpty() ? serverHost : host;
        profile.port = serverPort;
        profile.user = role;
        profile.applicationName = QStringLiteral("it's \\ mine");
        profile.extraParameters = QStringLiteral(" options='-c search_path=extra_schema' ");
        const Endpoint via = viaEndpoint ? Endpoint { serverHost, serverPort } : Endpoint {};
        if (viaEndpoint)
            profile.port = 1; // the profile's port must not be dialled

        PGconn *conn = PQconnectdb(profile.conninfo(password, db.name(), via).constData());
        // libpq requires PQfinish even after a failed connection, so the guard stands before the
        // status check.
        const auto finish = qScopeGuard([conn] { PQfinish(conn); });
        QVERIFY2(PQstatus(conn) == CONNECTION_OK, PQerrorMessage(conn));
        // The server's own answers show that the role, the database argument, the escaped
        // application name and the extra options all arrived intact.
        PGresult *res = PQexec(conn,
                               "SELECT current_user, current_database(), current_setting('application_name'), "
                               "current_setting('search_path')");
        const auto clear = qScopeGuard([res] { PQclear(res); });
        QCOMPARE(PQresultStatus(res), PGRES_TUPLES_OK);
        QCOMPARE(QString::fromUtf8(PQgetvalue(res, 0, 0)), role);
        QCOMPARE(QString::fromUtf8(PQgetvalue(res, 0, 1)), db.name());
        QCOMPARE(QString::fromUtf8(PQgetvalue(res, 0, 2)), profile.applicationName);
        QCOMPARE(QByteArray(PQgetvalue(res, 0, 3)), QByteArray("extra_schema"));
    }

    // Without a name, the text is user@host:port/database, leaving out an empty user and the port
    // 5432.
    void displayName_data()
    {
        QTest::addColumn<ConnectionProfile>("profile");
        QTest::addColumn<QString>("expected");
        QTest::newRow("default") << ConnectionProfile {} << QStringLiteral("localhost/postgres");
        QTest::newRow("other port") << changed([](ConnectionProfile &p) { p.port = 5433; })
                                    << QStringLiteral("localhost:5433/postgres");
        // Only 5432 is hidden, so zero is still shown.
        QTest::newRow("port zero") << changed([](ConnectionProfile &p) { p.port = 0; })
                                   << QStringLiteral("localhost:0/postgres");
        QTest::newRow("user") << changed([](ConnectionProfile &p) { p.user = QStringLiteral("bob"); })
                              << QStringLiteral("bob@localhost/postgres");
        // A name replaces the whole address, not just a part of it.
        QTest::newRow("name trimmed") << changed([](ConnectionProfile &p) { p.name = QStringLiteral("  Prod  "); })
                                      << QStringLiteral("Prod");
        // Three spaces trim to an empty name, so the address is built from the other fields.
        QTest::newRow("blank name is no name") << changed([](ConnectionProfile &p) {
            p.name = QStringLiteral("   ");
            p.user = QStringLiteral("bob");
            p.host = QStringLiteral("db");
            p.port = 6000;
            p.database = QStringLiteral("app");
        }) << QStringLiteral("bob@db:6000/app");
        // An empty host gets no substitute; the @ and the slash simply meet.
        QTest::newRow("empty host") << changed([](ConnectionProfile &p) {
            p.user = QStringLiteral("bob");
            p.host.clear();
        }) << QStringLiteral("bob@/postgres");
        // Trimming applies to the name alone; the host keeps its blanks.
        QTest::newRow("fields untrimmed")
            << changed([](ConnectionProfile &p) { p.host = QStringLiteral(" h "); }) << QStringLiteral(" h /postgres");
    }

    void displayName()
    {
        QFETCH(ConnectionProfile, profile);
        QFETCH(QString, expected);
        QCOMPARE(profile.displayName(), expected);
    }
};

QTEST_GUILESS_MAIN(tst_ConnectionProfile)
#include "tst_connectionprofile.moc"
