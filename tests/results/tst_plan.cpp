/*
 * Checks how EXPLAIN output is parsed, measured and printed, against live servers and against
 * hand-written JSON. The live tests explain one statement as JSON and as text: the JSON goes
 * through parsePlan() and planToText(), the server's text through serverInOurForm(), and the two
 * must then agree line by line. Each server gets its database and connection on first use and
 * later rows share them, so prepare() has to run before plannerSettings(), which clears what the
 * previous row set. The remaining tests need no server and pin down titles, targets, details,
 * times and shares with small plans.
 */
#include "results/plan.h"
#include "support/testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <libpq-fe.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using namespace varnhold;
using namespace varnhold::test;
using catalog::Plan;
using catalog::PlanNode;

// Lets a Server value travel through a QTest data column and QFETCH.
Q_DECLARE_METATYPE(varnhold::test::Server)

namespace {

// Text that does not parse, or that is no JSON object, gives an empty object, so a typing mistake
// in a data row looks like a node without keys.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Every node of a plan, depth first.
void forEachNode(const PlanNode &node, const std::function<void(const PlanNode &, const PlanNode *)> &visit,
                 const PlanNode *parent = nullptr)
{
    // The parent is visited before its children and children in their stored order; the root gets
    // a null parent. Both references point into the plan, so a visitor may keep an address just as
    // long as the plan itself stays alive and unchanged.
    visit(node, parent);
    for (const PlanNode &child : node.children)
        forEachNode(child, visit, &node);
}

// Splits a line into its leading spaces, returned as a number through count, and the rest. The
// patterns below are anchored at the start of the text, so they need the indent taken off first.
// count must not be null.
QString indentOf(const QString &line, qsizetype *count)
{
    qsizetype i = 0;
    while (i < line.size() && line[i] == u' ')
        ++i;
    *count = i;
    return line.mid(i);
}

// Where our text words a node differently from the server's on purpose, and
// the lines the server prints that our text leaves out: the server's text is
// brought into our form by these, and must then agree line by line.
struct Rewrite
{
    // Matched against a line without its indent. Group 1 holds the arrow of a child node and is
    // put back by the replacement; for a root line it is empty.
    QRegularExpression pattern;
    QString replacement;
};

const std::vector<Rewrite> &rewrites()
{
    // The order matters: "->  Partial HashAggregate  (cost=" first loses "Partial " and only then
    // matches the anchored HashAggregate rule, giving "->  Hashed Aggregate  (cost=". The index
    // rule also drops the scan direction: "Index Scan Backward using orders_pkey on orders
    // (cost=" becomes "Index Scan on orders using orders_pkey  (cost=".
    static const std::vector<Rewrite> list = {
        // The two halves of a parallel aggregate keep the aggregate's own name.
        { QRegularExpression(QStringLiteral("^(->  )?(Partial|Finalize) ")), QStringLiteral("\\1") },
        // The index goes after the relation: "Index Scan on orders o using orders_pkey".
        { QRegularExpression(
              QStringLiteral("^(->  )?((?:Parallel )?Index (?:Only )?Scan)( Backward)? using (\\S+) on (.+?)  "
                             "\\(cost=")),
          QStringLiteral("\\1\\2 on \\5 using \\4  (cost=") },
        // Aggregates are named after their strategy.
        { QRegularExpression(QStringLiteral("^(->  )?HashAggregate  ")), QStringLiteral("\\1Hashed Aggregate  ") },
        { QRegularExpression(QStringLiteral("^(->  )?GroupAggregate  ")), QStringLiteral("\\1Sorted Aggregate  ") },
        { QRegularExpression(QStringLiteral("^(->  )?MixedAggregate  ")), QStringLiteral("\\1Mixed Aggregate  ") },
    };
    return list;
}

// Server lines with no counterpart in our text: facts our text does not
// print (window definitions, cache modes, disabled nodes, run-time figures).
const QRegularExpression &serverOnlyLine()
{
    // Expects the indent to be gone. The names count only when a colon and a space follow, and
    // "Planning:" only when it is the whole line, so "Planning Time: 0.1 ms" stays in and is
    // compared. "Rows Removed by Filter" is not listed either, because our text prints it too.
    static const QRegularExpression re(QStringLiteral(
        "^(Window|Run Condition|Cache Mode|Subplans Removed|Disabled|Buffers|Sort Method|Heap Fetches|"
        "Index Searches|Rows Removed by Index Recheck|Rows Removed by Join Filter|Buckets|Full-sort Groups|"
        "Pre-sorted Groups|Hits|Storage|Heap Blocks|Batches|Memory Usage|Worker \\d+|Workers [A-Za-z]+): "
        "|^Planning:$"));
    return re;
}

// The server prints an init plan, sub-plan or CTE as a label line with the
// plan one step further in; our text puts the plan in line with its siblings
// and, when the node names nothing else, names the label as its target.
const QRegularExpression &labelLine()
{
    // The whole line has to match. An init plan or sub-plan may carry more after its number, as in
    // "InitPlan 1 (returns $0)", while a CTE label is a single word after "CTE", which keeps it
    // apart from a scan of that CTE.
    static const QRegularExpression re(QStringLiteral("^(InitPlan \\d+.*|SubPlan \\d+.*|CTE \\S+)$"));
    return re;
}

// Run-dependent numbers of an analysed plan.
QString maskRun(QString line)
{
    // The match ends at the first closing bracket, so the estimate in front of it survives:
    // "(cost=0.00..1.00 rows=1 width=4) (actual time=0.01..0.02 rows=1 loops=1)" keeps its cost
    // part and ends in "(actual …)". Actual rows and loops are masked along with the times, so the
    // text comparison says nothing about them.
    static const QRegularExpression actual(QStringLiteral(" \\(actual [^)]*\\)"));
    static const QRegularExpression times(QStringLiteral("^(Planning|Execution) Time: [0-9.]+ ms$"));
    line.replace(actual, QStringLiteral(" (actual …)"));
    line.replace(times, QStringLiteral("\\1 Time: … ms"));
    return line;
}

// Walks the server's text once, keeping a stack of the label lines it is currently below. Take a
// label "InitPlan 1 (returns $0)" at indent 2 and "->  Aggregate  (cost=" at indent 4: the label
// line vanishes, and the node comes out at indent 2 as "->  Aggregate on InitPlan 1 (returns $0)
// (cost=". Its own children move two steps left as well, until a line at indent 2 or less closes
// the label.
QStringList serverInOurForm(const QString &text, bool analyzed)
{
    QStringList out;
    std::vector<qsizetype> labels; // indents of the open labels
    QString pendingLabel;
    for (const QString &raw : text.split(u'\n', Qt::SkipEmptyParts)) {
        qsizetype indent = 0;
        QString line = indentOf(raw, &indent);
        // Done before the label test below, so that a second label at the same indent replaces the
        // first instead of nesting in it. Without that, the plans under the second would be moved
        // four steps instead of two.
        while (!labels.empty() && indent <= labels.back())
            labels.pop_back();
        if (serverOnlyLine().match(line).hasMatch())
            continue;
        // A node line has a cost part and a label has none, so a node is not mistaken for a label
        // whatever its name.
        if (!line.contains(QLatin1String("  (cost=")) && labelLine().match(line).hasMatch()) {
            labels.push_back(indent);
            pendingLabel = line;
            continue;
        }
        // Runs before the label is inserted: the aggregate rules look for two spaces right after
        // the node's name, and " on SubPlan 1" in that place would stop them from matching.
        for (const Rewrite &r : rewrites())
            line.replace(r.pattern, r.replacement);
        const qsizetype cost = line.indexOf(QLatin1String("  (cost="));
        // The first node line after a label uses it up, even if the node has a target of its own
        // and the label is dropped. Deeper nodes of the same plan must not get the name again.
        if (cost >= 0 && !pendingLabel.isEmpty()) {
            if (!line.left(cost).contains(QLatin1String(" on ")))
                line.insert(cost, QLatin1String(" on ") + pendingLabel);
            pendingLabel.clear();
        }
        // Every open label accounts for one step of two spaces, so a node below two nested labels
        // moves four to the left.
        indent -= qsizetype(2 * labels.size());
        line = QString(std::max<qsizetype>(indent, 0), u' ') + line;
        out << (analyzed ? maskRun(line) : line);
    }
    return out;
}

QString firstDifference(const QStringList &ours, const QStringList &theirs)
{
    for (qsizetype i = 0; i < std::max(ours.size(), theirs.size()); ++i) {
        const QString a = ours.value(i, QStringLiteral("<none>"));
        const QString b = theirs.value(i, QStringLiteral("<none>"));
        // The line number is filled in first and the four texts in a single call after it. That
        // call replaces its places in one pass, so a percent sign followed by digits inside a
        // plan's condition is not taken for another place to fill.
        if (a != b)
            return QStringLiteral("line %1\n ours:   %2\n server: %3\n--- ours:\n%4\n--- server:\n%5")
                .arg(i + 1)
                .arg(a, b, ours.join(u'\n'), theirs.join(u'\n'));
    }
    return {};
}

// Builds a chain of depth nodes from the inside out: a Result of cost 1 wrapped in depth - 1
// Limits, each costing one more than its child. For a depth of 3 the costs are 3, 2 and 1 from the
// root down.
QByteArray deepPlan(int depth)
{
    QByteArray json = "{\"Node Type\": \"Result\", \"Total Cost\": 1}";
    for (int level = depth - 1; level > 0; --level) {
        json = "{\"Node Type\": \"Limit\", \"Total Cost\": " + QByteArray::number(depth - level + 1) + ", \"Plans\": ["
            + json + "]}";
    }
    return "[{\"Plan\": " + json + "}]";
}

} // namespace

