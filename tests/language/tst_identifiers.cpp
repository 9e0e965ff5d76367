/*
 * Checks normalizeIdentifier, which turns the text of a token into a name, and
 * quoteIdentifierIfNeeded, which turns a name into SQL text. Each table test first compares with a
 * fixed value, which needs no server, and then asks a PostgreSQL server the same question. The
 * database and connection are opened once in initTestCase, shared by the rows and closed in
 * cleanupTestCase. The serverAgrees column marks rows where the server's own answer is expected to
 * differ.
 */
#include "language/identifiers.h"
#include "language/tokenizer.h"
#include "support/testsupport.h"

#include <QTest>

#include <libpq-fe.h>

#include <memory>

using varnhold::catalog::normalizeIdentifier;
using varnhold::catalog::quoteIdentifierIfNeeded;
using varnhold::sql::TokenKind;
using varnhold::test::Server;
using varnhold::test::TestDatabase;

namespace {

// The one token the text is, as the editor's tokenizer reads it.
std::optional<varnhold::sql::Token> onlyToken(const QByteArray &text)
{
    // A fresh state makes the scan begin as at the start of a text, with no open quote or comment
    // carried over from an earlier row.
    varnhold::sql::ScanState state;
    const std::vector<varnhold::sql::Token> tokens = varnhold::sql::tokenize(text, &state);
    // Text that splits into several tokens, or into none, gives no value, so a badly written row
    // fails at has_value instead of being tested on its first piece.
    if (tokens.size() != 1)
        return std::nullopt;
    return tokens.front();
}

} // namespace

// Names from tokens and names back to SQL text, held against what the server
// itself does with them.
class tst_Identifiers : public QObject
{
    Q_OBJECT

private:
    // Stays null when no server is set up, so the tests check the pointer before they ask isValid.
    std::unique_ptr<TestDatabase> m_db;
    // Null until initTestCase connects. libpq accepts a null connection in PQstatus, which then
    // reports a bad connection, and in PQfinish, which does nothing.
    PGconn *m_conn = nullptr;

    // One text value the server computes, or an error text in `error`.
    QString serverValue(const QByteArray &sql, const QByteArray &parameter, bool columnName, QString *error)
    {
        // The test below is for null, not for empty: a null parameter sends none, while an empty
        // name is still bound as $1 and quote_ident gets an empty string.
        const char *values[] = { parameter.constData() };
        PGresult *result = PQexecParams(m_conn, sql.constData(), parameter.isNull() ? 0 : 1, nullptr,
                                        parameter.isNull() ? nullptr : values, nullptr, nullptr, 0);
        // Stays null on failure. The error text is written in that case alone, so one error
        // variable can serve several calls in a row.
        QString value;
        if (PQresultStatus(result) != PGRES_TUPLES_OK)
            *error = QString::fromUtf8(PQresultErrorMessage(result));
        else
            value = QString::fromUtf8(columnName ? PQfname(result, 0) : PQgetvalue(result, 0, 0));
        // PQfname and PQgetvalue point into the result, so the text has to be copied into the
        // QString before the result is cleared.
        PQclear(result);
        return value;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Leaving early is no failure: the comparisons with fixed values still run without a
        // server.
        if (varnhold::test::serverConninfo(Server::Main).isEmpty())
            return;
        m_db = std::make_unique<TestDatabase>(Server::Main);
        // The failure is not reported here. Each test that needs the database checks isValid and
        // prints the error kept in m_db.
        if (!m_db->isValid())
            return;
        // Names go out and come back as UTF-8 bytes, so the client encoding is set instead of
        // being left to the environment. Whether the connection worked is checked in the tests.
        m_conn = PQconnectdb(m_db->conninfo() + " client_encoding=UTF8");
    }

    void cleanupTestCase()
    {
        // The connection is closed first, because PostgreSQL does not drop a database while a
        // session is still connected to it.
        PQfinish(m_conn);
        m_db.reset();
    }

    void tokenNamesFoldAsTheServerFolds_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("serverAgrees");

