/*
 * Runs SQL statements, some of them broken off midway, through fromScopeAt and compares the
 * relations and WITH queries it collects with expected strings. The text passes through
 * significantTokens first, and describeScope then turns the collected entries into text. An
 * expected string reads name = target, then any alias columns in parentheses, then @offset+length
 * of the target's last name part in source bytes. Subqueries and WITH queries show derived and @-1
 * instead. Whole lists are compared, so the order of entries and the absence of extra ones are
 * checked too.
 */
#include "language/tokenscope.h"
#include "support/scopedescription.h"

#include <QTest>

using varnhold::catalog::fromScopeAt;
using varnhold::catalog::isClauseKeywordAt;
using varnhold::catalog::significantTokens;
using varnhold::catalog::TokenScope;
using varnhold::test::describeScope;

// The relations, aliases and WITH queries read from a statement's tokens.
class tst_TokenScope : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void relations_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QStringList>("relations");

        // The position marks the last part of a qualified name: s.c starts at 22, but the entry
        // points at c, at 24. An alias is accepted with or without AS.
        QTest::newRow("comma list with aliases and alias columns")
            << QByteArray("SELECT * FROM a, b x, s.c AS y (p, q) WHERE")
            << QStringList { "a = a @14+1", "x = b @17+1", "y = s.c (p, q) @24+1" };
        QTest::newRow("join operand") << QByteArray("SELECT * FROM a JOIN b ON a.id = b.id")
                                      << QStringList { "a = a @14+1", "b = b @21+1" };
        // After a join operand the comma does not lead to another entry, so c is missing from the
        // expected list, while the commas between plain entries in the first row do continue it.
        QTest::newRow("comma after a join operand ends it")
            << QByteArray("SELECT * FROM a JOIN b, c") << QStringList { "a = a @14+1", "b = b @21+1" };
        // USING after a join holds column names, so id must not show up. In the "delete using" row
        // the same word introduces a relation.
        QTest::newRow("join using list is no entry")
            << QByteArray("SELECT * FROM a LEFT JOIN b USING (id)") << QStringList { "a = a @14+1", "b = b @26+1" };
        QTest::newRow("update target before set") << QByteArray("UPDATE t SET x = 1") << QStringList { "t = t @7+1" };
        // In a FROM list a name followed by a parenthesis is read as a function and becomes
        // derived. After INTO the same shape is a column list, so t has to stay a plain relation.
        QTest::newRow("insert column list is no call")
            << QByteArray("INSERT INTO t (a, b) VALUES (1, 2)") << QStringList { "t = t @12+1" };
        QTest::newRow("function with alias columns") << QByteArray("SELECT * FROM generate_series(1, 3) AS g (n)")
                                                     << QStringList { "g = derived generate_series (n) @14+15" };
        QTest::newRow("qualified function loses its schema")
            << QByteArray("SELECT * FROM pg_catalog.generate_series(1, 3) g")
            << QStringList { "g = derived generate_series @25+15" };
        QTest::newRow("subquery with alias")
            << QByteArray("SELECT * FROM (SELECT 1) AS sub") << QStringList { "sub = derived @-1" };
        QTest::newRow("subquery without alias") << QByteArray("SELECT * FROM (SELECT 1)") << QStringList {};
        // The subquery's alias is recorded first, and the inner FROM then adds its own entry to
        // the same flat list. Nothing in the result marks which level an entry came from.
        QTest::newRow("subquery scanned again") << QByteArray("SELECT * FROM (SELECT * FROM inner_t) s")
                                                << QStringList { "s = derived @-1", "inner_t = inner_t @29+7" };
        // A reserved word such as user cannot be a bare alias, so t keeps its own name. The
        // unreserved word in the next row is taken as one.
        QTest::newRow("reserved keyword is no alias")
            << QByteArray("SELECT * FROM t user") << QStringList { "t = t @14+1" };
        QTest::newRow("unreserved keyword is an alias")
            << QByteArray("SELECT * FROM t name") << QStringList { "name = t @14+1" };
        // The length covers the token as written. "Or""ders" is 10 bytes with its quotes, while
        // the decoded name has 7 characters.
        QTest::newRow("quoted names") << QByteArray("SELECT * FROM \"My Schema\".\"Or\"\"ders\" o")
                                      << QStringList { "o = My Schema.Or\"ders @26+10" };
        // Folding touches ASCII letters and leaves Ä alone, so C becomes c but Ä does not become
        // ä. Ä takes two bytes in UTF-8, which makes the length 4 for three letters.
        QTest::newRow("unquoted names folded as the server folds them")
            << QByteArray("SELECT * FROM Public.ÄbC") << QStringList { u"Äbc = public.Äbc @21+4"_qs };
        QTest::newRow("delete using") << QByteArray("DELETE FROM t USING u WHERE t.id = u.id")
                                      << QStringList { "t = t @12+1", "u = u @20+1" };
        QTest::newRow("lateral function")
            << QByteArray("SELECT * FROM a, LATERAL f(a.x) z") << QStringList { "a = a @14+1", "z = derived f @25+1" };
        QTest::newRow("only") << QByteArray("SELECT * FROM ONLY t") << QStringList { "t = t @19+1" };
        QTest::newRow("select into target")
            << QByteArray("SELECT 1 INTO t2 FROM t") << QStringList { "t2 = t2 @14+2", "t = t @22+1" };
        QTest::newRow("from at the end") << QByteArray("SELECT * FROM") << QStringList {};
        // The outer parenthesis has neither a close nor an alias and gives no entry, yet the FROM
        // inside it is still read.
        QTest::newRow("unclosed parenthesis ends the list")
            << QByteArray("SELECT * FROM (SELECT a FROM t") << QStringList { "t = t @29+1" };
        QTest::newRow("clause word is no relation") << QByteArray("SELECT * FROM WHERE") << QStringList {};

        // A FROM inside an expression names no relation.
        QTest::newRow("extract") << QByteArray("SELECT EXTRACT(year FROM d) FROM t") << QStringList { "t = t @33+1" };
        // DISTINCT right before FROM makes it part of a comparison, so b must not be listed.
        QTest::newRow("is distinct from")
            << QByteArray("SELECT * FROM t WHERE a IS DISTINCT FROM b") << QStringList { "t = t @14+1" };
        QTest::newRow("is not distinct from")
            << QByteArray("SELECT * FROM t WHERE a IS NOT DISTINCT FROM b") << QStringList { "t = t @14+1" };
        QTest::newRow("substring") << QByteArray("SELECT SUBSTRING(s FROM i FOR 2) FROM t")
                                   << QStringList { "t = t @38+1" };
        QTest::newRow("trim") << QByteArray("SELECT trim(BOTH FROM s), trim(LEADING 'x' FROM s2) FROM t")
                              << QStringList { "t = t @57+1" };
        QTest::newRow("overlay") << QByteArray("SELECT overlay(s PLACING x FROM p FOR 1) FROM t")
                                 << QStringList { "t = t @46+1" };
        // The pair (s) is closed before FROM, so the reader has to step over it to find that FROM
        // still belongs to the parentheses of SUBSTRING.
        QTest::newRow("nested parenthesis among the arguments")
            << QByteArray("SELECT SUBSTRING((s) FROM i) FROM t") << QStringList { "t = t @34+1" };
        // The first FROM belongs to EXTRACT and is ignored. The second belongs to a query nested
        // in the arguments, so t is listed.
        QTest::newRow("query inside extract")
            << QByteArray("SELECT EXTRACT(year FROM (SELECT d FROM t))") << QStringList { "t = t @40+1" };
        QTest::newRow("unfinished extract") << QByteArray("SELECT EXTRACT(year FROM d") << QStringList {};
        // Being inside parentheses is not enough to rule a FROM out: this one follows a SELECT in
        // the same pair, after the balanced call max(a).
        QTest::newRow("subquery in parentheses is still a query")
            << QByteArray("SELECT (SELECT max(a) FROM t)") << QStringList { "t = t @27+1" };
    }

    void relations()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QStringList, relations);
        // The token list is a temporary that is gone by the next line, so the scope must be
        // readable without it.
        const TokenScope scope = fromScopeAt(significantTokens(sql));
        QCOMPARE(describeScope(scope.relations), relations);
    }

    void withQueries_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QStringList>("ctes");
        QTest::addColumn<QStringList>("relations");

        // A WITH query lands in ctes, and its later use in FROM is listed as an ordinary relation
        // named r. The reader does not link the two. RECURSIVE and NOT MATERIALIZED must not be
        // mistaken for names.
        QTest::newRow("recursive, column list, not materialized")
            << QByteArray("WITH RECURSIVE r (n) AS (SELECT 1), s AS NOT MATERIALIZED (SELECT 2) SELECT * FROM r")
            << QStringList { "r = derived (n) @-1", "s = derived @-1" } << QStringList { "r = r @83+1" };
        QTest::newRow("as missing") << QByteArray("WITH x (SELECT 1)") << QStringList {} << QStringList {};
        // The body of the WITH query is scanned as well, so its t comes before the w of the main
        // query, in source order.
        QTest::newRow("from inside a with query")
            << QByteArray("WITH w AS MATERIALIZED (SELECT * FROM t) SELECT * FROM w")
            << QStringList { "w = derived @-1" } << QStringList { "t = t @38+1", "w = w @55+1" };
        // The entry is made once AS and the open parenthesis have been seen, without waiting for
        // the close.
        QTest::newRow("unclosed with query") << QByteArray("WITH w AS (SELECT * FROM t")
                                             << QStringList { "w = derived @-1" } << QStringList { "t = t @25+1" };
        QTest::newRow("quoted name") << QByteArray("WITH \"W\" (\"A\", b) AS (SELECT 1, 2) SELECT 1")
                                     << QStringList { "W = derived (A, b) @-1" } << QStringList {};
        QTest::newRow("with at the end") << QByteArray("WITH") << QStringList {} << QStringList {};
    }

    void withQueries()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QStringList, ctes);
        QFETCH(QStringList, relations);
        const TokenScope scope = fromScopeAt(significantTokens(sql));
        QCOMPARE(describeScope(scope.ctes), ctes);
        QCOMPARE(describeScope(scope.relations), relations);
    }

    void clauseWordsEndAList_data()
    {
        QTest::addColumn<QByteArray>("word");
        QTest::addColumn<bool>("isClause");
        QTest::newRow("where") << QByteArray("WHERE") << true;
        QTest::newRow("first of the list") << QByteArray("where") << true;
        QTest::newRow("last of the list") << QByteArray("into") << true;
        QTest::newRow("tablesample") << QByteArray("TableSample") << true;
        // FROM is not a clause word for this function, although it is a keyword. The quoted row
        // shows that a quoted name does not count either, whatever its spelling.
        QTest::newRow("from") << QByteArray("from") << false;
        QTest::newRow("plain name") << QByteArray("orders") << false;
        QTest::newRow("quoted") << QByteArray("\"where\"") << false;
    }

    void clauseWordsEndAList()
    {
        QFETCH(QByteArray, word);
        QFETCH(bool, isClause);
        const auto tokens = significantTokens(word);
        QCOMPARE(isClauseKeywordAt(tokens, 0), isClause);
        // The list holds one token, so -1 and 1 are the nearest indexes outside it. Both must
        // answer false rather than read past the tokens.
        QVERIFY(!isClauseKeywordAt(tokens, -1));
        QVERIFY(!isClauseKeywordAt(tokens, 1));
    }
};

// Runs the slots without an application object. The moc include that follows is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(tst_TokenScope)
#include "tst_tokenscope.moc"
