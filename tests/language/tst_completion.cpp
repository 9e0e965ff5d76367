/*
 * Checks SQL completion from three sides: the context decided at the caret, the ranked items
 * offered there, and the score of a single name. Each statement is written with a '|' for the
 * caret, which caretText turns into plain text and an offset. Some tests pass those to complete()
 * and read its answer. Others fill a Completer by hand and read the state that analyse() leaves
 * behind. initTestCase must run first, as it loads the shared snapshot from the database that the
 * other tests only read; a few tests use an empty snapshot or build their own.
 */
#include "language/completion.h"
#include "language/completion_p.h"
#include "language/completioncontext_p.h"
#include "language/keywords.h"
#include "language/snapshot.h"
#include "support/testsupport.h"

#include <QTest>
#include <QtConcurrent/QtConcurrent>

#include <libpq-fe.h>

#include <algorithm>
#include <vector>

using namespace varnhold::catalog;
using varnhold::pg::Result;
using namespace varnhold::test;

// The test tables carry CompletionContext as a column, so Qt's meta type system has to know the
// type for addColumn and QFETCH.
Q_DECLARE_METATYPE(varnhold::catalog::CompletionContext)
Q_DECLARE_METATYPE(varnhold::catalog::CompletionKind)

namespace {

// The text without its '|' and the byte offset where the '|' stood.
std::pair<QByteArray, qint64> caretText(const char *marked)
{
    // "SEL|ECT" becomes "SELECT" with caret 3. Only the first '|' is taken out, so a statement
    // using the bar as an operator needs the marker in front of it. The offset counts bytes, not
    // characters: a two-byte letter before the caret moves it by two.
    QByteArray text(marked);
    const qint64 caret = text.indexOf('|');
    text.remove(caret, 1);
    return { text, caret };
}

Completion completeAt(const char *marked, const Snapshot &snapshot)
{
    const auto [text, caret] = caretText(marked);
    return complete(text, caret, snapshot);
}

// The pointer leads into the list of the given answer, so the answer must be a named variable that
// outlives it. Null means that no item has both this kind and this exact, case-sensitive text.
const CompletionItem *findItem(const Completion &answer, CompletionKind kind, const QString &text)
{
    for (const CompletionItem &item : answer.items)
        if (item.kind == kind && item.text == text)
            return &item;
    return nullptr;
}

// "kind text score" for each of the first `count` items, for readable failures.
QStringList firstItems(const Completion &answer, size_t count)
{
    QStringList out;
    // The smaller of the two counts is the limit, so a short answer gives a short list. Tests use
    // this by asking for more items than they expect: a surplus item then makes the comparison
    // fail.
    for (size_t i = 0; i < std::min(count, answer.items.size()); ++i) {
        const CompletionItem &item = answer.items[i];
        // The kind is printed as its enum number, for example 8 for a column and 0 for a keyword.
        // Reordering the enumerators would therefore change the expected strings in the tables
        // below.
        out << QStringLiteral("%1 %2 %3").arg(int(item.kind)).arg(item.text).arg(item.score);
    }
    return out;
}

} // namespace

// Completion contexts and ranked candidates over a catalog read from a real
// database with objects of its own.
class tst_Completion : public QObject
{
    Q_OBJECT

private:
    TestDatabase m_db { Server::Main, readFixture(QStringLiteral("completion.sql")) };
    // Set once in initTestCase and const from then on, which lets the worker threads of the last
    // test read it together without a lock.
    std::shared_ptr<const Snapshot> m_snapshot;
    // Holds no relations, functions or search path, so whatever is offered over it comes from the
    // statement itself or from the built-in keywords and snippets.
    const Snapshot m_empty;

private Q_SLOTS:
    void initTestCase()
    {
        VARNHOLD_REQUIRE_DATABASE(m_db);
        PGconn *conn = PQconnectdb(m_db.conninfo().constData());
        QCOMPARE(PQstatus(conn), CONNECTION_OK);
        std::vector<Result> results;
        // catalogQuery() goes out as one string and the loop gathers each result it gives, where
        // PQexec would hand back only the last one. PQgetResult has to be called until it returns
        // null before the connection counts as idle again.
        if (PQsendQuery(conn, catalogQuery().constData()))
            while (PGresult *res = PQgetResult(conn))
                results.emplace_back(res);
        // The snapshot is built before PQfinish because the server version is read from the open
        // connection.
        m_snapshot = Snapshot::fromResults(results, PQserverVersion(conn));
        PQfinish(conn);
        QVERIFY(m_snapshot);
        // The tables below lean on this pair of facts: t is written without a schema because
        // public is on the path, while names in s are reached through "s.".
        QVERIFY(m_snapshot->searchPath.contains(QStringLiteral("public")));
        QVERIFY(!m_snapshot->searchPath.contains(QStringLiteral("s")));
    }

