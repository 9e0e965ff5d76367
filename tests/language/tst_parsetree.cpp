/*
 * Checks how SQL text becomes a JSON parse tree and what two walks read from that tree.
 * parseToJson gives the tree or no value; ParseTreeVisitor then collects the relations, columns,
 * calls, scope, with queries and language of the first statement in a TreeFacts, while
 * walkParseTree leads a collector through the nodes and can change the completion context. Facts
 * are compared as lines made by the describe overloads, where the number after @ is the offset in
 * the SQL text, or -1 if there is none. Every test builds its own facts and collector.
 */
#include "language/parsetree.h"
#include "language/scopecollector_p.h"
#include "support/scopedescription.h"

#include <QJsonDocument>
#include <QTest>
#include <QtConcurrent>

using varnhold::catalog::CompletionContext;
using varnhold::catalog::parseToJson;
using varnhold::catalog::ParseTreeVisitor;
using varnhold::catalog::ScopeCollector;
using varnhold::catalog::ScopeEntry;
using varnhold::catalog::TreeFacts;
using varnhold::catalog::TreeScope;
using varnhold::catalog::walkParseTree;

namespace {

// One line per record, so a table row reads as what the analysis sees.
QStringList describe(const std::vector<ScopeEntry> &entries)
{
    // Used for the scope and for the with queries. "o = public.orders @17" is a relation under its
    // alias; "s = derived (a, c) @-1" is an entry with column names of its own and no position.
    return varnhold::test::describeScope(entries);
}

// Writes "public.orders @17", or "t @13 definition" for a relation the statement creates. Without
// a schema there is no leading dot, so a use with neither name nor position reads " @-1".
QStringList describe(const std::vector<TreeFacts::RelationUse> &uses)
{
    QStringList lines;
    for (const TreeFacts::RelationUse &use : uses) {
        lines << (use.schema.isEmpty() ? QString() : use.schema + QLatin1Char('.')) + use.name + QLatin1String(" @")
                + QString::number(use.location) + (use.definition ? QLatin1String(" definition") : QString());
    }
    return lines;
}

// The star is kept in a flag beside the fields and is added last: t.* has the one field t and
// becomes "t.* @10", a bare star becomes "* @7".
QStringList describe(const std::vector<TreeFacts::ColumnUse> &uses)
{
    QStringList lines;
    for (const TreeFacts::ColumnUse &use : uses) {
        QStringList parts = use.fields;
        if (use.star)
            parts << QStringLiteral("*");
        lines << parts.join(QLatin1Char('.')) + QLatin1String(" @") + QString::number(use.location);
    }
    return lines;
}

QStringList describe(const std::vector<TreeFacts::CallUse> &uses)
{
    QStringList lines;
    for (const TreeFacts::CallUse &use : uses)
        lines << use.names.join(QLatin1Char('.')) + QLatin1String(" @") + QString::number(use.location);
    return lines;
}

// Stands in for the completion's collector, which is built on top of this
// walk later: it records every visit with the path the walk kept.
struct RecordingCollector
{
    // Has to be set before the walk starts: the walk reaches the scope through this pointer and
    // writes the context there. The test owns the scope.
    TreeScope *result = nullptr;
    // The walk pushes and pops these entries itself, so the name and the entry type have to fit
    // what walkParseTree expects. It must be empty again when the walk ends.
    std::vector<ScopeCollector::PathEntry> path;
    QStringList visits;
    bool pathMatches = true;

    void visit(const QString &nodeType, const QJsonObject &)
    {
        // The entry of a node is pushed before visit is called, so the last entry names the node
        // itself, not its parent. One mismatch leaves the flag false for the rest of the walk.
        pathMatches = pathMatches && !path.empty() && path.back().nodeType == nodeType;
        // Gives "RangeVar/fromClause/2" for a table in FROM: its type, the field it was found
        // under, and the depth with the node itself counted.
        visits << nodeType + QLatin1Char('/') + path.back().field + QLatin1Char('/') + QString::number(path.size());
    }
};

} // namespace