        QTest::newRow("unquoted mixed case") << QByteArray("FooBar") << "foobar" << true;
        QTest::newRow("keyword") << QByteArray("Select") << "select" << true;
        QTest::newRow("unquoted with digits and dollar") << QByteArray("Col_1$X") << "col_1$x" << true;
        // The server lowers only A-Z of an unquoted name in a UTF-8 database.
        QTest::newRow("unquoted non-ASCII capitals") << QByteArray("ÄbC") << u"Äbc"_qs << true;
        QTest::newRow("unquoted Greek") << QByteArray("ΣΊΣΥΦΟΣ") << u"ΣΊΣΥΦΟΣ"_qs << true;
        QTest::newRow("unquoted dotted capital I") << QByteArray("İSTANBUL") << u"İstanbul"_qs << true;
        QTest::newRow("quoted mixed case") << QByteArray("\"FooBar\"") << "FooBar" << true;
        QTest::newRow("quoted with doubled quote") << QByteArray("\"Foo\"\"Bar\"") << "Foo\"Bar" << true;
        // The outer two quotes delimit the name and the inner two stand for one, so four
        // characters give a name of one.
        QTest::newRow("quoted only a quote") << QByteArray("\"\"\"\"") << "\"" << true;
        QTest::newRow("quoted non-ASCII") << QByteArray("\"ÄbC\"") << u"ÄbC"_qs << true;
        // The prefix goes together with the outer quotes, and the doubled quote becomes a single
        // one.
        QTest::newRow("U& prefix") << QByteArray("U&\"Foo\"\"Bar\"") << "Foo\"Bar" << true;
        QTest::newRow("u& prefix") << QByteArray("u&\"Foo\"\"Bar\"") << "Foo\"Bar" << true;
        // Escapes of a U& name stay as written; the server decodes them.
        QTest::newRow("U& escapes kept") << QByteArray("U&\"d\\0061t\"") << "d\\0061t" << false;
    }

    void tokenNamesFoldAsTheServerFolds()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        QFETCH(bool, serverAgrees);

        const std::optional<varnhold::sql::Token> token = onlyToken(text);
        QVERIFY(token.has_value());
        // Keywords have to count as names too, or the row with Select would stop here.
        QVERIFY(varnhold::sql::isNameKind(token->kind));
        QCOMPARE(normalizeIdentifier(text, token->kind), expected);

        VARNHOLD_REQUIRE_SERVER(Server::Main);
        QVERIFY2(m_db && m_db->isValid(), m_db ? qPrintable(m_db->error()) : "no database");
        QVERIFY2(PQstatus(m_conn) == CONNECTION_OK, PQerrorMessage(m_conn));
        QString error;
        // The expected values of the non-ASCII rows hold for UTF8. In a single-byte encoding the
        // server may lower accented capitals as well.
        QCOMPARE(serverValue("SHOW server_encoding", QByteArray(), false, &error), QStringLiteral("UTF8"));
        // A column alias makes the server fold the name and return it as the column's name. An
        // identifier cannot be bound as a parameter, so the text is pasted in; after AS even a
        // reserved word is accepted.
        const QString folded = serverValue("SELECT 1 AS " + text, QByteArray(), true, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // A row marked as differing must really differ: for d\0061t the server returns dat. Should
        // both sides come to agree, the row fails and its flag has to change.
        if (serverAgrees)
            QCOMPARE(folded, expected);
        else
            QVERIFY(folded != expected);
    }

    void unquotedTokensOfOtherKindsAreFoldedToo()
    {
        QCOMPARE(normalizeIdentifier("ABC", TokenKind::Unknown), QStringLiteral("abc"));
        // Degenerate input gives an empty name: an empty view here, and below a lone opening quote
        // with nothing after it.
        QCOMPARE(normalizeIdentifier(QByteArrayView(), TokenKind::Identifier), QString());
        QCOMPARE(normalizeIdentifier("\"", TokenKind::QuotedIdentifier), QString());
    }

    void namesAreQuotedOnlyWhenNeeded_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("serverAgrees");

        QTest::newRow("plain") << "orders"
                               << "orders" << true;
        QTest::newRow("underscore and digits") << "order_lines"
                                               << "order_lines" << true;
        QTest::newRow("leading underscore") << "_x1"
                                            << "_x1" << true;
        QTest::newRow("upper case") << "Orders"
                                    << "\"Orders\"" << true;
        QTest::newRow("reserved keyword") << "user"
                                          << "\"user\"" << true;
        QTest::newRow("reserved keyword select") << "select"
                                                 << "\"select\"" << true;
        QTest::newRow("keyword in capitals") << "Select"
                                             << "\"Select\"" << true;
        // Keywords that are not unreserved get quotes, even where SQL would accept them bare in
        // some places. So between and left are quoted, while name and abort are not.
        QTest::newRow("column name keyword") << "between"
                                             << "\"between\"" << true;
        QTest::newRow("type or function name keyword") << "left"
                                                       << "\"left\"" << true;
        QTest::newRow("unreserved keyword") << "name"
                                            << "name" << true;
        QTest::newRow("unreserved keyword abort") << "abort"
                                                  << "abort" << true;
        QTest::newRow("leading digit") << "1abc"
                                       << "\"1abc\"" << true;
        QTest::newRow("empty") << ""
                               << "\"\"" << true;
        QTest::newRow("double quote inside") << "a\"b"
                                             << "\"a\"\"b\"" << true;
        QTest::newRow("blank inside") << "a b"
                                      << "\"a b\"" << true;
        // This name would keep its spelling without quotes, since just A-Z are lowered, but it is
        // quoted all the same, as quote_ident does.
        QTest::newRow("non-ASCII lower case") << u"äbc"_qs << u"\"äbc\""_qs << true;
        QTest::newRow("non-ASCII capital") << u"Äbc"_qs << u"\"Äbc\""_qs << true;
        QTest::newRow("leading dollar") << "$a"
                                        << "\"$a\"" << true;
        // The server quotes every '$'; a name holding one after its first
        // character reads back unchanged without quotes, so it is left bare.
        QTest::newRow("dollar inside") << "a$1"
                                       << "a$1" << false;
    }

    void namesAreQuotedOnlyWhenNeeded()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QFETCH(bool, serverAgrees);

        QCOMPARE(quoteIdentifierIfNeeded(name), expected);

        VARNHOLD_REQUIRE_SERVER(Server::Main);
        QVERIFY2(m_db && m_db->isValid(), m_db ? qPrintable(m_db->error()) : "no database");
        QVERIFY2(PQstatus(m_conn) == CONNECTION_OK, PQerrorMessage(m_conn));
        QString error;
        // The name travels as a parameter, so it needs no quoting of its own before the server
        // quotes it.
        const QString quoted = serverValue("SELECT quote_ident($1)", name.toUtf8(), false, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        if (serverAgrees)
            QCOMPARE(quoted, expected);
        else
            QVERIFY(quoted != expected);

        // Either way the server reads the text back as the same name (an
        // empty name is no name to read back).
        if (name.isEmpty())
            return;
        // Reading the text back tests its meaning, not its spelling: a"b is written "a""b" and
        // must return as a"b. This also covers a$1, where the two spellings differ.
        const QString readBack = serverValue("SELECT 1 AS " + expected.toUtf8(), QByteArray(), true, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(readBack, name);
    }
};

QTEST_GUILESS_MAIN(tst_Identifiers)
#include "tst_identifiers.moc"
