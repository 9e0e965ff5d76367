/*
 * Finds the test servers through environment variables, reads and writes files, and runs SQL over
 * short libpq connections. TestDatabase builds on execSql(): it creates and drops its database
 * over the server's own string, while its exec() connects to the new database through conninfo().
 * Failures come back as return values and error texts.
 */
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <libpq-fe.h>

namespace varnhold::test {

bool inCi()
{
    // Only the exact text "true" counts; CI=1 is taken as a local run.
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

QByteArray serverConninfo(Server server)
{
    return qgetenv(server == Server::Main ? "VARNHOLD_TEST_PG" : "VARNHOLD_TEST_PG15");
}

QString serverName(Server server)
{
    return server == Server::Main ? QStringLiteral("the PostgreSQL 18 test server (VARNHOLD_TEST_PG)")
                                  : QStringLiteral("the PostgreSQL 15 test server (VARNHOLD_TEST_PG15)");
}

QString fixturePath(const QString &name)
{
    return QStringLiteral(VARNHOLD_FIXTURES_DIR "/") + name;
}

QByteArray readFixture(const QString &name)
{
    QFile file(fixturePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // WriteOnly truncates, so no tail of a longer old file remains.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString regressionSqlDir()
{
    const QString dir = qEnvironmentVariable("VARNHOLD_REGRESS_SQL");
    // An unset variable and a path that is no folder both give the empty string.
    return QFileInfo(dir).isDir() ? dir : QString();
}

QByteArray conninfoValue(const QByteArray &value)
{
    // The quotes keep spaces and empty values intact; it's becomes 'it\'s'.
    QByteArray quoted("'");
    for (char c : value) {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '\'';
}

bool execSql(const QByteArray &conninfo, const QByteArray &sql, QString *error)
{
    PGconn *conn = PQconnectdb(conninfo.constData());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (!ok) {
        // The message belongs to the connection, so it is copied before PQfinish() frees it, which
        // is needed after a failed connect too.
        if (error)
            *error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        PQfinish(conn);
        return false;
    }
    // Without a processor of its own, libpq prints server notices to stderr.
    PQsetNoticeProcessor(
        conn, [](void *, const char *) {}, nullptr);
    PGresult *res = PQexec(conn, sql.constData());
    const ExecStatusType status = PQresultStatus(res);
    // PQexec() returns the last result and the server stops at the first error, so one status
    // covers the whole text. Text with no statement in it counts as success.
    ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
    if (!ok && error)
        *error = QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
    PQclear(res);
    // A multi-statement text can leave later results behind on failure.
    while (PGresult *rest = PQgetResult(conn))
        PQclear(rest);
    PQfinish(conn);
    return ok;
}

TestDatabase::TestDatabase(Server server, const QByteArray &setupSql)
    : m_server(serverConninfo(server))
{
    if (m_server.isEmpty()) {
        m_error = serverName(server) + QStringLiteral(" is not available");
        return;
    }
    // Process id and random number keep parallel runs apart. With a ten-digit id the name takes at
    // most 2+30+1+10+1+6 = 50 characters, under PostgreSQL's limit of 63 bytes.
    QString program = QFileInfo(QCoreApplication::applicationFilePath()).baseName().toLower();
    program.replace(QLatin1Char('-'), QLatin1Char('_'));
    m_name = QStringLiteral("t_%1_%2_%3")
                 .arg(program.left(30))
                 .arg(QCoreApplication::applicationPid())
                 .arg(QRandomGenerator::global()->bounded(1000000));
    // PostgreSQL allows an encoding other than the template's only with template0.
    if (!execSql(m_server, "CREATE DATABASE \"" + m_name.toUtf8() + "\" TEMPLATE template0 ENCODING 'UTF8'", &m_error))
        return;
    m_valid = true;
    if (!setupSql.isEmpty() && !exec(setupSql, &m_error))
        m_valid = false;
}

TestDatabase::~TestDatabase()
{
    // Goes by the name, not m_valid, so a database whose set-up SQL failed is dropped too. FORCE
    // ends sessions still connected, which would block the drop.
    if (m_name.isEmpty() || m_server.isEmpty())
        return;
    execSql(m_server, "DROP DATABASE IF EXISTS \"" + m_name.toUtf8() + "\" WITH (FORCE)");
}

QByteArray TestDatabase::conninfo() const
{
    // A later keyword wins in a libpq connection string.
    return m_server + " dbname=" + conninfoValue(m_name.toUtf8());
}

bool TestDatabase::exec(const QByteArray &sql, QString *error) const
{
    return execSql(conninfo(), sql, error);
}

} // namespace varnhold::test
