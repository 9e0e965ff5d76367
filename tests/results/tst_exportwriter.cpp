/*
 * Fetches results from a live PostgreSQL server, exports them with catalog::exportToString() and
 * compares the text exactly, then lets the server read exported text back through COPY or INSERT.
 * The usual path is SQL into a pg::RowStore, the store and an ExportOptions into a string, and for
 * the round trips that string into a temporary table compared with its source. The tests share one
 * connection, opened before the first and closed after the last, so temporary tables and session
 * settings carry over from one test to the next. A COPY must be read or fed to its end before that
 * connection can run another command.
 */
#include "pg/result.h"
#include "pg/rowstore.h"
#include "results/exportwriter.h"
#include "support/testsupport.h"

#include <QTest>

#include <libpq-fe.h>

#include <vector>

using namespace varnhold;
using namespace varnhold::test;
using catalog::ExportOptions;

Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// The other options keep their defaults, so a test states only what it is about.
ExportOptions withFormat(int format)
{
    ExportOptions o;
    o.format = format;
    return o;
}

// Does not set the format and relies on CSV being the default. A test that wants tab-separated
// text with the same options sets the format afterwards.
ExportOptions csv(QChar delimiter = QLatin1Char(','), const QString &nullText = {}, bool header = true)
{
    ExportOptions o;
    o.delimiter = delimiter;
    o.nullText = nullText;
    o.header = header;
    return o;
}

// Zero means no limit, for the column width as well as for the number of rows.
ExportOptions table(int maxWidth = 0, int rowLimit = 0, bool header = true)
{
    ExportOptions o = withFormat(catalog::TextTable);
    o.maxColumnWidth = maxWidth;
    o.rowLimit = rowLimit;
    o.header = header;
    return o;
}

// The table name goes into the statement as given, so a name that needs quotes must come with
// them. perStatement matters only for SqlBulkInsert; SqlInsert writes one row per statement
// whatever it says.
ExportOptions inserts(int format, const QString &tableName = QStringLiteral("t"), int perStatement = 100)
{
    ExportOptions o = withFormat(format);
    o.tableName = tableName;
    o.rowsPerStatement = perStatement;
    return o;
}

} // namespace

// The writers over real answers of the test server, and what the server reads
// back from what they wrote.
class tst_ExportWriter : public QObject
{
    Q_OBJECT

private:
    // Owned by this class from initTestCase() to cleanupTestCase(). The temporary tables and the
    // SET values last as long as this session does.
    PGconn *m_conn = nullptr;

    // Takes several statements in one string; the server runs them as one transaction unless they
    // say otherwise, and PQexec returns the last result or the first error. The string ends at its
    // first NUL, so anything behind one would not be sent.
    bool exec(PGconn *conn, const QByteArray &sql, QString *error = nullptr)
    {
        PGresult *res = PQexec(conn, sql.constData());
        const ExecStatusType status = PQresultStatus(res);
        const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        if (!ok && error)
            *error = QString::fromUtf8(PQresultErrorMessage(res));
        // The status and the message have to be taken before this, since the message belongs to
        // the result.
        PQclear(res);
        return ok;
    }

    // A failed query only prints a warning here. Callers look at the columns of the store to tell
    // a failure from an answer without rows.
    pg::RowStore fetch(const QByteArray &sql)
    {
        pg::RowStore store;
        const pg::Result result(PQexec(m_conn, sql.constData()));
        if (result.status() != PGRES_TUPLES_OK)
            qWarning("%s", qPrintable(result.errorMessage()));
        store.append(result);
        return store;
    }

    // What COPY ... TO STDOUT sends.
    QByteArray copyOut(const QByteArray &sql)
    {
        PGresult *res = PQexec(m_conn, sql.constData());
        const bool ok = PQresultStatus(res) == PGRES_COPY_OUT;
        PQclear(res);
        // A refused COPY gives an empty array. With HEADER a successful one has at least its first
        // line, so the two cannot be mixed up.
        if (!ok)
            return {};
        QByteArray data;
        char *buffer = nullptr;
        int n = 0;
        // With 0 as the last argument the call waits for the next row. It returns -1 at the end
        // and -2 on an error, and both end the loop. libpq allocates each buffer, which PQfreemem
        // has to release.
        while ((n = PQgetCopyData(m_conn, &buffer, 0)) > 0) {
            data.append(buffer, n);
            PQfreemem(buffer);
        }
        // The command is over only when PQgetResult returns null, so the closing results are taken
        // and freed before the connection is used again.
        while (PGresult *rest = PQgetResult(m_conn))
            PQclear(rest);
        return data;
    }

    // Feeds data to COPY ... FROM STDIN; the error text, or empty.
    QString copyIn(const QByteArray &sql, const QByteArray &data)
    {
        PGresult *res = PQexec(m_conn, sql.constData());
        const bool ok = PQresultStatus(res) == PGRES_COPY_IN;
        QString error = ok ? QString() : QString::fromUtf8(PQresultErrorMessage(res));
        PQclear(res);
        // Without the copy state there is nothing to feed or to drain, so it returns at once.
        if (!ok)
            return error;
        // Both calls return 1 on success. The null message ends the data normally; a text there
        // would make the server fail the COPY.
        if (PQputCopyData(m_conn, data.constData(), int(data.size())) != 1 || PQputCopyEnd(m_conn, nullptr) != 1)
            return QString::fromUtf8(PQerrorMessage(m_conn));
        // Here the server gives its verdict on the data: a bad row shows up as a failed result
        // after the end of the copy, not while the data is sent.
        while (PGresult *rest = PQgetResult(m_conn)) {
            if (PQresultStatus(rest) != PGRES_COMMAND_OK)
                error = QString::fromUtf8(PQresultErrorMessage(rest));
            PQclear(rest);
        }
        return error;
    }

