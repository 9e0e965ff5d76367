/*
 * Exercises PlanView through its child widgets and its tree model, the way a user sees a query
 * plan. The tests build small plans by hand or parse one from JSON, hand them to setPlan() or
 * replace them with showMessage(), then read labels, cells, roles and column visibility back. The
 * order of those calls matters in several tests, because they check what one call leaves behind
 * from the one before. The last test takes a real plan from a server and compares a walk of the
 * model with a count of the plan's own nodes.
 */
#include "results/planview.h"
#include "results/resulttextview.h"
#include "support/testsupport.h"
#include "support/tooltiptext.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLabel>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QTreeView>

#include <libpq-fe.h>

using namespace varnhold;
using namespace varnhold::test;
using catalog::Plan;
using catalog::PlanNode;

namespace {

// The four actual fields are filled together or not at all, so a node is either a pure estimate or
// a fully executed one. With 1.5 ms per loop and 2 loops, an executed node takes 3 ms in total.
PlanNode node(const QString &title, double planRows = 1, std::optional<double> actualRows = {})
{
    PlanNode n;
    n.title = title;
    n.planRows = planRows;
    n.totalCost = 10;
    // This tests whether a row count was passed, not its value: an actual count of 0 still makes
    // an executed node.
    if (actualRows) {
        n.actualStartupTime = 0;
        n.actualTotalTime = 1.5;
        n.actualRows = actualRows;
        n.actualLoops = 2;
    }
    return n;
}

// Walks the model from the top as a view does, counting what it reaches.
int reachable(const QAbstractItemModel &model, const QModelIndex &parent = {})
{
    int count = 0;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex child = model.index(row, 0, parent);
        // A child whose parent() does not lead back to where it was found costs 1000, so for a
        // plan of ordinary size the sum cannot match the node count by accident.
        if (model.parent(child) != parent)
            return -1000;
        count += 1 + reachable(model, child);
    }
    return count;
}

// The node itself counts as 1 and its subtrees are added, which gives the number reachable() must
// arrive at when the model exposes the whole plan.
int countNodes(const PlanNode &n)
{
    int count = 1;
    for (const PlanNode &child : n.children)
        count += countNodes(child);
    return count;
}

} // namespace

// Each test creates its own PlanView, so no plan, message or tab choice carries over from one test
// to the next.
class tst_PlanView : public QObject
{
    Q_OBJECT

private:
    // These point into the view's own object tree, so they must not be used after the view is
    // gone.
    struct Parts
    {
        QLabel *label;
        QTreeView *tree;
        ResultTextView *text;
        QTabBar *tabs;
        QStackedWidget *stack;
    };

    // Children are looked up by type, not by object name. A lookup without a match gives null,
    // which startsIdle() checks for all five.
    static Parts parts(PlanView &view)
    {
        return { view.findChild<QLabel *>(), view.findChild<QTreeView *>(), view.findChild<ResultTextView *>(),
                 view.findChild<QTabBar *>(), view.findChild<QStackedWidget *>() };
    }

    // The path holds one row number per level, starting from the invalid root index: { 0 } is the
    // plan's root node and { 0, 0 } its first child. The descent goes through column 0, where the
    // children hang, and the wanted column is chosen only at the end.
    static QVariant cell(PlanView &view, const QList<int> &path, int column, int role = Qt::DisplayRole)
    {
        QAbstractItemModel *model = parts(view).tree->model();
        QModelIndex index;
        for (int row : path)
            index = model->index(row, 0, index);
        return model->data(index.siblingAtColumn(column), role);
    }

private Q_SLOTS:
    void startsIdle()
    {
        PlanView view;
        const Parts p = parts(view);
        // Checked first because everything below dereferences these pointers.
        QVERIFY(p.label && p.tree && p.text && p.tabs && p.stack);
        QCOMPARE(p.tree->model()->rowCount(), 0);
        QCOMPARE(p.tree->model()->columnCount(), 9);
        QCOMPARE(p.text->text(), QString());
        QCOMPARE(p.label->text(), QStringLiteral("Explain a statement with Ctrl+E, or Ctrl+Shift+E to also run it."));
        QCOMPARE(p.label->styleSheet(), QString());
        QCOMPARE(p.tabs->count(), 2);
        QCOMPARE(p.tabs->tabText(0), QStringLiteral("Tree"));
        QCOMPARE(p.tabs->tabText(1), QStringLiteral("Text"));
        QCOMPARE(p.stack->currentWidget(), p.tree);
        const QStringList titles { "Operation", "Object",    "Cost",      "Est. rows", "Rows",
                                   "Loops",     "Time (ms)", "Own share", "Details" };
        for (int section = 0; section < 9; ++section)
            QCOMPARE(p.tree->model()->headerData(section, Qt::Horizontal).toString(), titles[section]);
        // Section 9 is one past the last column, and vertical headers have no text at all.
        QVERIFY(!p.tree->model()->headerData(9, Qt::Horizontal).isValid());
        QVERIFY(!p.tree->model()->headerData(0, Qt::Vertical).isValid());
    }