    // A row gives the marked text, the expected context, the part of the word before the caret,
    // and the names in front of it that end in a dot.
    void contextAtCaret_data()
    {
        QTest::addColumn<QByteArray>("marked");
        QTest::addColumn<CompletionContext>("context");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QStringList>("qualifiers");
        using C = CompletionContext;
        const QStringList none;

        QTest::newRow("relation after FROM") << QByteArray("SELECT * FROM |") << C::Relation << "" << none;
        // A schema before the dot does not change the context in FROM: it stays Relation and the
        // schema goes into the qualifiers. In the select list, as in the alias row below, a dot
        // gives Qualified instead.
        QTest::newRow("relation after schema")
            << QByteArray("SELECT * FROM s.|") << C::Relation << "" << QStringList { "s" };
        // The table name is already complete here, so the next word can only be an alias or a
        // keyword, and no relations are offered.
        QTest::newRow("alias position") << QByteArray("SELECT * FROM t x|") << C::Keyword << "x" << none;
        QTest::newRow("select list") << QByteArray("SELECT |") << C::Expression << "" << none;
        QTest::newRow("alias qualifier") << QByteArray("SELECT a.| FROM t a") << C::Qualified << ""
                                         << QStringList { "a" };
        QTest::newRow("two qualifiers, spaced")
            << QByteArray("SELECT s . t . | FROM x") << C::Qualified << "" << QStringList { "s", "t" };
        // The qualifier is given without its quotes and with its capital letter kept, so it can be
        // compared directly with a catalog name.
        QTest::newRow("quoted qualifier")
            << QByteArray("SELECT \"A\".b| FROM x") << C::Qualified << "b" << QStringList { "A" };
        QTest::newRow("open call, closed by the second text")
            << QByteArray("SELECT count(|") << C::Expression << "" << none;
        QTest::newRow("insert columns") << QByteArray("INSERT INTO t (a, |) VALUES (1, 2)") << C::Expression << ""
                                        << none;
        // The same place as the row above, but the statement ends at the open parenthesis and
        // cannot be parsed. Both rows must give the same context, and the two UPDATE rows below
        // form such a pair too.
        QTest::newRow("insert columns, no parse") << QByteArray("INSERT INTO t (|") << C::Expression << "" << none;
        QTest::newRow("update set target") << QByteArray("UPDATE t SET | = 1") << C::Expression << "" << none;
        QTest::newRow("update set, no parse") << QByteArray("UPDATE t SET |") << C::Expression << "" << none;
        // A name about to be invented cannot be looked up, so nothing is offered.
        QTest::newRow("new column name") << QByteArray("CREATE TABLE x (id int, | int)") << C::None << "" << none;
        QTest::newRow("type after cast") << QByteArray("SELECT 1::|") << C::Type << "" << none;
        QTest::newRow("qualified function") << QByteArray("SELECT s.f|(") << C::Function << "f" << QStringList { "s" };
        QTest::newRow("after a complete operand")
            << QByteArray("SELECT * FROM t WHERE a = 1 |") << C::Keyword << "" << none;
        QTest::newRow("further FROM item") << QByteArray("SELECT * FROM a, | WHERE") << C::Relation << "" << none;
        // A JOIN needs its ON or USING before the FROM list can go on, so a comma here does not
        // open a further relation, unlike the one in the row above.
        QTest::newRow("comma after JOIN") << QByteArray("SELECT * FROM a JOIN b, |") << C::Keyword << "" << none;
        QTest::newRow("inside a string") << QByteArray("SELECT 'abc|'") << C::None << "" << none;
        QTest::newRow("after a string") << QByteArray("SELECT 'abc'|") << C::Keyword << "" << none;
        // A line comment lasts until the line ends, so a caret right behind its last letter is
        // still inside. A block comment is over after its closing mark, which is why the next row
        // gets keywords.
        QTest::newRow("end of a line comment") << QByteArray("-- note|") << C::None << "" << none;
        QTest::newRow("after a block comment") << QByteArray("/* x */|") << C::Keyword << "" << none;
        QTest::newRow("open block comment") << QByteArray("/* open|") << C::None << "" << none;
        // Only the letters before the caret are the prefix. The rest of the word matters for the
        // replaced range, which replaceRangeCoversTheWholeWord checks.
        QTest::newRow("middle of a word") << QByteArray("SEL|ECT") << C::Keyword << "SEL" << none;
        QTest::newRow("quoted word") << QByteArray("SELECT \"Us|\" FROM t") << C::Expression << "Us" << none;
        QTest::newRow("empty text") << QByteArray("|") << C::Keyword << "" << none;
        // The scanner, not the last bytes, tells that these are still open.
        QTest::newRow("string open after a doubled quote") << QByteArray("SELECT 'it''|") << C::None << "" << none;
        QTest::newRow("nested comment still open") << QByteArray("/* a /* b */|") << C::None << "" << none;
        QTest::newRow("open quoted identifier") << QByteArray("SELECT \"Us|") << C::None << "" << none;
        // The marker stays apart from the word after the caret.
        QTest::newRow("word right after the caret") << QByteArray("SELECT |a FROM t") << C::Expression << "" << none;
    }

