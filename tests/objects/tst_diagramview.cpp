/*
 * Runs the diagram view as a real widget and checks what its scene holds, how it scales and what
 * it paints. Most tests build a small diagram, hand it to ErdView::setDiagram and then look at the
 * table items, found by oid, and at frames and edges, found by their z value and tool tip. Tests
 * about fitting, the mouse or colours show the window first and wait until it is exposed, since
 * they depend on a viewport of known size. The last groups compare drawings: SVG text at several
 * scales, and screen pixels against a separate rendering of the same scene.
 */
#include "darkpalette.h"
#include "objects/diagramview.h"
#include "objects/svgpaintdevice.h"
#include "support/timeouts.h"
#include "support/tooltiptext.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

using varnhold::ErdTableItem;
using varnhold::ErdView;
using varnhold::catalog::Diagram;
namespace erd = varnhold::erd;

using varnhold::test::darkPalette;
using varnhold::test::shownToolTip;

namespace {

// Each table has one column, the primary key "id", and no hidden ones, which keeps boxes small and
// tool tips short.
Diagram::Table table(uint oid, const QString &schema, const QString &name)
{
    return { oid, schema, name, { { "id", "integer", true, false, true } }, 0 };
}

// Both ends use the "id" column. The tests that call this care about where the lines run, not
// about the columns.
Diagram::Relation relation(const QString &name, uint from, uint to, bool mandatory = true)
{
    return { name, from, to, { "id" }, { "id" }, mandatory };
}

// Tables 1 "a", 2 "b", 3 "c" of schema s: a and c reference b.
Diagram family()
{
    // No focus is set here. Tests that need a focus table set focusOid on their copy.
    Diagram d;
    d.tables = { table(1, "s", "a"), table(2, "s", "b"), table(3, "s", "c") };
    d.relations = { relation("a_b", 1, 2), relation("c_b", 3, 2) };
    return d;
}

// The z value tells the kinds of items apart: schema frames lie at -1, relations at 0 and tables
// at 1. The values are small whole numbers, so comparing doubles for equality is exact.
std::vector<QGraphicsItem *> itemsAtZ(const ErdView &view, double z)
{
    std::vector<QGraphicsItem *> found;
    for (QGraphicsItem *item : view.scene()->items(Qt::AscendingOrder)) {
        if (item->zValue() == z)
            found.push_back(item);
    }
    return found;
}

// Returns the first relation whose shown tool tip begins with the given text, or null if there is
// none. Relation names in a test must not begin with one another, or the wrong edge could be
// found.
QGraphicsItem *edgeWithToolTip(const ErdView &view, const QString &start)
{
    for (QGraphicsItem *item : itemsAtZ(view, 0)) {
        if (shownToolTip(item->toolTip()).startsWith(start))
            return item;
    }
    return nullptr;
}

// One notch of a usual mouse wheel is a delta of 120. The event goes straight to the viewport,
// where a scroll area receives its wheel events, and is handled before the call returns.
void wheel(ErdView &view, int delta, Qt::KeyboardModifiers modifiers)
{
    const QPointF at(view.viewport()->width() / 2.0, view.viewport()->height() / 2.0);
    QWheelEvent event(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &event);
}

// Compares all four sides with an absolute tolerance, because the expected values come from thirds
// and fractions of box sizes and may differ in the last bits.
bool near(const QRectF &a, const QRectF &b)
{
    return std::abs(a.left() - b.left()) < 1e-9 && std::abs(a.top() - b.top()) < 1e-9
        && std::abs(a.right() - b.right()) < 1e-9 && std::abs(a.bottom() - b.bottom()) < 1e-9;
}

// Leaves room for rounding while colours are mixed and painted. Alpha is not compared, so tests
// that care about it check it themselves.
bool closeTo(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2
        && std::abs(a.blue() - b.blue()) <= 2;
}

// The diagram drawn as a picture into a target of the given size.
QString picture(ErdView &view, const QSizeF &size)
{
    varnhold::SvgDevice device(size, 96);
    QPainter painter(&device);
    view.render(&painter, QRectF(QPointF(0, 0), size));
    // Painting has to be finished before the SVG text is taken from the device.
    painter.end();
    return QString::fromUtf8(device.svg());
}

// The element names of an SVG text, in order.
QStringList svgElements(const QString &svg)
{
    QStringList names;
    // Matches opening tags only: in a closing tag a slash follows the angle bracket, not a letter.
    static const QRegularExpression element(QStringLiteral("<([a-zA-Z]+)"));
    for (QRegularExpressionMatchIterator it = element.globalMatch(svg); it.hasNext();)
        names << it.next().captured(1);
    return names;
}

// A table with hidden columns and one that references it, optionally.
Diagram detailed()
{
    // One relation is mandatory and the other optional, so both kinds of end mark are drawn.
    Diagram d;
    Diagram::Table wide { 1, "s", "orders", {}, 3 };
    // The flags come from the names: id is the primary key, customer_id the foreign key, and
    // placed is neither.
    for (const char *name : { "id", "customer_id", "placed" })
        wide.columns.push_back({ name, "integer", QByteArray(name) == "id", QByteArray(name) == "customer_id", true });
    d.tables = { wide, table(2, "s", "customers") };
    d.relations = { { "orders_customer", 1, 2, { "customer_id" }, { "id" }, true },
                    { "orders_optional", 1, 2, { "customer_id" }, { "id" }, false } };
    return d;
}

} // namespace