    void messagesAndColours()
    {
        PlanView view;
        const Parts p = parts(view);
        // The text mixes quotes, tags and an ampersand, so interpreting it as rich text or
        // escaping it would both change what the label holds.
        view.showMessage(QStringLiteral("relation \"<b>x</b>\" & co does not exist"), true);
        QCOMPARE(p.label->styleSheet(), QStringLiteral("color: #c62828;"));
        // Server text is shown as it is, never as markup.
        QCOMPARE(p.label->textFormat(), Qt::PlainText);
        QCOMPARE(p.label->text(), QStringLiteral("relation \"<b>x</b>\" & co does not exist"));
        // The plan's fields after the root are whether it was executed, the planning time and the
        // execution time in milliseconds. A new plan must also take away the red left by the
        // error.
        view.setPlan(Plan { node(QStringLiteral("Result")), false, {}, {} });
        QCOMPARE(p.label->styleSheet(), QString());
        // An error replaces the plan: tree and text both have to be emptied, or an old plan would
        // stand beside the new message.
        view.showMessage(QStringLiteral("boom"), true);
        QCOMPARE(p.tree->model()->rowCount(), 0);
        QCOMPARE(p.text->text(), QString());
        // A message that is no error must reset the colour of the error shown just before it.
        view.showMessage(QStringLiteral("Explaining…"), false);
        QCOMPARE(p.label->styleSheet(), QString());
        QCOMPARE(p.label->text(), QStringLiteral("Explaining…"));
    }

    void columnsFollowTheKindOfPlan()
    {
        PlanView view;
        const Parts p = parts(view);
        // The fractional estimate shows that the two tabs treat it differently: 2.6 appears as 3
        // in the tree but as rows=2 in the text.
        Plan estimate { node(QStringLiteral("Seq Scan"), 2.6), false, {}, {} };
        estimate.root.target = QStringLiteral("t");
        estimate.root.share = 0.25;
        view.setPlan(estimate);
        // Columns 4 to 6 are Rows, Loops and Time, which have no values in a plan that was not
        // executed.
        for (int column : { 4, 5, 6 })
            QVERIFY(p.tree->isColumnHidden(column));
        QCOMPARE(cell(view, { 0 }, 3).toString(), QStringLiteral("3"));
        QCOMPARE(cell(view, { 0 }, 7).toString(), QStringLiteral("25.0 %"));
        QVERIFY(p.text->text().startsWith(QStringLiteral("Seq Scan on t  (cost=0.00..10.00 rows=2 width=0)\n")));
        QCOMPARE(p.label->text(), QStringLiteral("Estimated plan · total cost 10.00"));

        // The root's time column expects 1.5 ms × 2 loops = 3.000, while its row count stays at 3
        // and is not multiplied by the loops. The planning time of 0.1234 is shortened to 0.123
        // ms.
        Plan analysed { node(QStringLiteral("Limit"), 1, 3), true, 0.1234, 2.0 };
        analysed.root.children.push_back(node(QStringLiteral("Seq Scan"), 1, 0));
        // Zero loops must come out as plain zeros in the cells, not as blanks.
        analysed.root.children.back().actualLoops = 0;
        analysed.root.children.back().actualTotalTime = 0;
        analysed.root.share = 1;
        view.setPlan(analysed);
        for (int column : { 4, 5, 6 })
            QVERIFY(!p.tree->isColumnHidden(column));
        QCOMPARE(cell(view, { 0 }, 4).toString(), QStringLiteral("3"));
        QCOMPARE(cell(view, { 0 }, 5).toString(), QStringLiteral("2"));
        QCOMPARE(cell(view, { 0 }, 6).toString(), QStringLiteral("3.000"));
        QCOMPARE(cell(view, { 0 }, 7).toString(), QStringLiteral("100.0 %"));
        // A node that never ran.
        QCOMPARE(cell(view, { 0, 0 }, 4).toString(), QStringLiteral("0"));
        QCOMPARE(cell(view, { 0, 0 }, 5).toString(), QStringLiteral("0"));
        QCOMPARE(cell(view, { 0, 0 }, 6).toString(), QStringLiteral("0.000"));
        QCOMPARE(
            p.label->text(),
            QStringLiteral("Executed and rolled back · total cost 10.00 · planning 0.123 ms · execution 2.000 ms"));
        QVERIFY(p.tree->isExpanded(p.tree->model()->index(0, 0)));

        // Going back to an estimate proves that the columns are hidden again, not just hidden in a
        // new view.
        view.setPlan(estimate);
        for (int column : { 4, 5, 6 })
            QVERIFY(p.tree->isColumnHidden(column));
    }