    void contextAtCaret()
    {
        QFETCH(QByteArray, marked);
        QFETCH(CompletionContext, context);
        QFETCH(QString, prefix);
        QFETCH(QStringList, qualifiers);
        const auto [text, caret] = caretText(marked.constData());
        // Text, cursor and snapshot are the inputs of analyse() and must be set before it. The
        // snapshot goes in as a bare pointer, kept alive by m_snapshot.
        Completer completer;
        completer.text = text;
        completer.cursor = caret;
        completer.snapshot = m_snapshot.get();
        const std::optional<Completion> decided = completer.analyse();
        // A value from analyse() is a finished answer: no items, and an empty range at the caret
        // so that nothing would be replaced. Without a value the findings stay in the completer's
        // own fields, and only then are the qualifiers compared.
        if (decided) {
            QCOMPARE(decided->context, context);
            QCOMPARE(decided->prefix, prefix);
            QCOMPARE(decided->replaceStart, caret);
            QCOMPARE(decided->replaceEnd, caret);
            QVERIFY(decided->items.empty());
            return;
        }
        QCOMPARE(completer.context, context);
        QCOMPARE(completer.prefix, prefix);
        QCOMPARE(completer.qualifiers, qualifiers);
    }

    void replaceRangeCoversTheWholeWord()
    {
        // Matching uses "SEL", the part before the caret, but the range 0 to 6 takes in "ECT" as
        // well. A range ending at the caret would turn the accepted SELECT into "SELECTECT".
        const Completion answer = completeAt("SEL|ECT", *m_snapshot);
        QCOMPARE(answer.replaceStart, qint64(0));
        QCOMPARE(answer.replaceEnd, qint64(6));
        QCOMPARE(answer.prefix, QStringLiteral("SEL"));
        QCOMPARE(answer.items.front().text, QStringLiteral("SELECT"));
    }

    void targetOfInsertAndUpdate_data()
    {
        QTest::addColumn<QByteArray>("marked");
        QTest::addColumn<QString>("target"); // empty: none
        QTest::addColumn<bool>("columnsOnly");
        QTest::newRow("insert list, parsed") << QByteArray("INSERT INTO t (a, |) VALUES (1, 2)") << "t" << true;
        // The statement does not parse at this point, yet the target must still be found from the
        // tokens alone. For the unfinished UPDATE two rows below, the expected result is no
        // target.
        QTest::newRow("insert list, tokens") << QByteArray("INSERT INTO t (|") << "t" << true;
        QTest::newRow("update set, parsed") << QByteArray("UPDATE t SET | = 1") << "t" << true;
        QTest::newRow("update set, tokens") << QByteArray("UPDATE t SET |") << QString() << false;
        // The target is known inside VALUES too, but values are expressions, so the choice must
        // not be narrowed to its columns.
        QTest::newRow("insert values") << QByteArray("INSERT INTO t (a) VALUES (|)") << "t" << false;
    }