// The diagram view on the offscreen platform: its items, geometry, fitting,
// mouse and colours.
class tst_DiagramView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyDiagramLeavesANullScene()
    {
        ErdView view;
        view.resize(400, 300);
        view.setDiagram(family());
        // Makes sure there was something to clear. Without this the null rectangle below would
        // prove nothing.
        QVERIFY(!view.scene()->sceneRect().isNull());
        view.clear();
        QVERIFY(view.scene()->items().isEmpty());
        QVERIFY(view.scene()->sceneRect().isNull());
        // There is nothing to fit in a null scene, so the transform has to stay as it was; a scale
        // worked out from a width of zero would be useless.
        const QTransform before = view.transform();
        view.fitToWindow();
        QCOMPARE(view.transform(), before);
        // Fitting is not an arrangement by the user, even when it is asked for by a call.
        QVERIFY(!view.isUserArranged());
    }

    void itemsStandWhereTheLayoutPutsThem()
    {
        Diagram d = family();
        // The fourth table belongs to a second schema, so the layout has two clusters to frame.
        d.tables.push_back(table(4, "t", "d"));
        d.relations.push_back(relation("d_a", 4, 1));
        ErdView view;
        view.setDiagram(d);
        const ErdTableItem *any = view.tableItem(1);
        QVERIFY(any);
        // The layout is worked out a second time with the options the view used. Equal boxes then
        // show that the view takes over the positions unchanged, and that the same input gives the
        // same layout.
        const erd::Layout layout = erd::layout(d, any->options());
        QCOMPARE(any->options().maxColumns, 18);
        // The minimum width is set in characters, 24 of them, and so grows with the font.
        QCOMPARE(any->options().minWidth, 24 * any->options().charWidth);
        for (const erd::Layout::Box &box : layout.boxes) {
            const ErdTableItem *item = view.tableItem(box.oid);
            QVERIFY(item);
            QCOMPARE(item->sceneBox(), box.rect);
            QVERIFY(!item->isFocus());
            QCOMPARE(item->zValue(), 1.0);
        }
        const std::vector<QGraphicsItem *> frames = itemsAtZ(view, -1);
        // One frame per cluster. The count of two is checked too, since equal but empty lists
        // would pass this comparison.
        QCOMPARE(frames.size(), layout.clusters.size());
        QCOMPARE(frames.size(), std::size_t(2));
        QCOMPARE(itemsAtZ(view, 0).size(), d.relations.size());
        // The scene extends 40 units beyond its items on each side.
        QCOMPARE(view.scene()->sceneRect(), view.scene()->itemsBoundingRect().adjusted(-40, -40, 40, 40));
    }

    void toolTipsNameTablesAndRelations()
    {
        Diagram d;
        Diagram::Table orders { 1, "shop", "orders", {}, 2 };
        // The third column is both primary and foreign key. Its line names only the primary key.
        orders.columns = { { "id", "integer", true, false, true },
                           { "customer_id", "bigint", false, true, true },
                           { "both", "text", true, true, true } };
        d.tables = { orders, table(2, "shop", "customers") };
        d.relations = { { "orders_customer_fkey", 1, 2, { "customer_id", "both" }, { "id", "x" }, true } };
        ErdView view;
        view.setDiagram(d);
        // The lines follow the order of the columns, and the hidden ones are summed up at the end.
        // Table 2 has none hidden, so its text stops after the last column.
        QCOMPARE(shownToolTip(view.tableItem(1)->toolTip()),
                 QStringLiteral("shop.orders\nid  integer  (primary key)\ncustomer_id  bigint  (foreign key)\n"
                                "both  text  (primary key)\nand 2 columns that are not keys"));
        QCOMPARE(shownToolTip(view.tableItem(2)->toolTip()),
                 QStringLiteral("shop.customers\nid  integer  (primary key)"));
        // Columns are listed in the order of the key, so the first on the left belongs to the
        // first on the right: customer_id to id, both to x.
        QVERIFY(edgeWithToolTip(view,
                                QStringLiteral("orders_customer_fkey\nshop.orders (customer_id, both) "
                                               "\u2192 shop.customers (id, x)")));
    }

    // Names that look like markup show as they are spelled, in every tool tip.
    void toolTipsShowNamesAsText()
    {
        // Every kind of name carries tags or an entity: schemas, tables, a column and the
        // relation. An unescaped name would lose its tags when the tool tip is shown as rich text.
        Diagram d;
        Diagram::Table marked { 1, "<b>s</b>", "<i>x</i>", {}, 0 };
        marked.columns = { { "<u>id</u>", "integer", true, false, true } };
        d.tables = { marked, table(2, "<h1>t</h1>", "a &amp; b") };
        d.relations = { { "<i>fk</i>", 1, 2, { "<u>id</u>" }, { "id" }, true } };
        ErdView view;
        view.setDiagram(d);
        QCOMPARE(shownToolTip(view.tableItem(1)->toolTip()),
                 QStringLiteral("<b>s</b>.<i>x</i>\n<u>id</u>  integer  (primary key)"));
        QCOMPARE(shownToolTip(view.tableItem(2)->toolTip()),
                 QStringLiteral("<h1>t</h1>.a &amp; b\nid  integer  (primary key)"));
        QVERIFY(edgeWithToolTip(
            view, QStringLiteral("<i>fk</i>\n<b>s</b>.<i>x</i> (<u>id</u>) \u2192 <h1>t</h1>.a &amp; b (id)")));
        QStringList frames;
        for (QGraphicsItem *frame : itemsAtZ(view, -1))
            frames << shownToolTip(frame->toolTip());
        // Sorted so that the comparison does not depend on the order in which the scene returns
        // the frames.
        frames.sort();
        QCOMPARE(frames, QStringList({ "<b>s</b>", "<h1>t</h1>" }));
    }

    // Two relations between the same tables meet both at 1/3 and 2/3 of
    // their facing sides; edges follow a moved table.
    void relationEndsSpreadAndFollow()
    {
        Diagram d;
        d.tables = { table(1, "s", "a"), table(2, "s", "b") };
        d.relations = { relation("first", 1, 2), relation("second", 1, 2) };
        ErdView view;
        view.setDiagram(d);
        // These are copies of the boxes before the move below, so a and b go on describing the old
        // places.
        const QRectF a = view.tableItem(1)->sceneBox();
        const QRectF b = view.tableItem(2)->sceneBox();
        // Both boxes start at the same x, so the ends on the two facing sides lie straight above
        // each other and the curve has no width of its own.
        QCOMPARE(a.left(), b.left());
        QGraphicsItem *first = edgeWithToolTip(view, QStringLiteral("first"));
        QGraphicsItem *second = edgeWithToolTip(view, QStringLiteral("second"));
        QVERIFY(first && second);
        // a lies below b: from a's top to b's bottom, control points above each other.
        QVERIFY(near(first->boundingRect(),
                     QRectF(a.left() + a.width() / 3 - 8, b.bottom() - 8, 16, a.top() - b.bottom() + 16)));
        // With a box 300 wide the ends lie at 100 and 200, so the two edges are a third of the
        // width apart. The margin of 8 around each line cancels out in the difference.
        QVERIFY(std::abs(second->boundingRect().left() - first->boundingRect().left() - a.width() / 3) < 1e-9);

        // Moves only table 1, by 500 downwards. The edge starts at its top side, so the lower end
        // must move by the same amount without a new setDiagram.
        view.tableItem(1)->setPos(a.topLeft() + QPointF(0, 500));
        QCOMPARE(first->boundingRect().bottom(), a.top() + 500 + 8);
    }

    void selfReferenceLoopsAwayFromItsNeighbours()
    {
        // a and c reference b; b stands over c, to the right of a.
        Diagram d = family();
        // The loops are optional relations on a and on c. Table b has none and is there to give
        // the other two a neighbour.
        d.relations.push_back(relation("a_a", 1, 1, false));
        d.relations.push_back(relation("c_c", 3, 3, false));
        ErdView view;
        view.setDiagram(d);
        const QRectF a = view.tableItem(1)->sceneBox();
        const QRectF b = view.tableItem(2)->sceneBox();
        const QRectF c = view.tableItem(3)->sceneBox();
        // The expected sides rest on this placement, so it is checked first. If the layout
        // changes, the test fails here and not with a puzzling rectangle.
        QVERIFY(b.center().x() > a.center().x());
        QCOMPARE(b.center().x(), c.center().x());
        QGraphicsItem *left = edgeWithToolTip(view, QStringLiteral("a_a"));
        QGraphicsItem *right = edgeWithToolTip(view, QStringLiteral("c_c"));
        QVERIFY(left && right);
        // The loop reaches 40 beyond the box, plus the margin of 8, and its ends sit at 0.35 and
        // 0.65 of the height. For a box 100 high the bounds start 17 below its top and are 66
        // high.
        QVERIFY(near(left->boundingRect(),
                     QRectF(a.left() - 48, a.top() + 0.35 * a.height() - 18, 56, 0.3 * a.height() + 36)));
        // The same loop mirrored: 8 inside the right side and 48 beyond it.
        QCOMPARE(right->boundingRect().left(), c.right() - 8);
        QCOMPARE(right->boundingRect().right(), c.right() + 48);
    }

    void doubleClickOpensOtherTablesOnly()
    {
        Diagram d = family();
        // Table 2 is the focus, the one whose diagram is already on display, so a double click
        // there must stay silent.
        d.focusOid = 2;
        ErdView view;
        view.resize(900, 700);
        view.setDiagram(d);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.actualSize();
        QSignalSpy activated(&view, &ErdView::tableActivated);
        // Looks up the place at the moment of the click, so it holds for the scale and scroll
        // position of that moment.
        const auto centre = [&](uint oid) {
            return view.mapFromScene(view.tableItem(oid)->sceneBox().center());
        };
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, centre(2));
        QCOMPARE(activated.size(), 0);
        // A click on another table gives one signal with its oid. Together with the check before,
        // this shows that the clicks do arrive and that the focus table ignores them.
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, centre(3));
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated.at(0).at(0).toUInt(), 3u);
    }

    void fitsUntilTheUserTakesOver()
    {
        // Twelve tables without relations are too wide for a view of 500 pixels, so the fitted
        // scale has to fall below 1.
        Diagram d;
        for (uint oid = 1; oid <= 12; ++oid)
            d.tables.push_back(table(oid, "s", QStringLiteral("t%1").arg(oid)));
        ErdView view;
        view.resize(500, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setDiagram(d);
        const double fitted = view.transform().m11();
        QVERIFY(fitted < 1 && fitted >= 0.15);
        // The width is the tighter side here, so the scale is the viewport's width divided by that
        // of the scene.
        QVERIFY(std::abs(fitted - view.viewport()->width() / view.scene()->sceneRect().width()) < 1e-9);

        view.resize(900, 400);
        // The wider window gets a new fit by itself. It is polled for, as the new scale need not
        // be there the moment resize returns.
        VARNHOLD_TRY_VERIFY(view.transform().m11() > fitted);
        // From here the user is in charge, and a change of window size must not touch the scale.
        view.zoomBy(0.8);
        const double zoomed = view.transform().m11();
        QVERIFY(view.isUserArranged());
        view.resize(500, 400);
        // Gives a refit time to happen. Without the wait the check below could pass simply because
        // it came too early.
        QTest::qWait(varnhold::test::timeout(50));
        QCOMPARE(view.transform().m11(), zoomed);

        // A new diagram ends the user's arrangement. The window is back at 500 by 400, so the
        // scale has to be the first one again.
        view.setDiagram(d);
        QVERIFY(!view.isUserArranged());
        QVERIFY(std::abs(view.transform().m11() - fitted) < 1e-9);
        view.actualSize();
        QCOMPARE(view.transform().m11(), 1.0);
        // Fitting on request works after actualSize as well and brings the scale back below 1.
        view.fitToWindow();
        QVERIFY(view.transform().m11() < 1);
    }

    void focusDiagramsStayReadable()
    {
        // Far too large to fit: the scale stops at 0.7, around the focus table
        // between its parents and children.
        Diagram d;
        d.tables.push_back(table(1, "s", "focus"));
        for (uint oid = 2; oid <= 30; ++oid) {
            d.tables.push_back(table(oid, "s", QStringLiteral("child%1").arg(oid)));
            // Odd oids reference the focus table and even ones are referenced by it, so 14 tables
            // stand on one side and 15 on the other.
            if (oid % 2)
                d.relations.push_back(relation(QStringLiteral("r%1").arg(oid), oid, 1));
            else
                d.relations.push_back(relation(QStringLiteral("r%1").arg(oid), 1, oid));
        }
        d.focusOid = 1;
        ErdView view;
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setDiagram(d);
        // Without a focus table the scale may go down to 0.15. With one it stops at 0.7, and part
        // of the diagram lies outside the window.
        QCOMPARE(view.transform().m11(), 0.7);
        const QPoint offset
            = view.mapFromScene(view.tableItem(1)->sceneBox().center()) - view.viewport()->rect().center();
        // Scrolling works in whole pixels, so the centre may be off by up to two.
        QVERIFY2(std::abs(offset.x()) <= 2 && std::abs(offset.y()) <= 2,
                 qPrintable(QStringLiteral("%1, %2").arg(offset.x()).arg(offset.y())));
    }

    void ctrlWheelZoomsWithinLimits()
    {
        ErdView view;
        view.resize(500, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setDiagram(family());
        const double start = view.transform().m11();
        // Without Ctrl the wheel leaves the scale alone, and it does not count as arranging the
        // view either.
        wheel(view, 120, Qt::NoModifier);
        QCOMPARE(view.transform().m11(), start);
        QVERIFY(!view.isUserArranged());
        wheel(view, 120, Qt::ControlModifier);
        // One notch multiplies the scale by 1.15. The minimum is there because the fitted start
        // may already be close to the limit of 3.
        QVERIFY(std::abs(view.transform().m11() - std::min(start * 1.15, 3.0)) < 1e-9);
        QVERIFY(view.isUserArranged());
        // Even from the smallest scale, 0.15, about 22 notches reach 3, so 40 are sure to hit the
        // limit. The 60 notches back reach the lower one in the same way.
        for (int i = 0; i < 40; ++i)
            wheel(view, 120, Qt::ControlModifier);
        QCOMPARE(view.transform().m11(), 3.0);
        for (int i = 0; i < 60; ++i)
            wheel(view, -120, Qt::ControlModifier);
        QCOMPARE(view.transform().m11(), 0.15);
        // zoomBy keeps to the same limit as the wheel.
        view.zoomBy(0.5);
        QCOMPARE(view.transform().m11(), 0.15);
    }

    // Colours come from the palette and change with the theme.
    void boxesFollowTheTheme()
    {
        // The palette belongs to the whole application. It is put back at the end so that later
        // tests see the usual colours.
        const QPalette original = QApplication::palette();
        Diagram d = family();
        d.focusOid = 2;
        ErdView view;
        view.resize(900, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setDiagram(d);
        view.actualSize();
        // Grabs the viewport and reads one pixel of the heading band, nine tenths across and
        // halfway down. The item is looked up anew on each call, so the colour is the current one.
        const auto bandColour = [&](uint oid) {
            const ErdTableItem *item = view.tableItem(oid);
            const QRectF box = item->sceneBox();
            const QPoint at = view.mapFromScene(
                QPointF(box.left() + 0.9 * box.width(), box.top() + item->options().headerHeight / 2));
            return view.viewport()->grab().toImage().pixelColor(at);
        };
        // The original palette comes first, as a check that the expected mixtures hold before
        // anything changes.
        for (const QPalette &palette : { original, darkPalette() }) {
            QApplication::setPalette(palette);
            QApplication::processEvents();
            const QColor base = palette.color(QPalette::Base);
            // The view may repaint later than the palette is set, hence the retry. The focus
            // heading is 35 parts in 100 highlight: a base channel of 255 and a highlight of 0
            // give about 166.
            VARNHOLD_TRY_VERIFY2(
                closeTo(bandColour(2), varnhold::mixColors(base, palette.color(QPalette::Highlight), 0.35)),
                qPrintable(bandColour(2).name()));
            // Other headings mix in the window colour at 0.7. No retry is needed, since the wait
            // above has seen the new theme painted.
            QVERIFY(closeTo(bandColour(1), varnhold::mixColors(base, palette.color(QPalette::Window), 0.7)));
        }
        QApplication::setPalette(original);
    }

    // The screen leaves out what is too small to see; a picture, however
    // small, draws every title, column, count and end mark.
    void picturesKeepEveryDetailAtAnySize_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("half") << 0.5;
        QTest::newRow("a tenth") << 0.1;
        // Far below 0.15, the smallest scale on screen, where detail would be the first thing to
        // go.
        QTest::newRow("a fiftieth") << 0.02;
    }

    void picturesKeepEveryDetailAtAnySize()
    {
        QFETCH(double, scale);
        ErdView view;
        view.setDiagram(detailed());
        // The size at which the scene is drawn at about its own scale, with 40 units added both
        // ways. The other picture shrinks both sides by the same factor.
        const QSizeF full = view.scene()->itemsBoundingRect().size() + QSizeF(40, 40);
        const QString large = picture(view, full);
        const QString small = picture(view, full * scale);
        for (const char *text : { ">orders<", ">customers<", ">customer_id<", ">placed<", ">+ 3 columns<" }) {
            QVERIFY2(large.contains(QLatin1String(text)), text);
            QVERIFY2(small.contains(QLatin1String(text)), text);
        }
        // Numbers such as positions may differ between the two pictures, so only the element names
        // are compared. A shape left out of the small one would shorten its list.
        QCOMPARE(svgElements(small), svgElements(large));
    }

    // Zoomed in, a long relation is drawn only near the window; what shows is
    // the same line a picture of that stretch gets.
    void longRelationsDrawnInPartMatchTheWholeLine_data()
    {
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("along");
        // Offsets from table 1 to table 2 in scene units. At zoom 3 the longer one spans 12000
        // pixels, many times the width of the window.
        const QPointF across(4000, 1500);
        const QPointF above(0, -3000);
        QTest::newRow("largest zoom, middle") << across << 3.0 << 0.5;
        QTest::newRow("largest zoom, near the start") << across << 3.0 << 0.1;
        QTest::newRow("zoom 1, a third in") << across << 1.0 << 0.35;
        QTest::newRow("zoom 0.6, middle") << across << 0.6 << 0.5;
        QTest::newRow("straight up, largest zoom") << above << 3.0 << 0.4;
        QTest::newRow("straight up, zoom 0.6") << above << 0.6 << 0.5;
    }

    void longRelationsDrawnInPartMatchTheWholeLine()
    {
        QFETCH(QPointF, offset);
        QFETCH(double, zoom);
        QFETCH(double, along);
        Diagram d;
        d.tables = { table(1, "s", "a"), table(2, "s", "b") };
        d.relations = { relation("a_b", 1, 2) };
        ErdView view;
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setDiagram(d);
        const QRectF a = view.tableItem(1)->sceneBox();
        // Far to the right and below, one long S-shaped curve between them;
        // straight above, a vertical one.
        view.tableItem(2)->setPos(a.topLeft() + offset);
        // The scene rectangle has to grow after the move, because a view does not scroll beyond
        // it. The 400 units around the items let points near the ends of the line come to the
        // centre.
        view.scene()->setSceneRect(view.scene()->itemsBoundingRect().adjusted(-400, -400, 400, 400));
        // zoomBy takes a factor, not a target, so the wanted scale is divided by the current one.
        view.zoomBy(zoom / view.transform().m11());
        QCOMPARE(view.transform().m11(), zoom);
        const QRectF bounds = edgeWithToolTip(view, QStringLiteral("a_b"))->boundingRect();
        // Across: from a's right side to b's left side with control points a
        // third of the way over, so x runs evenly along the curve and y as
        // 3t² − 2t³. Above: straight up the middle of the bounds.
        const double t = along;
        // Takes the margin of 8 off the bounds to get the line itself. At t = 0.1 the curve has
        // covered a tenth of the width but 0.03 - 0.002 = 0.028 of the height; at 0.5 it is
        // halfway in both.
        const QPointF at = offset.x() == 0
            ? QPointF(bounds.center().x(), bounds.bottom() - 8 - t * (bounds.height() - 16))
            : QPointF(bounds.left() + 8 + t * (bounds.width() - 16),
                      bounds.top() + 8 + (3 * t * t - 2 * t * t * t) * (bounds.height() - 16));
        view.centerOn(at);
        QApplication::processEvents();

        // Both pictures have the same size and format, so their pixels can be compared one by one.
        const QImage screen = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QImage whole(screen.size(), QImage::Format_RGB32);
        // The corner pixel of the screen serves as background for the second picture, so the two
        // differ only where something is drawn.
        whole.fill(screen.pixel(0, 0));
        {
            QPainter painter(&whole);
            painter.setRenderHint(QPainter::Antialiasing, true);
            // Uses the view's own transform, so each scene point falls on the same pixel as on the
            // screen. Source and target below are the same rectangle, which adds no further
            // scaling.
            painter.setWorldTransform(view.viewportTransform());
            const QRectF shown = view.mapToScene(view.viewport()->rect()).boundingRect();
            view.scene()->render(&painter, shown, shown, Qt::IgnoreAspectRatio);
        }
        // Thin lines come out of the rasterizer a little differently when
        // cut: every pixel of one picture must find its like within one pixel
        // in the other.
        const auto difference = [](QRgb p, QRgb q) {
            // The largest difference among the three channels, from 0 to 255.
            return std::max(
                { std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)) });
        };
        // Counts the pixels of one picture that have no like in the other. Each is compared with
        // the nine pixels around the same place, fewer at the border, and the closest counts; a
        // difference of up to 24 is accepted.
        const auto unmatched = [&](const QImage &one, const QImage &other) {
            int count = 0;
            for (int y = 0; y < one.height(); ++y) {
                for (int x = 0; x < one.width(); ++x) {
                    int best = 255;
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dx = -1; dx <= 1; ++dx) {
                            if (other.valid(x + dx, y + dy))
                                best = std::min(best, difference(one.pixel(x, y), other.pixel(x + dx, y + dy)));
                        }
                    }
                    if (best > 24)
                        ++count;
                }
            }
            return count;
        };
        // Counts pixels that stand out from the background. Two empty pictures would match
        // perfectly, so the stretch must be shown to hold a line.
        int ink = 0;
        for (int y = 0; y < whole.height(); ++y) {
            for (int x = 0; x < whole.width(); ++x)
                ink += difference(whole.pixel(x, y), whole.pixel(0, 0)) > 40 ? 1 : 0;
        }
        QVERIFY2(ink > 20, "the stretch shown holds no line");
        // The two directions find different mistakes: the first a line on screen that the whole
        // picture lacks, the second a piece missing from the screen.
        QCOMPARE(unmatched(screen, whole), 0);
        QCOMPARE(unmatched(whole, screen), 0);
    }

    void mixColorsIsOpaque_data()
    {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("t");
        QTest::addColumn<QColor>("mixed");
        QTest::newRow("start") << QColor(0, 0, 0) << QColor(255, 255, 255) << 0.0 << QColor(0, 0, 0);
        QTest::newRow("end") << QColor(0, 0, 0) << QColor(255, 255, 255) << 1.0 << QColor(255, 255, 255);
        // Halfway, each channel is the mean: 0 and 200 give 100, 100 and 100 stay 100.
        QTest::newRow("middle") << QColor(0, 100, 200) << QColor(200, 100, 0) << 0.5 << QColor(100, 100, 100);
        // Alpha takes no part in the mixture. Half of 255 is 127.5, and closeTo accepts either way
        // of rounding it.
        QTest::newRow("alpha dropped") << QColor(0, 0, 0, 10) << QColor(255, 255, 255, 10) << 0.5
                                       << QColor(128, 128, 128);
    }

    void mixColorsIsOpaque()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, t);
        QFETCH(QColor, mixed);
        const QColor c = varnhold::mixColors(a, b, t);
        // Checked on its own, because closeTo looks only at red, green and blue.
        QCOMPARE(c.alpha(), 255);
        QVERIFY2(closeTo(c, mixed), qPrintable(c.name()));
    }
};

// Widgets need a QApplication, which this macro sets up before the tests run.
QTEST_MAIN(tst_DiagramView)
#include "tst_diagramview.moc"