    // Below a Gather the time is what the node took with the workers beside
    // the leader, not their loops added up: never more than the Gather's.
    void parallelTimes()
    {
        // The join reports 17.8 ms for each of 3 loops. Multiplied, that would be 53.4 ms, more
        // than the Gather's 36, so 17.800 is expected while the loop count still shows 3. The
        // Gather's own part is 36 − 17.8 = 18.2 ms, or 50.6 % of 36, and the join's is 49.4 %.
        PlanView view;
        const std::optional<Plan> plan = catalog::parsePlan(
            "[{\"Plan\": {\"Node Type\": \"Gather\", \"Workers Planned\": 2, \"Workers Launched\": 2,"
            " \"Actual Loops\": 1, \"Actual Total Time\": 36, \"Plans\": [{\"Node Type\": \"Hash Join\","
            " \"Parent Relationship\": \"Outer\", \"Actual Loops\": 3, \"Actual Total Time\": 17.8}]}}]",
            nullptr);
        QVERIFY(plan);
        view.setPlan(*plan);
        QCOMPARE(cell(view, { 0 }, 6).toString(), QStringLiteral("36.000"));
        QCOMPARE(cell(view, { 0, 0 }, 5).toString(), QStringLiteral("3"));
        QCOMPARE(cell(view, { 0, 0 }, 6).toString(), QStringLiteral("17.800"));
        QCOMPARE(cell(view, { 0 }, 7).toString(), QStringLiteral("50.6 %"));
        QCOMPARE(cell(view, { 0, 0 }, 7).toString(), QStringLiteral("49.4 %"));
    }

    void shareBackground_data()
    {
        QTest::addColumn<double>("share");
        QTest::addColumn<int>("alpha"); // 0 = no background
        QTest::newRow("none") << 0.0 << 0;
        QTest::newRow("exactly five percent") << 0.05 << 0;
        QTest::newRow("just above") << 0.0501 << 48;
        QTest::newRow("half") << 0.5 << 120;
        QTest::newRow("all") << 1.0 << 200;
    }

    void shareBackground()
    {
        QFETCH(double, share);
        QFETCH(int, alpha);
        PlanView view;
        Plan plan { node(QStringLiteral("Result")), false, {}, {} };
        plan.root.share = share;
        view.setPlan(plan);
        const QVariant background = cell(view, { 0 }, 7, Qt::BackgroundRole);
        if (alpha == 0) {
            QVERIFY(!background.isValid());
        } else {
            QCOMPARE(background.value<QColor>(), QColor(220, 40, 40, alpha));
        }
        // Only the share cell is tinted; three other columns stand in for the rest of the row.
        for (int column : { 0, 3, 8 })
            QVERIFY(!cell(view, { 0 }, column, Qt::BackgroundRole).isValid());
    }