    // The rows of a EXCEPT ALL b and of b EXCEPT ALL a, as text for the failure message.
    QString difference(const QByteArray &a, const QByteArray &b)
    {
        // ALL keeps duplicates apart: a row held twice by one table and once by the other is
        // reported once. EXCEPT treats NULLs as equal, so rows with NULL can match. Both
        // directions are needed, since one alone misses extra rows in the other table. The names
        // are put in unquoted and must be plain identifiers.
        const QByteArray sql = "SELECT 'only in " + a + "', x::text FROM (TABLE " + a + " EXCEPT ALL TABLE " + b
            + ") x UNION ALL SELECT 'only in " + b + "', x::text FROM (TABLE " + b + " EXCEPT ALL TABLE " + a + ") x";
        const pg::RowStore rows = fetch(sql);
        // Equal tables give an answer with columns and no rows. An answer without columns is a
        // failed query, and without this check it would pass as equality.
        if (rows.columns.empty())
            return QStringLiteral("the comparison failed");
        QString text;
        for (int r = 0; r < rows.rowCount; ++r)
            text += QString::fromUtf8(rows.value(r, 0)) + QStringLiteral(": ") + QString::fromUtf8(rows.value(r, 1))
                + u'\n';
        return text;
    }

private Q_SLOTS:
    void initTestCase()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        m_conn = PQconnectdb(serverConninfo().constData());
        QCOMPARE(PQstatus(m_conn), CONNECTION_OK);
        // Drops the notices libpq would print to stderr, such as those DROP TABLE IF EXISTS gives
        // for a table that is not there.
        PQsetNoticeProcessor(
            m_conn, [](void *, const char *) {}, nullptr);
        // The expected texts are compared character by character, so the settings that decide how
        // the server encodes text and prints dates, timestamps and floats are fixed for the
        // session.
        QVERIFY(exec(m_conn,
                     "SET client_encoding = 'UTF8'; SET DateStyle = 'ISO, MDY'; SET TimeZone = 'UTC'; "
                     "SET extra_float_digits = 1"));
    }

    // PQfinish accepts null, so this also holds when no connection was made.
    void cleanupTestCase() { PQfinish(m_conn); }

    // The formats are given as plain numbers, so a change in their order fails here. Numbers
    // outside 0 to 4 get an empty name and the extension txt, and the filter, built from both,
    // then starts with a blank.
    void formatTable_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("filter");
        QTest::newRow("csv") << 0 << "CSV"
                             << "csv"
                             << "CSV (*.csv)";
        QTest::newRow("tab-separated") << 1 << "Tab-separated"
                                       << "tsv"
                                       << "Tab-separated (*.tsv)";
        QTest::newRow("text table") << 2 << "Text table"
                                    << "txt"
                                    << "Text table (*.txt)";
        QTest::newRow("insert") << 3 << "SQL INSERT"
                                << "sql"
                                << "SQL INSERT (*.sql)";
        QTest::newRow("bulk insert") << 4 << "SQL bulk INSERT"
                                     << "sql"
                                     << "SQL bulk INSERT (*.sql)";
        QTest::newRow("past the end") << 5 << ""
                                      << "txt"
                                      << " (*.txt)";
        QTest::newRow("negative") << -1 << ""
                                  << "txt"
                                  << " (*.txt)";
    }

    void formatTable()
    {
        QFETCH(int, format);
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(QString, filter);
        QCOMPARE(catalog::exportFormatName(format), name);
        QCOMPARE(catalog::exportExtension(format), extension);
        QCOMPARE(catalog::exportFileFilter(format), filter);
    }

    void optionsTravelAsMetaType()
    {
        ExportOptions o = csv(QLatin1Char(';'), QStringLiteral("-"));
        o.rows = { 2, 0 };
        const QVariant v = QVariant::fromValue(o);
        // The lookup by name finds the type only if it is registered under exactly this spelling.
        QCOMPARE(QMetaType::fromName("varnhold::catalog::ExportOptions"), QMetaType::fromType<ExportOptions>());
        const ExportOptions back = v.value<ExportOptions>();
        QCOMPARE(back.delimiter, QLatin1Char(';'));
        QCOMPARE(back.nullText, QStringLiteral("-"));
        QCOMPARE(back.rows, (std::vector<int> { 2, 0 }));
    }

    // Pins when a field gets quotes: if it holds the delimiter, a double quote or a line break,
    // starts or ends with a blank, is a lone backslash-dot, or equals the NULL text. Column names
    // follow the same rule.
    void delimited_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<ExportOptions>("options");
        QTest::addColumn<QString>("expected");

        QTest::newRow("semicolon quotes only the semicolon")
            << QByteArray("SELECT 'a;b' AS x, 'a,b' AS y") << csv(QLatin1Char(';')) << "x;y\n\"a;b\";a,b\n";
        QTest::newRow("outer blanks are quoted, inner ones are not")
            << QByteArray("SELECT ' a' AS a, 'b ' AS b, E'\\tc' AS c, 'd e' AS d") << csv()
            << "a,b,c,d\n\" a\",\"b \",\"\tc\",d e\n";
        QTest::newRow("double quotes doubled")
            << QByteArray("SELECT 'say \"hi\"' AS x") << csv() << "x\n\"say \"\"hi\"\"\"\n";
        QTest::newRow("line breaks quoted")
            << QByteArray("SELECT E'a\\nb' AS x, E'c\\rd' AS y") << csv() << "x,y\n\"a\nb\",\"c\rd\"\n";
        QTest::newRow("column names by the same rule")
            << QByteArray("SELECT 1 AS \"a,b\", 2 AS \" c\", 3 AS \"d\"\"e\"") << csv()
            << "\"a,b\",\" c\",\"d\"\"e\"\n1,2,3\n";
        // The semicolon stays set on purpose: 'c;d' comes out bare, while the field with the tab
        // is quoted.
        QTest::newRow("tab-separated quotes a tab, ignores the delimiter")
            << QByteArray("SELECT E'a\\tb' AS x, 'c;d' AS y") <<
            [] {
                ExportOptions o = csv(QLatin1Char(';'));
                o.format = catalog::TabSeparated;
                return o;
            }()
            << "x\ty\n\"a\tb\"\tc;d\n";
        QTest::newRow("no rows: header only") << QByteArray("SELECT 1 AS a, 2 AS b WHERE false") << csv() << "a,b\n";
        QTest::newRow("no rows, no header: nothing")
            << QByteArray("SELECT 1 AS a WHERE false") << csv(QLatin1Char(','), {}, false) << "";
        // The NULL text is empty by default, so NULL is written as nothing and an empty string
        // needs quotes to differ from it.
        QTest::newRow("NULL and empty string stay apart")
            << QByteArray("SELECT NULL::text AS a, '' AS b, 'x' AS c") << csv() << "a,b,c\n,\"\",x\n";
        // With NULL as the NULL text the quotes move: the empty string can stay bare, and the
        // string 'NULL' is the one to be quoted.
        QTest::newRow("NULL text written bare, a value like it quoted")
            << QByteArray("SELECT NULL::text AS a, '' AS b, 'NULL' AS c") << csv(QLatin1Char(','), "NULL")
            << "a,b,c\nNULL,,\"NULL\"\n";
        QTest::newRow("lone backslash-dot quoted")
            << QByteArray("SELECT '\\.' AS x, '\\.x' AS y") << csv() << "x,y\n\"\\.\",\\.x\n";
        // The no-break space U+00A0 counts as a blank at the edge of a field.
        QTest::newRow("non-ASCII unchanged, non-ASCII blank quoted")
            << QByteArray("SELECT 'Grüße ✓' AS x, E'\\u00a0a' AS y") << csv()
            << QString::fromUtf8("x,y\nGrüße ✓,\"\u00a0a\"\n");
        QTest::newRow("chosen rows and columns in their order")
            << QByteArray("SELECT * FROM (VALUES (1, 'a'), (2, 'b'), (3, 'c')) v(n, s)") <<
            [] {
                ExportOptions o = csv();
                // Three rows have indexes 0 to 2, so 7 and -1 are skipped, and 2 comes before 0 as
                // listed. The columns { 1, 0 } swap the header as well as the cells, giving c,3
                // and then a,1.
                o.rows = { 2, 7, -1, 0 };
                o.columns = { 1, 0 };
                return o;
            }()
            << "s,n\nc,3\na,1\n";
        // The limit counts along the chosen order: of 2, 1, 0 the first two are written, which are
        // the values 3 and 2.
        QTest::newRow("row limit over chosen rows") << QByteArray("SELECT * FROM (VALUES (1), (2), (3)) v(n)") << [] {
            ExportOptions o = csv();
            o.rows = { 2, 1, 0 };
            o.rowLimit = 2;
            return o;
        }() << "n\n3\n2\n";
        QTest::newRow("row limit over every row") << QByteArray("SELECT * FROM (VALUES (1), (2), (3)) v(n)") << [] {
            ExportOptions o = csv();
            // An empty row list means every row, so the limit of 2 keeps the first two. Delimited
            // text gets no footer about the rest.
            o.rowLimit = 2;
            return o;
        }() << "n\n1\n2\n";
    }

    void delimited()
    {
        QFETCH(QByteArray, sql);
        QFETCH(ExportOptions, options);
        QFETCH(QString, expected);
        const pg::RowStore rows = fetch(sql);
        // Some cases expect an empty text, which a failed query would give too.
        QVERIFY(!rows.columns.empty());
        QCOMPARE(catalog::exportToString(rows, options), expected);
    }

    void unreadableDelimiterIsRefused_data()
    {
        QTest::addColumn<QChar>("delimiter");
        QTest::newRow("double quote") << QChar(u'"');
        QTest::newRow("line feed") << QChar(u'\n');
        QTest::newRow("carriage return") << QChar(u'\r');
    }

    void unreadableDelimiterIsRefused()
    {
        QFETCH(QChar, delimiter);
        const pg::RowStore rows = fetch("SELECT 'a' AS x, 'b' AS y");
        ExportOptions o = csv(delimiter);
        QVERIFY(!catalog::exportOptionsError(o).isEmpty());
        // Refused options yield an empty string instead of a text that could not be read back.
        QCOMPARE(catalog::exportToString(rows, o), QString());
        // The tab-separated format never uses the option.
        o.format = catalog::TabSeparated;
        QVERIFY(catalog::exportOptionsError(o).isEmpty());
        QCOMPARE(catalog::exportToString(rows, o), QStringLiteral("x\ty\na\tb\n"));
    }

    // The NULL text is written bare: one that holds the delimiter, a quote or
    // a line break would make NULL unreadable, so such options are refused.
    void unreadableNullTextIsRefused_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QChar>("delimiter");
        QTest::addColumn<QString>("nullText");
        QTest::addColumn<bool>("refused");
        // The same text can be fine or refused depending on the delimiter: "a,b" fails under a
        // comma and passes under a semicolon. For the tab-separated format the delimiter is the
        // tab, whatever the option holds.
        QTest::newRow("csv, the delimiter") << int(catalog::Csv) << QChar(u',') << "a,b" << true;
        QTest::newRow("csv, another delimiter") << int(catalog::Csv) << QChar(u';') << "a;b" << true;
        QTest::newRow("csv, a comma under a semicolon") << int(catalog::Csv) << QChar(u';') << "a,b" << false;
        QTest::newRow("csv, a double quote") << int(catalog::Csv) << QChar(u',') << "\"N\"" << true;
        QTest::newRow("csv, a line feed") << int(catalog::Csv) << QChar(u',') << "a\nb" << true;
        QTest::newRow("csv, a carriage return") << int(catalog::Csv) << QChar(u',') << "a\r" << true;
        QTest::newRow("tab-separated, a tab") << int(catalog::TabSeparated) << QChar(u',') << "a\tb" << true;
        QTest::newRow("tab-separated, a comma") << int(catalog::TabSeparated) << QChar(u',') << "a,b" << false;
        // The text table is accepted because it writes the line feed as a backslash and an n, so
        // the row keeps to one line.
        QTest::newRow("text table shows it on its line") << int(catalog::TextTable) << QChar(u',') << "a\nb" << false;
    }

    void unreadableNullTextIsRefused()
    {
        QFETCH(int, format);
        QFETCH(QChar, delimiter);
        QFETCH(QString, nullText);
        QFETCH(bool, refused);
        // One NULL makes the NULL text show up in the output, and the second column makes a
        // delimiter necessary.
        const pg::RowStore rows = fetch("SELECT NULL::text AS x, 'v' AS y");
        ExportOptions o = csv(delimiter, nullText);
        o.format = format;
        QCOMPARE(!catalog::exportOptionsError(o).isEmpty(), refused);
        QCOMPARE(catalog::exportToString(rows, o).isEmpty(), refused);
    }

    // Bytes no server sends in text form, as an answer read in another
    // encoding or a broken server could still hold them: the delimited text
    // keeps the cells, and the SQL text stays one the server reads whole,
    // since it would stop at a NUL.
    void bytesNoServerSends_data()
    {
        QTest::addColumn<QByteArray>("cell");
        QTest::addColumn<QString>("csvText");
        QTest::addColumn<QString>("literal");
        QTest::addColumn<QString>("stored");
        // The length is given because a C string would end at the NUL. The delimited text keeps
        // the NUL, while the SQL literal gets U+FFFD in its place, and that is what the table then
        // holds.
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << QStringLiteral("a%1b\n").arg(QChar(0))
                             << QStringLiteral("'a\uFFFDb'") << QStringLiteral("a\uFFFDb");
        // The backslash also turns the literal into an escape string, where it is written twice
        // and read back as one.
        QTest::newRow("NUL with a backslash") << QByteArray("\\\0", 2) << QStringLiteral("\\%1\n").arg(QChar(0))
                                              << QStringLiteral("E'\\\\\uFFFD'") << QStringLiteral("\\\uFFFD");
        // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes one U+FFFD, in both formats.
        QTest::newRow("broken UTF-8") << QByteArray("x\xff\xfe") << QStringLiteral("x\uFFFD\uFFFD\n")
                                      << QStringLiteral("'x\uFFFD\uFFFD'") << QStringLiteral("x\uFFFD\uFFFD");
    }

    void bytesNoServerSends()
    {
        QFETCH(QByteArray, cell);
        QFETCH(QString, csvText);
        QFETCH(QString, literal);
        QFETCH(QString, stored);
        // A result made by libpq itself, filled with the bytes.
        PGresult *made = PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK);
        PGresAttDesc column {};
        // The field is a plain char pointer, but PQsetResultAttrs copies the name and does not
        // write to it, so the cast does no harm.
        column.name = const_cast<char *>("s");
        column.typid = 25;
        column.typlen = -1;
        column.atttypmod = -1;
        QVERIFY(PQsetResultAttrs(made, 1, &column));
        // Row 0 of a result that has no rows yet is appended. The explicit length carries the NUL
        // into the cell.
        QVERIFY(PQsetvalue(made, 0, 0, cell.data(), int(cell.size())));
        pg::RowStore rows;
        rows.append(pg::Result(made));
        QCOMPARE(rows.rowCount, 1);

        ExportOptions o = csv();
        o.header = false;
        QCOMPARE(catalog::exportToString(rows, o), csvText);
        const QString insert = catalog::exportToString(rows, inserts(catalog::SqlInsert));
        QCOMPARE(insert, QStringLiteral("INSERT INTO t (s) VALUES (%1);\n").arg(literal));

        // The server reads the statement whole and stores what it says.
        QVERIFY(exec(m_conn, "CREATE TEMP TABLE t (s text)"));
        QString error;
        const bool inserted = exec(m_conn, insert.toUtf8(), &error);
        const pg::RowStore back = fetch("SELECT s FROM t");
        // Dropped before the outcome is checked: a failed check leaves the function, and the next
        // data row would then fail at CREATE TABLE.
        QVERIFY(exec(m_conn, "DROP TABLE t"));
        QVERIFY2(inserted, qPrintable(error));
        QCOMPARE(back.rowCount, 1);
        QCOMPARE(QString::fromUtf8(back.value(0, 0)), stored);
    }

    void storeWithoutColumnsWritesNothing()
    {
        const pg::RowStore empty;
        // Runs through all five formats. Without columns there is no header, rule or statement to
        // write, so even the text table stays empty.
        for (int format = 0; format < 5; ++format)
            QCOMPARE(catalog::exportToString(empty, withFormat(format)), QString());
    }

    void sqlInserts_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<ExportOptions>("options");
        QTest::addColumn<QString>("expected");

        // Booleans and integers are written bare and NULL as the keyword. Money is quoted, since
        // its text has a currency sign and is no SQL number.
        const QByteArray literals
            = "SELECT true AS b1, false AS b2, 42 AS n, '$1.50'::money AS m, 'O''Brien' AS s, NULL::int AS z";
        QTest::newRow("literals by type")
            << literals << inserts(catalog::SqlInsert)
            << "INSERT INTO t (b1, b2, n, m, s, z) VALUES (true, false, 42, '$1.50', 'O''Brien', NULL);\n";
        // NaN and the infinities are no numeric literals in SQL and must be quoted to be read as
        // values. Other numbers keep the server's own text, so -12.50 keeps its last zero.
        QTest::newRow("special numbers quoted, plain ones not")
            << QByteArray("SELECT 'NaN'::float8 AS a, '-Infinity'::float4 AS b, 'Infinity'::numeric AS c, "
                          "-1.5e-7::float8 AS d, -12.50::numeric AS e, 1e300::float8 AS f")
            << inserts(catalog::SqlInsert)
            << "INSERT INTO t (a, b, c, d, e, f) VALUES ('NaN', '-Infinity', 'Infinity', -1.5e-07, -12.50, 1e+300);\n";
        // A value with a backslash becomes an E'' string with the backslash doubled, which reads
        // the same whatever standard_conforming_strings says. The bytea value gets it too, because
        // its text starts with a backslash.
        QTest::newRow("backslash gives an escape string")
            << QByteArray("SELECT E'a\\\\b''c' AS s, '\\x00ff'::bytea AS y") << inserts(catalog::SqlInsert)
            << "INSERT INTO t (s, y) VALUES (E'a\\\\b''c', E'\\\\x00ff');\n";
        // "Name" needs quotes for its capital and "select" for being a reserved word, while plain
        // needs none. The table name is not quoted even with a blank in it.
        QTest::newRow("column names quoted where needed, table name verbatim")
            << QByteArray("SELECT 1 AS \"Name\", 2 AS \"select\", 3 AS plain")
            << inserts(catalog::SqlInsert, QStringLiteral("My Table"))
            << "INSERT INTO My Table (\"Name\", \"select\", plain) VALUES (1, 2, 3);\n";
        QTest::newRow("one statement per row")
            << QByteArray("SELECT * FROM generate_series(1, 2) n") << inserts(catalog::SqlInsert)
            << "INSERT INTO t (n) VALUES (1);\nINSERT INTO t (n) VALUES (2);\n";
        // Five rows by two give statements of 2, 2 and 1 rows; the last one is closed with its
        // semicolon although it is not full.
        QTest::newRow("bulk of 5 by 2") << QByteArray("SELECT * FROM generate_series(1, 5) n")
                                        << inserts(catalog::SqlBulkInsert, QStringLiteral("t"), 2)
                                        << "INSERT INTO t (n) VALUES\n    (1),\n    (2);\n"
                                           "INSERT INTO t (n) VALUES\n    (3),\n    (4);\n"
                                           "INSERT INTO t (n) VALUES\n    (5);\n";
        // 0 is treated like 1, so a bulk statement always has at least one row.
        for (int perStatement : { 0, 1 }) {
            QTest::addRow("bulk with %d per statement", perStatement)
                << QByteArray("SELECT * FROM generate_series(1, 2) n")
                << inserts(catalog::SqlBulkInsert, QStringLiteral("t"), perStatement)
                << "INSERT INTO t (n) VALUES\n    (1);\nINSERT INTO t (n) VALUES\n    (2);\n";
        }
        // INSERT ... VALUES cannot be written without a row, so an empty result gives no statement
        // at all.
        QTest::newRow("no rows: nothing")
            << QByteArray("SELECT 1 AS n WHERE false") << inserts(catalog::SqlInsert) << "";
        QTest::newRow("no rows, bulk: nothing")
            << QByteArray("SELECT 1 AS n WHERE false") << inserts(catalog::SqlBulkInsert) << "";
    }

    void sqlInserts()
    {
        QFETCH(QByteArray, sql);
        QFETCH(ExportOptions, options);
        QFETCH(QString, expected);
        const pg::RowStore rows = fetch(sql);
        QVERIFY(!rows.columns.empty());
        QCOMPARE(catalog::exportToString(rows, options), expected);
    }

    // Pins the layout: a column is as wide as its longest name or cell, numbers go to the right
    // and other cells to the left, and a left-aligned last column gets no trailing blanks.
    void textTable_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<ExportOptions>("options");
        QTest::addColumn<QString>("expected");

        // Column n is three wide because of 100, so 1 gets two blanks in front, and its part of
        // the rule has three dashes and one more for the blank before the bar.
        QTest::newRow("numbers right, text left, last column unpadded")
            << QByteArray("SELECT * FROM (VALUES (1, 'a', 'x'), (100, 'bbb', 'yyyy')) v(n, s, t)") << table()
            << "n   | s   | t\n"
               "----+-----+-----\n"
               "  1 | a   | x\n"
               "100 | bbb | yyyy\n";
        // With no NULL text set the table shows [NULL], since an empty cell would look like an
        // empty string. Its six characters are padded on the right to the eight of 12345678.
        QTest::newRow("NULL in a numeric column is left-aligned")
            << QByteArray("SELECT * FROM (VALUES (12345678, 1), (NULL, 2)) v(n, k)") << table()
            << "n        | k\n"
               "---------+--\n"
               "12345678 | 1\n"
               "[NULL]   | 2\n";
        QTest::newRow("NULL text shown as given") << QByteArray("SELECT NULL::text AS a") << [] {
            ExportOptions o = table();
            o.nullText = QStringLiteral("-");
            return o;
        }() << "a\n-\n-\n";
        // A line feed becomes a backslash and an n, a carriage return with a line feed the same
        // pair just once, and a tab four blanks. The widths count the replaced text, so c, tab, d
        // is six wide.
        QTest::newRow("line feed and tab kept on one line")
            << QByteArray("SELECT E'a\\nb' AS x, E'c\\td' AS y, E'e\\r\\nf' AS z") << table()
            << "x    | y      | z\n"
               "-----+--------+-----\n"
               "a\\nb | c    d | e\\nf\n";
        QTest::newRow("without header, still as wide as the name")
            << QByteArray("SELECT 'a' AS wide_name, 1 AS n") << table(0, 0, false) << "a         | 1\n";
        // The ellipsis counts towards the width: nine characters become four and the ellipsis,
        // while a value of exactly five stays whole. Names are cut the same way.
        QTest::newRow("cut at 5") << QByteArray("SELECT 'abcdefghi' AS x, 'abcde' AS y, 'abcdefghi' AS long_name")
                                  << table(5)
                                  << QString::fromUtf8("x     | y     | long…\n"
                                                       "------+-------+------\n"
                                                       "abcd… | abcde | abcd…\n");
        // At a limit of 1 the ellipsis alone would say nothing, so one character is kept and the
        // column ends up two wide.
        QTest::newRow("cut at 1 keeps one character")
            << QByteArray("SELECT 'abc' AS x") << table(1) << QString::fromUtf8("x\n--\na…\n");
        QTest::newRow("12 rows limited to 10") << QByteArray("SELECT * FROM generate_series(1, 12) n") << table(0, 10)
                                               << QString::fromUtf8("n\n--\n 1\n 2\n 3\n 4\n 5\n 6\n 7\n 8\n 9\n10\n"
                                                                    "… 2 more rows\n");
        // One row left out gives "row" instead of "rows".
        QTest::newRow("12 rows limited to 11") << QByteArray("SELECT * FROM generate_series(1, 12) n") << table(0, 11)
                                               << QString::fromUtf8("n\n--\n 1\n 2\n 3\n 4\n 5\n 6\n 7\n 8\n 9\n10\n"
                                                                    "11\n… 1 more row\n");
        QTest::newRow("chosen rows out of range count in the footer")
            << QByteArray("SELECT * FROM generate_series(1, 3) n") <<
            [] {
                ExportOptions o = table();
                // Three rows are chosen, but index 9 does not exist, so two are written and the
                // footer reports the remaining one.
                o.rows = { 2, 9, 0 };
                return o;
            }()
            << QString::fromUtf8("n\n-\n3\n1\n… 1 more row\n");
        QTest::newRow("single text column not padded")
            << QByteArray("SELECT * FROM (VALUES ('a'), ('abc')) v(s)") << table() << "s\n---\na\nabc\n";
        // Right alignment needs blanks in front even in the last column; only trailing ones are
        // left out.
        QTest::newRow("single numeric column right-aligned")
            << QByteArray("SELECT * FROM (VALUES (1.5), (-20.25)) v(x)") << table() << "x\n------\n   1.5\n-20.25\n";
        QTest::newRow("money is not right-aligned")
            << QByteArray("SELECT * FROM (VALUES ('$1.00'::money, 1), ('$100.00'::money, 2)) v(m, k)") << table()
            << "m       | k\n--------+--\n$1.00   | 1\n$100.00 | 2\n";
        // Unlike the SQL formats, an empty result still shows its columns.
        QTest::newRow("no rows: header and rule")
            << QByteArray("SELECT 1 AS a, 'x' AS b WHERE false") << table() << "a | b\n--+--\n";
        QTest::newRow("names and the NULL text kept on one line too")
            << QByteArray("SELECT NULL::text AS \"two\nlines\", 'x' AS \"a\tb\"") <<
            [] {
                ExportOptions o = table();
                o.nullText = QStringLiteral("no\nvalue");
                return o;
            }()
            << "two\\nlines | a    b\n"
               "-----------+-------\n"
               "no\\nvalue  | x\n";
    }

    void textTable()
    {
        QFETCH(QByteArray, sql);
        QFETCH(ExportOptions, options);
        QFETCH(QString, expected);
        const pg::RowStore rows = fetch(sql);
        QVERIFY(!rows.columns.empty());
        QCOMPARE(catalog::exportToString(rows, options), expected);
    }

    // One awkward value at a time: our field against the server's, where the
    // bytes differ only as listed.
    void csvFieldAgainstCopy_data()
    {
        // value is an SQL expression, while the other two columns are the bytes expected in the
        // field from our writer and from COPY.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("ours");
        QTest::addColumn<QByteArray>("copys");

        auto same = [](const char *name, const QByteArray &value, const QByteArray &field) {
            QTest::newRow(name) << value << field << field;
        };
        same("plain", "'plain'", "plain");
        same("comma", "'a,b'", "\"a,b\"");
        same("quotes", "'say \"hi\"'", "\"say \"\"hi\"\"\"");
        same("line feed", "E'a\\nb'", "\"a\nb\"");
        same("carriage return and line feed", "E'a\\r\\nb'", "\"a\r\nb\"");
        same("empty string", "''", "\"\"");
        same("NULL", "NULL", "");
        same("non-ASCII", "'Grüße ✓ 日本'", "Grüße ✓ 日本");
        same("inner space", "'a b'", "a b");
        // By design: outer blanks are quoted, so that readers that trim
        // unquoted fields keep them; COPY leaves them bare.
        QTest::newRow("leading space") << QByteArray("' a'") << QByteArray("\" a\"") << QByteArray(" a");
        QTest::newRow("trailing space") << QByteArray("'a '") << QByteArray("\"a \"") << QByteArray("a ");
        // By design: a backslash-dot is always quoted; COPY quotes it only
        // alone on its line.
        QTest::newRow("backslash-dot") << QByteArray("'\\.'") << QByteArray("\"\\.\"") << QByteArray("\\.");
        // A tab at the edge counts as an outer blank as well, so it is quoted here and left bare
        // by COPY.
        QTest::newRow("leading tab") << QByteArray("E'\\ta'") << QByteArray("\"\ta\"") << QByteArray("\ta");
    }

    void csvFieldAgainstCopy()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, ours);
        QFETCH(QByteArray, copys);
        // The id in front keeps the value from being alone on its line, where COPY would quote a
        // backslash-dot and the listed difference would not show. It also gives a NULL a comma to
        // stand behind.
        const QByteArray query = "SELECT 7 AS id, " + value + "::text AS v";
        const QByteArray theirs = copyOut("COPY (" + query + ") TO STDOUT (FORMAT csv, HEADER)");
        // COPY's own output is checked first, so the listed differences are confirmed by the
        // server and not just assumed.
        QCOMPARE(theirs, "id,v\n7," + copys + "\n");
        const pg::RowStore rows = fetch(query);
        QCOMPARE(catalog::exportToString(rows, csv()).toUtf8(), "id,v\n7," + ours + "\n");
    }

    // The whole table of awkward values: our CSV and COPY's read back by COPY
    // give the same rows, and the table itself.
    void csvRoundTripsThroughCopy()
    {
        QString error;
        // The row with id 2 is there twice, so a lost duplicate shows up in the comparison. The
        // other rows put quotes, line breaks, outer blanks, NULL next to empty strings, and a
        // backslash-dot alone on a line inside a field.
        QVERIFY2(exec(m_conn,
                      "DROP TABLE IF EXISTS awkward, ours_back, copys_back;"
                      "CREATE TEMP TABLE awkward (id int, v text, n numeric, w text);"
                      "INSERT INTO awkward VALUES"
                      " (1, 'a,b', 1.5, 'x'), (2, 'say \"hi\"', NULL, ''), (3, E'cr\\rlf\\n', -2, NULL),"
                      " (4, ' lead', 0, 'trail '), (5, '', NULL, NULL), (6, NULL, 3, ''),"
                      " (7, 'Grüße ✓', 4, E'\\t'), (8, '\\.', 5, '\\.'), (9, E'\\n\\\\.\\n', 6, '\"'),"
                      " (10, E'tab\\tin', 7, 'a;b'), (2, 'say \"hi\"', NULL, '');"
                      "CREATE TEMP TABLE ours_back (LIKE awkward); CREATE TEMP TABLE copys_back (LIKE awkward)",
                      &error),
                 qPrintable(error));
        // The second query has a single column, where a NULL is an empty line and a backslash-dot
        // stands alone on its line.
        for (const QByteArray &select : { QByteArray("SELECT * FROM awkward"), QByteArray("SELECT v FROM awkward") }) {
            // Both targets are emptied, or the second pass would still hold the rows of the first.
            QVERIFY(exec(m_conn, "TRUNCATE ours_back, copys_back"));
            // With v alone COPY has to be told the column, and the others stay NULL. Those rows
            // can still be compared with each other but not with awkward, so that check is left to
            // the full table.
            const QByteArray columns = select.contains('*') ? QByteArray() : QByteArray(" (v)");
            const QByteArray theirs = copyOut("COPY (" + select + ") TO STDOUT (FORMAT csv, HEADER)");
            QVERIFY(!theirs.isEmpty());
            const QByteArray ours = catalog::exportToString(fetch(select), csv()).toUtf8();
            QCOMPARE(copyIn("COPY copys_back" + columns + " FROM STDIN (FORMAT csv, HEADER)", theirs), QString());
            QCOMPARE(copyIn("COPY ours_back" + columns + " FROM STDIN (FORMAT csv, HEADER)", ours), QString());
            QCOMPARE(difference("ours_back", "copys_back"), QString());
            if (columns.isEmpty())
                QCOMPARE(difference("ours_back", "awkward"), QString());
        }
    }

    // Runs both SQL formats with standard_conforming_strings on and off, since the setting decides
    // whether a backslash in a plain '' string is an escape.
    void insertRoundTrip_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("standardStrings");
        QTest::newRow("insert, standard strings") << int(catalog::SqlInsert) << true;
        QTest::newRow("insert, escape strings") << int(catalog::SqlInsert) << false;
        QTest::newRow("bulk, standard strings") << int(catalog::SqlBulkInsert) << true;
        QTest::newRow("bulk, escape strings") << int(catalog::SqlBulkInsert) << false;
    }

    void insertRoundTrip()
    {
        QFETCH(int, format);
        QFETCH(bool, standardStrings);
        QString error;
        // The rows hold the ends of the integer ranges, NaN and the infinities, and quotes and
        // backslashes inside bytea, jsonb and arrays. The row with i = 3 is there twice for EXCEPT
        // ALL. The types need an equality operator for that comparison, which jsonb has and json
        // does not.
        QVERIFY2(
            exec(m_conn,
                 "DROP TABLE IF EXISTS typed, copy;"
                 "CREATE TEMP TABLE typed (i int, b bigint, s smallint, n numeric, f float8, r real, ok bool,"
                 " y bytea, j jsonb, a text[], ia int[], m money, ts timestamp, tz timestamptz, d date,"
                 " t text, \"Mixed Case\" text, o oid);"
                 "INSERT INTO typed VALUES"
                 " (1, 9223372036854775807, -32768, 'NaN', 'NaN', 'Infinity', true, '\\x00ff5c27',"
                 "  '{\"k\": \"a\\\\b\\\"c\\n\"}', ARRAY['a''b', 'c\\d', 'e\"f', NULL, ''], '{1,NULL,-3}', 12.34,"
                 "  '2024-02-29 12:34:56.789', '2024-01-01 00:00:00+02', '1999-12-31',"
                 "  E'it''s \\\\ a\\nline\\r\\n', 'x', 4294967295),"
                 " (2, -9223372036854775808, 0, '-12.5000', '-Infinity', -0.5, false, '', '[]', '{}', '{}',"
                 "  -0.01, 'infinity', '-infinity', 'epoch', '', E'\\\\', 0),"
                 " (3, 0, 1, '1e-20', 1.7976931348623157e308, 1e-30, NULL, NULL, 'null', NULL, NULL, NULL,"
                 "  NULL, NULL, NULL, '''', 'O''Brien \\\\''', NULL),"
                 " (NULL, NULL, NULL, 'Infinity', 'Infinity', '-Infinity', NULL, '\\x5c', '\"\\\\\"', '{\"\\\\\"}',"
                 "  NULL, NULL, NULL, NULL, NULL, '\\', E'\\\\x', NULL),"
                 " (3, 0, 1, '1e-20', 1.7976931348623157e308, 1e-30, NULL, NULL, 'null', NULL, NULL, NULL,"
                 "  NULL, NULL, NULL, '''', 'O''Brien \\\\''', NULL);"
                 "CREATE TEMP TABLE copy (LIKE typed)",
                 &error),
            qPrintable(error));
        const pg::RowStore rows = fetch("SELECT * FROM typed");
        QCOMPARE(rows.rowCount, 5);
        // Two rows per statement split the five into 2, 2 and 1 for the bulk format, so its output
        // also has several statements.
        ExportOptions o = inserts(format, QStringLiteral("copy"), 2);
        const QByteArray statements = catalog::exportToString(rows, o).toUtf8();
        // Switched only after the source table is filled and the statements are written, so the
        // setting affects nothing but how the server reads them.
        QVERIFY(
            exec(m_conn,
                 standardStrings ? "SET standard_conforming_strings = on" : "SET standard_conforming_strings = off"));
        const bool ran = exec(m_conn, statements, &error);
        // Reset before the result is checked, since a failed check leaves the function and the
        // setting would stay for the tests that follow.
        QVERIFY(exec(m_conn, "RESET standard_conforming_strings"));
        QVERIFY2(ran, qPrintable(error + u'\n' + QString::fromUtf8(statements)));
        // The tables are compared by value, not by text, so what counts is that the server stored
        // the same rows again.
        QCOMPARE(difference("copy", "typed"), QString());
    }
};

// No widgets are used here, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(tst_ExportWriter)
#include "tst_exportwriter.moc"