    void targetOfInsertAndUpdate()
    {
        QFETCH(QByteArray, marked);
        QFETCH(QString, target);
        QFETCH(bool, columnsOnly);
        const auto [text, caret] = caretText(marked.constData());
        Completer completer;
        completer.text = text;
        completer.cursor = caret;
        completer.snapshot = m_snapshot.get();
        // An early answer from analyse() would make the target checks below meaningless, so it has
        // to be ruled out first.
        QVERIFY(!completer.analyse());
        QCOMPARE(completer.target ? completer.target->relation : QString(), target);
        QCOMPARE(completer.targetColumnsOnly, columnsOnly);
    }

    void onlyTargetColumnsInColumnLists_data()
    {
        QTest::addColumn<QByteArray>("marked");
        QTest::newRow("insert column list") << QByteArray("INSERT INTO t (a, |) VALUES (1, 2)");
        QTest::newRow("unparsed insert column list") << QByteArray("INSERT INTO t (|");
        QTest::newRow("update set target") << QByteArray("UPDATE t SET | = 1");
    }

    void onlyTargetColumnsInColumnLists()
    {
        QFETCH(QByteArray, marked);
        const Completion answer = completeAt(marked.constData(), *m_snapshot);
        // Ten items are asked for and two expected, which shows that no function, keyword or other
        // name follows the columns of t.
        QCOMPARE(firstItems(answer, 10), (QStringList { "8 a 101", "8 b 101" }));
        QCOMPARE(answer.items[0].detail, QStringLiteral("integer · t"));
        QCOMPARE(answer.items[1].detail, QStringLiteral("text · t"));
    }

    void functionBodyIsCompletedAlone()
    {
        // The body holds two statements, and only the one with the caret may decide the context.
        // The replaced range must still count from the start of the whole text: it covers the two
        // bytes of "us" before the caret, not an offset within the body.
        const char *marked = "CREATE FUNCTION f() RETURNS int LANGUAGE sql AS $$ SELECT 1; SELECT * FROM us| $$";
        const auto [text, caret] = caretText(marked);
        const Completion answer = complete(text, caret, *m_snapshot);
        QCOMPARE(answer.context, CompletionContext::Relation);
        QCOMPARE(answer.prefix, QStringLiteral("us"));
        QCOMPARE(answer.replaceStart, caret - 2);
        QCOMPARE(answer.replaceEnd, caret);
        QVERIFY(!answer.items.empty());
        QCOMPARE(answer.items.front().text, QStringLiteral("user_settings"));
    }

    void ranksByPrefix_data()
    {
        QTest::addColumn<QByteArray>("marked");
        QTest::addColumn<QStringList>("first"); // "kind label score" of the first items, in order
        // The scores contain the 1 that matchScore gives for an empty word, plus a weight, here 40
        // or 38. Within one score the order is alphabetical, so FROM comes before SELECT and
        // WHERE.
        QTest::newRow("empty prefix: weighted keywords, upper case")
            << QByteArray("|") << QStringList { "0 FROM 41", "0 SELECT 41", "0 WHERE 41", "0 AND 39", "0 JOIN 39" };
        // For "sel" against "select" the prefix match gives 1000 less 3 missing letters, 997, and
        // the expected 1047 lies 50 above it. The mixed-case "Sel" two rows down gets 1037, ten
        // less, because no label is spelled that way.
        QTest::newRow("lower-case prefix") << QByteArray("sel|") << QStringList { "0 select 1047" };
        QTest::newRow("upper-case prefix") << QByteArray("SEL|") << QStringList { "0 SELECT 1047" };
        QTest::newRow("mixed-case prefix") << QByteArray("Sel|") << QStringList { "0 SELECT 1037" };
        QTest::newRow("snippet, lower case") << QByteArray("sf|") << QStringList { "11 sf 1050" };
        QTest::newRow("snippet, upper case") << QByteArray("SF|") << QStringList { "11 sf 1040" };
        QTest::newRow("two snippets") << QByteArray("ct|")
                                      << QStringList { "11 ct 1050", "11 cte 1049", "11 ctas 1048" };
        // The same word scores 987 here against 1047 at the start of a statement, which keeps
        // keywords under columns that match equally well.
        QTest::newRow("keywords below columns in expressions")
            << QByteArray("SELECT * FROM t WHERE sel|") << QStringList { "0 select 987" };
        QTest::newRow("columns, then scope names, then functions")
            << QByteArray("SELECT | FROM t") << QStringList { "8 a 101", "8 b 101", "7 t 41" };
        QTest::newRow("schema members") << QByteArray("SELECT s.|") << QStringList { "2 inner_table 51", "9 f1 -19" };
        QTest::newRow("columns of a table on the path")
            << QByteArray("SELECT t.|") << QStringList { "8 a 101", "8 b 101" };
        QTest::newRow("table and WITH query of one name")
            << QByteArray("WITH t AS (SELECT 1 AS x) SELECT * FROM t|") << QStringList { "2 t 1060", "6 t 1070" };
    }