class tst_Plan : public QObject
{
    Q_OBJECT

private:
    // Both arrays are indexed by slot(). An entry stays null until prepare() is called for its
    // server, so a run that skips a server creates nothing for it.
    std::unique_ptr<TestDatabase> m_db[2];
    PGconn *m_conn[2] = { nullptr, nullptr };

    static int slot(Server server) { return server == Server::Main ? 0 : 1; }

    // sql may hold several statements separated by semicolons. PQexec() stops at the first that
    // fails and hands back the last result it got, so one status speaks for the whole string.
    // error is written on failure only and may be null.
    bool exec(Server server, const QByteArray &sql, QString *error = nullptr)
    {
        PGresult *res = PQexec(m_conn[slot(server)], sql.constData());
        const ExecStatusType status = PQresultStatus(res);
        const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        if (!ok && error)
            *error = QString::fromUtf8(PQresultErrorMessage(res));
        // The message belongs to the result, so it has to be copied into the QString before this.
        PQclear(res);
        return ok;
    }

    // The first column of every row of the answer, joined by line feeds.
    QByteArray firstColumn(Server server, const QByteArray &sql, QString *error)
    {
        PGresult *res = PQexec(m_conn[slot(server)], sql.constData());
        QByteArray text;
        // error is left alone on success, which lets explain() tell failure by a text in it.
        // Unlike in exec(), it must not be null.
        if (PQresultStatus(res) != PGRES_TUPLES_OK) {
            *error = QString::fromUtf8(PQresultErrorMessage(res));
        } else {
            for (int r = 0; r < PQntuples(res); ++r)
                text += QByteArray(PQgetvalue(res, r, 0)) + '\n';
        }
        PQclear(res);
        return text;
    }

    // Sets up one server on first use. The checks in here return from this function alone, so a
    // caller has to look at currentTestFailed() before it goes on to use the connection.
    void prepare(Server server)
    {
        const int i = slot(server);
        if (m_conn[i])
            return;
        m_db[i] = std::make_unique<TestDatabase>(server, readFixture(QStringLiteral("plans.sql")));
        QVERIFY2(m_db[i]->isValid(), qPrintable(m_db[i]->error()));
        // Gives the planner fresh statistics and marks pages as visible to all, which index-only
        // scans profit from. Without it the plans would depend on whether autovacuum had come by.
        QVERIFY(m_db[i]->exec("VACUUM ANALYZE"));
        m_conn[i] = PQconnectdb(m_db[i]->conninfo().constData());
        QCOMPARE(PQstatus(m_conn[i]), CONNECTION_OK);
        // Drops the server's notices, which libpq would otherwise write to stderr.
        PQsetNoticeProcessor(
            m_conn[i], [](void *, const char *) {}, nullptr);
        // Plans start out serial; rows that want workers turn them on themselves. JIT is off
        // because costly plans could otherwise print a JIT section that the comparison does not
        // expect.
        QVERIFY(exec(server, "SET max_parallel_workers_per_gather = 0; SET jit = off"));
    }

    // Back to serial plans with every node kind allowed, then the row's own settings.
    void plannerSettings(Server server, const QByteArray &settings)
    {
        // SET lasts for the whole session and the rows share one connection, so a switch turned
        // off by one row would bend the plans of the next. The lowered parallel costs are not
        // reset, but with no workers allowed they have no effect.
        QVERIFY(exec(server,
                     "RESET enable_mergejoin; RESET enable_nestloop; RESET enable_hashjoin; "
                     "RESET enable_hashagg; RESET enable_indexscan; RESET enable_seqscan; RESET enable_bitmapscan; "
                     "SET max_parallel_workers_per_gather = 0"));
        // Sent after the resets, since a row may turn off the very switches that were just
        // restored.
        if (!settings.isEmpty())
            QVERIFY(exec(server, settings));
    }

    // Sends the statement once for the JSON and, when text is wanted, once more for the server's
    // text. With ANALYZE it is therefore executed twice and the two answers hold different times,
    // which is why maskRun() exists. The result is empty when the server refuses the statement or
    // its answer does not parse.
    std::optional<Plan> explain(Server server, const QByteArray &options, const QByteArray &query, QString *text)
    {
        QString error;
        const QByteArray json = firstColumn(server, "EXPLAIN (" + options + ", FORMAT JSON) " + query, &error);
        if (!error.isEmpty()) {
            qWarning("%s", qPrintable(error));
            return std::nullopt;
        }
        if (text) {
            *text = QString::fromUtf8(firstColumn(server, "EXPLAIN (" + options + ", FORMAT TEXT) " + query, &error));
            // A failure of the text form is merely logged and leaves text empty; the caller's line
            // comparison then reports the missing lines.
            if (!error.isEmpty())
                qWarning("%s", qPrintable(error));
        }
        return catalog::parsePlan(json, &error);
    }