    // An estimate is marked when it is off by more than a factor of 10 either way, with counts
    // below 1 taken as 1. So 500 against 40 (12.5 times) and 500 against 0 (500 times) are marked,
    // but 5 against 0 is only 5 times off, and exactly 10 times is still accepted.
    void estimateMarkedWhenFarOff_data()
    {
        QTest::addColumn<double>("estimated");
        QTest::addColumn<double>("actual");
        QTest::addColumn<bool>("marked");
        QTest::newRow("1 against 11") << 1.0 << 11.0 << true;
        QTest::newRow("1 against 10") << 1.0 << 10.0 << false;
        QTest::newRow("0 counts as 1, against 11") << 0.0 << 11.0 << true;
        QTest::newRow("0 counts as 1, against 10") << 0.0 << 10.0 << false;
        QTest::newRow("500 against 40") << 500.0 << 40.0 << true;
        QTest::newRow("500 against 0") << 500.0 << 0.0 << true;
        QTest::newRow("5 against 0") << 5.0 << 0.0 << false;
    }

    void estimateMarkedWhenFarOff()
    {
        QFETCH(double, estimated);
        QFETCH(double, actual);
        QFETCH(bool, marked);
        PlanView view;
        // The double turns into an engaged optional here, so the rows with an actual count of 0
        // also build an executed node.
        view.setPlan(Plan { node(QStringLiteral("Seq Scan"), estimated, actual), true, {}, {} });
        const QVariant foreground = cell(view, { 0 }, 3, Qt::ForegroundRole);
        QCOMPARE(foreground.isValid(), marked);
        if (marked)
            QCOMPARE(foreground.value<QColor>(), QColor(200, 100, 0));
        // The colour belongs to the estimate; the actual row count next to it stays plain.
        QVERIFY(!cell(view, { 0 }, 4, Qt::ForegroundRole).isValid());
        // An estimate alone is never marked.
        view.setPlan(Plan { node(QStringLiteral("Seq Scan"), estimated), false, {}, {} });
        QVERIFY(!cell(view, { 0 }, 3, Qt::ForegroundRole).isValid());
    }