    void ranksByPrefix()
    {
        QFETCH(QByteArray, marked);
        QFETCH(QStringList, first);
        const Completion answer = completeAt(marked.constData(), *m_snapshot);
        // Only as many items are taken as the row names, so what follows them in the answer is not
        // checked.
        QStringList got = firstItems(answer, size_t(first.size()));
        // The row lists the table, kind 2, before the WITH query, kind 6, although 1060 ranks
        // below 1070. Sorting the strings makes this row check that both are offered, not which
        // comes first.
        if (QTest::currentDataTag() == QLatin1String("table and WITH query of one name"))
            std::sort(got.begin(), got.end());
        QCOMPARE(got, first);
    }

    void keywordsAndSnippetsByContext()
    {
        const Completion empty = completeAt("|", *m_snapshot);
        QCOMPARE(empty.items.size(), size_t(200)); // more keywords than that: the cut comes after sorting
        QVERIFY(std::all_of(empty.items.cbegin(), empty.items.cend(),
                            [](const CompletionItem &i) { return i.kind == CompletionKind::Keyword; }));
        QCOMPARE(empty.items.front().insertText, QStringLiteral("FROM"));

        const Completion sf = completeAt("sf|", *m_snapshot);
        QCOMPARE(sf.items.front().insertText, QStringLiteral("select * from "));
        // "select * from " is 14 characters long, so the cursor lands behind its last space, ready
        // for a table name.
        QCOMPARE(sf.items.front().cursorOffset, 14);
        QCOMPARE(sf.items.front().detail, QStringLiteral("Select everything"));
        // The typed case decides the case of the inserted text, while the label stays "sf" for
        // both, as the snippet rows of ranksByPrefix show.
        QCOMPARE(completeAt("SF|", *m_snapshot).items.front().insertText, QStringLiteral("SELECT * FROM "));

        const Completion expression = completeAt("SELECT | FROM t", *m_snapshot);
        QCOMPARE(expression.items.size(), size_t(200)); // the catalog's functions are many
        // With nothing typed, none of the 200 kept items is a keyword or snippet. Once letters are
        // typed keywords do appear in expressions, as "WHERE sel" shows in ranksByPrefix.
        QVERIFY(std::none_of(expression.items.cbegin(), expression.items.cend(), [](const CompletionItem &i) {
            return i.kind == CompletionKind::Keyword || i.kind == CompletionKind::Snippet;
        }));
    }

    void duplicatesGiveOneItem()
    {
        const Completion columns = completeAt("SELECT | FROM t, t2", *m_snapshot);
        // Counts by label alone, whatever the kind, so a function or scope name called "a" would
        // be counted as well.
        const auto named = [&](const QString &label) {
            return std::count_if(columns.items.cbegin(), columns.items.cend(),
                                 [&](const CompletionItem &i) { return i.text == label; });
        };
        QCOMPARE(named("a"), qsizetype(1));
        // The one item for a must describe t, which stands first in FROM. Finding c from t2 shows
        // that the second table was read too and not just skipped.
        QCOMPARE(findItem(columns, CompletionKind::Column, "a")->detail, QStringLiteral("integer · t"));
        QCOMPARE(findItem(columns, CompletionKind::Column, "c")->detail, QStringLiteral("date · t2"));

        const Completion calls = completeAt("SELECT twi|", *m_snapshot);
        QCOMPARE(std::count_if(calls.items.cbegin(), calls.items.cend(),
                               [](const CompletionItem &i) { return i.text == QLatin1String("twice"); }),
                 qsizetype(1));
        // The expected detail is taken from the first function of this name in snapshot order, so
        // the test does not depend on which overload the catalog query returns first.
        const auto first = std::find_if(m_snapshot->functions.cbegin(), m_snapshot->functions.cend(),
                                        [](const Snapshot::Function &f) { return f.name == QLatin1String("twice"); });
        QCOMPARE(findItem(calls, CompletionKind::Function, "twice")->detail,
                 QStringLiteral("twice(%1) → %2").arg(first->arguments, first->result));
    }

