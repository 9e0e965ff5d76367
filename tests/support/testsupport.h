#pragma once

#include "support/timeouts.h"

#include <QByteArray>
#include <QString>
#include <QTest>

#include <functional>

// Shared by every test: the test services started by scripts/test, fixture
// files, and per-test databases.
namespace varnhold::test {

enum class Server {
    Main, // PostgreSQL 18, built by the bootstrap
    Old, // Debian's PostgreSQL 15
};

// True when running under CI, where a missing service is a failure.
bool inCi();

// The libpq connection string of a test server, or empty when scripts/test did
// not start it. Connects as a superuser role with a password.
QByteArray serverConninfo(Server server = Server::Main);
QString serverName(Server server);

// The contents of a file under tests/fixtures/, or empty when missing.
QByteArray readFixture(const QString &name);
QString fixturePath(const QString &name);

// The bytes of any file, or "(unreadable)" when it cannot be read, so that a
// compare against it fails with a plain reason.
QByteArray readFile(const QString &path);
// Writes the bytes as the whole file; false when not all could be written.
bool writeFile(const QString &path, const QByteArray &bytes);

// Folder of the server's own regression SQL scripts, or empty.
QString regressionSqlDir();

// Runs statements through a short blocking libpq connection (test set-up only).
bool execSql(const QByteArray &conninfo, const QByteArray &sql, QString *error = nullptr);

// A database of its own for one test program, created from a test server and
// dropped again on destruction, so tests never see each other's objects.
class TestDatabase
{
public:
    explicit TestDatabase(Server server = Server::Main, const QByteArray &setupSql = {});
    ~TestDatabase();
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    bool isValid() const { return m_valid; }
    QString error() const { return m_error; }
    QString name() const { return m_name; }
    // The server's connection string with this database as dbname.
    QByteArray conninfo() const;
    bool exec(const QByteArray &sql, QString *error = nullptr) const;

private:
    QByteArray m_server;
    QString m_name;
    QString m_error;
    bool m_valid = false;
};

// Quotes a value for a libpq connection string.
QByteArray conninfoValue(const QByteArray &value);

} // namespace varnhold::test

// A test that needs a service: fails under CI, skips with the reason otherwise.
#define VARNHOLD_REQUIRE(available, what)                                   \
    do {                                                                    \
        if (!(available)) {                                                 \
            const QByteArray why_ = QByteArray(what) + " is not available"; \
            if (varnhold::test::inCi())                                     \
                QFAIL(why_.constData());                                    \
            QSKIP(why_.constData());                                        \
        }                                                                   \
    } while (false)

#define VARNHOLD_REQUIRE_SERVER(server) \
    VARNHOLD_REQUIRE(!varnhold::test::serverConninfo(server).isEmpty(), qPrintable(varnhold::test::serverName(server)))

#define VARNHOLD_REQUIRE_DATABASE(db)                          \
    do {                                                       \
        VARNHOLD_REQUIRE_SERVER(varnhold::test::Server::Main); \
        QVERIFY2((db).isValid(), qPrintable((db).error()));    \
    } while (false)
