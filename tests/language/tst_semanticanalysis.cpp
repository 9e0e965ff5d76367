/*
 * Checks what catalog::analyze marks in SQL scripts, using a real database as the source of names,
 * and checks the script splitter that finds the statements. A catalog snapshot is read once before
 * the tests and shared by them, while the scripts to analyse are plain byte strings. Spans and
 * segments are turned into lines of text, so each data row can state its whole expected answer and
 * a mismatch shows readable strings. Further tests compare an answer after an edit with one from a
 * fresh start, the flags with the server's own EXPLAIN errors, and parallel calls with lone ones.
 * Expected rows depend on the fixture's tables and on the search path checked in initTestCase.
 */
#include "language/scriptsplitter_p.h"
#include "language/semanticanalysis.h"
#include "language/semanticanalysis_p.h"
#include "support/snapshotreader.h"
#include "support/testsupport.h"

#include <QTest>
#include <QtConcurrent>

#include <libpq-fe.h>

#include <memory>
#include <vector>

using varnhold::catalog::SemanticSpan;
using varnhold::catalog::Snapshot;
using namespace varnhold::test;

namespace {

// Indexed by the numeric value of span.kind, so the order here has to follow the enumerators of
// SemanticSpan. The expected rows begin with these names; a name out of place would make correct
// spans look wrong.
const char *const kindNames[]
    = { "Relation",    "Cte",         "Column",     "Function",    "UnknownObject", "MissingColumn",
        "ForeignBody", "BodyKeyword", "BodyString", "BodyComment", "BodyNumber" };

// One span as "Kind covered-text | hover text", so a table row reads like the
// editor's marks.
QString describe(const QByteArray &text, const SemanticSpan &span)
{
    // A kind past the end of the table is printed as its number, for example "kind 11", so a new
    // enumerator shows up as a failed comparison instead of a read outside the array.
    const QString kind = span.kind < std::size(kindNames) ? QString::fromLatin1(kindNames[span.kind])
                                                          : QStringLiteral("kind %1").arg(span.kind);
    // Start and length count bytes of the UTF-8 script, not characters, so the cut is made on the
    // byte array and decoded afterwards.
    const QString covered = QString::fromUtf8(text.mid(span.start, span.length));
    // The strings go to one arg() call, which fills the places in a single pass. Chained calls
    // would also replace a "%1" that happens to stand in the covered script text.
    return span.text.isEmpty() ? QStringLiteral("%1 %2").arg(kind, covered)
                               : QStringLiteral("%1 %2 | %3").arg(kind, covered, span.text);
}

// Keeps the order in which the spans were returned, so comparing these lists also tests the order
// of the marks.
QStringList describeAll(const QByteArray &text, const std::vector<SemanticSpan> &spans)
{
    QStringList lines;
    for (const SemanticSpan &span : spans)
        lines << describe(text, span);
    return lines;
}

// Segments as "kind offset length terminated resumable", one a line.
QStringList describeSplit(const varnhold::script::Split &split)
{
    QStringList lines;
    // The resumable flags are a second array read at the same index as the segments, so it needs
    // an entry for each of them. Including the flag in the line makes a resumed split differ from
    // a fresh one even if only a flag is wrong.
    for (size_t i = 0; i < split.segments.size(); ++i) {
        const varnhold::script::Segment &s = split.segments[i];
        lines << QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(s.kind)
                     .arg(s.offset)
                     .arg(s.length)
                     .arg(int(s.terminated))
                     .arg(int(split.resumable[i]));
    }
    return lines;
}

// A script with a bit of everything the splitter tracks, for edits.
const QByteArray editedScript = "CREATE TABLE made (x int);\n"
                                "SELECT m.x FROM made m, late WHERE m.x > 0;\n"
                                "\\set n 5\n"
                                "SELECT * FROM orders WHERE id = :n;\n"
                                "COPY orders FROM stdin;\n"
                                "1\t2\n"
                                "3\t4\n"
                                "\\.\n"
                                "DO LANGUAGE plperl $$ print 1; $$;\n"
                                "SELECT o.id, o.nope FROM orders o;\n"
                                "\\copy customers from stdin\n"
                                "5\tfive\n"
                                "\\.\n"
                                "SELECT * FROM missing; SELECT c.name FROM customers c \\gx\n"
                                "\\set a 1\\set b 2\n"
                                "CREATE FUNCTION f() RETURNS int LANGUAGE plpython3u AS $b$ return 1 $b$;\n"
                                "CREATE FUNCTION g() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END;\n"
                                "CREATE VIEW late AS SELECT 1 AS y;\n"
                                "SELECT * FROM orders o JOIN customers c ON c.id = o.id;\n";

// The SQLSTATE of EXPLAIN on a statement, empty when it succeeds.
QByteArray explainState(PGconn *conn, const QByteArray &statement)
{
    // EXPLAIN without ANALYZE plans the statement but doesn't run it, so INSERT, UPDATE and DELETE
    // rows can be tried without changing the fixture for later rows. The temporary byte array
    // lives until PQexec returns, which keeps constData() valid.
    const varnhold::pg::Result result(PQexec(conn, QByteArray("EXPLAIN " + statement).constData()));
    if (result.status() == PGRES_TUPLES_OK)
        return {};
    // Empty is the answer for success, so a failure that brings no code, as a lost connection may,
    // gets a text of its own and can't pass for an accepted statement.
    const QByteArray state = result.sqlState();
    return state.isEmpty() ? QByteArray("no SQLSTATE") : state;
}

} // namespace