    // Outside a Gather a node's time is what its loops took; inside, its loops
    // ran in several processes at once: no node takes longer than the Gather
    // that ran it, nor longer than its processes took on average.
    static void checkParallelTimes(const PlanNode &node, const PlanNode *gather, double processes = 1)
    {
        // Nodes without actual values have nothing to check, but their children are still visited.
        // summed is the time per loop multiplied by the loops, as if they had run one after the
        // other.
        if (node.actualTotalTime) {
            const double summed = *node.actualTotalTime * *node.actualLoops;
            if (!gather) {
                QCOMPARE(node.inclusiveTotal(), summed);
            } else {
                // Both bounds allow for rounding in the last digits. For a Gather run twice at 10
                // ms with a child of 6 loops at 5 ms, the Gather took 20, the child's loops sum to
                // 30 and its three processes took 10 each, so the child may count 10 at most.
                QVERIFY2(node.inclusiveTotal() <= gather->inclusiveTotal() * (1 + 1e-12),
                         qPrintable(node.summaryLine() + QLatin1String(" over ") + gather->summaryLine()));
                QVERIFY2(node.inclusiveTotal() <= summed / processes * (1 + 1e-12), qPrintable(node.summaryLine()));
            }
        }
        const bool isGather = node.title.startsWith(QLatin1String("Gather"));
        for (const PlanNode &child : node.children) {
            const QString relation = child.raw.value(QStringLiteral("Parent Relationship")).toString();
            // The outer child is what the workers run; an init plan attached to the Gather runs
            // outside them and keeps the bounds of its surroundings. The child's loops over the
            // Gather's give the number of processes, with 1 as the least. A Gather that was not
            // run has zero loops, and the test avoids dividing by that.
            if (isGather && relation == QLatin1String("Outer") && child.actualLoops && *node.actualLoops > 0)
                checkParallelTimes(child, &node, std::max(*child.actualLoops / *node.actualLoops, 1.0));
            else
                checkParallelTimes(child, gather, processes);
            // A failed check returns from the innermost call alone, so each level has to stop by
            // itself.
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Fills the rows for both planTextMatchesServer() and analyzedPlans(), so a query added here
    // is compared as an estimate and as a real run on both servers.
    static void addQueries()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QString>("shape");
        const struct
        {
            const char *name;
            // Switches that steer the planner to the kind of plan the row is named after. The
            // merge join row, for example, turns hash joins and nested loops off, which leaves the
            // merge.
            const char *settings;
            const char *query;
            const char *shape = ""; // a parallel plan: what the server's text must show
        } queries[] = {
            { "seq scan with filter", "", "SELECT * FROM customers WHERE region = 'north' AND name LIKE 'c1%'" },
            { "hash join", "SET enable_mergejoin = off; SET enable_nestloop = off",
              "SELECT c.name, o.amount FROM customers c JOIN orders o ON o.customer_id = c.id WHERE o.amount > 100" },
            { "merge join", "SET enable_hashjoin = off; SET enable_nestloop = off",
              "SELECT c.name, o.amount FROM customers c JOIN orders o ON o.customer_id = c.id" },
            { "nested loop with index scan", "",
              "SELECT c.name, o.amount FROM customers c JOIN orders o ON o.customer_id = c.id WHERE c.id = 5" },
            { "left join", "", "SELECT c.id, o.id FROM customers c LEFT JOIN orders o ON o.customer_id = c.id" },
            { "anti join", "",
              "SELECT c.id FROM customers c WHERE NOT EXISTS (SELECT 1 FROM orders o WHERE o.customer_id = c.id)" },
            { "semi join", "",
              "SELECT c.id FROM customers c WHERE c.id IN (SELECT customer_id FROM orders WHERE amount > 740)" },
            { "sort and limit", "", "SELECT * FROM orders ORDER BY placed DESC, id LIMIT 10" },
            { "incremental sort", "", "SELECT * FROM orders ORDER BY id, amount LIMIT 5" },
            { "hashed aggregate", "", "SELECT region, count(*) FROM customers GROUP BY region" },
            { "sorted aggregate", "SET enable_hashagg = off",
              "SELECT region, count(*) FROM customers GROUP BY region" },
            { "plain aggregate", "", "SELECT sum(amount), max(placed) FROM orders" },
            { "append", "", "SELECT id FROM customers UNION ALL SELECT id FROM orders" },
            { "materialized CTE", "",
              "WITH c AS MATERIALIZED (SELECT * FROM customers WHERE region = 'north') SELECT count(*) FROM c" },
            { "subquery scan", "", "SELECT * FROM (SELECT id FROM orders ORDER BY id LIMIT 5) s WHERE id > 2" },
            { "bitmap scan", "SET enable_indexscan = off",
              "SELECT * FROM orders WHERE customer_id IN (1, 2, 3) OR amount = 3" },
            { "index only scan", "", "SELECT id FROM orders WHERE id < 100" },
            { "backward index scan", "", "SELECT * FROM orders ORDER BY id DESC LIMIT 3" },
            { "pruned partitions", "", "SELECT * FROM events WHERE happened >= '2024-06-01'" },
            { "partitions appended", "", "SELECT kind, count(*) FROM events GROUP BY kind ORDER BY kind" },
            { "window function", "",
              "SELECT id, rank() OVER (PARTITION BY customer_id ORDER BY amount) FROM orders WHERE customer_id < 10" },
            { "sub-plan", "",
              "SELECT c.id, (SELECT max(amount) FROM orders o WHERE o.customer_id = c.id) FROM customers c "
              "WHERE c.id < 5" },
            { "init plan", "", "SELECT * FROM orders WHERE amount = (SELECT max(amount) FROM orders)" },
            { "function scan", "", "SELECT * FROM generate_series(1, 10) g WHERE g > 3" },
            { "one-time filter", "", "SELECT 1 WHERE now() IS NULL" },
            { "gather", "", "SELECT id, value FROM readings WHERE md5(value::text) LIKE 'ab%'", "Gather" },
            { "gather merge", "", "SELECT id, value FROM readings WHERE md5(value::text) LIKE 'ab%' ORDER BY value",
              "Gather Merge" },
            { "parallel hash join", "SET enable_mergejoin = off; SET enable_nestloop = off",
              "SELECT r.id, o.amount FROM readings r JOIN orders o ON o.id = r.id WHERE md5(r.value::text) LIKE 'a%'",
              "Parallel Hash Join" },
            { "parallel aggregate", "", "SELECT count(*), sum(value) FROM readings WHERE md5(value::text) LIKE 'a%'",
              "Partial Aggregate" },
            { "parallel grouped aggregate", "",
              "SELECT sensor, count(*) FROM readings WHERE md5(value::text) LIKE 'a%' GROUP BY sensor",
              "Partial GroupAggregate" },
            { "parallel index scan", "SET enable_seqscan = off; SET enable_bitmapscan = off",
              "SELECT count(*) FROM readings WHERE id < 90000 AND md5(value::text) LIKE 'a%'", "Parallel Index Scan" },
        };
        // Workers however small the table, the leader taking part as it does by default.
        const QByteArray parallel = "SET parallel_setup_cost = 0; SET parallel_tuple_cost = 0; "
                                    "SET min_parallel_table_scan_size = 0; SET min_parallel_index_scan_size = 0; "
                                    "SET max_parallel_workers_per_gather = 2; ";
        for (Server server : { Server::Main, Server::Old }) {
            // A row that names a shape gets the parallel settings in front of its own. That string
            // ends in a semicolon and a space, so the two can be joined and sent as one.
            for (const auto &q : queries) {
                QTest::addRow("%s, %s", server == Server::Main ? "18" : "15", q.name)
                    << server << (*q.shape ? parallel : QByteArray()) + q.settings << QByteArray(q.query)
                    << QString::fromLatin1(q.shape);
            }
        }
    }

private Q_SLOTS:
    void cleanupTestCase()
    {
        // Closes the connections while the databases in m_db still exist, as those go with the
        // test object. A server that was not used has a null entry, which PQfinish() accepts.
        for (PGconn *conn : m_conn)
            PQfinish(conn);
    }

    void planTextMatchesServer_data() { addQueries(); }

    // Compares estimates: the statement is planned but not executed, so the costs, rows and widths
    // printed by both sides must agree without masking.
    void planTextMatchesServer()
    {
        QFETCH(Server, server);
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, query);
        QFETCH(QString, shape);
        VARNHOLD_REQUIRE_SERVER(server);
        prepare(server);
        if (QTest::currentTestFailed())
            return;
        plannerSettings(server, settings);
        if (QTest::currentTestFailed())
            return;
        QString serverText;
        const std::optional<Plan> plan = explain(server, "COSTS", query, &serverText);
        QVERIFY(plan);
        QVERIFY(!plan->analyzed);
        // For a parallel row this shows that the planner really chose the plan the row is about; a
        // serial plan could agree line by line and prove nothing about workers.
        QVERIFY2(serverText.contains(shape), qPrintable(serverText));
        // Skipping empty parts drops what follows the final line feed, just as serverInOurForm()
        // does with the server's text.
        const QStringList ours = catalog::planToText(*plan).split(u'\n', Qt::SkipEmptyParts);
        const QString difference = firstDifference(ours, serverInOurForm(serverText, false));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void analyzedPlans_data() { addQueries(); }

    // Run for real: the text agrees with the run-dependent numbers masked, and
    // each node's own time is what its loops took less its children's.
    void analyzedPlans()
    {
        QFETCH(Server, server);
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, query);
        QFETCH(QString, shape);
        VARNHOLD_REQUIRE_SERVER(server);
        prepare(server);
        if (QTest::currentTestFailed())
            return;
        plannerSettings(server, settings);
        if (QTest::currentTestFailed())
            return;
        QString serverText;
        const std::optional<Plan> plan = explain(server, "ANALYZE", query, &serverText);
        QVERIFY(plan);
        QVERIFY(plan->analyzed);
        // Both are optionals, so this asks whether the times were found, not whether they are
        // above zero.
        QVERIFY(plan->planningTime && plan->executionTime);

        QStringList ours;
        // Our lines go through the same masking as the server's, because the two come from
        // separate executions.
        for (const QString &line : catalog::planToText(*plan).split(u'\n', Qt::SkipEmptyParts))
            ours << maskRun(line);
        const QString difference = firstDifference(ours, serverInOurForm(serverText, true));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        if (!shape.isEmpty())
            QVERIFY2(serverText.contains(shape), qPrintable(serverText));
        checkParallelTimes(plan->root, nullptr);
        if (QTest::currentTestFailed())
            return;

        auto inclusive = [](const PlanNode &n) {
            return n.inclusiveTotal();
        };
        // The root's time is the whole that the shares are measured against.
        const double rootTotal = inclusive(plan->root);
        double shares = 0;
        double subPlans = 0;
        bool clamped = false;
        // A failed check inside the lambda returns from the lambda, not from the test: the walk
        // goes on, but the failure is recorded.
        forEachNode(plan->root, [&](const PlanNode &node, const PlanNode *) {
            QVERIFY2(node.exclusive >= 0, qPrintable(node.summaryLine()));
            QVERIFY(node.share >= 0 && node.share <= 1);
            // A node that never ran has actual values of zero, not none.
            QVERIFY(node.actualLoops.has_value() || !node.raw.contains(QStringLiteral("Actual Loops")));
            double children = 0;
            for (const PlanNode &child : node.children) {
                // Init plans and sub-plans are kept out of the children's sum because their time
                // is not taken off the node that owns them. They are added up separately for the
                // check on the shares at the end.
                const QString relation = child.raw.value(QStringLiteral("Parent Relationship")).toString();
                if (relation == QLatin1String("InitPlan") || relation == QLatin1String("SubPlan"))
                    subPlans += inclusive(child);
                else
                    children += inclusive(child);
            }
            // Once the children add up to more than their node, its own time is no longer the
            // plain difference and the shares need not add up. One such node is enough to drop the
            // final check, while the exact difference is still demanded of the others.
            clamped = clamped || inclusive(node) < children;
            if (inclusive(node) >= children)
                QVERIFY(std::abs(node.exclusive - (inclusive(node) - children)) < 1e-9);
            // With a root of 10, an init plan of 2 and an outer child of 6, the own times are 4, 2
            // and 6. The shares then sum to 1.2, which is (10 + 2) / 10.
            shares += node.share;
        });
        // Sub-plans count both in their own nodes and in their owner's time.
        if (rootTotal > 0 && !clamped)
            QVERIFY2(std::abs(shares - (rootTotal + subPlans) / rootTotal) < 1e-6, qPrintable(QString::number(shares)));
    }