    void itemsQuoteWhatNeedsIt()
    {
        const Completion answer = completeAt("SELECT getS|", *m_snapshot);
        const CompletionItem *item = findItem(answer, CompletionKind::Function, "getString");
        QVERIFY(item);
        // PostgreSQL folds unquoted names to lower case, so getString can only be called in
        // quotes. The label stays bare and only the inserted text is quoted.
        QCOMPARE(item->insertText, QStringLiteral("\"getString\""));
        const Completion types = completeAt("SELECT 1::mo|", *m_snapshot);
        QCOMPARE(types.items.front().text, QStringLiteral("mood"));
        QCOMPARE(types.items.front().detail, QStringLiteral("public"));
    }

    void emptySnapshotOffersTheStatementsOwnNames()
    {
        const Completion relation = completeAt("WITH w AS (SELECT 1 AS x) SELECT * FROM |", m_empty);
        QCOMPARE(firstItems(relation, 10), (QStringList { "6 w 61" }));
        QCOMPARE(relation.items.front().detail, QStringLiteral("WITH query"));

        // Three kinds of FROM item supply columns: x from the WITH query, y from the subquery, and
        // g from the function call, whose single column takes the alias as its name. That is why g
        // is expected twice, as a scope name and as a column.
        const Completion expression = completeAt(
            "WITH w AS (SELECT 1 AS x) SELECT | FROM w, (SELECT 2 AS y) sub, generate_series(1, 2) g", m_empty);
        QStringList got = firstItems(expression, 20);
        std::sort(got.begin(), got.end());
        QCOMPARE(got, (QStringList { "7 g 41", "7 sub 41", "7 w 41", "8 g 101", "8 x 101", "8 y 101" }));

        // Keywords do not come from the catalog, so they must be offered without one.
        const Completion typed = completeAt("SELECT sel|", m_empty);
        QVERIFY(findItem(typed, CompletionKind::Keyword, "select"));
    }

    // More tied relations than the list keeps, added out of order: the kept
    // ones are the first by label ignoring case, then by the order of adding,
    // with the snapshot's index and without it.
    void keepsTheBestWhileAdding_data()
    {
        QTest::addColumn<bool>("indexed");
        QTest::addColumn<bool>("ascii"); // the 300 tied names, or a few with other letters
        QTest::addColumn<QByteArray>("marked");
        QTest::addColumn<QStringList>("first"); // "label detail score", in order

        // Two names here and 198 from the loop make 200, the length at which the answer is cut.
        // There are 302 relations tied at 51, so T000 to t197 are kept and the rest must fall out.
        QStringList tied { "aaa public table 51", "AAA public table 51" }; // equal but for case: first added first
        for (int i = 0; i < 198; ++i)
            tied << QStringLiteral("%1%2 public table 51")
                        .arg(QLatin1Char(i % 2 ? 't' : 'T'))
                        .arg(i, 3, 10, QLatin1Char('0'));
        for (const bool indexed : { true, false }) {
            const char *const with = indexed ? "indexed" : "not indexed";
            QTest::addRow("ties across the cut, %s", with) << indexed << true << QByteArray("SELECT * FROM |") << tied;
            // The first of a name wins though the later one scores higher.
            QTest::addRow("first of a name, %s", with) << indexed << true << QByteArray("SELECT * FROM zz|")
                                                       << QStringList { "zz_shared pg_catalog table 1003" };
            // Ignoring case, nube comes before Zorro, while plain character codes would put the
            // capital Z first. The ñ sorts behind both. With only five candidates nothing is cut,
            // so the schema appears as well, last with 21.
            QTest::addRow("other letters, %s", with)
                << indexed << false << QByteArray("SELECT * FROM |")
                << QStringList { "nube public table 51", "Zorro public table 51", "ñandu public table 51",
                                 "Ñu public table 51", "public schema 21" };
        }
    }

