/*
 * Checks the diagram layouts by numbers alone: worked cases compare exact rectangles, and seeded
 * random diagrams are held to rules such as spacing, order and bounds. Small builders turn letters
 * or a seed into a diagram, the layout is computed from it, and helpers reduce the result to a map
 * of rectangles or to an error text that is empty on success. Data-driven tests pair a _data slot,
 * which fills the rows, with a slot of the same name that runs once for each row. The expected
 * numbers rest on the default LayoutOptions, so changing a default gap or size means recomputing
 * them.
 */
#include "objects/erdlayout.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <cmath>
#include <map>
#include <numbers>

using varnhold::catalog::Diagram;
using varnhold::erd::Layout;
using varnhold::erd::LayoutOptions;
namespace erd = varnhold::erd;

// Test columns hold their values through Qt's meta-type system, so a whole diagram can be a column
// only once its type is known there. The macro has to stand at global scope, ahead of the first
// use of the type in addColumn or QFETCH.
Q_DECLARE_METATYPE(Diagram)
Q_DECLARE_METATYPE(LayoutOptions)

namespace {

using Rects = std::map<uint, QRectF>;

// Key columns are named c01, c02 and so on. The first sets the first flag and the later ones the
// second, so a table with three keys has one column of the former kind and two of the latter. The
// others are passed on as a bare count, with no names or types behind them.
Diagram::Table table(uint oid, const QString &schema, const QString &name, int keyColumns = 0, int others = 0)
{
    Diagram::Table t { oid, schema, name, {}, others };
    for (int i = 0; i < keyColumns; ++i)
        t.columns.push_back({ QStringLiteral("c%1").arg(i + 1, 2, 10, QLatin1Char('0')), QStringLiteral("integer"),
                              i == 0, i > 0, true });
    return t;
}

// The name derives from the two ends, so relation(1, 4) is called r1_4. Pass a name to tell apart
// several relations between the same two tables.
Diagram::Relation relation(uint from, uint to, const QString &name = {})
{
    return { name.isEmpty() ? QStringLiteral("r%1_%2").arg(from).arg(to) : name, from, to, {}, {}, true };
}

// Tables in schema "s" named by letter, oid 1 for "a" and so on.
Diagram letters(const QString &names, std::vector<std::pair<char, char>> references)
{
    // Names must be lower-case letters from a on, since the oid is the distance from a plus one: d
    // becomes 4. A reference to a letter missing from names would give a relation whose table does
    // not exist.
    Diagram d;
    for (const QChar c : names)
        d.tables.push_back(table(uint(c.unicode() - 'a' + 1), QStringLiteral("s"), QString(c)));
    for (const auto &[from, to] : references)
        d.relations.push_back(relation(uint(from - 'a' + 1), uint(to - 'a' + 1)));
    return d;
}

// Keyed by oid, so the tests can look a box up whatever its place in the layout. Boxes sharing an
// oid would collapse into one entry, which is why callers compare the counts as well.
Rects rects(const Layout &layout)
{
    Rects result;
    for (const Layout::Box &box : layout.boxes)
        result[box.oid] = box.rect;
    return result;
}

// The tolerance is absolute, so it also works where the expected value is 0, a common coordinate
// here. A relative comparison would accept almost no rounding error there.
bool near(double a, double b)
{
    return std::abs(a - b) < 1e-9;
}

bool near(const QRectF &a, const QRectF &b)
{
    return near(a.x(), b.x()) && near(a.y(), b.y()) && near(a.width(), b.width()) && near(a.height(), b.height());
}

// Positions are printed with 12 significant digits, because the default of six could show two
// differing rectangles as the same text in a failure message.
QString text(const QRectF &r)
{
    return QStringLiteral("(%1, %2, %3 x %4)")
        .arg(r.x(), 0, 'g', 12)
        .arg(r.y(), 0, 'g', 12)
        .arg(r.width())
        .arg(r.height());
}

// A macro rather than a function, because a failing QVERIFY2 returns from the function it stands
// in, which has to be the test slot itself. The arguments appear twice in the expansion, so they
// must have no side effects, and a comma in them has to stand inside parentheses.
#define COMPARE_RECT(actual, expected) \
    QVERIFY2(near((actual), (expected)), qPrintable(text(actual) + QStringLiteral(" != ") + text(expected)))

// A random diagram of one schema unless `schemas` says more; acyclic keeps
// every relation pointing from a later table of a random order to an earlier one.
Diagram generated(quint32 seed, int tables, int relations, int schemas, bool acyclic)
{
    // A fixed seed makes the sequence repeat, so a failing row can be run again with the same
    // diagram. The number of schemas must be at least 1, being the upper limit of a random draw.
    QRandomGenerator random(seed);
    Diagram d;
    for (int i = 0; i < tables; ++i) {
        const QString schema = QStringLiteral("s%1").arg(random.bounded(schemas));
        // The oid is a random multiple of 1000 plus the index, so oids stay unique below 1000
        // tables while their order has nothing to do with the index: table 7 may get 412007 and
        // table 8 only 3008. Names are drawn freely and may repeat.
        d.tables.push_back(table(uint(1000 + random.bounded(1000) * 1000 + i), schema,
                                 QStringLiteral("t%1").arg(random.bounded(100000)), random.bounded(8),
                                 random.bounded(3)));
    }
    for (int i = 0; i < relations && tables > 0; ++i) {
        int from = random.bounded(tables);
        int to = random.bounded(tables);
        // A cycle would need some relation from a lower index to a higher one, and the swap rules
        // that out. Pairs of a table with itself are dropped, so an acyclic diagram can have fewer
        // relations than asked for. Without the flag, self references and cycles may occur, and in
        // both modes two tables may be joined more than once.
        if (acyclic) {
            if (from == to)
                continue;
            if (from < to)
                std::swap(from, to);
        }
        d.relations.push_back(relation(d.tables[from].oid, d.tables[to].oid, QStringLiteral("fk%1").arg(i)));
    }
    return d;
}

// Every table of the diagram has exactly one box of its own size.
QString boxesError(const Diagram &d, const Layout &layout, const LayoutOptions &options)
{
    // Equal counts together with a box found for each oid leave no room for duplicates: a box
    // placed twice would use up the place of another table, whose lookup below would then fail.
    // This relies on the oids of the diagram being unique.
    if (layout.boxes.size() != d.tables.size())
        return QStringLiteral("%1 boxes for %2 tables").arg(layout.boxes.size()).arg(d.tables.size());
    const Rects placed = rects(layout);
    for (const Diagram::Table &t : d.tables) {
        const auto found = placed.find(t.oid);
        if (found == placed.end())
            return QStringLiteral("no box for %1").arg(t.oid);
        if (found->second.size() != options.boxSize(t))
            return QStringLiteral("box of %1 has the wrong size").arg(t.oid);
    }
    return {};
}

QString overlapError(const Layout &layout, double horizontalGap, double verticalGap)
{
    // Tries each pair once. Two boxes are far enough apart when the gap is kept on either axis, so
    // neighbours in a row may share their vertical range. With both gaps 0, boxes that only touch
    // pass. The slack of 1e-9 absorbs rounding in sums such as 110.5 + 140 + 40.
    for (std::size_t i = 0; i < layout.boxes.size(); ++i) {
        for (std::size_t j = i + 1; j < layout.boxes.size(); ++j) {
            const QRectF a = layout.boxes[i].rect;
            const QRectF b = layout.boxes[j].rect;
            const bool apartX
                = a.right() + horizontalGap <= b.left() + 1e-9 || b.right() + horizontalGap <= a.left() + 1e-9;
            const bool apartY
                = a.bottom() + verticalGap <= b.top() + 1e-9 || b.bottom() + verticalGap <= a.top() + 1e-9;
            if (!apartX && !apartY)
                return QStringLiteral("%1 %2 and %3 %4 are too close")
                    .arg(layout.boxes[i].oid)
                    .arg(text(a))
                    .arg(layout.boxes[j].oid)
                    .arg(text(b));
        }
    }
    return {};
}

} // namespace