    // A node's reported time is an average per loop, so the inner side of a nested loop has to be
    // multiplied by its loops. Turning the other two join methods off makes the planner pick such
    // a plan.
    void nestedLoopCountsEveryLoop()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        prepare(Server::Main);
        if (QTest::currentTestFailed())
            return;
        plannerSettings(Server::Main, "SET enable_hashjoin = off; SET enable_mergejoin = off");
        if (QTest::currentTestFailed())
            return;
        const std::optional<Plan> plan
            = explain(Server::Main, "ANALYZE",
                      "SELECT c.name, o.amount FROM customers c JOIN orders o ON o.customer_id = c.id "
                      "WHERE c.id < 40",
                      nullptr);
        // Undone before the plan is checked, so the switches are restored even when there is no
        // plan.
        QVERIFY(exec(Server::Main, "RESET enable_hashjoin; RESET enable_mergejoin"));
        QVERIFY(plan);
        const PlanNode *inner = nullptr;
        forEachNode(plan->root, [&](const PlanNode &node, const PlanNode *) {
            // Overwrites earlier finds, so the last node in depth-first order with more than one
            // loop remains. The pointer stays valid because plan outlives it.
            if (node.actualLoops && *node.actualLoops > 1)
                inner = &node;
        });
        QVERIFY(inner);
        QVERIFY(inner->children.empty() || inner->title.startsWith(QLatin1String("Bitmap Heap")));
        // A leaf has no children to take off, so its own time has to equal the full product of
        // time per loop and loops.
        if (inner->children.empty())
            QCOMPARE(inner->exclusive, *inner->actualTotalTime * *inner->actualLoops);
        QVERIFY(catalog::planToText(*plan).contains(QStringLiteral(" loops=%1)").arg(qint64(*inner->actualLoops))));
    }

    void malformedAnswers_data()
    {
        QTest::addColumn<QByteArray>("json");
        // True where the text is no readable JSON and the parser's own message is passed on; false
        // where it reads well but holds no plan.
        QTest::addColumn<bool>("parseError");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("not JSON") << QByteArray("Seq Scan on t") << true;
        QTest::newRow("truncated") << QByteArray("[{\"Plan\": {\"Node Type\": \"Seq") << true;
        QTest::newRow("trailing garbage") << QByteArray("[{\"Plan\": {}}] x") << true;
        // Brackets that match but are nested deeper than QJsonDocument accepts, so this counts as
        // a parse error and not as an array without a plan.
        QTest::newRow("too deep to read") << QByteArray(5000, '[') + QByteArray(5000, ']') << true;
        QTest::newRow("empty array") << QByteArray("[]") << false;
        QTest::newRow("array of a number") << QByteArray("[1]") << false;
        QTest::newRow("object without a plan") << QByteArray("{\"Query\": 1}") << false;
        // The row expects a parse error here, not the message about a missing plan, although the
        // text is a quoted string.
        QTest::newRow("a bare string") << QByteArray("\"Plan\"") << true;
        // A plan is looked for in the first element of the array, so one in the second goes
        // unnoticed.
        QTest::newRow("plan in the second element") << QByteArray("[{}, {\"Plan\": {}}]") << false;
    }

    void malformedAnswers()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, parseError);
        // A value parsePlan() would not produce, so the comparisons below also show that the
        // message was written.
        QString error = QStringLiteral("untouched");
        QVERIFY(!catalog::parsePlan(json, &error));
        if (parseError) {
            // The expected message comes from Qt itself instead of being spelled out here, so a
            // different wording in another Qt release does not break the test.
            QJsonParseError expected;
            QJsonDocument::fromJson(json, &expected);
            QCOMPARE(error, expected.errorString());
            QVERIFY(error != QLatin1String("No plan in the output"));
        } else {
            QCOMPARE(error, QStringLiteral("No plan in the output"));
        }
        // The caller may pass null when it does not want the message.
        QVERIFY(!catalog::parsePlan(json, nullptr));
    }

    void oddShapesStillParse()
    {
        QString error = QStringLiteral("untouched");
        // Not wrapped in an array; a "Plans" entry that is no object; wrong types.
        const std::optional<Plan> plan = catalog::parsePlan(
            "{\"Plan\": {\"Node Type\": 7, \"Total Cost\": \"x\", \"Plan Rows\": 2.6, \"Plan Width\": 1.5,"
            " \"Plans\": [3, {\"Node Type\": \"Result\"}]}, \"Planning Time\": \"soon\"}",
            &error);
        // Wrong types do not reject a plan; they fall back to a default. The number 7 gives an
        // empty title, the cost "x" gives 0, and the width 1.5 gives 0 because it is no whole
        // number.
        QVERIFY(plan);
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(plan->root.title, QString());
        QCOMPARE(plan->root.totalCost, 0.0);
        QCOMPARE(plan->root.planWidth, 0);
        // The number 3 in "Plans" is not skipped: it becomes a child without a title, so the
        // positions of its siblings do not shift.
        QCOMPARE(plan->root.children.size(), std::size_t(2));
        QCOMPARE(plan->root.children[0].title, QString());
        QCOMPARE(plan->root.children[1].title, QStringLiteral("Result"));
        // A key that is present with a wrong type counts as zero, while a missing key leaves the
        // optional empty, as the execution time shows.
        QCOMPARE(plan->planningTime, std::optional<double>(0));
        QVERIFY(!plan->executionTime);
        // Nothing to show, though there is a plan.
        QCOMPARE(catalog::planToText(*plan), QString());
    }

    void deepPlan()
    {
        QString error;
        // The leading colons pick the builder at the top; inside the class the plain name means
        // this test.
        const std::optional<Plan> plan = catalog::parsePlan(::deepPlan(100), &error);
        QVERIFY2(plan, qPrintable(error));
        int depth = 0;
        const PlanNode *node = &plan->root;
        // Goes down by the first child. A hundred nodes in a chain are 99 steps apart from end to
        // end.
        while (!node->children.empty()) {
            node = &node->children.front();
            ++depth;
        }
        QCOMPARE(depth, 99);
        QCOMPARE(node->title, QStringLiteral("Result"));
        const QStringList lines = catalog::planToText(*plan).split(u'\n');
        // A hundred node lines and the empty part behind the last line feed, which this split
        // keeps.
        QCOMPARE(lines.size(), 101);
        // A node at depth n has 6n - 4 spaces before its arrow: 2 for the first child, 8 for the
        // next, and 590 at depth 99.
        QCOMPARE(lines[99], QString(99 * 6 - 4, u' ') + QStringLiteral("->  Result  (cost=0.00..1.00 rows=0 width=0)"));
        QCOMPARE(lines[100], QString());
        // Each Limit costs one more than its child: its own part is 1 of 100.
        QCOMPARE(plan->root.exclusive, 1.0);
        QCOMPARE(plan->root.share, 0.01);
    }

    void titles_data()
    {
        QTest::addColumn<QByteArray>("node");
        QTest::addColumn<QString>("title");
        // The join type goes in front of a final " Join", so "Hash Join" and "Left" give "Hash
        // Left Join". A node type without that ending, such as "Nested Loop", gets the type and
        // the word appended instead.
        QTest::newRow("left hash join") << QByteArray("{\"Node Type\": \"Hash Join\", \"Join Type\": \"Left\"}")
                                        << "Hash Left Join";
        QTest::newRow("anti nested loop")
            << QByteArray("{\"Node Type\": \"Nested Loop\", \"Join Type\": \"Anti\"}") << "Nested Loop Anti Join";
        QTest::newRow("right anti hash join")
            << QByteArray("{\"Node Type\": \"Hash Join\", \"Join Type\": \"Right Anti\"}") << "Hash Right Anti Join";
        // An inner join is the plain case and adds nothing to the title.
        QTest::newRow("inner merge join")
            << QByteArray("{\"Node Type\": \"Merge Join\", \"Join Type\": \"Inner\"}") << "Merge Join";
        // "Hash join" does not end in " Join" with a capital, so it is treated like a name without
        // the ending and gets "Full Join" appended.
        QTest::newRow("join suffix is case-sensitive")
            << QByteArray("{\"Node Type\": \"Hash join\", \"Join Type\": \"Full\"}") << "Hash join Full Join";
        QTest::newRow("hashed aggregate")
            << QByteArray("{\"Node Type\": \"Aggregate\", \"Strategy\": \"Hashed\"}") << "Hashed Aggregate";
        QTest::newRow("plain aggregate") << QByteArray("{\"Node Type\": \"Aggregate\", \"Strategy\": \"Plain\"}")
                                         << "Aggregate";
        QTest::newRow("strategy only for aggregates")
            << QByteArray("{\"Node Type\": \"SetOp\", \"Strategy\": \"Sorted\"}") << "SetOp";
        QTest::newRow("parallel seq scan")
            << QByteArray("{\"Node Type\": \"Seq Scan\", \"Parallel Aware\": true}") << "Parallel Seq Scan";
        // "Parallel" goes in front of the finished name, so it comes before the strategy.
        QTest::newRow("parallel hashed aggregate")
            << QByteArray("{\"Node Type\": \"Aggregate\", \"Strategy\": \"Hashed\", \"Parallel Aware\": true}")
            << "Parallel Hashed Aggregate";
        QTest::newRow("no node type") << QByteArray("{}") << "";
    }

    void titles()
    {
        QFETCH(QByteArray, node);
        QFETCH(QString, title);
        QCOMPARE(catalog::planNodeTitle(object(node)), title);
    }

    void targets_data()
    {
        QTest::addColumn<QByteArray>("node");
        QTest::addColumn<QString>("target");
        // The parts come in a fixed order: schema and relation, alias, then the index after
        // "using".
        QTest::newRow("schema, alias and index")
            << QByteArray("{\"Relation Name\": \"orders\", \"Schema\": \"public\", \"Alias\": \"o\","
                          " \"Index Name\": \"orders_pkey\"}")
            << "public.orders o using orders_pkey";
        // An alias that repeats the relation's name tells nothing and is left out. The next row
        // shows the same for one that equals the name with its schema.
        QTest::newRow("alias equal to the relation")
            << QByteArray("{\"Relation Name\": \"orders\", \"Alias\": \"orders\"}") << "orders";
        QTest::newRow("alias equal to the qualified name")
            << QByteArray("{\"Relation Name\": \"t\", \"Schema\": \"s\", \"Alias\": \"s.t\"}") << "s.t";
        // Without a relation the index is the target itself, and "using" is dropped.
        QTest::newRow("index alone") << QByteArray("{\"Index Name\": \"orders_amount\"}") << "orders_amount";
        QTest::newRow("CTE named once") << QByteArray("{\"CTE Name\": \"c\", \"Alias\": \"c\"}") << "c";
        QTest::newRow("function with alias")
            << QByteArray("{\"Function Name\": \"generate_series\", \"Alias\": \"g\"}") << "generate_series g";
        QTest::newRow("subquery alias") << QByteArray("{\"Alias\": \"sub\"}") << "sub";
        // An empty name is passed over and the next kind is tried. The function wins over the
        // sub-plan name, which serves where nothing else names the node; serverInOurForm() relies
        // on the same rule when it inserts a label.
        QTest::newRow("CTE before function")
            << QByteArray("{\"CTE Name\": \"\", \"Function Name\": \"f\", \"Subplan Name\": \"SubPlan 1\"}") << "f";
        QTest::newRow("sub-plan name") << QByteArray("{\"Subplan Name\": \"InitPlan 1\"}") << "InitPlan 1";
        QTest::newRow("table function") << QByteArray("{\"Table Function Name\": \"xmltable\", \"Alias\": \"x\"}")
                                        << "xmltable x";
        QTest::newRow("nothing") << QByteArray("{\"Node Type\": \"Result\"}") << "";
    }

    void targets()
    {
        QFETCH(QByteArray, node);
        QFETCH(QString, target);
        QCOMPARE(catalog::planNodeTarget(object(node)), target);
    }

    void details_data()
    {
        QTest::addColumn<QByteArray>("node");
        QTest::addColumn<QStringList>("details");
        // QJsonObject keeps its keys sorted, which would put "Cache Key" first here. The expected
        // order shows that the lines follow the parser's own table instead.
        QTest::newRow("table order, not key order")
            << QByteArray("{\"Filter\": \"(a > 1)\", \"Hash Cond\": \"(a = b)\", \"Cache Key\": \"x\","
                          " \"One-Time Filter\": \"true\"}")
            << QStringList { "Hash Cond: (a = b)", "Filter: (a > 1)", "One-Time Filter: true", "Cache Key: x" };
        QTest::newRow("sort key array") << QByteArray("{\"Sort Key\": [\"placed DESC\", \"id\"]}")
                                        << QStringList { "Sort Key: placed DESC, id" };
        // A null value still prints its line, with nothing after the colon and space.
        QTest::newRow("null value") << QByteArray("{\"Filter\": null}") << QStringList { "Filter: " };
        QTest::newRow("number and boolean") << QByteArray("{\"Index Cond\": 3, \"Recheck Cond\": false}")
                                            << QStringList { "Index Cond: 3", "Recheck Cond: false" };
        QTest::newRow("removed rows") << QByteArray("{\"Rows Removed by Filter\": 12345}")
                                      << QStringList { "Rows Removed by Filter: 12345" };
        // Large counts are printed with six significant digits, so 1234567 becomes 1.23457e+06
        // while 12345 above stays whole.
        QTest::newRow("many removed rows") << QByteArray("{\"Rows Removed by Filter\": 1234567}")
                                           << QStringList { "Rows Removed by Filter: 1.23457e+06" };
        // A count of zero prints no line, unlike the null filter above.
        QTest::newRow("no removed rows") << QByteArray("{\"Rows Removed by Filter\": 0}") << QStringList {};
    }

    void details()
    {
        QFETCH(QByteArray, node);
        QFETCH(QStringList, details);
        QCOMPARE(catalog::parsePlanNode(object(node), false).details, details);
    }

    void summaryLines_data()
    {
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<QString>("line");
        // Estimated rows are cut to a whole number, not rounded: 2.6 prints as 2, and 0.4 in the
        // next row as 0.
        QTest::newRow("estimate") << QByteArray(
            "{\"Node Type\": \"Seq Scan\", \"Relation Name\": \"t\", \"Startup Cost\": 0,"
            " \"Total Cost\": 35.5, \"Plan Rows\": 2.6, \"Plan Width\": 36}")
                                  << "Seq Scan on t  (cost=0.00..35.50 rows=2 width=36)";
        QTest::newRow("fewer than one row") << QByteArray("{\"Node Type\": \"Result\", \"Plan Rows\": 0.4}")
                                            << "Result  (cost=0.00..0.00 rows=0 width=0)";
        // Actual rows keep their fraction, so 2.5 stays, and times get three decimals, which turns
        // 0.0125 into 0.013.
        QTest::newRow("analysed") << QByteArray("{\"Node Type\": \"Result\", \"Total Cost\": 1, \"Actual Loops\": 3,"
                                                " \"Actual Startup Time\": 0.0125, \"Actual Total Time\": 2,"
                                                " \"Actual Rows\": 2.5}")
                                  << "Result  (cost=0.00..1.00 rows=0 width=0) (actual time=0.013..2.000 rows=2.5 "
                                     "loops=3)";
        // The times are missing here and print as zero. The loops are cut to a whole number, 1.9
        // to 1.
        QTest::newRow("many actual rows")
            << QByteArray("{\"Node Type\": \"Result\", \"Actual Loops\": 1.9, \"Actual Rows\": 1234567}")
            << "Result  (cost=0.00..0.00 rows=0 width=0) (actual time=0.000..0.000 rows=1.23457e+06 loops=1)";
    }

    void summaryLines()
    {
        QFETCH(QByteArray, plan);
        QFETCH(QString, line);
        const std::optional<Plan> parsed = catalog::parsePlan("[{\"Plan\": " + plan + "}]", nullptr);
        QVERIFY(parsed);
        QCOMPARE(parsed->root.summaryLine(), line);
    }

    void onlyAnAnalysedRootGivesActualValues()
    {
        // The child has actual values but the root has none, so the plan counts as an estimate and
        // the child's are dropped. Own values then come from the costs: 10 - 8 = 2 for the root
        // and 8 for the child. Mixing the units would have taken 5 ms from a cost of 10.
        const std::optional<Plan> plan = catalog::parsePlan(
            "[{\"Plan\": {\"Node Type\": \"Limit\", \"Total Cost\": 10, \"Plans\": [{\"Node Type\": \"Seq Scan\","
            " \"Total Cost\": 8, \"Actual Loops\": 1, \"Actual Total Time\": 5}]}}]",
            nullptr);
        QVERIFY(plan);
        QVERIFY(!plan->analyzed);
        QVERIFY(!plan->root.children[0].actualTotalTime);
        QVERIFY(!plan->root.children[0].actualLoops);
        QCOMPARE(plan->root.exclusive, 2.0);
        QCOMPARE(plan->root.children[0].exclusive, 8.0);
    }

    void exclusiveValues_data()
    {
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<QList<double>>("exclusive"); // root, then its children
        QTest::addColumn<QList<double>>("share");
        // The root keeps 10 - 4 - 5 = 1, and the shares are the own values divided by the root's
        // 10.
        QTest::newRow("cost units") << QByteArray("{\"Total Cost\": 10, \"Plans\": [{\"Total Cost\": 4},"
                                                  " {\"Total Cost\": 5}]}")
                                    << QList<double> { 1, 4, 5 } << QList<double> { 0.1, 0.4, 0.5 };
        // With a root of zero the shares are zero as well, instead of the result of dividing by
        // it.
        QTest::newRow("root total of zero") << QByteArray("{\"Total Cost\": 0, \"Plans\": [{\"Total Cost\": 0}]}")
                                            << QList<double> { 0, 0 } << QList<double> { 0, 0 };
        // The child took 4 × 5 = 20 against its parent's 10. The parent's own time stops at 0
        // instead of going to -10, and the child's share stops at 1 instead of 2.
        QTest::newRow("children over their parent")
            << QByteArray("{\"Actual Loops\": 1, \"Actual Total Time\": 10, \"Plans\": [{\"Actual Loops\": 4,"
                          " \"Actual Total Time\": 5}]}")
            << QList<double> { 0, 20 } << QList<double> { 0, 1 };
        // Only the outer child is taken off the root: 10 - 2 = 8. The sub-plan counts 5 × 1.5 =
        // 7.5 in its own node, and the init plan's 30 gives a share held at 1.
        QTest::newRow("sub-plan stays in its owner")
            << QByteArray("{\"Actual Loops\": 1, \"Actual Total Time\": 10, \"Plans\": ["
                          "{\"Actual Loops\": 1, \"Actual Total Time\": 2, \"Parent Relationship\": \"Outer\"},"
                          "{\"Actual Loops\": 5, \"Actual Total Time\": 1.5, \"Parent Relationship\": \"SubPlan\"},"
                          "{\"Actual Loops\": 1, \"Actual Total Time\": 30, \"Parent Relationship\": \"InitPlan\"}]}")
            << QList<double> { 8, 2, 7.5, 30 } << QList<double> { 0.8, 0.2, 0.75, 1 };
        // 10 × 1e308 would overflow to infinity, so the total is held at the largest double and
        // the share stays a proper number.
        QTest::newRow("totals past the double range")
            << QByteArray("{\"Actual Loops\": 1, \"Actual Total Time\": 5, \"Plans\": [{\"Actual Loops\": 10,"
                          " \"Actual Total Time\": 1e308}]}")
            << QList<double> { 0, std::numeric_limits<double>::max() } << QList<double> { 0, 1 };
        // The root took 2 × 3 = 6. The child has no time, so its cost of 1.5 is used in its place:
        // 6 - 1.5 = 4.5 is left for the root, and the shares are 4.5 / 6 and 1.5 / 6.
        QTest::newRow("node without actuals in an analysed plan")
            << QByteArray("{\"Actual Loops\": 2, \"Actual Total Time\": 3, \"Plans\": [{\"Total Cost\": 1.5}]}")
            << QList<double> { 4.5, 1.5 } << QList<double> { 0.75, 0.25 };
    }

    void exclusiveValues()
    {
        QFETCH(QByteArray, plan);
        QFETCH(QList<double>, exclusive);
        QFETCH(QList<double>, share);
        const std::optional<Plan> parsed = catalog::parsePlan("[{\"Plan\": " + plan + "}]", nullptr);
        QVERIFY(parsed);
        QList<double> gotExclusive { parsed->root.exclusive };
        QList<double> gotShare { parsed->root.share };
        // Covers the root and its direct children, so a row with deeper nodes would need
        // forEachNode(), as parallelParts() uses.
        for (const PlanNode &child : parsed->root.children) {
            gotExclusive << child.exclusive;
            gotShare << child.share;
        }
        QCOMPARE(gotExclusive, exclusive);
        QCOMPARE(gotShare, share);
    }

    void parallelParts_data()
    {
        // Below a Gather a node's summed loop time is divided by the number of processes. In the
        // first row the join ran 3 loops of 20, so it counts 60 / 3 = 20, and the innermost node
        // with a single loop of 12 still counts 12 / 3 = 4. Taking the children off leaves 20, 5,
        // 10, 1 and 4, which add up to the Gather's 40.
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<QList<double>>("inclusive"); // every node, depth first
        QTest::addColumn<QList<double>>("exclusive");
        QTest::addColumn<double>("shareSum");
        // The opening keys that the Gather rows share. It ends in a comma, so more keys have to
        // follow.
        const QByteArray gather = "\"Node Type\": \"Gather\", \"Workers Planned\": 2, ";
        // Two workers and the leader: every node below ran three loops at once.
        QTest::newRow("workers and leader")
            << QByteArray("{" + gather
                          + "\"Workers Launched\": 2, \"Actual Loops\": 1, \"Actual Total Time\": 40,"
                            " \"Plans\": [{\"Node Type\": \"Hash Join\", \"Parent Relationship\": \"Outer\","
                            " \"Actual Loops\": 3, \"Actual Total Time\": 20, \"Plans\": ["
                            "{\"Parent Relationship\": \"Outer\", \"Actual Loops\": 3, \"Actual Total Time\": 10},"
                            "{\"Parent Relationship\": \"Inner\", \"Actual Loops\": 3, \"Actual Total Time\": 5,"
                            " \"Plans\": [{\"Parent Relationship\": \"Outer\", \"Actual Loops\": 1,"
                            " \"Actual Total Time\": 12}]}]}]}")
            << QList<double> { 40, 20, 10, 5, 4 } << QList<double> { 20, 5, 10, 1, 4 } << 1.0;
        // The number of processes comes from the loops, not from the workers plus one: 2 loops
        // under 1 give two processes, so the child counts 2 × 24 / 2 = 24 and the Gather keeps 6.
        QTest::newRow("leader not taking part")
            << QByteArray("{\"Node Type\": \"Gather Merge\", \"Workers Launched\": 2, \"Actual Loops\": 1,"
                          " \"Actual Total Time\": 30, \"Plans\": [{\"Parent Relationship\": \"Outer\","
                          " \"Actual Loops\": 2, \"Actual Total Time\": 24}]}")
            << QList<double> { 30, 24 } << QList<double> { 6, 24 } << 1.0;
        // The leader was busy above the Gather while the workers went on.
        QTest::newRow("workers past the gather's time")
            << QByteArray("{" + gather
                          + "\"Workers Launched\": 2, \"Actual Loops\": 1, \"Actual Total Time\": 10,"
                            " \"Plans\": [{\"Parent Relationship\": \"Outer\", \"Actual Loops\": 3,"
                            " \"Actual Total Time\": 20, \"Plans\": [{\"Parent Relationship\": \"Outer\","
                            " \"Actual Loops\": 3, \"Actual Total Time\": 12}]}]}")
            << QList<double> { 10, 10, 6 } << QList<double> { 0, 4, 6 } << 1.0;
        // The init plan is not divided and keeps its 2, and it is not taken off the Gather. The
        // outer child counts 3 × 6 / 3 = 6, the Gather keeps 4, and the shares sum to 0.4 + 0.2 +
        // 0.6 = 1.2.
        QTest::newRow("init plan in the leader")
            << QByteArray("{" + gather
                          + "\"Workers Launched\": 2, \"Actual Loops\": 1, \"Actual Total Time\": 10,"
                            " \"Plans\": [{\"Parent Relationship\": \"InitPlan\", \"Actual Loops\": 1,"
                            " \"Actual Total Time\": 2}, {\"Parent Relationship\": \"Outer\", \"Actual Loops\": 3,"
                            " \"Actual Total Time\": 6}]}")
            << QList<double> { 10, 2, 6 } << QList<double> { 4, 2, 6 } << 1.2;
        // The Gather took 2 × 10 = 20. Its child's 6 loops over the Gather's 2 make three
        // processes, so it counts 30 / 3 = 10; dividing by all 6 loops would give 5.
        QTest::newRow("gather run twice") << QByteArray(
            "{\"Node Type\": \"Limit\", \"Actual Loops\": 1, \"Actual Total Time\": 25, \"Plans\": [{" + gather
            + "\"Workers Launched\": 2, \"Actual Loops\": 2, \"Actual Total Time\": 10, \"Plans\": ["
              "{\"Parent Relationship\": \"Outer\", \"Actual Loops\": 6, \"Actual Total Time\": 5}]}]}")
                                          << QList<double> { 25, 20, 10 } << QList<double> { 5, 10, 10 } << 1.0;
        // One loop under one loop means a single process, so the child's 8 is left whole, even
        // though workers were planned.
        QTest::newRow("no workers launched")
            << QByteArray("{" + gather
                          + "\"Workers Launched\": 0, \"Actual Loops\": 1, \"Actual Total Time\": 10,"
                            " \"Plans\": [{\"Parent Relationship\": \"Outer\", \"Actual Loops\": 1,"
                            " \"Actual Total Time\": 8}]}")
            << QList<double> { 10, 8 } << QList<double> { 2, 8 } << 1.0;
        // Zero loops on both sides would make the number of processes 0 / 0; the expected zeros
        // show that this does not spread into the totals.
        QTest::newRow("gather that never ran") << QByteArray(
            "{\"Node Type\": \"Result\", \"Actual Loops\": 1, \"Actual Total Time\": 1, \"Plans\": [{" + gather
            + "\"Workers Launched\": 0, \"Actual Loops\": 0, \"Actual Total Time\": 0, \"Plans\": ["
              "{\"Parent Relationship\": \"Outer\", \"Actual Loops\": 0, \"Actual Total Time\": 0}]}]}")
                                               << QList<double> { 1, 0, 0 } << QList<double> { 1, 0, 0 } << 1.0;
        // An init plan counts in its own node and in its owner's time; an
        // estimate's costs are already per process.
        QTest::newRow("estimate") << QByteArray("{" + gather + "\"Total Cost\": 50, \"Plans\": [{\"Total Cost\": 40}]}")
                                  << QList<double> { 50, 40 } << QList<double> { 10, 40 } << 1.0;
    }

    // Each node counts the time its loops took side by side in the leader and
    // the workers, so the parts of a parallel plan add up to the whole.
    void parallelParts()
    {
        QFETCH(QByteArray, plan);
        QFETCH(QList<double>, inclusive);
        QFETCH(QList<double>, exclusive);
        QFETCH(double, shareSum);
        const std::optional<Plan> parsed = catalog::parsePlan("[{\"Plan\": " + plan + "}]", nullptr);
        QVERIFY(parsed);
        double gotShares = 0;
        QList<double> gotInclusive;
        QList<double> gotExclusive;
        // Collects in the same depth-first order in which the rows list their values.
        forEachNode(parsed->root, [&](const PlanNode &node, const PlanNode *) {
            gotInclusive << node.inclusiveTotal();
            gotExclusive << node.exclusive;
            gotShares += node.share;
        });
        // In the row where the workers outlast the Gather, the child's 60 / 3 = 20 is cut to the
        // Gather's 10, and the grandchild's 12 shrinks by the same half to 6. The own times 0, 4
        // and 6 thus still add up to 10.
        QCOMPARE(gotInclusive, inclusive);
        QCOMPARE(gotExclusive, exclusive);
        QCOMPARE(gotShares, shareSum);
    }

    void planText()
    {
        // A plan that was not filled in prints nothing, not even an empty cost line.
        QCOMPARE(catalog::planToText(Plan()), QString());
        const std::optional<Plan> estimate = catalog::parsePlan(
            "[{\"Plan\": {\"Node Type\": \"Hash Join\", \"Join Type\": \"Inner\", \"Total Cost\": 3,"
            " \"Hash Cond\": \"(a.x = b.x)\", \"Plans\": [{\"Node Type\": \"Seq Scan\", \"Relation Name\": \"a\","
            " \"Filter\": \"(y > 0)\"}, {\"Node Type\": \"Hash\", \"Plans\": [{\"Node Type\": \"Seq Scan\","
            " \"Relation Name\": \"b\"}]}]}}]",
            nullptr);
        QVERIFY(estimate);
        // The root's details sit two spaces in, level with its children's arrows. A child's
        // details and its own children's arrows start six further in, at eight. No time lines
        // appear, because the estimate has neither time.
        QCOMPARE(catalog::planToText(*estimate),
                 QStringLiteral("Hash Join  (cost=0.00..3.00 rows=0 width=0)\n"
                                "  Hash Cond: (a.x = b.x)\n"
                                "  ->  Seq Scan on a  (cost=0.00..0.00 rows=0 width=0)\n"
                                "        Filter: (y > 0)\n"
                                "  ->  Hash  (cost=0.00..0.00 rows=0 width=0)\n"
                                "        ->  Seq Scan on b  (cost=0.00..0.00 rows=0 width=0)\n"));
        // Works on a copy reduced to its root line, so the two times are what is left to check.
        // They are printed with three decimals: 0.1234 as 0.123 and 12 as 12.000.
        Plan timed = *estimate;
        timed.root.children.clear();
        timed.root.details.clear();
        timed.planningTime = 0.1234;
        timed.executionTime = 12;
        QCOMPARE(catalog::planToText(timed),
                 QStringLiteral("Hash Join  (cost=0.00..3.00 rows=0 width=0)\n"
                                "Planning Time: 0.123 ms\n"
                                "Execution Time: 12.000 ms\n"));
    }
};

QTEST_GUILESS_MAIN(tst_Plan)
#include "tst_plan.moc"