    void tooltipsAndAlignment()
    {
        PlanView view;
        Plan plan { node(QStringLiteral("Hash Join")), false, {}, {} };
        // Two entries are needed to see the separators: the cell joins them with "; " and its tool
        // tip with a line feed.
        plan.root.details = QStringList { QStringLiteral("Hash Cond: (a = b)"), QStringLiteral("Filter: (c > 1)") };
        plan.root.raw.insert(QStringLiteral("Node Type"), QStringLiteral("Hash Join"));
        // Inserted after "Node Type" but expected before it, because the tool tip lists the raw
        // keys in sorted order.
        plan.root.raw.insert(QStringLiteral("Actual Rows"), 4);
        plan.root.children.push_back(node(QStringLiteral("Seq Scan")));
        plan.root.children.back().raw.insert(QStringLiteral("Relation Name"), QStringLiteral("a"));
        view.setPlan(plan);
        QCOMPARE(cell(view, { 0 }, 8).toString(), QStringLiteral("Hash Cond: (a = b); Filter: (c > 1)"));
        QCOMPARE(shownToolTip(cell(view, { 0 }, 8, Qt::ToolTipRole).toString()),
                 QStringLiteral("Hash Cond: (a = b)\nFilter: (c > 1)"));
        QCOMPARE(shownToolTip(cell(view, { 0 }, 0, Qt::ToolTipRole).toString()),
                 QStringLiteral("Actual Rows: 4\nNode Type: Hash Join"));
        // Without details: an empty cell and no tooltip there, all raw keys elsewhere.
        QCOMPARE(cell(view, { 0, 0 }, 8).toString(), QString());
        QCOMPARE(cell(view, { 0, 0 }, 8, Qt::ToolTipRole).toString(), QString());
        QCOMPARE(shownToolTip(cell(view, { 0, 0 }, 2, Qt::ToolTipRole).toString()), QStringLiteral("Relation Name: a"));
        // Server text that looks like markup shows as it is spelled.
        plan.root.details = QStringList { QStringLiteral("Filter: (name = '<b>c</b>'::text)") };
        plan.root.children.back().raw.insert(QStringLiteral("Alias"), QStringLiteral("<i>x</i>"));
        view.setPlan(plan);
        QCOMPARE(shownToolTip(cell(view, { 0 }, 8, Qt::ToolTipRole).toString()),
                 QStringLiteral("Filter: (name = '<b>c</b>'::text)"));
        QCOMPARE(shownToolTip(cell(view, { 0, 0 }, 1, Qt::ToolTipRole).toString()),
                 QStringLiteral("Alias: <i>x</i>\nRelation Name: a"));
        // Columns 2 to 7 are aligned right. The others return no alignment at all, which leaves
        // the choice to the view.
        for (int column = 0; column < 9; ++column) {
            const QVariant alignment = cell(view, { 0 }, column, Qt::TextAlignmentRole);
            if (column >= 2 && column <= 7)
                QCOMPARE(alignment.toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
            else
                QVERIFY(!alignment.isValid());
        }
        QCOMPARE(cell(view, { 0 }, 2).toString(), QStringLiteral("0.00..10.00"));
        QVERIFY(!cell(view, { 0 }, 0, Qt::DecorationRole).isValid());
    }

    void tabChoiceSurvives()
    {
        PlanView view;
        const Parts p = parts(view);
        view.show();
        // The window has to be on screen before the click, since the click goes to a position
        // taken from the tab bar's real layout.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTest::mouseClick(p.tabs, Qt::LeftButton, {}, p.tabs->tabRect(1).center());
        QCOMPARE(p.tabs->currentIndex(), 1);
        QCOMPARE(p.stack->currentWidget(), p.text);
        // Neither a new plan nor an error may bring the Tree tab back to the front, yet the text
        // page must still be refilled.
        view.setPlan(Plan { node(QStringLiteral("Result")), false, {}, {} });
        QCOMPARE(p.stack->currentWidget(), p.text);
        QCOMPARE(p.text->text(), QStringLiteral("Result  (cost=0.00..10.00 rows=1 width=0)\n"));
        view.showMessage(QStringLiteral("x"), true);
        QCOMPARE(p.stack->currentWidget(), p.text);
        QCOMPARE(p.tabs->currentIndex(), 1);
        // Changing the index from code has to move the stack as well, so the page follows the tab
        // bar's current tab and not just mouse clicks.
        p.tabs->setCurrentIndex(0);
        QCOMPARE(p.stack->currentWidget(), p.tree);
    }

    // A real analysed plan: one top-level row, every node reachable, and the
    // model sound under Qt's own model checks through every reset.
    void realPlanIsWalkable()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        PGconn *conn = PQconnectdb(serverConninfo().constData());
        QCOMPARE(PQstatus(conn), CONNECTION_OK);
        // A join, a UNION, grouping, sorting and a limit together give a plan that is several
        // levels deep and has branches.
        PGresult *res = PQexec(conn,
                               "EXPLAIN (ANALYZE, FORMAT JSON) SELECT a.x, count(*) FROM generate_series(1, 50) "
                               "a(x) JOIN generate_series(1, 50) b(y) ON a.x = b.y WHERE a.x IN (SELECT 3 "
                               "UNION SELECT 4) GROUP BY a.x ORDER BY 2 DESC LIMIT 5");
        // The bytes are copied into the array here, because PQclear() frees the memory that
        // PQgetvalue() points to.
        const QByteArray json = PQresultStatus(res) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(res, 0, 0)) : "";
        PQclear(res);
        PQfinish(conn);
        QString error;
        const std::optional<Plan> plan = catalog::parsePlan(json, &error);
        QVERIFY2(plan, qPrintable(error));

        PlanView view;
        QAbstractItemModel *model = parts(view).tree->model();
        // Attached while the model is still empty, so the tester also watches the resets made by
        // the calls below. It is declared after the view and is therefore destroyed before the
        // model it observes.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        view.setPlan(*plan);
        QCOMPARE(model->rowCount(), 1);
        QVERIFY(!model->index(1, 0).isValid());
        // Guards the comparison below: a plan of one or two nodes would match without testing
        // nested parents.
        QVERIFY(countNodes(plan->root) > 5);
        QCOMPARE(reachable(*model), countNodes(plan->root));
        view.showMessage(QStringLiteral("again"), false);
        QCOMPARE(reachable(*model), 0);
        // Filling the model again after a message has emptied it checks that the reset left
        // nothing stale behind.
        view.setPlan(*plan);
        QCOMPARE(reachable(*model), countNodes(plan->root));
    }
};

// The Q_OBJECT class is defined in a source file, so the code moc generates for it is included
// after the class instead of being built separately.
QTEST_MAIN(tst_PlanView)
#include "tst_planview.moc"