// The semantic marks of scripts, over the catalog of a real database.
class tst_SemanticAnalysis : public QObject
{
    Q_OBJECT

private:
    // Declared before the snapshot and built with the test object, so the database description
    // exists by the time initTestCase asks for its conninfo.
    TestDatabase m_db { Server::Main, readFixture(QStringLiteral("semanticanalysis.sql")) };
    std::shared_ptr<const Snapshot> m_snapshot;

    // Analyses the whole script: a range from 0 to -1 has no upper end. Tests that need a part of
    // the text or no snapshot call analyze themselves.
    QStringList marks(const QByteArray &script) const
    {
        return describeAll(script, varnhold::catalog::analyze(script, m_snapshot.get(), 0, -1));
    }

private Q_SLOTS:
    void initTestCase()
    {
        VARNHOLD_REQUIRE_DATABASE(m_db);
        QString error;
        // Read once and then shared as const. The tests pass the raw pointer to analyze, so this
        // member has to keep the snapshot alive until the last of them is done.
        m_snapshot = readSnapshot(m_db.conninfo(), "public", &error);
        QVERIFY2(m_snapshot, qPrintable(error));
        // The expectations for unqualified names rest on this path: now() is found in pg_catalog
        // and orders in public, while items, which lives in the schema sales, must count as
        // missing.
        QCOMPARE(m_snapshot->searchPath, (QStringList { "pg_catalog", "public" }));
    }

    // Rows for statements that are complete. Only here may a name be reported as missing, and the
    // expected marks stand in the order of their position in the script.
    void marksStatementsThatParse_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("expected");