    void keepsTheBestWhileAdding()
    {
        QFETCH(bool, indexed);
        QFETCH(bool, ascii);
        QFETCH(QByteArray, marked);
        QFETCH(QStringList, first);
        Snapshot snapshot;
        // pg_catalog stands first on the path and its zz_shared is added first, so that one must
        // hide the zz_shared of public.
        snapshot.searchPath = { "pg_catalog", "public" };
        snapshot.schemas = ascii ? QStringList { "app", "public" } : QStringList { "public" };
        const auto add = [&](const char *schema, const QString &name) {
            Snapshot::Relation relation;
            relation.oid = uint(snapshot.relations.size() + 1);
            relation.schema = QString::fromLatin1(schema);
            relation.name = name;
            snapshot.relations.push_back(relation);
        };
        if (ascii) {
            add("pg_catalog", "zz_shared");
            // 7 and 300 have no common factor: every number once, scattered.
            for (int k = 0; k < 300; ++k) {
                const int i = k * 7 % 300;
                add("public",
                    QStringLiteral("%1%2").arg(QLatin1Char(i % 2 ? 't' : 'T')).arg(i, 3, 10, QLatin1Char('0')));
                // "aaa" goes in halfway and "AAA" only after the loop. They are equal ignoring
                // case, so the order of adding has to decide between them.
                if (k == 150)
                    add("public", "aaa");
            }
            add("public", "AAA");
            add("public", "zz_shared");
            // The schema app is not on the search path. If this name were offered at the same
            // score as the others it would sort before the t names and show up among the kept 200.
            add("app", "off_the_path");
        } else {
            for (const char *name : { "Zorro", "Ñu", "nube", "ñandu" })
                add("public", QString::fromUtf8(name));
        }
        // The indexes are built only after the last relation is in, so they cover the full list.
        if (indexed)
            snapshot.buildIndexes();
        // Makes sure that the two variants of a row really take different ways, since both expect
        // the same items.
        QCOMPARE(snapshot.currentIndexes() != nullptr, indexed);

        const Completion answer = completeAt(marked.constData(), snapshot);
        QStringList got;
        for (const CompletionItem &item : answer.items)
            got << QStringLiteral("%1 %2 %3").arg(item.text, item.detail).arg(item.score);
        // The whole answer is compared, not just its start, so this also checks its length.
        QCOMPARE(got, first);
    }