// The one call into libpg_query, the analysis walk with its visitor, and the
// completion's walk over the JSON tree.
class tst_ParseTree : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textThatDoesNotParseHasNoTree()
    {
        // A statement that breaks off and one with a misspelled keyword both give no value; there
        // is no partial tree to fall back on.
        QVERIFY(!parseToJson("SELECT 1 FROM").has_value());
        QVERIFY(!parseToJson("SELEC 1").has_value());
        QVERIFY(parseToJson("SELECT 1").has_value());
    }

    void emptyTextHasNoStatementsAndNoFacts()
    {
        // Empty text does parse. Callers therefore have to tell a missing tree from a tree with an
        // empty statement list, which the visitor must accept and leave the facts untouched.
        const std::optional<QJsonObject> tree = parseToJson(QByteArray());
        QVERIFY(tree.has_value());
        QVERIFY(tree->value(QLatin1String("stmts")).toArray().isEmpty());
        TreeFacts facts;
        ParseTreeVisitor { &facts, {} }.visitFirstStatement(*tree);
        QVERIFY(facts.statementType.isEmpty());
        QVERIFY(facts.relations.empty() && facts.columns.empty() && facts.calls.empty());
        QVERIFY(facts.scope.empty() && facts.ctes.empty());
        QVERIFY(facts.language.isEmpty());
    }

    void parsesOnManyThreadsAtOnce()
    {
        // Texts that parse and texts that fail, interleaved, so error and
        // success paths of libpg_query run side by side on pool threads.
        QList<QByteArray> texts;
        // Every third text, from i = 2 on, ends after FROM and fails, which makes 133 failures
        // among 400. The number in each text makes its result unique, so a result that ended up
        // with another text shows as a difference.
        for (int i = 0; i < 400; ++i) {
            const QByteArray n = QByteArray::number(i);
            texts << (i % 3 == 2 ? "SELECT " + n + " FROM" : "SELECT a" + n + " FROM t" + n + " WHERE b = " + n);
        }
        // Turns a result into plain bytes that can be compared, with "none" for text that did not
        // parse. It touches no shared data, as it runs on several threads at once.
        const auto json = [](const QByteArray &text) {
            const std::optional<QJsonObject> tree = parseToJson(text);
            return tree ? QJsonDocument(*tree).toJson(QJsonDocument::Compact) : QByteArray("none");
        };
        // The run on one thread comes first and serves as the reference for the parallel one.
        QList<QByteArray> expected;
        for (const QByteArray &text : std::as_const(texts))
            expected << json(text);
        // A pool of its own with eight threads keeps the test independent of the global pool,
        // whose size follows the number of cores.
        QThreadPool pool;
        pool.setMaxThreadCount(8);
        // blockingMapped returns the results in the order of the input, so both lists can be
        // compared as they are.
        const QList<QByteArray> parallel = QtConcurrent::blockingMapped(&pool, texts, json);
        QCOMPARE(parallel, expected);
        // Both runs could agree on being wrong, for example by failing everywhere. These two
        // checks pin one text that parses and one that does not.
        QVERIFY(expected.at(0).contains("\"relname\":\"t0\""));
        QCOMPARE(expected.at(2), QByteArray("none"));
    }

    void treeFacts_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QString>("statementType");
        QTest::addColumn<QStringList>("relations");
        QTest::addColumn<QStringList>("scope");
        QTest::addColumn<QStringList>("ctes");

        // The offset counts from the start of the text to the schema name: "SELECT o.id FROM " is
        // 17 characters long. In the scope the alias takes the place of the name.
        QTest::newRow("qualified relation with alias")
            << QByteArray("SELECT o.id FROM public.orders o") << "SelectStmt" << QStringList { "public.orders @17" }
            << QStringList { "o = public.orders @17" } << QStringList {};
        // A table that is being created is listed as a relation but stays out of the scope, as it
        // has no columns to offer yet.
        QTest::newRow("created table is a definition")
            << QByteArray("CREATE TABLE t (a int)") << "CreateStmt" << QStringList { "t @13 definition" }
            << QStringList {} << QStringList {};
        QTest::newRow("insert target is in scope")
            << QByteArray("INSERT INTO t VALUES (1)") << "InsertStmt" << QStringList { "t @12" }
            << QStringList { "t = t @12" } << QStringList {};
        QTest::newRow("select into target is a definition")
            << QByteArray("SELECT 1 INTO t2") << "SelectStmt" << QStringList { "t2 @14 definition" } << QStringList {}
            << QStringList {};
        // Both kinds in one statement: the new table is a definition, and the table it is filled
        // from is the sole scope entry.
        QTest::newRow("create table as") << QByteArray("CREATE TABLE t2 AS SELECT * FROM t") << "CreateTableAsStmt"
                                         << QStringList { "t2 @13 definition", "t @33" } << QStringList { "t = t @33" }
                                         << QStringList {};
        // The order of the list is that of the walk, not of the text. QJsonObject keeps its keys
        // sorted, so query is visited before view and the relation at 31 comes ahead of the one at
        // 12.
        QTest::newRow("view target is a definition") << QByteArray("CREATE VIEW v AS SELECT * FROM missing")
                                                     << "ViewStmt" << QStringList { "missing @31", "v @12 definition" }
                                                     << QStringList { "missing = missing @31" } << QStringList {};
        QTest::newRow("sequence target is a definition")
            << QByteArray("CREATE SEQUENCE s") << "CreateSeqStmt" << QStringList { "s @16 definition" }
            << QStringList {} << QStringList {};
        // Unlike CREATE TABLE, this names a table that should already exist, so it is no
        // definition and enters the scope.
        QTest::newRow("altered table is in scope")
            << QByteArray("ALTER TABLE missing ADD x int") << "AlterTableStmt" << QStringList { "missing @12" }
            << QStringList { "missing = missing @12" } << QStringList {};
        // Code that needs the table named after REFERENCES cannot take it from these facts: c is
        // the single relation listed.
        QTest::newRow("referenced table of a foreign key is not seen")
            << QByteArray("CREATE TABLE c (p int REFERENCES parent)") << "CreateStmt"
            << QStringList { "c @13 definition" } << QStringList {} << QStringList {};
        QTest::newRow("update target with alias")
            << QByteArray("UPDATE t AS x SET a = 1") << "UpdateStmt" << QStringList { "t @7" }
            << QStringList { "x = t @7" } << QStringList {};
        // A column gets its name from the alias or from a plain column reference; a + 1 has
        // neither and is left out. The scope is one flat list, so t from inside the subquery
        // stands beside s.
        QTest::newRow("subquery columns from its targets")
            << QByteArray("SELECT * FROM (SELECT a, b AS c, a + 1 FROM t) s") << "SelectStmt" << QStringList { "t @44" }
            << QStringList { "s = derived (a, c) @-1", "t = t @44" } << QStringList {};
        // The names in brackets after the alias replace those of the targets: x is listed and a is
        // not.
        QTest::newRow("subquery alias columns win")
            << QByteArray("SELECT * FROM (SELECT a FROM t) s (x)") << "SelectStmt" << QStringList { "t @29" }
            << QStringList { "s = derived (x) @-1", "t = t @29" } << QStringList {};
        // The star is skipped and not expanded, so the listed names may be fewer than the columns
        // the subquery really has.
        QTest::newRow("star target gives no name")
            << QByteArray("SELECT * FROM (SELECT t.*, t.a FROM t) s") << "SelectStmt" << QStringList { "t @36" }
            << QStringList { "s = derived (a) @-1", "t = t @36" } << QStringList {};
        // Without an alias there is no name to refer to it by, so no scope entry is made.
        QTest::newRow("subquery without alias") << QByteArray("SELECT * FROM (SELECT 1)") << "SelectStmt"
                                                << QStringList {} << QStringList {} << QStringList {};
        // With a plain alias the function's one column is named after it, so g is both the entry
        // and its column. A column list, as in the next row, replaces that name.
        QTest::newRow("function with alias")
            << QByteArray("SELECT * FROM generate_series(1, 3) g") << "SelectStmt" << QStringList {}
            << QStringList { "g = derived (g) @-1" } << QStringList {};
        QTest::newRow("function with alias columns")
            << QByteArray("SELECT * FROM generate_series(1, 3) AS g (n)") << "SelectStmt" << QStringList {}
            << QStringList { "g = derived (n) @-1" } << QStringList {};
        QTest::newRow("function without alias") << QByteArray("SELECT * FROM generate_series(1, 3)") << "SelectStmt"
                                                << QStringList {} << QStringList {} << QStringList {};
        // Names are not resolved during the walk: w in FROM is listed like any table. Its columns
        // are found by looking the name up among the with queries.
        QTest::newRow("with query column list")
            << QByteArray("WITH w (x, y) AS (SELECT 1, 2) SELECT * FROM w") << "SelectStmt" << QStringList { "w @45" }
            << QStringList { "w = w @45" } << QStringList { "w = derived (x, y) @-1" };
        // The FROM clause is visited ahead of the with clause, again by sorted key, so w at 50
        // precedes t at 33.
        QTest::newRow("with query target names")
            << QByteArray("WITH w AS (SELECT a, b AS c FROM t) SELECT * FROM w") << "SelectStmt"
            << QStringList { "w @50", "t @33" } << QStringList { "w = w @50", "t = t @33" }
            << QStringList { "w = derived (a, c) @-1" };
        // No names are read from a set operation, although the first branch does name its column
        // a. The missing brackets in "w = derived @-1" mean that the columns are unknown.
        QTest::newRow("with query set operation has no columns")
            << QByteArray("WITH w AS (SELECT 1 AS a UNION SELECT 2) SELECT * FROM w") << "SelectStmt"
            << QStringList { "w @55" } << QStringList { "w = w @55" } << QStringList { "w = derived @-1" };
        // The RETURNING list is not read for column names either, but the insert target t still
        // enters the relations and the scope.
        QTest::newRow("data-modifying with query has no columns")
            << QByteArray("WITH w AS (INSERT INTO t VALUES (1) RETURNING id) SELECT * FROM w") << "SelectStmt"
            << QStringList { "w @64", "t @23" } << QStringList { "w = w @64", "t = t @23" }
            << QStringList { "w = derived @-1" };
    }

    void treeFacts()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QString, statementType);
        QFETCH(QStringList, relations);
        QFETCH(QStringList, scope);
        QFETCH(QStringList, ctes);

        const std::optional<QJsonObject> tree = parseToJson(sql);
        QVERIFY(tree.has_value());
        TreeFacts facts;
        ParseTreeVisitor visitor { &facts, {} };
        visitor.visitFirstStatement(*tree);
        // Every step into a node has to be undone on the way out; an entry left on the path would
        // give later nodes a wrong place in the tree.
        QVERIFY(visitor.path.empty());
        QCOMPARE(facts.statementType, statementType);
        QCOMPARE(describe(facts.relations), relations);
        QCOMPARE(describe(facts.scope), scope);
        QCOMPARE(describe(facts.ctes), ctes);
    }

    void columnsAndCalls_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QStringList>("calls");

        QTest::newRow("qualified column")
            << QByteArray("SELECT o.id FROM public.orders o") << QStringList { "o.id @7" } << QStringList {};
        QTest::newRow("stars") << QByteArray("SELECT *, t.* FROM t") << QStringList { "* @7", "t.* @10" }
                               << QStringList {};
        // The schema stays in the call's names, and the argument is reported on its own as a
        // column. The offset 14 is that of pg_catalog, not of lower.
        QTest::newRow("function calls") << QByteArray("SELECT now(), pg_catalog.lower(a)") << QStringList { "a @31" }
                                        << QStringList { "now @7", "pg_catalog.lower @14" };
        // The quotes are gone while case and blank are kept. "A.B c" is two fields, A and B c,
        // joined by describe.
        QTest::newRow("quoted names as written")
            << QByteArray("SELECT \"A\".\"B c\" FROM t \"A\"") << QStringList { "A.B c @7" } << QStringList {};
    }

    void columnsAndCalls()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QStringList, columns);
        QFETCH(QStringList, calls);

        TreeFacts facts;
        // Text that does not parse turns into an empty tree here, so the row fails in the
        // comparisons below instead of reading an optional without a value.
        ParseTreeVisitor { &facts, {} }.visitFirstStatement(parseToJson(sql).value_or(QJsonObject()));
        QCOMPARE(describe(facts.columns), columns);
        QCOMPARE(describe(facts.calls), calls);
    }

    void languageOfARoutineOrBlock_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QString>("language");
        QTest::newRow("function") << QByteArray("CREATE FUNCTION f() RETURNS int LANGUAGE plpython3u AS $$ return 1 $$")
                                  << "plpython3u";
        QTest::newRow("do block") << QByteArray("DO LANGUAGE plperl $$ print 1 $$") << "plperl";
        // The language stays empty if the statement does not name one. PostgreSQL then runs the
        // block as plpgsql, so it is left to the reader of the facts to apply that default.
        QTest::newRow("do block without language") << QByteArray("DO $$ BEGIN NULL; END $$") << QString();
        QTest::newRow("plain select") << QByteArray("SELECT 1") << QString();
    }

    void languageOfARoutineOrBlock()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QString, language);
        const std::optional<QJsonObject> tree = parseToJson(sql);
        QVERIFY(tree.has_value());
        TreeFacts facts;
        ParseTreeVisitor { &facts, {} }.visitFirstStatement(*tree);
        QCOMPARE(facts.language, language);
    }

    void partialTreesReadAsEmpty()
    {
        // Hand-made fragments: readers never fail on missing keys.
        TreeFacts facts;
        ParseTreeVisitor visitor { &facts, {} };
        // The fragments lack the keys a real tree has: a table without a name, a subquery with an
        // alias but no query, a column without fields and a target without a value.
        const QJsonObject tree = QJsonDocument::fromJson(R"({"stmts":[{"stmt":{"SelectStmt":{
            "fromClause":[{"RangeVar":{}},{"RangeSubselect":{"alias":{"aliasname":"s"}}}],
            "targetList":[{"ResTarget":{"val":{"ColumnRef":{}}}},{"ResTarget":{}}]}}}]})")
                                     .object();
        visitor.visitFirstStatement(tree);
        // The nameless table is still recorded, with empty texts and -1 as its position. The same
        // goes for the column below, while the target without a value adds nothing.
        QCOMPARE(describe(facts.relations), QStringList { " @-1" });
        QCOMPARE(describe(facts.scope), (QStringList { " = @-1", "s = derived @-1" }));
        QCOMPARE(describe(facts.columns), QStringList { " @-1" });
        QVERIFY(varnhold::catalog::targetNames(QJsonObject()).isEmpty());
    }

    void completionWalkVisitsEveryNodeWithItsPath_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QStringList>("visits"); // node type / field / path depth

        // In the JSON a node is wrapped in an object whose single key is its type. The visit
        // reports that type together with the key of the parent under which the wrapper was found,
        // such as fromClause or targetList.
        QTest::newRow("wrapped nodes pass their key down")
            << QByteArray("SELECT a FROM t")
            << QStringList { "SelectStmt/stmt/1", "RangeVar/fromClause/2", "ResTarget/targetList/2", "ColumnRef/val/3",
                             "String/fields/4" };
        // The relation of an insert is not wrapped, so its type RangeVar is implied by its key.
        // The field then stays the one handed down, InsertStmt, and does not become relation.
        QTest::newRow("implied relation keeps the field it received")
            << QByteArray("INSERT INTO t (a) VALUES (1)")
            << QStringList { "InsertStmt/stmt/1",       "ResTarget/cols/2",   "RangeVar/InsertStmt/2",
                             "SelectStmt/selectStmt/2", "List/valuesLists/3", "A_Const/items/4" };
        // The type name of a cast is not wrapped either and appears as TypeName under TypeCast. It
        // holds two strings, because the parser expands int to pg_catalog.int4.
        QTest::newRow("implied type name")
            << QByteArray("SELECT 1::int")
            << QStringList { "SelectStmt/stmt/1",   "ResTarget/targetList/2", "TypeCast/val/3", "A_Const/arg/4",
                             "TypeName/TypeCast/4", "String/names/5",         "String/names/5" };
    }

    void completionWalkVisitsEveryNodeWithItsPath()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QStringList, visits);
        TreeScope scope;
        RecordingCollector collector;
        collector.result = &scope;
        // The root has no field of its own, hence the empty string. Text that fails to parse would
        // give no visits and so fail the comparison.
        walkParseTree(collector, parseToJson(sql).value_or(QJsonObject()), QString());
        QCOMPARE(collector.visits, visits);
        QVERIFY(collector.pathMatches);
        QVERIFY(collector.path.empty());
        // None of these texts has the marker as an alias, so the context must still have its
        // initial value.
        QCOMPARE(scope.context, CompletionContext::Keyword);
    }

    void completionWalkReadsMarkerAliasAsKeywordPosition_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<CompletionContext>("context");
        // After a table the marker word parses as an alias, yet a keyword such as WHERE could
        // stand there just as well. The walk therefore changes the context to Keyword.
        QTest::newRow("marker as table alias")
            << QByteArray("SELECT * FROM t varnhold_cursor") << CompletionContext::Keyword;
        QTest::newRow("marker as subquery alias")
            << QByteArray("SELECT * FROM (SELECT 1) AS varnhold_cursor") << CompletionContext::Keyword;
        QTest::newRow("other alias") << QByteArray("SELECT * FROM t x") << CompletionContext::Relation;
        // As a column the marker is no alias, so the walk leaves the context alone; the recording
        // collector does not set it either.
        QTest::newRow("marker elsewhere") << QByteArray("SELECT varnhold_cursor FROM t") << CompletionContext::Relation;
        // The comparison is exact. The quotes are needed to keep the capital V, because an
        // unquoted alias is folded to lower case and would match the marker.
        QTest::newRow("marker alias differs in case")
            << QByteArray("SELECT * FROM t \"Varnhold_cursor\"") << CompletionContext::Relation;
    }

    void completionWalkReadsMarkerAliasAsKeywordPosition()
    {
        QFETCH(QByteArray, sql);
        QFETCH(CompletionContext, context);
        TreeScope scope;
        scope.context = CompletionContext::Relation; // so that only the walk can change it
        RecordingCollector collector;
        collector.result = &scope;
        const std::optional<QJsonObject> tree = parseToJson(sql);
        QVERIFY(tree.has_value());
        walkParseTree(collector, *tree, QString());
        QCOMPARE(scope.context, context);
    }
};

QTEST_GUILESS_MAIN(tst_ParseTree)
#include "tst_parsetree.moc"