// The diagram layouts: box sizes, the choice of layout, and the placements,
// by worked cases and by properties over generated diagrams.
class tst_ErdLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void boxSize_data()
    {
        QTest::addColumn<Diagram::Table>("table");
        QTest::addColumn<int>("maxColumns");
        QTest::addColumn<QSizeF>("size");
        // The heights follow from 34 for a box without rows and 18 for each row: one row gives 52,
        // two give 70. Other columns share a single row however many they are, so two of them also
        // give 52.
        QTest::newRow("no columns gets the narrowest box") << table(1, "s", "t") << 0 << QSizeF(140, 34);
        QTest::newRow("one key column") << table(1, "s", "t", 1) << 0 << QSizeF(140, 52);
        QTest::newRow("other columns add a row") << table(1, "s", "t", 0, 2) << 0 << QSizeF(140, 52);
        QTest::newRow("long name is capped") << table(1, "s", QString(60, 'n')) << 0 << QSizeF(280, 34);
        Diagram::Table wide = table(1, "s", "t");
        wide.columns.push_back({ "customer_id", "bigint", false, true, true });
        QTest::newRow("column text sets the width") << wide << 0 << QSizeF(156, 52);
        // The emoji lies outside the basic plane and takes two UTF-16 units, so ten of them count
        // as 20 characters when the width is worked out.
        QTest::newRow("name in UTF-16 code units")
            << table(1, "s", QString::fromUtf8("\U0001F600").repeated(10)) << 0 << QSizeF(170, 34);
        Diagram::Table many = table(1, "s", "t", 18);
        // The 40-character name is the 19th column, just past the limit of 18. The first row below
        // therefore stays at the minimum width of 140, since hidden columns do not widen the box,
        // while the row without a limit reaches the cap of 280. The heights are 34 + 19 x 18 =
        // 376, counting the row for the rest, and 34 + 20 x 18 = 394.
        many.columns.push_back({ QString(40, 'x'), "integer", false, true, true });
        many.columns.push_back({ "c20", "integer", false, true, true });
        QTest::newRow("18 of 20 columns shown, one row for the rest") << many << 18 << QSizeF(140, 376);
        QTest::newRow("all 20 shown without a limit") << many << 0 << QSizeF(280, 394);
        // Nothing is hidden when the limit equals the count, so no extra row is added: 34 + 2 x 18
        // = 70.
        QTest::newRow("limit equal to the count") << table(1, "s", "t", 2) << 2 << QSizeF(140, 70);
    }

    void boxSize()
    {
        QFETCH(Diagram::Table, table);
        QFETCH(int, maxColumns);
        QFETCH(QSizeF, size);
        // A limit of 0 stands for no limit, as the rows with 0 expect. The other options keep
        // their defaults, on which the expected sizes depend.
        LayoutOptions options;
        options.maxColumns = maxColumns;
        QCOMPARE(options.boxSize(table), size);
    }

    void layeredWorkedCases_data()
    {
        QTest::addColumn<Diagram>("diagram");
        QTest::addColumn<Rects>("boxes");
        QTest::addColumn<QRectF>("bounds");
        QTest::addColumn<std::vector<Layout::Route>>("routes");

        // In these cases a referenced table stands above the table that refers to it, and rows of
        // plain boxes are 34 + 90 = 124 apart. A self reference neither moves a box nor makes a
        // route.
        QTest::newRow("one table") << letters("a", {}) << Rects { { 1, { 0, 0, 140, 34 } } } << QRectF(0, 0, 140, 34)
                                   << std::vector<Layout::Route> {};
        QTest::newRow("self reference") << letters("a", { { 'a', 'a' } }) << Rects { { 1, { 0, 0, 140, 34 } } }
                                        << QRectF(0, 0, 140, 34) << std::vector<Layout::Route> {};
        // The second edge is a back edge whose opposite exists: only removed.
        QTest::newRow("two tables referencing each other")
            << letters("ab", { { 'a', 'b' }, { 'b', 'a' } })
            << Rects { { 1, { 0, 124, 140, 34 } }, { 2, { 0, 0, 140, 34 } } } << QRectF(0, 0, 140, 158)
            << std::vector<Layout::Route> {};
        // a -> b -> c -> d and a -> d, three rows apart: two dummies. The
        // dummies stand right of c and b; a and d centre on their neighbours.
        const std::vector<Layout::Route> chainRoute { { 1, 4, { { 180, 265 }, { 180, 141 } } } };
        // The four rows are 124 apart, so the total height is 372 + 34 = 406. The route bends at
        // the middle of each row it passes, 248 + 17 = 265 and 124 + 17 = 141, and its x of 180 is
        // the width of c or b plus the gap of 40. Points run from the referring table upwards.
        const Rects chain { { 1, { 110.5, 372, 140, 34 } },
                            { 2, { 0, 248, 140, 34 } },
                            { 3, { 0, 124, 140, 34 } },
                            { 4, { 110.5, 0, 140, 34 } } };
        QTest::newRow("long relation through two dummies")
            << letters("abcd", { { 'a', 'b' }, { 'b', 'c' }, { 'c', 'd' }, { 'a', 'd' } }) << chain
            << QRectF(0, 0, 250.5, 406) << chainRoute;
        // Several keys between the same two tables make one edge and one route.
        Diagram twice = letters("abcd", { { 'a', 'b' }, { 'b', 'c' }, { 'c', 'd' }, { 'a', 'd' } });
        twice.relations.push_back(relation(1, 4, QStringLiteral("second")));
        QTest::newRow("two keys share one route") << twice << chain << QRectF(0, 0, 250.5, 406) << chainRoute;
        // c -> a is the back edge, reversed: a then points at c two rows up
        // without dummies.
        QTest::newRow("cycle of three") << letters("abc", { { 'a', 'b' }, { 'b', 'c' }, { 'c', 'a' } })
                                        << Rects { { 1, { 0, 248, 140, 34 } },
                                                   { 2, { 0, 124, 140, 34 } },
                                                   { 3, { 0, 0, 140, 34 } } }
                                        << QRectF(0, 0, 140, 282) << std::vector<Layout::Route> {};
        // The unrelated table stands 140 + 2 x 40 further right.
        QTest::newRow("components side by side")
            << letters("abc", { { 'a', 'b' } })
            << Rects { { 1, { 0, 124, 140, 34 } }, { 2, { 0, 0, 140, 34 } }, { 3, { 220, 0, 140, 34 } } }
            << QRectF(0, 0, 360, 158) << std::vector<Layout::Route> {};
        // Two children of b: the wider row centres b over the median child.
        QTest::newRow("two children") << letters("abc", { { 'a', 'b' }, { 'c', 'b' } })
                                      << Rects { { 1, { 0, 124, 140, 34 } },
                                                 { 2, { 180, 0, 140, 34 } },
                                                 { 3, { 180, 124, 140, 34 } } }
                                      << QRectF(0, 0, 320, 158) << std::vector<Layout::Route> {};
    }

    void layeredWorkedCases()
    {
        QFETCH(Diagram, diagram);
        QFETCH(Rects, boxes);
        QFETCH(QRectF, bounds);
        QFETCH(std::vector<Layout::Route>, routes);
        const Layout layout = erd::layout(diagram, LayoutOptions());
        QVERIFY(layout.clusters.empty());
        const Rects placed = rects(layout);
        // With equal counts, finding each expected oid below proves that the two sets of tables
        // are the same. The count check ahead of each at() turns a missing box into a test failure
        // instead of an exception.
        QCOMPARE(placed.size(), boxes.size());
        for (const auto &[oid, rect] : boxes) {
            QVERIFY(placed.count(oid));
            COMPARE_RECT(placed.at(oid), rect);
        }
        // Boxes come out in strictly ascending oid order, whatever row or component they were
        // placed in.
        for (std::size_t i = 1; i < layout.boxes.size(); ++i)
            QVERIFY(layout.boxes[i - 1].oid < layout.boxes[i].oid);
        COMPARE_RECT(layout.bounds, bounds);
        // The lengths are compared before the loops index both lists side by side. Routes are
        // matched by position, so the expected ones must be listed in the order the layout returns
        // them.
        QCOMPARE(layout.routes.size(), routes.size());
        for (std::size_t i = 0; i < routes.size(); ++i) {
            QCOMPARE(layout.routes[i].fromOid, routes[i].fromOid);
            QCOMPARE(layout.routes[i].toOid, routes[i].toOid);
            QCOMPARE(layout.routes[i].points.size(), routes[i].points.size());
            for (std::size_t k = 0; k < routes[i].points.size(); ++k) {
                QVERIFY(near(layout.routes[i].points[k].x(), routes[i].points[k].x()));
                QVERIFY(near(layout.routes[i].points[k].y(), routes[i].points[k].y()));
            }
            // The lookup has a direction: the route from a to d is found under (a, d), while (d,
            // a) gives an empty list.
            QCOMPARE(layout.edgeRoute(routes[i].fromOid, routes[i].toOid).size(), routes[i].points.size());
            QVERIFY(layout.edgeRoute(routes[i].toOid, routes[i].fromOid).empty());
        }
    }

    void layoutChoice_data()
    {
        QTest::addColumn<Diagram>("diagram");
        QTest::addColumn<QString>("kind");
        // The rows settle which rule wins when several could apply. A focus table that exists
        // decides first, and a focus oid without a table is ignored. Above 150 tables the grid is
        // chosen even with two schemas, and up to that number more than one schema gives frames.
        // Counts of 150 and 151 sit on either side of the limit.
        Diagram focused = letters("abc", { { 'a', 'b' } });
        focused.focusOid = 2;
        QTest::newRow("focus table present") << focused << "focus";
        Diagram lost = letters("abc", { { 'a', 'b' } });
        lost.focusOid = 99;
        QTest::newRow("focus table missing") << lost << "layered";
        QTest::newRow("no tables") << Diagram() << "empty";
        Diagram cases = letters("ab", {});
        // Schema names are compared with case, so s and S count as two schemas and each gets a
        // frame.
        cases.tables[1].schema = QStringLiteral("S");
        QTest::newRow("schemas differing in case") << cases << "clusters";
        Diagram rows150 = generated(1, 150, 0, 1, true);
        QTest::newRow("150 tables in rows") << rows150 << "layered";
        QTest::newRow("151 tables in a grid") << generated(1, 151, 0, 1, true) << "grid";
        QTest::newRow("150 tables of two schemas in frames") << generated(2, 150, 0, 2, true) << "clusters";
        QTest::newRow("151 tables of two schemas in one grid") << generated(2, 151, 0, 2, true) << "grid";
    }

    void layoutChoice()
    {
        QFETCH(Diagram, diagram);
        QFETCH(QString, kind);
        const LayoutOptions options;
        const Layout layout = erd::layout(diagram, options);
        // Returns early because the checks further down read the first box, which an empty layout
        // does not have.
        if (kind == QLatin1String("empty")) {
            QVERIFY(layout.boxes.empty() && layout.routes.empty() && layout.clusters.empty());
            QVERIFY(layout.bounds.isNull());
            return;
        }
        QCOMPARE(layout.clusters.empty(), kind != QLatin1String("clusters"));
        if (kind == QLatin1String("focus")) {
            QCOMPARE(layout.boxes.front().oid, diagram.focusOid);
        } else if (kind == QLatin1String("layered")) {
            // Unrelated tables: every one a component of its own in one row.
            if (diagram.relations.empty()) {
                for (const Layout::Box &box : layout.boxes)
                    QCOMPARE(box.rect.y(), 0.0);
            }
            for (std::size_t i = 1; i < layout.boxes.size(); ++i)
                QVERIFY(layout.boxes[i - 1].oid < layout.boxes[i].oid);
        } else if (kind == QLatin1String("grid")) {
            // Counting distinct tops counts rows, which works because the boxes of a row share
            // exactly the same y. For 151 tables, 11 x 13 = 143 fill whole rows and 8 remain,
            // making 12.
            QSet<double> rowTops;
            for (const Layout::Box &box : layout.boxes)
                rowTops.insert(box.rect.y());
            QCOMPARE(rowTops.size(), qsizetype(12)); // 13 columns: 11 full rows and one of 8
        }
        QCOMPARE(boxesError(diagram, layout, options), QString());
    }

    void gridRowsOfThirteen_data()
    {
        QTest::addColumn<int>("tables");
        QTest::addColumn<int>("lastRow");
        // These counts test a partly filled last row, 151 - 143 = 8, and a full one, since 169 is
        // 13 x 13. The full row guards against an extra empty row in the bounds.
        QTest::newRow("151") << 151 << 8;
        QTest::newRow("169") << 169 << 13;
    }

    void gridRowsOfThirteen()
    {
        QFETCH(int, tables);
        QFETCH(int, lastRow);
        Diagram d;
        // Oids fall while names rise, so sorting by oid would show up as a reversed grid. The zero
        // padding makes text order agree with number order: t009 comes before t010.
        for (int i = 0; i < tables; ++i)
            d.tables.push_back(table(uint(tables - i), "s", QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0'))));
        const Layout layout = erd::layoutGrid(d, LayoutOptions());
        QCOMPARE(layout.boxes.size(), std::size_t(tables));
        // In name order, 180 apart across and 34 + 90 down.
        for (int k = 0; k < tables; ++k) {
            QCOMPARE(layout.boxes[k].oid, uint(tables - k));
            COMPARE_RECT(layout.boxes[k].rect, QRectF((k % 13) * 180.0, (k / 13) * 124.0, 140, 34));
        }
        QCOMPARE(layout.boxes.back().rect.x(), (lastRow - 1) * 180.0);
        // The integer division rounds the row count up: (151 + 12) / 13 is 12 and (169 + 12) / 13
        // is 13. One gap is taken off in each direction because none follows the last column or
        // row, so 151 tables measure 13 x 180 - 40 = 2300 by 12 x 124 - 90 = 1398.
        COMPARE_RECT(layout.bounds, QRectF(0, 0, 13 * 180 - 40, ((tables + 12) / 13) * 124.0 - 90));
        QVERIFY(layout.routes.empty() && layout.clusters.empty());
    }

    void focusWorkedCases()
    {
        const LayoutOptions options;
        Diagram alone = letters("a", {});
        alone.focusOid = 1;
        Layout layout = erd::layout(alone, options);
        QCOMPARE(layout.boxes.size(), std::size_t(1));
        COMPARE_RECT(layout.boxes[0].rect, QRectF(0, 0, 140, 34));
        COMPARE_RECT(layout.bounds, QRectF(0, 0, 140, 34));

        // A single parent straight above: radius 0.8 x (34 + 90) + 17 = 116.2.
        Diagram parent = letters("ab", { { 'a', 'b' } });
        // The focus is a, which refers to b, so b counts as a parent and goes above. The distance
        // of 116.2 is between the centres. Since the boxes are equally high it is also the
        // distance between their tops, and the total height is 116.2 + 34 = 150.2.
        parent.focusOid = 1;
        layout = erd::layout(parent, options);
        QCOMPARE(layout.boxes.size(), std::size_t(2));
        QCOMPARE(layout.boxes[0].oid, 1u);
        COMPARE_RECT(layout.boxes[0].rect, QRectF(0, 116.2, 140, 34));
        COMPARE_RECT(layout.boxes[1].rect, QRectF(0, 0, 140, 34));
        COMPARE_RECT(layout.bounds, QRectF(0, 0, 140, 150.2));
        QVERIFY(layout.routes.empty() && layout.clusters.empty());
    }

    // Seven parents in rings of four and three, boxes small enough that none
    // overlaps, so the arcs show unmoved: x step 0.75 + 40, y step 1 + 90.
    void focusParentsOnTwoRings()
    {
        LayoutOptions options;
        // Equal minimum and maximum widths pin each box to 1 whatever its text. With a header of
        // 1, no padding and no columns the height is 1 as well.
        options.minWidth = options.maxWidth = 1;
        options.headerHeight = 1;
        options.padding = 0;
        Diagram d = letters("abcdefgh", {});
        d.focusOid = 1;
        for (uint oid = 2; oid <= 8; ++oid)
            d.relations.push_back(relation(1, oid));
        const Layout layout = erd::layout(d, options);
        QCOMPARE(layout.boxes.size(), std::size_t(8));
        // Positions are measured from the centre of the focus box, because the finished layout is
        // shifted to put its top left corner at the origin.
        const QPointF focus = layout.boxes[0].rect.center();
        // The y axis points down, so -pi/2 is straight up, and the arc spans 1.15 radians to
        // either side of it, 2.3 in all.
        const double start = -std::numbers::pi / 2 - 1.15;
        const struct
        {
            // The position t runs from 0 to 1 along a ring, in thirds for four boxes and halves
            // for three. The radii are the ring number times a step plus half a box: 40.75 + 0.5 =
            // 41.25 and 2 x 40.75 + 0.5 = 82 across, 0.8 x 91 + 0.5 = 73.3 and 2 x 72.8 + 0.5 =
            // 146.1 up. The middle box of the outer ring, at t = 0.5, therefore stands 146.1
            // straight above the focus.
            double t, rx, ry;
        } expected[] = { { 0, 41.25, 73.3 }, { 1.0 / 3, 41.25, 73.3 }, { 2.0 / 3, 41.25, 73.3 }, { 1, 41.25, 73.3 },
                         { 0, 82, 146.1 },   { 0.5, 82, 146.1 },       { 1, 82, 146.1 } };
        for (int i = 0; i < 7; ++i) {
            QCOMPARE(layout.boxes[i + 1].oid, uint(i + 2));
            const double angle = start + 2.3 * expected[i].t;
            const QPointF offset = layout.boxes[i + 1].rect.center() - focus;
            QVERIFY2(near(offset.x(), std::cos(angle) * expected[i].rx), qPrintable(QString::number(i)));
            QVERIFY2(near(offset.y(), std::sin(angle) * expected[i].ry), qPrintable(QString::number(i)));
        }
        QCOMPARE(layout.bounds.topLeft(), QPointF(0, 0));
    }

    void focusGroupsAndOverlaps_data()
    {
        QTest::addColumn<Diagram>("diagram");
        QTest::addColumn<std::vector<uint>>("order");
        // b is referenced by and references the focus: one box, among the parents.
        Diagram both = letters("abcde", { { 'a', 'b' }, { 'b', 'a' }, { 'c', 'a' }, { 'a', 'a' }, { 'd', 'e' } });
        both.focusOid = 1;
        // The order is focus, parents, children, others. Here b is taken as a parent and not
        // repeated, c is a child, the self reference of a adds nothing, and d and e are others
        // because their relation does not touch the focus.
        QTest::newRow("parent and child at once") << both << std::vector<uint> { 1, 2, 3, 4, 5 };
        Diagram many = letters("abcdefghijklmnop", {});
        many.focusOid = 1;
        // Gives seven parents, b to h, and five children, i to m, leaving n, o and p unrelated.
        // With boxes of the default size this puts the separation of crowded boxes to work, unlike
        // the tiny boxes of the ring test.
        for (char c = 'b'; c <= 'h'; ++c)
            many.relations.push_back(relation(1, uint(c - 'a' + 1)));
        for (char c = 'i'; c <= 'm'; ++c)
            many.relations.push_back(relation(uint(c - 'a' + 1), 1));
        QTest::newRow("crowded arcs") << many
                                      << std::vector<uint> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    }

    void focusGroupsAndOverlaps()
    {
        QFETCH(Diagram, diagram);
        QFETCH(std::vector<uint>, order);
        const LayoutOptions options;
        const Layout layout = erd::layout(diagram, options);
        QCOMPARE(boxesError(diagram, layout, options), QString());
        std::vector<uint> placed;
        for (const Layout::Box &box : layout.boxes)
            placed.push_back(box.oid);
        QCOMPARE(placed, order);
        const Rects r = rects(layout);
        // Parents above the focus table, children below, others to its right.
        for (const Diagram::Relation &rel : diagram.relations) {
            // Looks at the relations leaving the focus, so a table that is parent and child at
            // once must also stand above. The self reference is left out, since a box cannot be
            // above itself.
            if (rel.fromOid == diagram.focusOid && rel.toOid != rel.fromOid)
                QVERIFY(r.at(rel.toOid).center().y() < r.at(diagram.focusOid).center().y());
        }
        QCOMPARE(layout.bounds.topLeft(), QPointF(0, 0));
        // The gaps are 0 here: the focus layout is held to boxes that do not overlap, not to the
        // spacing that layered rows keep.
        QCOMPARE(overlapError(layout, 0, 0), QString());
    }

    void clusterWorkedCase()
    {
        // Schema a: a chain of three rows; schema b: one table side by side
        // with it. The relation between the schemas moves nothing.
        Diagram d;
        d.tables = { table(1, "a", "x"), table(2, "a", "y"), table(3, "a", "z"), table(4, "b", "w") };
        d.relations = { relation(1, 2), relation(2, 3), relation(4, 1) };
        const Layout layout = erd::layout(d, LayoutOptions());
        const Rects r = rects(layout);
        // A frame leaves 24 at the sides and bottom, and 24 + 26 = 50 at the top for its title.
        // The chain in schema a ends at 298 + 34, so its frame is 332 + 24 = 356 high and 140 + 48
        // = 188 wide. The second frame starts at 188 + 40 = 228 and its table at 228 + 24 = 252.
        COMPARE_RECT(r.at(3), QRectF(24, 50, 140, 34));
        COMPARE_RECT(r.at(2), QRectF(24, 174, 140, 34));
        COMPARE_RECT(r.at(1), QRectF(24, 298, 140, 34));
        COMPARE_RECT(r.at(4), QRectF(252, 50, 140, 34));
        QCOMPARE(layout.clusters.size(), std::size_t(2));
        QCOMPARE(layout.clusters[0].schema, QStringLiteral("a"));
        COMPARE_RECT(layout.clusters[0].rect, QRectF(0, 0, 188, 356));
        QCOMPARE(layout.clusters[1].schema, QStringLiteral("b"));
        COMPARE_RECT(layout.clusters[1].rect, QRectF(228, 0, 188, 108));
        COMPARE_RECT(layout.bounds, QRectF(0, 0, 416, 356));
    }

    void clusterRowsWrap()
    {
        // Two single tables: the row limit is 2 x sqrt(2 x 140 x 34) = 195.2,
        // so the second frame starts a row of its own.
        Diagram d;
        d.tables = { table(1, "b", "x"), table(2, "a", "y") };
        const Layout layout = erd::layout(d, LayoutOptions());
        QCOMPARE(layout.clusters.size(), std::size_t(2));
        // Frames are ordered by schema name: a comes first although its table is listed second and
        // has the higher oid. The next row of frames starts at 108 + 90 = 198, and its table at
        // 198 + 50 = 248.
        QCOMPARE(layout.clusters[0].schema, QStringLiteral("a"));
        COMPARE_RECT(layout.clusters[0].rect, QRectF(0, 0, 188, 108));
        COMPARE_RECT(layout.clusters[1].rect, QRectF(0, 198, 188, 108));
        COMPARE_RECT(rects(layout).at(1), QRectF(24, 248, 140, 34));
    }

    void layeredProperties_data()
    {
        QTest::addColumn<Diagram>("diagram");
        QTest::addColumn<bool>("acyclic");
        for (quint32 seed = 1; seed <= 40; ++seed) {
            // The remainder keeps the count between 1 and 150, within the limit of the layered
            // layout, and the relations between 0 and twice the tables. Seed 1, for example, asks
            // for 38 tables and 53 keys. Even seeds give acyclic diagrams, so both kinds are
            // spread over the sizes.
            const int tables = 1 + int(seed * 37 % 150);
            const int relations = int(seed * 53 % (2 * tables + 1));
            const bool acyclic = seed % 2 == 0;
            QTest::addRow("seed %u: %d tables, %d keys%s", seed, tables, relations, acyclic ? ", acyclic" : "")
                << generated(seed, tables, relations, 1, acyclic) << acyclic;
        }
        QTest::newRow("150 tables, 300 keys") << generated(99, 150, 300, 1, false) << false;
        QTest::newRow("150 tables, 300 keys, acyclic") << generated(98, 150, 300, 1, true) << true;
    }

    void layeredProperties()
    {
        QFETCH(Diagram, diagram);
        QFETCH(bool, acyclic);
        const LayoutOptions options;
        const Layout layout = erd::layout(diagram, options);
        QCOMPARE(boxesError(diagram, layout, options), QString());
        QCOMPARE(overlapError(layout, options.horizontalGap, options.verticalGap), QString());
        const Rects r = rects(layout);

        // Components stand apart, left to right, at least two gaps between them.
        std::map<uint, uint> root;
        // Works out the connected components with a union-find of its own, so the placement is
        // judged against the relations and not against the layout's own grouping. Each table
        // starts as its own root, and each relation joins two groups regardless of direction.
        for (const Diagram::Table &t : diagram.tables)
            root[t.oid] = t.oid;
        const auto find = [&](uint oid) {
            // Each step also points the visited entry at its grandparent, which shortens the path
            // for later lookups. The oid must belong to a table, because indexing the map with an
            // unknown one would add an entry.
            while (root[oid] != oid)
                oid = root[oid] = root[root[oid]];
            return oid;
        };
        for (const Diagram::Relation &rel : diagram.relations)
            root[find(rel.fromOid)] = find(rel.toOid);
        std::map<uint, QRectF> spans;
        // Per component: row top -> tallest box of the row.
        std::map<uint, std::map<double, double>> rows;
        for (const Layout::Box &box : layout.boxes) {
            QRectF &span = spans[find(box.oid)];
            // A null rectangle marks a component not met before. Uniting with it directly could
            // draw the origin into the span, and real boxes are never null, having a minimum
            // width.
            span = span.isNull() ? box.rect : span.united(box.rect);
            double &height = rows[find(box.oid)][box.rect.y()];
            height = std::max(height, box.rect.height());
        }
        std::vector<QRectF> ordered;
        for (const auto &[oid, span] : spans)
            ordered.push_back(span);
        std::sort(ordered.begin(), ordered.end(), [](const QRectF &a, const QRectF &b) { return a.left() < b.left(); });
        // Once sorted by left edge, comparing direct neighbours is enough: if each span starts at
        // least 80 after the one before it ends, no two spans further apart can meet.
        for (std::size_t i = 1; i < ordered.size(); ++i)
            QVERIFY2(ordered[i].left() >= ordered[i - 1].right() + 2 * options.horizontalGap - 1e-9,
                     qPrintable(text(ordered[i - 1]) + QStringLiteral(" then ") + text(ordered[i])));

        // Rows: every box stands on a row top, the rows of a component one
        // under another, each at least its tallest box and the gap apart.
        for (const auto &[component, tops] : rows) {
            // Each component has its first row at 0, so they all hang from a common top line. A
            // component has at least one box, which makes it valid to look one step past the first
            // row.
            QCOMPARE(tops.begin()->first, 0.0);
            for (auto row = tops.begin(); std::next(row) != tops.end(); ++row)
                QVERIFY(std::next(row)->first - row->first >= row->second + options.verticalGap - 1e-9);
        }
        // Counts the rows strictly between two tables of one component, leaving out their own. In
        // a chain of four rows it gives 2 from top to bottom. The result is 0 when the first table
        // is not above the second.
        const auto rowsBetween = [&](uint upper, uint lower) {
            qsizetype between = 0;
            for (const auto &[y, height] : rows[find(upper)])
                between += y > r.at(upper).y() && y < r.at(lower).y();
            return between;
        };

        if (acyclic) {
            // Without cycles no relation has to be reversed, so each referring table must stand
            // strictly below the table it refers to. In cyclic diagrams some relations necessarily
            // break this.
            for (const Diagram::Relation &rel : diagram.relations)
                QVERIFY(r.at(rel.fromOid).y() > r.at(rel.toOid).y());
        }
        // Routes run between the rows of their two tables, one point per row
        // passed, and belong to a relation.
        QSet<QPair<uint, uint>> related;
        for (const Diagram::Relation &rel : diagram.relations)
            related.insert({ rel.fromOid, rel.toOid });
        QSet<QPair<uint, uint>> routed;
        for (const Layout::Route &route : layout.routes) {
            QVERIFY(related.contains({ route.fromOid, route.toOid }));
            // Several keys between the same tables in the same direction share one route, so a
            // repeated pair is an error.
            QVERIFY(!routed.contains({ route.fromOid, route.toOid }));
            routed.insert({ route.fromOid, route.toOid });
            QCOMPARE(qsizetype(route.points.size()), rowsBetween(route.toOid, route.fromOid));
            // Starting from the top of the referring table, each point must lie strictly above the
            // one before and still below the referenced box. This fixes the direction of the list
            // as well as its range.
            double previous = r.at(route.fromOid).top();
            for (const QPointF &point : route.points) {
                QVERIFY(point.y() > r.at(route.toOid).bottom() && point.y() < previous);
                previous = point.y();
            }
        }
        // Every relation pointing up over a row or more has a route.
        for (const Diagram::Relation &rel : diagram.relations) {
            // Skips self references and relations that do not point upwards, as happens to one
            // reversed to break a cycle. For the rest the check works both ways: a route exists
            // exactly when at least one row lies between the tables.
            if (rel.fromOid == rel.toOid || r.at(rel.fromOid).y() <= r.at(rel.toOid).y())
                continue;
            QCOMPARE(routed.contains({ rel.fromOid, rel.toOid }), rowsBetween(rel.toOid, rel.fromOid) > 0);
        }
        // The expected bounds unite the boxes alone and take no account of route points. The first
        // box replaces the null rectangle for the same reason as in the spans above.
        COMPARE_RECT(layout.bounds, [&] {
            QRectF all;
            for (const Layout::Box &box : layout.boxes)
                all = all.isNull() ? box.rect : all.united(box.rect);
            return all;
        }());
    }

    void clusterAndFocusProperties_data()
    {
        QTest::addColumn<Diagram>("diagram");
        for (quint32 seed = 1; seed <= 20; ++seed) {
            // Counts stay within 1 to 150, so the grid never takes over. The schema argument runs
            // from 1 to 5, and seeds divisible by 5 ask for a single schema and so cover the case
            // without frames.
            const int tables = 1 + int(seed * 29 % 150);
            Diagram d = generated(seed, tables, tables * 2, 1 + int(seed % 5), false);
            QTest::addRow("clusters, seed %u", seed) << d;
            // The row added just before holds its own copy of the diagram, so setting the focus
            // now affects only the second row. The remainder keeps the index within the tables, so
            // the focus always exists.
            d.focusOid = d.tables[seed % d.tables.size()].oid;
            QTest::addRow("focus, seed %u", seed) << d;
        }
    }

    void clusterAndFocusProperties()
    {
        QFETCH(Diagram, diagram);
        const LayoutOptions options;
        const Layout layout = erd::layout(diagram, options);
        QCOMPARE(boxesError(diagram, layout, options), QString());
        // An oid of 0 means no focus, which cannot clash with generated tables because their oids
        // start at 1000. The checks on gaps and frames further down are for the unfocused rows.
        if (diagram.focusOid != 0) {
            QCOMPARE(layout.boxes.front().oid, diagram.focusOid);
            QCOMPARE(layout.bounds.topLeft(), QPointF(0, 0));
            return;
        }
        QCOMPARE(overlapError(layout, options.horizontalGap, options.verticalGap), QString());
        // Every box inside its schema's frame, with the margin; frames apart.
        const double p = 3 * options.padding;
        std::map<QString, QRectF> frames;
        for (const Layout::Cluster &cluster : layout.clusters)
            frames[cluster.schema] = cluster.rect;
        if (erdSchemaCount(diagram) == 1) {
            QVERIFY(frames.empty());
            return;
        }
        // The number is counted from the tables, not taken from the generator's argument, because
        // a small diagram may happen not to use each schema it was allowed.
        QCOMPARE(frames.size(), std::size_t(erdSchemaCount(diagram)));
        for (const Diagram::Table &t : diagram.tables) {
            // The space inside a frame loses the margin on all four sides and the title height at
            // the top as well. It is widened by 1e-9 before the test because contains() compares
            // exactly and a box may stand right on the margin.
            const QRectF inner = frames.at(t.schema).adjusted(p, p + options.headerHeight, -p, -p);
            QVERIFY(inner.adjusted(-1e-9, -1e-9, 1e-9, 1e-9).contains(rects(layout).at(t.oid)));
        }
        for (std::size_t i = 0; i < layout.clusters.size(); ++i) {
            // Frames whose edges merely touch would pass, since intersects() needs a shared area.
            for (std::size_t j = i + 1; j < layout.clusters.size(); ++j)
                QVERIFY(!layout.clusters[i].rect.intersects(layout.clusters[j].rect));
        }
    }

private:
    static int erdSchemaCount(const Diagram &d)
    {
        // Names are compared with case, in line with the layout choice that treats s and S as
        // different schemas.
        QSet<QString> schemas;
        for (const Diagram::Table &t : d.tables)
            schemas.insert(t.schema);
        return int(schemas.size());
    }
};

// Runs without a GUI application object, so the layout code under test must not come to need one,
// for instance for font metrics. The moc include after it is required because a class with
// Q_OBJECT is defined in a source file rather than a header.
QTEST_GUILESS_MAIN(tst_ErdLayout)
#include "tst_erdlayout.moc"