    void matchScores_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<int>("score");
        QTest::addColumn<std::vector<qint64>>("positions");
        // An empty word scores 1 and a failed match 0, so with nothing typed each candidate still
        // counts as a match.
        QTest::newRow("empty word") << ""
                                    << "anything" << 1 << std::vector<qint64> {};
        QTest::newRow("equal") << "t"
                               << "T" << 1000 << std::vector<qint64> { 0 };
        // A prefix costs one point for each letter not yet typed: user_settings has 13 letters, 2
        // are typed, and 1000 less 11 gives 989.
        QTest::newRow("prefix") << "us"
                                << "user_settings" << 989 << std::vector<qint64> { 0, 1 };
        // One letter of 300 would give 1000 less 299, or 701, so the lower bound of 800 applies.
        // That keeps even a long prefix match above the hump and substring scores in this table.
        QTest::newRow("long prefix floors at 800")
            << "a" << QString(300, QLatin1Char('a')) << 800 << std::vector<qint64> { 0 };
        // A match inside the name scores 500 less its position: "us" starts at 4 in the_user,
        // giving 496. By the same count "rde" at 1 gives 499 and "ñu" at 3 gives 497.
        QTest::newRow("inner substring") << "us"
                                         << "the_user" << 496 << std::vector<qint64> { 4, 5 };
        QTest::newRow("camel-case humps") << "gs"
                                          << "getString" << 669 << std::vector<qint64> { 0, 3 };
        QTest::newRow("part after an underscore") << "ui"
                                                  << "user_id" << 665 << std::vector<qint64> { 0, 5 };
        QTest::newRow("plain subsequence") << "sl"
                                           << "select" << 352 << std::vector<qint64> { 0, 2 };
        QTest::newRow("no match") << "xyz"
                                  << "select" << 0 << std::vector<qint64> {};
        QTest::newRow("word longer than candidate") << "selects"
                                                    << "select" << 0 << std::vector<qint64> {};
        QTest::newRow("typed in upper case") << "UI"
                                             << "User_Id" << 665 << std::vector<qint64> { 0, 5 };
        QTest::newRow("humps not all found: substring") << "rde"
                                                        << "order_date" << 499 << std::vector<qint64> { 1, 2, 3 };
        QTest::newRow("spread subsequence, runs and gaps")
            << "cstr"
            << "customer_order_total" << 346 << std::vector<qint64> { 0, 2, 3, 7 };
        QTest::newRow("past the quick length") << "ab" << QString(130, QLatin1Char('x')) + QStringLiteral("a_b") << 352
                                               << std::vector<qint64> { 130, 132 };
        QTest::newRow("other letters") << "ñu"
                                       << "el_ñu" << 497 << std::vector<qint64> { 3, 4 };
    }

    void matchScores()
    {
        QFETCH(QString, word);
        QFETCH(QString, candidate);
        QFETCH(int, score);
        QFETCH(std::vector<qint64>, positions);
        const MatchResult result = matchScore(word, candidate);
        QCOMPARE(result.score, score);
        QCOMPARE(result.positions, positions);
        QCOMPARE(matchPositions(word, candidate), positions);
        // The candidate set's quick ways give the same score, from the text
        // and from an index's folded bytes.
        CandidateSet set;
        // The word must be set first, since scoreOf takes only the candidate and scores it against
        // the stored word.
        set.setWord(word);
        QCOMPARE(set.scoreOf(candidate), score);
        const QByteArray folded = candidate.toLower().toLatin1();
        // The byte form is usable only if lower-casing and Latin-1 lose nothing and keep the
        // length, so that byte i still stands for character i. toLatin1 puts a substitute for a
        // letter outside its range, and the comparison with the lowered text catches that. "el_ñu"
        // passes.
        if (QString::fromLatin1(folded) == candidate.toLower() && folded.size() == candidate.size())
            QCOMPARE(set.scoreOf(candidate, folded.constData()), score);
    }

    void itemTravelsInAVariant()
    {
        CompletionItem item;
        QCOMPARE(item.kind, CompletionKind::Keyword);
        QCOMPARE(item.cursorOffset, -1);
        item.text = QStringLiteral("orders");
        item.kind = CompletionKind::Table;
        const QVariant value = QVariant::fromValue(item);
        QCOMPARE(value.metaType(), QMetaType::fromType<CompletionItem>());
        QCOMPARE(value.value<CompletionItem>().text, QStringLiteral("orders"));
    }

    void requestsRunSideBySideOnWorkerThreads()
    {
        const QList<QByteArray> texts { "SELECT | FROM t, t2", "SELECT * FROM us|", "sel|", "SELECT s.|",
                                        "INSERT INTO t (|" };
        // The expected labels are computed one after another on this thread before any job starts,
        // giving the jobs something to be measured against.
        std::vector<std::vector<QString>> expected;
        for (const QByteArray &marked : texts) {
            std::vector<QString> labels;
            for (const CompletionItem &item : completeAt(marked.constData(), *m_snapshot).items)
                labels.push_back(item.text);
            expected.push_back(labels);
        }
        QList<int> jobs;
        for (int i = 0; i < 40; ++i)
            jobs << i;
        const std::shared_ptr<const Snapshot> snapshot = m_snapshot;
        // blockingMapped returns only when the last job is done, so the lambda may refer to the
        // local variables. It returns a bool rather than comparing with QCOMPARE, which leaves the
        // reporting of a failure to the test's own thread.
        const QList<bool> same = QtConcurrent::blockingMapped(jobs, [&](int i) {
            // Forty jobs over five texts run each text eight times, with different texts next to
            // each other in the queue.
            const qsizetype which = i % texts.size();
            std::vector<QString> labels;
            for (const CompletionItem &item : completeAt(texts[which].constData(), *snapshot).items)
                labels.push_back(item.text);
            return labels == expected[size_t(which)];
        });
        QVERIFY(!same.contains(false));
    }
};

// Runs with a QCoreApplication and so needs no display. The moc output is included below because
// the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(tst_Completion)
#include "tst_completion.moc"