        // A missing column is flagged only through its qualifier: o.nope can be checked against
        // orders, while the bare nope gets no mark at all.
        QTest::newRow("qualified, missing and unqualified columns")
            << QByteArray("SELECT o.id, o.nope, nope FROM orders o")
            << QStringList { "Column id | integer \u00b7 orders.id",
                             "MissingColumn nope | public.orders has no column nope",
                             "Relation orders | table public.orders, 2 columns" };
        QTest::newRow("missing relation")
            << QByteArray("SELECT * FROM missing")
            << QStringList { "UnknownObject missing | Not in the catalog loaded when connecting: missing" };
        QTest::newRow("off the search path")
            << QByteArray("SELECT * FROM items")
            << QStringList { "UnknownObject items | Not in the catalog loaded when connecting: items" };
        // The mark covers only the last part of the name and the message leaves the schema out
        // too, so an unknown schema yields one mark and not two.
        QTest::newRow("missing schema names the relation alone")
            << QByteArray("SELECT * FROM other_schema.missing")
            << QStringList { "UnknownObject missing | Not in the catalog loaded when connecting: missing" };
        QTest::newRow("missing target of INSERT")
            << QByteArray("INSERT INTO missing VALUES (1)")
            << QStringList { "UnknownObject missing | Not in the catalog loaded when connecting: missing" };
        // Names created anywhere in the script count for all of it, even for a statement that
        // stands before the CREATE. No catalog entry exists for such a table, so it gets no
        // Relation mark either.
        QTest::newRow("created later in the script")
            << QByteArray("SELECT * FROM missing;\nCREATE TABLE missing (a int)") << QStringList {};
        // TEMP stands between INTO and the name and must not be taken for the name. The column a
        // stays unmarked, as the snapshot knows nothing about the columns of made.
        QTest::newRow("created earlier by SELECT INTO")
            << QByteArray("SELECT 1 AS a INTO TEMP made;\nSELECT a FROM made") << QStringList {};
        // Missing names are left alone in EXPLAIN, CREATE VIEW and ALTER TABLE, as this row and
        // the next two show. Names that are found are still marked there, which the row after them
        // checks.
        QTest::newRow("EXPLAIN is not flagged") << QByteArray("EXPLAIN SELECT * FROM missing") << QStringList {};
        QTest::newRow("CREATE VIEW is not flagged")
            << QByteArray("CREATE VIEW v AS SELECT * FROM missing") << QStringList {};
        QTest::newRow("ALTER TABLE is not flagged") << QByteArray("ALTER TABLE missing ADD x int") << QStringList {};
        QTest::newRow("found relation in EXPLAIN")
            << QByteArray("EXPLAIN SELECT id FROM orders")
            << QStringList { "Column id | integer \u00b7 orders.id",
                             "Relation orders | table public.orders, 2 columns" };
        // The name being defined is looked up like any other, so the mark describes the table
        // already in the catalog. The column a in the new definition is not compared with that
        // table.
        QTest::newRow("definition of an existing table")
            << QByteArray("CREATE TABLE orders (a int)")
            << QStringList { "Relation orders | table public.orders, 2 columns" };
        QTest::newRow("WITH query") << QByteArray("WITH w AS (SELECT 1 AS a) SELECT w.a FROM w")
                                    << QStringList { "Column a | w", "Cte w | WITH query" };
        // The column list names the output of the query, so w.x is known. The unlisted w.y is left
        // without a mark instead of being reported, since missing columns are flagged for catalog
        // relations and not for WITH queries.
        QTest::newRow("WITH query column list") << QByteArray("WITH w (x) AS (SELECT 1) SELECT w.x, w.y FROM w")
                                                << QStringList { "Column x | w", "Cte w | WITH query" };
        QTest::newRow("subquery column") << QByteArray("SELECT x.a FROM (SELECT 1 AS a) x")
                                         << QStringList { "Column a | x" };
        // As with WITH queries, a column that a subquery doesn't offer is passed over in silence.
        // Compare the row above, where the same subquery does have the column.
        QTest::newRow("subquery lacks the column") << QByteArray("SELECT x.b FROM (SELECT 1 AS a) x") << QStringList {};
        QTest::newRow("star is no column") << QByteArray("SELECT o.* FROM orders o")
                                           << QStringList { "Relation orders | table public.orders, 2 columns" };
        QTest::newRow("function on the search path")
            << QByteArray("SELECT now()")
            << QStringList { "Function now | pg_catalog.now() \u2192 timestamp with time zone" };
        // Unlike a relation, a function that isn't found gets no UnknownObject mark.
        QTest::newRow("unknown function") << QByteArray("SELECT nosuch()") << QStringList {};
        // The variables :id and :'min' are psql syntax and not SQL, yet the statement has to be
        // analysed as if it parsed. The column total stands after the first one, so its covered
        // text shows whether offsets still fit the original script.
        QTest::newRow("psql variable keeps positions")
            << QByteArray("SELECT * FROM orders WHERE id = :id AND total > :'min'")
            << QStringList { "Relation orders | table public.orders, 2 columns", "Column id | integer \u00b7 orders.id",
                             "Column total | numeric \u00b7 orders.total" };
        // Spans of the second statement count from the start of the script, not of the statement.
        // Offsets relative to the statement would cover text of the first one and fail the
        // comparison.
        QTest::newRow("two statements, ordered across both")
            << QByteArray("SELECT id FROM customers;\nSELECT total FROM orders")
            << QStringList { "Column id | integer \u00b7 customers.id",
                             "Relation customers | table public.customers, 2 columns",
                             "Column total | numeric \u00b7 orders.total",
                             "Relation orders | table public.orders, 2 columns" };
        QTest::newRow("view and materialized view")
            << QByteArray("SELECT * FROM big_orders, totals")
            << QStringList { "Relation big_orders | view public.big_orders, 2 columns",
                             "Relation totals | materialized view public.totals, 1 columns" };
        QTest::newRow("schema-qualified columns")
            << QByteArray("SELECT sales.items.price, public.orders.nope FROM sales.items, public.orders")
            << QStringList { "Column price | numeric \u00b7 items.price",
                             "MissingColumn nope | public.orders has no column nope",
                             "Relation items | table sales.items, 3 columns",
                             "Relation orders | table public.orders, 2 columns" };
        // Marks follow the text, not the order in which a query is evaluated: the select list
        // comes first, then both relations, then the columns of the ON clause.
        QTest::newRow("join with a missing column")
            << QByteArray("SELECT c.name FROM orders o JOIN customers c ON c.id = o.customer")
            << QStringList { "Column name | text \u00b7 customers.name",
                             "Relation orders | table public.orders, 2 columns",
                             "Relation customers | table public.customers, 2 columns",
                             "Column id | integer \u00b7 customers.id",
                             "MissingColumn customer | public.orders has no column customer" };
        // Both tables answer to o, so nope can't be pinned to one of them. The relations are
        // marked, but no column is reported missing.
        QTest::newRow("ambiguous qualifier settles nothing")
            << QByteArray("SELECT o.nope FROM orders o, customers o")
            << QStringList { "Relation orders | table public.orders, 2 columns",
                             "Relation customers | table public.customers, 2 columns" };
        // The covered text keeps the double quotes of the script, while the hover text has the
        // bare names. The angle brackets must come through unescaped and uninterpreted.
        QTest::newRow("quoted names that look like markup stay plain")
            << QByteArray("SELECT b.\"<i>x</i>\" FROM \"<b>Bold</b>\" b")
            << QStringList { "Column \"<i>x</i>\" | integer \u00b7 <b>Bold</b>.<i>x</i>",
                             "Relation \"<b>Bold</b>\" | table public.<b>Bold</b>, 1 columns" };
    }

    void marksStatementsThatParse()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, expected);
        QCOMPARE(marks(script), expected);
    }

    void marksUnfinishedStatementsFromTokens_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("expected");

        // The trailing WHERE keeps the statement from parsing. Without a complete statement
        // nothing is called missing, so a user in the middle of typing sees no false alarms, while
        // names that are found keep their marks.
        QTest::newRow("missing relation is not flagged") << QByteArray("SELECT * FROM missing WHERE") << QStringList {};
        QTest::newRow("found relation") << QByteArray("SELECT * FROM orders WHERE")
                                        << QStringList { "Relation orders | table public.orders, 2 columns" };
        // The alias o is declared after its first use, so the qualifier of o.total can only be
        // resolved once the FROM clause has been read. The dangling "o." at the end adds no mark.
        QTest::newRow("qualified columns, missing ones unflagged")
            << QByteArray("SELECT o.total, o.nope FROM orders o WHERE o.")
            << QStringList { "Column total | numeric \u00b7 orders.total",
                             "Relation orders | table public.orders, 2 columns" };
        QTest::newRow("WITH query reference")
            << QByteArray("WITH w AS (SELECT 1) SELECT * FROM w WHERE") << QStringList { "Cte w | WITH query" };
        QTest::newRow("schema-qualified relation") << QByteArray("SELECT i.price FROM sales.items i JOIN")
                                                   << QStringList { "Column price | numeric \u00b7 items.price",
                                                                    "Relation items | table sales.items, 3 columns" };
    }

    void marksUnfinishedStatementsFromTokens()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, expected);
        QCOMPARE(marks(script), expected);
    }

    void colorsBodiesInOtherLanguages_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("expected");

        // The body span includes the blanks inside the delimiters, which is why the expected text
        // has two spaces on either side of "return 1". It comes before the spans of the keywords
        // and numbers it contains.
        QTest::newRow("python") << QByteArray("CREATE FUNCTION f() RETURNS int LANGUAGE plpython3u AS $$ return 1 $$")
                                << QStringList { "ForeignBody  return 1  | plpython3u", "BodyKeyword return",
                                                 "BodyNumber 1" };
        // Bodies in sql and plpgsql get no body marks, and neither do the two strings of a C
        // function, which name a library and a symbol instead of holding source code.
        QTest::newRow("sql body") << QByteArray("CREATE FUNCTION f() RETURNS int LANGUAGE sql AS $$ SELECT 1 $$")
                                  << QStringList {};
        QTest::newRow("plpgsql body") << QByteArray(
            "CREATE FUNCTION f() RETURNS int LANGUAGE plpgsql AS $$ BEGIN RETURN 1; END $$")
                                      << QStringList {};
        QTest::newRow("C function") << QByteArray("CREATE FUNCTION f() RETURNS int LANGUAGE c AS 'mylib', 'f'")
                                    << QStringList {};
        QTest::newRow("DO defaults to plpgsql") << QByteArray("DO $$ BEGIN NULL; END $$") << QStringList {};
        QTest::newRow("DO in perl") << QByteArray("DO LANGUAGE plperl $$ print 1 $$")
                                    << QStringList { "ForeignBody  print 1  | plperl", "BodyKeyword print",
                                                     "BodyNumber 1" };
        // The language is named after the body here, so the body can't be judged until the rest of
        // the statement has been seen. The tag b is part of the delimiter and stays outside the
        // span.
        QTest::newRow("language after the body")
            << QByteArray("CREATE PROCEDURE p() AS $b$ print 'x' $b$ LANGUAGE plperl")
            << QStringList { "ForeignBody  print 'x'  | plperl", "BodyKeyword print", "BodyString 'x'" };
        QTest::newRow("single-quoted body")
            << QByteArray("CREATE FUNCTION f() RETURNS int LANGUAGE plpython3u AS 'return 2'")
            << QStringList { "ForeignBody return 2 | plpython3u", "BodyKeyword return", "BodyNumber 2" };
        // The prefix E belongs to the opening delimiter, so the span starts after the quote. The N
        // of the next row is treated the same way.
        QTest::newRow("escape-string body")
            << QByteArray("CREATE FUNCTION f() RETURNS int LANGUAGE plpython3u AS E'return 3'")
            << QStringList { "ForeignBody return 3 | plpython3u", "BodyKeyword return", "BodyNumber 3" };
        QTest::newRow("national-string body")
            << QByteArray("CREATE FUNCTION f() RETURNS int LANGUAGE plpython3u AS N'return 4'")
            << QStringList { "ForeignBody return 4 | plpython3u", "BodyKeyword return", "BodyNumber 4" };
        // The text ends right at the opening quote, leaving a body of no length and no closing
        // quote. The result must be empty, without a span that reaches past the end.
        QTest::newRow("unterminated single quote")
            << QByteArray("CREATE FUNCTION f() RETURNS int LANGUAGE plpython3u AS '") << QStringList {};
        // The parenthesis after f is never closed, so the parser rejects the statement. The body
        // is coloured all the same, which means its language and limits have to be found without a
        // parse result.
        QTest::newRow("statement that does not parse")
            << QByteArray("CREATE FUNCTION f( RETURNS int LANGUAGE plpython3u AS $$ return 1 $$")
            << QStringList { "ForeignBody  return 1  | plpython3u", "BodyKeyword return", "BodyNumber 1" };
        // The server ends a body at its delimiter even right after a word or a
        // number, and so must the marks, or the next statement is swallowed.
        QTest::newRow("body closed right after a word")
            << QByteArray(
                   "CREATE FUNCTION f() RETURNS int LANGUAGE plpython3u AS $$ return a$$;\nSELECT id FROM orders")
            << QStringList { "ForeignBody  return a | plpython3u", "BodyKeyword return",
                             "Column id | integer \u00b7 orders.id",
                             "Relation orders | table public.orders, 2 columns" };
        // The mark for missing shows that the statement after the body was split off and parsed on
        // its own. Had the body run on past $x$, that mark would be absent.
        QTest::newRow("tagged body closed right after a number")
            << QByteArray("DO LANGUAGE plperl $x$ return 1$x$; SELECT * FROM missing")
            << QStringList { "ForeignBody  return 1 | plperl", "BodyKeyword return", "BodyNumber 1",
                             "UnknownObject missing | Not in the catalog loaded when connecting: missing" };
        QTest::newRow("body closed right after a string")
            << QByteArray("DO LANGUAGE plperl $$ print 'a'$$; SELECT now()")
            << QStringList { "ForeignBody  print 'a' | plperl", "BodyKeyword print", "BodyString 'a'",
                             "Function now | pg_catalog.now() \u2192 timestamp with time zone" };
    }

    void colorsBodiesInOtherLanguages()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, expected);
        QCOMPARE(marks(script), expected);
    }

    void withoutSnapshotOnlyBodiesAreMarked()
    {
        // With a null snapshot there is no catalog to look in, so missing, gone and their columns
        // must get neither found nor missing marks. Colouring a body needs only the script, so the
        // DO block is still marked.
        const QByteArray script = "SELECT * FROM missing m WHERE m.x = 1;\nUPDATE gone SET a = 1;\n"
                                  "DO LANGUAGE plperl $$ print 1 $$";
        QCOMPARE(describeAll(script, varnhold::catalog::analyze(script, nullptr, 0, -1)),
                 (QStringList { "ForeignBody  print 1  | plperl", "BodyKeyword print", "BodyNumber 1" }));
    }

    void analysesOnlyStatementsInTheRange_data()
    {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<QStringList>("expected");

        // The statements start at 0, 23 and 49.
        QTest::newRow("whole text") << qint64(0) << qint64(-1)
                                    << QStringList {
                                           "Relation orders | table public.orders, 2 columns",
                                           "Relation customers | table public.customers, 2 columns",
                                           "UnknownObject missing | Not in the catalog loaded when connecting: missing"
                                       };
        // Offsets 30 to 31 lie inside the statement that covers 23 to 47. It is analysed as a
        // whole, so the mark for customers, at 37, appears although the range doesn't touch it.
        QTest::newRow("a part of the middle statement is the whole statement")
            << qint64(30) << qint64(31) << QStringList { "Relation customers | table public.customers, 2 columns" };
        // The first statement ends with its semicolon at 20 and the second starts at 23, so this
        // range holds nothing but line breaks and must not pull in either neighbour.
        QTest::newRow("blank lines between statements") << qint64(21) << qint64(22) << QStringList {};
        QTest::newRow("beyond the end") << qint64(500) << qint64(600) << QStringList {};
    }

    void analysesOnlyStatementsInTheRange()
    {
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(QStringList, expected);
        const QByteArray script = "SELECT * FROM orders;\n\nSELECT * FROM customers;\n\nSELECT * FROM missing;\n";
        QCOMPARE(describeAll(script, varnhold::catalog::analyze(script, m_snapshot.get(), from, to)), expected);
    }

    // Relation spans carry the oid and relkind of the catalog entry besides their text, so a
    // caller can get from a mark to the object. Other kinds leave both at zero, shown here with a
    // function.
    void relationSpansCarryTheObject()
    {
        const QByteArray script = "SELECT * FROM orders, public.big_orders, now()";
        const std::vector<SemanticSpan> spans = varnhold::catalog::analyze(script, m_snapshot.get(), 0, -1);
        // QCOMPARE leaves the function on a mismatch, so the indexed reads below are reached only
        // if there are exactly three spans.
        QCOMPARE(spans.size(), size_t(3));
        QCOMPARE(spans[0].oid, m_snapshot->findRelation("public", "orders")->oid);
        // These are the letters PostgreSQL keeps in pg_class.relkind: r for an ordinary table and
        // v, below, for a view.
        QCOMPARE(spans[0].relkind, 'r');
        QCOMPARE(spans[1].oid, m_snapshot->findRelation("public", "big_orders")->oid);
        QCOMPARE(spans[1].relkind, 'v');
        QCOMPARE(spans[2].kind, quint8(SemanticSpan::Function));
        QCOMPARE(spans[2].oid, 0u);
        QCOMPARE(spans[2].relkind, '\0');
    }

    void collectsRelationsTheScriptCreates_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("names");

        // Only the last part of a name is collected, so s.b is expected as b. A relation created
        // in any schema therefore counts for that bare name.
        QTest::newRow("table, view, sequence")
            << QByteArray("CREATE TABLE a (x int); CREATE OR REPLACE TEMP VIEW s.b AS SELECT 1; CREATE SEQUENCE c")
            << QStringList { "a", "b", "c" };
        // A quoted name is collected without its quotes and with its case kept. It comes first in
        // the expected list because sorting compares code units, which puts the capital O before
        // f.
        QTest::newRow("modifiers and IF NOT EXISTS") << QByteArray(
            "CREATE UNLOGGED TABLE IF NOT EXISTS \"Odd\" (x int);\nCREATE MATERIALIZED VIEW m AS SELECT 1;\n"
            "CREATE FOREIGN TABLE f (x int) SERVER s")
                                                     << QStringList { "Odd", "f", "m" };
        // INTO counts when it directly follows the select list, with TEMP TABLE skipped. The INTO
        // after FROM in the second statement creates nothing, so t2 is not expected.
        QTest::newRow("SELECT INTO") << QByteArray("SELECT 1 INTO TEMP TABLE t1; SELECT * FROM x INTO t2")
                                     << QStringList { "t1" };
        QTest::newRow("any case, after a comment")
            << QByteArray("/* first */ CrEaTe TABLE c1 (x int);\n-- then\nselect 1 iNtO c2; SELECT 'into' FROM t")
            << QStringList { "c1", "c2" };
        // An index and a function are created objects but not relations a query could read from,
        // and INSERT INTO names a table that must already exist. The text after \echo belongs to a
        // meta-command and is not SQL.
        QTest::newRow("other statements create nothing")
            << QByteArray("CREATE INDEX i ON t (x); CREATE FUNCTION g() RETURNS int AS 'select 1' LANGUAGE sql; "
                          "INSERT INTO t VALUES (1);\n\\echo CREATE TABLE no")
            << QStringList {};
    }

    void collectsRelationsTheScriptCreates()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, names);
        const QSet<QString> found
            = varnhold::catalog::collectScriptObjects(script, varnhold::script::splitScript(script));
        // A QSet has no fixed order, so the names are sorted before they are compared with the
        // expected list.
        QStringList sorted(found.cbegin(), found.cend());
        sorted.sort();
        QCOMPARE(sorted, names);
    }

    // The script's statements and objects are remembered for the last text;
    // texts of the same length that differ in one byte must not share them.
    void followsEachNewText()
    {
        const QByteArray created = "CREATE TABLE made (x int);\nSELECT x FROM made;";
        const QByteArray other = "CREATE TABLE mode (x int);\nSELECT x FROM made;";
        const QString unknown = QStringLiteral("UnknownObject made | Not in the catalog loaded when connecting: made");
        // The second round asks for the first text again after the other has replaced it. That
        // catches stale answers in both directions: made wrongly called unknown, and made wrongly
        // taken as created by a script that creates mode.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(!marks(created).contains(unknown));
            QVERIFY(marks(other).contains(unknown));
        }
        // A range of a text seen before, then of a new one.
        const qint64 second = created.indexOf("SELECT");
        // The CREATE TABLE lies before the range, yet it still has to count. The names a script
        // creates are thus gathered from the whole text, even when only its second statement is
        // analysed.
        QVERIFY(describeAll(created, varnhold::catalog::analyze(created, m_snapshot.get(), second, -1)).isEmpty());
        QCOMPARE(describeAll(other, varnhold::catalog::analyze(other, m_snapshot.get(), second, -1)),
                 QStringList { unknown });
    }

    // After an edit the split is resumed near it and the old statements are
    // taken over on both sides: the answer must be the one a first look at
    // the new text gives.
    void answersAfterAnEditAsAtFirstSight_data()
    {
        QTest::addColumn<QByteArray>("at"); // the edit is in the one place of the script with this text
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QByteArray>("inserted");

        QTest::newRow("column renamed") << QByteArray("o.nope") << 2 << 4 << QByteArray("total");
        QTest::newRow("typed into a relation") << QByteArray("orders o;") << 6 << 0 << QByteArray("x");
        QTest::newRow("typed before a statement") << QByteArray("SELECT o.id") << 0 << 0 << QByteArray("x");
        // The new text ends in a line break and goes exactly between two statements, so the
        // neighbours on both sides are unchanged and only moved.
        QTest::newRow("statement added at a boundary")
            << QByteArray("SELECT o.id") << 0 << 0 << QByteArray("SELECT * FROM missing2;\n");
        QTest::newRow("line added after COPY data") << QByteArray("\\.\nDO") << 3 << 0 << QByteArray("\n");
        QTest::newRow("typed in a dollar-quoted body") << QByteArray("print 1") << 7 << 0 << QByteArray("2");
        // Removing the closing $$ leaves the semicolon inside the body, so the statement now runs
        // on into the text that used to follow it. The old boundaries after the edit can't be
        // taken over.
        QTest::newRow("body left open") << QByteArray("$$;\nSELECT o.id") << 0 << 2 << QByteArray();
        // The new $$ pairs with the one that used to open the DO body. The statements between them
        // become one string, and what was the body is read as SQL.
        QTest::newRow("dollar quote opened") << QByteArray("WHERE m.x") << 0 << 0 << QByteArray("$$");
        QTest::newRow("typed in COPY data") << QByteArray("3\t4") << 3 << 0 << QByteArray("x");
        // Without its end marker the COPY data runs on to the next line with a lone \., the one
        // below \copy customers. The statements in between turn into data.
        QTest::newRow("end of COPY data removed") << QByteArray("\\.\nDO") << 0 << 3 << QByteArray();
        // The 21 bytes removed are the statement without its semicolon, which then ends the new
        // COPY. Text after it that used to be SQL may now have to be read as data.
        QTest::newRow("statement made a COPY")
            << QByteArray("SELECT * FROM missing;") << 0 << 21 << QByteArray("COPY missing FROM stdin");
        QTest::newRow("meta-command argument") << QByteArray("\\set n 5") << 8 << 0 << QByteArray("5");
        QTest::newRow("query-ending meta-command renamed") << QByteArray("\\gx") << 3 << 0 << QByteArray("x");
        QTest::newRow("query-ending meta-command shortened") << QByteArray("\\gx") << 2 << 1 << QByteArray();
        QTest::newRow("semicolon before a meta-command") << QByteArray(" \\gx") << 0 << 0 << QByteArray(";");
        // The one added backslash turns "\set a 1\set b 2" into "\set a 1\\set b 2", where the
        // double backslash ends the first command.
        QTest::newRow("meta-commands parted by \\\\") << QByteArray("\\set b") << 0 << 0 << QByteArray("\\");
        QTest::newRow("semicolon deleted") << QByteArray("0;\n\\set") << 1 << 1 << QByteArray();
        QTest::newRow("semicolon added") << QByteArray("FROM orders WHERE id") << 11 << 0 << QByteArray(";");
        QTest::newRow("created table renamed") << QByteArray("TABLE made") << 6 << 4 << QByteArray("mode");
        // The second statement reads late, so this edit near the end can change the answer for a
        // statement far before it whose own text is untouched. Facts taken over from the old text
        // must not include that verdict.
        QTest::newRow("late view renamed") << QByteArray("VIEW late") << 5 << 4 << QByteArray("lane");
        // psql doesn't end a statement at a semicolon inside open parentheses, so an unclosed one
        // joins this statement to the text after it.
        QTest::newRow("parenthesis opened") << QByteArray("WHERE id = :n") << 0 << 0 << QByteArray("(");
        QTest::newRow("first byte made a parenthesis") << QByteArray("SELECT o.id") << 0 << 1 << QByteArray("(");
        QTest::newRow("comment left open") << QByteArray("SELECT c.name") << 0 << 0 << QByteArray("/*");
        QTest::newRow("string opened") << QByteArray("id = :n") << 5 << 0 << QByteArray("'");
        // Inside BEGIN ATOMIC a semicolon doesn't end the statement. Taking out END leaves the
        // block open, so the CREATE VIEW that follows is drawn into it.
        QTest::newRow("atomic block left open") << QByteArray("; END;") << 2 << 3 << QByteArray();
        QTest::newRow("first line commented out") << QByteArray("CREATE TABLE made") << 0 << 0 << QByteArray("-- ");
        // Offset 8 is just past the final line break, the very end of the script. The added
        // statement has no semicolon, so the last segment is an unterminated one.
        QTest::newRow("statement appended") << QByteArray("= o.id;\n") << 8 << 0 << QByteArray("SELECT 3");
        // The length runs from the second statement to the end of the script, so nothing is left
        // after the edit that could be matched with old segments.
        QTest::newRow("all but the first line deleted")
            << QByteArray("SELECT m.x") << 0 << int(editedScript.size() - editedScript.indexOf("SELECT m.x"))
            << QByteArray();
    }

    void answersAfterAnEditAsAtFirstSight()
    {
        QFETCH(QByteArray, at);
        QFETCH(int, offset);
        QFETCH(int, removed);
        QFETCH(QByteArray, inserted);
        // The anchor text must occur exactly once, or the row would edit another place than its
        // name says. Keep this in mind when adding lines to editedScript, since a repeated anchor
        // fails here.
        const qint64 where = editedScript.indexOf(at);
        QVERIFY(where >= 0 && editedScript.indexOf(at, where + 1) < 0);
        QByteArray edited = editedScript;
        edited.replace(where + offset, removed, inserted);

        using namespace varnhold::script;
        Reuse reuse;
        const Split resumed = splitAfterEdit(edited, editedScript, splitResumable(editedScript), &reuse);
        // The resumed split has to match in every field, including the resumable flags, as a later
        // edit would start from them.
        QCOMPARE(describeSplit(resumed), describeSplit(splitResumable(edited)));

        // The analysis keeps the facts of the last text: the original's, then
        // an empty text's, which leave nothing to take over.
        varnhold::catalog::analyze(editedScript, m_snapshot.get(), 0, -1);
        // This call has to come straight after the one for the original text. Asking for the
        // edited text twice in a row would only compare the answer with itself, which is why the
        // empty text is analysed in between.
        const QStringList afterEdit = marks(edited);
        varnhold::catalog::analyze(QByteArray(), m_snapshot.get(), 0, -1);
        QCOMPARE(afterEdit, marks(edited));
    }

    // An edit in the middle of a long script reads again the statement it
    // touched, not the script.
    void readsAgainOnlyWhatAnEditTouched()
    {
        QByteArray script;
        for (int i = 0; i < 1000; ++i)
            script += "SELECT o.id FROM orders o WHERE o.total > " + QByteArray::number(i) + ";\n";
        QByteArray edited = script;
        // The search text "> 500;" occurs only in the statement with index 500. Adding 2 steps
        // over "> ", so the inserted digit turns 500 into 1500 and the text grows by one byte.
        const qint64 at = script.indexOf("> 500;") + 2;
        edited.insert(at, '1');

        using namespace varnhold::script;
        Reuse reuse;
        const Split resumed = splitAfterEdit(edited, script, splitResumable(script), &reuse);
        QCOMPARE(resumed.segments.size(), size_t(1000));
        // Statements 0 to 499 lie before the edit and are kept, and 500 is read again. From 501 on
        // the old ones are taken over at the same index, moved by the one inserted byte. Larger
        // gaps between kept and tail would mean that more was read than needed.
        QCOMPARE(reuse.kept, size_t(500));
        QCOMPARE(reuse.tail, size_t(501));
        QCOMPARE(reuse.oldTail, size_t(501));
        QCOMPARE(reuse.shift, qint64(1));
        QCOMPARE(describeSplit(resumed), describeSplit(splitResumable(edited)));
    }

    // The server is the judge: what the analysis flags in a data-changing
    // statement, EXPLAIN refuses with the matching SQLSTATE, and what it leaves
    // clean, EXPLAIN accepts.
    void flagsAgreeWithTheServer_data()
    {
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<QByteArray>("sqlstate");

        // 42P01 is PostgreSQL's code for an undefined table and 42703 the one for an undefined
        // column. An empty code means that the server accepts the statement and the analysis must
        // flag nothing.
        QTest::newRow("insert into missing") << QByteArray("INSERT INTO missing VALUES (1)") << QByteArray("42P01");
        QTest::newRow("update missing") << QByteArray("UPDATE nothere SET a = 1") << QByteArray("42P01");
        QTest::newRow("delete using missing")
            << QByteArray("DELETE FROM orders USING gone g WHERE g.id = orders.id") << QByteArray("42P01");
        // The table items exists in sales, so this row fails only because of the search path. It
        // checks that the analysis and the server resolve bare names alike.
        QTest::newRow("insert from a table off the path")
            << QByteArray("INSERT INTO orders SELECT * FROM items") << QByteArray("42P01");
        QTest::newRow("merge from missing")
            << QByteArray("MERGE INTO orders o USING absent a ON a.id = o.id WHEN MATCHED THEN DELETE")
            << QByteArray("42P01");
        QTest::newRow("update with missing qualified column")
            << QByteArray("UPDATE orders o SET total = 0 WHERE o.status = 'x'") << QByteArray("42703");
        QTest::newRow("delete with missing schema-qualified column")
            << QByteArray("DELETE FROM sales.items WHERE sales.items.cost > 1") << QByteArray("42703");
        QTest::newRow("insert returning missing column")
            << QByteArray("INSERT INTO customers (id, name) VALUES (1, 'a') RETURNING customers.email")
            << QByteArray("42703");
        QTest::newRow("join on missing column")
            << QByteArray("UPDATE orders SET total = 1 FROM customers c WHERE c.customer_id = orders.id")
            << QByteArray("42703");
        QTest::newRow("clean insert") << QByteArray("INSERT INTO orders (id, total) SELECT c.id, 0 FROM customers c")
                                      << QByteArray();
        QTest::newRow("clean update") << QByteArray(
            "UPDATE sales.items i SET price = i.price * 2 WHERE i.order_id IN (SELECT o.id FROM orders o)")
                                      << QByteArray();
        // The name cheap exists only inside the statement. Flagging it as an unknown relation
        // would contradict the server, which accepts the query.
        QTest::newRow("clean delete with WITH query")
            << QByteArray("WITH cheap AS (SELECT o.id FROM orders o WHERE o.total < 1) DELETE FROM orders WHERE id "
                          "IN (SELECT cheap.id FROM cheap)")
            << QByteArray();
        QTest::newRow("clean merge") << QByteArray(
            "MERGE INTO orders o USING customers c ON c.id = o.id WHEN NOT MATCHED THEN INSERT VALUES "
            "(c.id, 0)") << QByteArray();
        QTest::newRow("clean insert into a quoted name")
            << QByteArray("INSERT INTO \"<b>Bold</b>\" AS b SELECT v.n FROM totals v") << QByteArray();
    }

    void flagsAgreeWithTheServer()
    {
        QFETCH(QByteArray, statement);
        QFETCH(QByteArray, sqlstate);

        const std::vector<SemanticSpan> spans = varnhold::catalog::analyze(statement, m_snapshot.get(), 0, -1);
        bool missingRelation = false;
        bool missingColumn = false;
        for (const SemanticSpan &span : spans) {
            missingRelation |= span.kind == SemanticSpan::UnknownObject;
            missingColumn |= span.kind == SemanticSpan::MissingColumn;
        }
        // Each comparison works both ways: the flag must be present for its own code and absent
        // for the other code and for a clean statement. The rows are therefore written with one
        // kind of error each.
        QCOMPARE(missingRelation, sqlstate == "42P01");
        QCOMPARE(missingColumn, sqlstate == "42703");

        PGconn *conn = PQconnectdb(m_db.conninfo().constData());
        QCOMPARE(PQstatus(conn), CONNECTION_OK);
        // Gives the session the path the snapshot was read with. The server searches pg_catalog
        // first even when it isn't listed, so this matches the two entries checked in
        // initTestCase.
        PQclear(PQexec(conn, "SET search_path = public"));
        const QByteArray state = explainState(conn, statement);
        // The code has been copied out by now, so the connection is closed before the comparison,
        // which would leave the function on a mismatch.
        PQfinish(conn);
        QCOMPARE(state, sqlstate);
    }

    // Pool threads analyse at once over one snapshot; each must see exactly
    // what a lone call sees.
    void analysesOnManyThreadsAtOnce()
    {
        QList<QByteArray> scripts;
        // The number makes each script different, so an answer mixed up between threads shows in
        // the body text or its number. The three statements together cover a parsed query, a
        // foreign body and an unfinished statement.
        for (int i = 0; i < 64; ++i)
            scripts << QByteArray("SELECT o.id, o.nope FROM orders o;\nDO LANGUAGE plpython3u $$ return ")
                    + QByteArray::number(i) + "$$;\nSELECT * FROM missing_" + QByteArray::number(i) + " WHERE";
        const Snapshot *snapshot = m_snapshot.get();
        // The call blocks until all scripts are done, so the raw pointer stays valid through
        // m_snapshot. Results come back in the order of the input, which lets the loop below
        // compare them by index.
        const QList<QStringList> results = QtConcurrent::blockingMapped(scripts, [snapshot](const QByteArray &script) {
            return describeAll(script, varnhold::catalog::analyze(script, snapshot, 0, -1));
        });
        for (int i = 0; i < scripts.size(); ++i)
            QCOMPARE(results.at(i), marks(scripts.at(i)));
        // Guards against both sides being equally empty. The six are the column id, the missing
        // nope, the relation orders, the body, its keyword return and its number; the last
        // statement stops at WHERE, so its missing table isn't flagged.
        QCOMPARE(results.first().size(), 6);
    }
};

// The guiless main creates a core application only, so the tests run without a display. The moc
// output is included below because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_SemanticAnalysis)
#include "tst_semanticanalysis.moc"
