/*
 * Shows a database diagram as an interactive graphics scene: tables as movable boxes, relations as
 * lines between them and, where the layout gives clusters, a frame for each. The view's rebuild
 * lays the stored diagram out, adds frames and boxes first, then the relations, which keep plain
 * pointers to their two boxes. A relation has no place of its own: it reads both boxes when asked
 * for its bounds or painted, and caches the result until a box moves. The scene owns the items, so
 * the view's table index must be emptied whenever the scene is cleared. A flag records that the
 * user has taken charge of the view; until then each resize or show fits the diagram again.
 */
#include "objects/diagramview.h"

#include "results/plaintip.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QGraphicsSceneEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPolygonF>
#include <QScrollBar>
#include <QStyleOptionGraphicsItem>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace varnhold {

using catalog::Diagram;

namespace {

// These limits hold for zoomBy and the wheel. fitScene uses the lower one only when there is no
// focus table, and fitToWindow does not apply them, so it may go below 0.15.
constexpr double minScale = 0.15;
constexpr double maxScale = 3.0;

// An item outside a scene has no palette to ask for, so it gets a default one.
QPalette scenePalette(const QGraphicsItem *item)
{
    return item->scene() ? item->scene()->palette() : QPalette();
}

// A zero vector would divide by zero, so it yields (1, 0); the end marks then still get a
// direction.
QPointF unit(const QPointF &v)
{
    const double length = std::hypot(v.x(), v.y());
    return length > 0 ? v / length : QPointF(1, 0);
}

// One foreign-key relation: a line from the referencing table to the
// referenced one, computed afresh from both boxes whenever it is asked for.
class ErdEdgeItem : public QGraphicsItem
{
public:
    // Both boxes must exist already, since their tool tips are read here. The fractions say how
    // far along a box's top or bottom edge the line ends, counted from the left.
    ErdEdgeItem(const Diagram::Relation &relation, ErdTableItem *from, ErdTableItem *to, std::vector<QPointF> route,
                double fromFraction, double toFraction)
        : m_relation(relation)
        , m_from(from)
        , m_to(to)
        , m_route(std::move(route))
        , m_fromFraction(fromFraction)
        , m_toFraction(toFraction)
    {
        setZValue(0);
        // The first line of a table's tool tip is its qualified name; the columns below it are cut
        // off.
        const QString fromName = from->toolTipText().section(QLatin1Char('\n'), 0, 0);
        const QString toName = to->toolTipText().section(QLatin1Char('\n'), 0, 0);
        setToolTip(plainToolTip(QStringLiteral("%1\n%2 (%3) \u2192 %4 (%5)")
                                    .arg(relation.name, fromName, relation.fromColumns.join(QStringLiteral(", ")),
                                         toName, relation.toColumns.join(QStringLiteral(", ")))));
    }

    // The cached drawing is checked only against the two boxes, so a change of side has to drop it
    // by hand. rebuild calls this before the edge joins the scene.
    void setLoopOnLeft(bool left)
    {
        m_loopOnLeft = left;
        m_drawing.reset();
    }

    QRectF boundingRect() const override { return drawing().bounds; }

    // The widget is null when the scene is rendered to a picture instead of shown in a view. In a
    // view, lines and end marks are cut down to what can be seen.
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *widget) override
    {
        const Drawing &d = drawing();
        const QPalette palette = scenePalette(this);
        const QColor line = mixColors(palette.color(QPalette::Base), palette.color(QPalette::Text), 0.55);
        painter->setPen(QPen(line, 1.2, Qt::SolidLine));
        painter->setBrush(Qt::NoBrush);
        if (!widget) {
            // Pictures get the curves themselves and every mark.
            painter->drawPath(d.line);
            drawMarks(painter, d);
            return;
        }
        // A long line is stroked in full, off screen too; a zoomed-in view
        // shows a small part of it, so only the pieces near the view are drawn.
        const QTransform &world = painter->worldTransform();
        // Here lod is the number of device pixels per scene unit, so 7 * lod is the width on
        // screen of a circle of radius 3.5. At scale 0.25 that is 1.75 pixels and the marks go; at
        // 0.3 it is 2.1 and they stay.
        const double lod = QStyleOptionGraphicsItem::levelOfDetailFromTransform(world);
        // Two scene units plus two screen pixels, so that a stroke just outside the view still
        // shows its edge. At scale 0.5 this is 2 + 4 = 6 units. The lower bound of 0.01 keeps a
        // vanishing scale from dividing by zero.
        const double margin = 2 + 2 / std::max(lod, 0.01);
        const QRectF visible
            = world.inverted().mapRect(QRectF(widget->rect())).adjusted(-margin, -margin, margin, margin);
        if (visible.contains(d.bounds)) {
            painter->drawPath(d.line);
            if (7 * lod >= 2)
                drawMarks(painter, d);
            return;
        }
        // Neighbouring pieces in view are chained into one subpath, so the stroke runs on without
        // a cap at each joint. A new moveTo is needed only after a skipped piece.
        QPainterPath near;
        bool joined = false;
        for (const Piece &piece : d.pieces) {
            if (!piece.bounds.intersects(visible)) {
                joined = false;
                continue;
            }
            if (!joined)
                near.moveTo(piece.start);
            near.cubicTo(piece.control1, piece.control2, piece.end);
            joined = true;
        }
        if (!near.isEmpty())
            painter->drawPath(near);
        // The end marks go once their circles would be under two pixels across.
        if (7 * lod >= 2 && d.marksBounds.intersects(visible))
            drawMarks(painter, d);
    }

    // Chooses one of four shapes from the boxes' current places: a loop, a routed line, a vertical
    // curve or a sideways one. The loop must be tested first, because a box also overlaps itself
    // and would otherwise match the vertical case.
    QPainterPath path() const
    {
        const QRectF f = m_from->sceneBox();
        const QRectF t = m_to->sceneBox();
        QPainterPath p;
        if (m_from == m_to) {
            const double x = m_loopOnLeft ? f.left() : f.right();
            const QPointF p1(x, f.top() + 0.35 * f.height());
            const QPointF p2(x, f.top() + 0.65 * f.height());
            // The control points stand 40 units out, but a cubic curve reaches only three quarters
            // of that: a loop on a right edge at x = 200 bulges to 230.
            const double d = m_loopOnLeft ? -40 : 40;
            p.moveTo(p1);
            p.cubicTo(QPointF(p1.x() + d, p1.y() - 10), QPointF(p2.x() + d, p2.y() + 10), p2);
            return p;
        }
        // The points between keep the places the layout gave them; only the two ends follow a
        // dragged box. They are joined in order, starting from the referencing table.
        if (!m_route.empty()) {
            // Scene y grows downwards, so a referenced box at the same height or lower is reached
            // from the bottom edge and entered at its top.
            const bool leaveBottom = t.center().y() >= f.center().y();
            p.moveTo(sidePoint(f, m_fromFraction, leaveBottom));
            for (const QPointF &point : m_route)
                p.lineTo(point);
            p.lineTo(sidePoint(t, m_toFraction, !leaveBottom));
            return p;
        }
        // True when the boxes share some horizontal range, touching edges included: boxes spanning
        // 0 to 100 and 100 to 200 count as overlapping. No clear gap lies between their sides
        // then, so the line runs between top and bottom edges.
        if (!(f.right() < t.left() || t.right() < f.left())) {
            const bool lower = t.center().y() > f.center().y();
            const QPointF start = sidePoint(f, m_fromFraction, lower);
            const QPointF end = sidePoint(t, m_toFraction, !lower);
            // The control points lie a third of the height difference away, but at least 24 units,
            // so that close boxes still get a visible bend: 90 units give 30, and 60 give 24
            // instead of 20.
            const double e = std::max(24.0, std::abs(end.y() - start.y()) / 3);
            const double sign = lower ? 1 : -1;
            p.moveTo(start);
            p.cubicTo(QPointF(start.x(), start.y() + sign * e), QPointF(end.x(), end.y() - sign * e), end);
            return p;
        }
        // The boxes stand clear of each other sideways, so the line joins the two facing sides.
        // Only the first column pair of a key with several columns sets the height of the ends.
        const bool rightward = t.center().x() > f.center().x();
        const QPointF start = columnRow(m_from, m_relation.fromColumns.value(0), rightward);
        const QPointF end = columnRow(m_to, m_relation.toColumns.value(0), !rightward);
        const double h = std::max(30.0, std::abs(end.x() - start.x()) / 3);
        const double sign = rightward ? 1 : -1;
        p.moveTo(start);
        p.cubicTo(QPointF(start.x() + sign * h, start.y()), QPointF(end.x() - sign * h, end.y()), end);
        return p;
    }

private:
    // One cubic curve in scene coordinates. A cubic never leaves the hull of its four points, so a
    // rectangle round them is enough to decide whether the piece can be in view.
    struct Piece
    {
        QPointF start;
        QPointF control1;
        QPointF control2;
        QPointF end;
        QRectF bounds;
    };

    // Cuts every straight or curved part of the line into parts about
    // pieceLength long. Each piece is exactly its stretch of the original: a
    // stretch [a, b] of a cubic curve B has the ends B(a), B(b) and the control
    // points B(a) + (b − a) / 3 × B'(a) and B(b) − (b − a) / 3 × B'(b).
    static std::vector<Piece> cutIntoPieces(const QPainterPath &line)
    {
        constexpr double pieceLength = 200;
        std::vector<Piece> pieces;
        QPointF current;
        for (int i = 0; i < line.elementCount(); ++i) {
            const QPainterPath::Element e = line.elementAt(i);
            QPointF p0 = current;
            QPointF p1;
            QPointF p2;
            QPointF p3 = e;
            // A move draws nothing; it only sets where the next part begins.
            if (e.isMoveTo()) {
                current = e;
                continue;
            }
            if (e.isLineTo()) {
                // Control points at the thirds make a cubic that is exactly the straight line, so
                // lines and curves share the code below.
                p1 = p0 + (p3 - p0) / 3;
                p2 = p0 + (p3 - p0) * 2 / 3;
            } else if (e.isCurveTo() && i + 2 < line.elementCount()) {
                // QPainterPath stores a cubic as three elements: the first control point, the
                // second and the end. The two extra ones are skipped here, so the loop does not
                // meet them as parts of their own.
                p1 = e;
                p2 = line.elementAt(i + 1);
                p3 = line.elementAt(i + 2);
                i += 2;
            } else {
                continue;
            }
            current = p3;
            // The length of the control polygon is never less than that of the curve, and far
            // cheaper to find.
            const double hull = QLineF(p0, p1).length() + QLineF(p1, p2).length() + QLineF(p2, p3).length();
            // A hull of 450 units gives 3 pieces. A part of no length still gives one, and the cap
            // of 64 means that parts over 12800 units get pieces longer than pieceLength.
            const int n = std::clamp(int(std::ceil(hull / pieceLength)), 1, 64);
            const auto at = [&](double t) {
                const double s = 1 - t;
                return p0 * (s * s * s) + p1 * (3 * s * s * t) + p2 * (3 * s * t * t) + p3 * (t * t * t);
            };
            const auto slope = [&](double t) {
                const double s = 1 - t;
                return ((p1 - p0) * (s * s) + (p2 - p1) * (2 * s * t) + (p3 - p2) * (t * t)) * 3;
            };
            for (int k = 0; k < n; ++k) {
                const double a = double(k) / n;
                const double b = double(k + 1) / n;
                Piece piece;
                // The outer ends take the given points, free of rounding. Inner joints are
                // computed from the same fraction on both sides, so one piece ends exactly where
                // the next starts, which paint relies on when it chains them.
                piece.start = k == 0 ? p0 : at(a);
                piece.end = k + 1 == n ? p3 : at(b);
                piece.control1 = piece.start + slope(a) * ((b - a) / 3);
                piece.control2 = piece.end - slope(b) * ((b - a) / 3);
                // Grown, so that a straight stretch along an axis still has an area.
                piece.bounds = QPolygonF({ piece.start, piece.control1, piece.control2, piece.end })
                                   .boundingRect()
                                   .adjusted(-1, -1, 1, 1);
                pieces.push_back(piece);
            }
        }
        return pieces;
    }

    // The line and its end marks, worked out once for the boxes' current
    // places: finding points along a curve is far dearer than drawing it.
    struct Drawing
    {
        // The two boxes this drawing was made for; drawing() compares them to tell whether it
        // still holds.
        QRectF fromBox;
        QRectF toBox;
        QPainterPath line;
        // The same line cut into short curves, each with its bounds.
        std::vector<Piece> pieces;
        QRectF bounds;
        QRectF marksBounds;
        // Three strokes at the referencing end and one or two bars at the other. A mandatory
        // relation has five strokes and one circle, an optional one four strokes and two circles,
        // so neither array overflows.
        std::array<QLineF, 5> marks;
        std::size_t markCount = 0;
        std::array<QPointF, 2> circles;
        std::size_t circleCount = 0;
    };

    // Returns the cached drawing while neither box has moved, and otherwise works out a new one.
    // The reference stays good only until the next recomputation or setLoopOnLeft, so callers
    // should not keep it.
    const Drawing &drawing() const
    {
        const QRectF fromBox = m_from->sceneBox();
        const QRectF toBox = m_to->sceneBox();
        if (m_drawing && m_drawing->fromBox == fromBox && m_drawing->toBox == toBox)
            return *m_drawing;
        Drawing d;
        d.fromBox = fromBox;
        d.toBox = toBox;
        d.line = path();
        // The margin leaves room for the end marks: the outer strokes reach 5.5 units to the side,
        // plus 0.6 for half the pen. The rectangle of the control points may be larger than the
        // curve needs but is quick to get.
        d.bounds = d.line.controlPointRect().adjusted(-8, -8, 8, 8);
        d.pieces = cutIntoPieces(d.line);

        // Referencing end: zero or many.
        const QPointF start = d.line.pointAtPercent(0);
        // The direction comes from a point 6% along the line, not from the tangent at its very
        // end, so the marks lean with the visible start of a curve. The vector n is u turned by a
        // right angle.
        QPointF u = unit(d.line.pointAtPercent(0.06) - start);
        QPointF n(-u.y(), u.x());
        // Three strokes spread from this point, 12 units out, to the box edge, the outer two
        // landing 5.5 units to either side.
        const QPointF foot = start + u * 12;
        d.marks[d.markCount++] = QLineF(foot, start);
        d.marks[d.markCount++] = QLineF(foot, start + n * 5.5);
        d.marks[d.markCount++] = QLineF(foot, start - n * 5.5);
        // With a radius of 3.5 the circle covers 12.5 to 19.5 units from the box, just clear of
        // the strokes that end at 12.
        d.circles[d.circleCount++] = start + u * 16;

        // Referenced end: exactly one, or zero or one.
        const QPointF end = d.line.pointAtPercent(1);
        u = unit(d.line.pointAtPercent(0.94) - end);
        n = QPointF(-u.y(), u.x());
        d.marks[d.markCount++] = QLineF(end + u * 8 + n * 5, end + u * 8 - n * 5);
        if (m_relation.mandatory)
            d.marks[d.markCount++] = QLineF(end + u * 13 + n * 5, end + u * 13 - n * 5);
        else
            d.circles[d.circleCount++] = end + u * 16;
        // A single rectangle round both ends. A view lying between them can therefore meet it and
        // have the marks drawn, though none is in sight.
        QRectF marks;
        for (std::size_t i = 0; i < d.markCount; ++i)
            marks |= QRectF(d.marks[i].p1(), d.marks[i].p2()).normalized();
        for (std::size_t i = 0; i < d.circleCount; ++i)
            marks |= QRectF(d.circles[i] - QPointF(3.5, 3.5), QSizeF(7, 7));
        d.marksBounds = marks;
        m_drawing = std::move(d);
        return *m_drawing;
    }

    // Uses the pen and the empty brush that paint has set, so the circles are hollow.
    static void drawMarks(QPainter *painter, const Drawing &d)
    {
        painter->drawLines(d.marks.data(), int(d.markCount));
        for (std::size_t i = 0; i < d.circleCount; ++i)
            painter->drawEllipse(d.circles[i], 3.5, 3.5);
    }

    // The clamp keeps line ends away from the rounded corners. On a box 200 units wide, a fraction
    // of 0.05 is treated as 0.15 and lands 30 units from the left.
    static QPointF sidePoint(const QRectF &box, double fraction, bool bottom)
    {
        const double f = std::clamp(fraction, 0.15, 0.85);
        return QPointF(box.left() + box.width() * f, bottom ? box.bottom() : box.top());
    }

    // Finds the middle of a column's row, counting rows as ErdTableItem::paint does. With a header
    // of 30 and rows of 20, the third column lies at 30 + 2.5 × 20 = 80. A column that is not
    // among the shown rows leaves the end at the middle of the box.
    static QPointF columnRow(const ErdTableItem *item, const QString &column, bool rightSide)
    {
        const QRectF box = item->sceneBox();
        double y = box.center().y();
        const std::vector<Diagram::Column> &columns = item->table().columns;
        for (int i = 0; i < item->shownColumns(); ++i) {
            if (columns[std::size_t(i)].name == column) {
                y = box.top() + item->options().headerHeight + (i + 0.5) * item->options().rowHeight;
                break;
            }
        }
        y = std::min(y, box.bottom() - 2);
        return QPointF(rightSide ? box.right() : box.left(), y);
    }

    Diagram::Relation m_relation;
    // Not owned: the scene deletes boxes and edges together when rebuild clears it. Removing a
    // single box would leave its edges with a dangling pointer.
    ErdTableItem *m_from;
    ErdTableItem *m_to;
    std::vector<QPointF> m_route;
    double m_fromFraction;
    double m_toFraction;
    bool m_loopOnLeft = false;
    mutable std::optional<Drawing> m_drawing;
};

// The dashed frame of one schema in a diagram of several.
class ErdClusterItem : public QGraphicsItem
{
public:
    // The size is fixed by the layout, so the frame does not stretch when a table is dragged out
    // of it.
    ErdClusterItem(const QString &schema, const QSizeF &size)
        : m_schema(schema)
        , m_size(size)
    {
        // Below the relations at 0 and the tables at 1, so the filled frame covers neither.
        setZValue(-1);
        setToolTip(plainToolTip(schema));
    }

    QRectF boundingRect() const override { return QRectF(QPointF(0, 0), m_size); }

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        const QPalette palette = scenePalette(this);
        const QColor base = palette.color(QPalette::Base);
        const QColor text = palette.color(QPalette::Text);
        painter->setPen(QPen(mixColors(base, text, 0.25), 1, Qt::DashLine));
        painter->setBrush(mixColors(base, palette.color(QPalette::Window), 0.5));
        painter->drawRoundedRect(boundingRect(), 6, 6);
        QFont bold = painter->font();
        bold.setWeight(QFont::Bold);
        painter->setFont(bold);
        painter->setPen(mixColors(base, text, 0.75));
        painter->drawText(QRectF(8, 4, m_size.width() - 16, 20), Qt::AlignLeft | Qt::AlignVCenter, m_schema);
    }

private:
    QString m_schema;
    QSizeF m_size;
};

} // namespace

// Blends linearly from a at t = 0 to b at t = 1; white and black at 0.25 give a grey of 0.75. The
// result is opaque whatever the alpha of the inputs, and t has to stay within 0 to 1 to keep the
// channels in range.
QColor mixColors(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(a.redF() * (1 - t) + b.redF() * t), float(a.greenF() * (1 - t) + b.greenF() * t),
                            float(a.blueF() * (1 - t) + b.blueF() * t));
}

ErdTableItem::ErdTableItem(const Diagram::Table &table, const erd::LayoutOptions &options, bool focus)
    : m_table(table)
    , m_options(options)
    , m_focus(focus)
    , m_size(options.boxSize(table))
{
    // Without ItemSendsGeometryChanges, itemChange would not hear of moves and the relations would
    // not be repainted during a drag.
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    // The painted box is kept as a pixmap, so a change that Qt does not notice itself, such as new
    // palette colours, needs an explicit update().
    setCacheMode(DeviceCoordinateCache);
    setAcceptHoverEvents(true);
    setZValue(1);
    setToolTip(plainToolTip(toolTipText()));
}

QRectF ErdTableItem::boundingRect() const
{
    // The outline can be 2 units wide and is centred on the edge, so one unit of it lies outside
    // the box.
    return QRectF(QPointF(0, 0), m_size).adjusted(-1, -1, 1, 1);
}

// A maxColumns of zero or less means no limit. With a limit of 18, a table listing 25 columns
// shows 18.
int ErdTableItem::shownColumns() const
{
    const int keys = int(m_table.columns.size());
    return m_options.maxColumns > 0 ? std::min(keys, m_options.maxColumns) : keys;
}

// Lists every column the table carries, including those beyond the limit of the box. The qualified
// name has to stay on the first line, as ErdEdgeItem cuts it out from there. A column that is both
// kinds of key is named as primary only.
QString ErdTableItem::toolTipText() const
{
    QStringList lines { catalog::qualifiedName(m_table) };
    for (const Diagram::Column &column : m_table.columns) {
        const QString role = column.primaryKey ? QStringLiteral("  (primary key)")
            : column.foreignKey                ? QStringLiteral("  (foreign key)")
                                               : QString();
        lines << QStringLiteral("%1  %2%3").arg(column.name, column.type, role);
    }
    if (m_table.otherColumns > 0)
        lines << ErdView::tr("and %1 columns that are not keys").arg(m_table.otherColumns);
    return lines.join(QLatin1Char('\n'));
}

void ErdTableItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    const QPalette palette = scenePalette(this);
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    const QColor border = mixColors(text, base, 0.65);
    const QRectF r(QPointF(0, 0), m_size);
    const double padding = m_options.padding;
    const double header = m_options.headerHeight;

    QPen pen(border, 1);
    // Selection takes precedence over focus when a box is both.
    if (isSelected())
        pen = QPen(palette.color(QPalette::Highlight), 2);
    else if (m_focus)
        pen = QPen(border, 2);

    painter->setPen(Qt::NoPen);
    painter->setBrush(base);
    painter->drawRoundedRect(r, 4, 4);

    const QColor band = m_focus ? mixColors(base, palette.color(QPalette::Highlight), 0.35)
                                : mixColors(base, palette.color(QPalette::Window), 0.7);
    const QRectF bandRect(0, 0, r.width(), header);
    painter->setBrush(band);
    painter->drawRoundedRect(bandRect, 4, 4);
    // Squares off the lower corners of the band, which were rounded with the same radius of 4, so
    // that it meets the header line flush.
    painter->fillRect(QRectF(0, header - 4, r.width(), 4), band);
    painter->setPen(QPen(border, 1));
    painter->drawLine(QPointF(0, header), QPointF(r.width(), header));
    // The outline goes over the band, so that the band does not hide it.
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(r, 4, 4);

    const QFont normal = painter->font();
    QFont bold = normal;
    bold.setWeight(QFont::Bold);
    painter->setFont(bold);
    painter->setPen(text);
    const double titleWidth = r.width() - 2 * padding;
    const QFontMetricsF boldMetrics(bold);
    const double lod = QStyleOptionGraphicsItem::levelOfDetailFromTransform(painter->worldTransform());
    // On screen a title whose small letters would be under two pixels high
    // reads as nothing and is left out; pictures get it at any size.
    if (m_picture || boldMetrics.xHeight() * lod >= 2)
        painter->drawText(bandRect.adjusted(padding, 0, -padding, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          boldMetrics.elidedText(m_table.name, Qt::ElideRight, titleWidth));

    // Below this scale a box on screen shows only its header, which saves laying out text too
    // small to read. The painter's font is put back on this way out too.
    if (!m_picture && lod < 0.55) {
        painter->setFont(normal);
        return;
    }

    const QColor typeColor = mixColors(text, base, 0.4);
    const int shown = shownColumns();
    const double rowWidth = r.width() - 2 * padding;
    for (int i = 0; i < shown; ++i) {
        const Diagram::Column &column = m_table.columns[std::size_t(i)];
        const QRectF row(padding, header + i * m_options.rowHeight, rowWidth, m_options.rowHeight);
        QFont nameFont = normal;
        nameFont.setWeight(column.primaryKey ? QFont::Bold : QFont::Normal);
        nameFont.setItalic(column.foreignKey);
        painter->setFont(nameFont);
        painter->setPen(text);
        // Name and type share one row, the name elided to 60% of its width and the type to 40%, so
        // long texts cannot run into each other.
        painter->drawText(row, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetricsF(nameFont).elidedText(column.name, Qt::ElideRight, 0.6 * rowWidth));
        painter->setFont(normal);
        painter->setPen(typeColor);
        painter->drawText(row, Qt::AlignRight | Qt::AlignVCenter,
                          QFontMetricsF(normal).elidedText(column.type, Qt::ElideRight, 0.4 * rowWidth));
    }
    // Counts the listed columns that did not fit together with those the table only gives as a
    // number: 25 listed, 18 shown and 4 others make 11.
    const int hidden = int(m_table.columns.size()) + m_table.otherColumns - shown;
    if (hidden > 0) {
        QFont italic = normal;
        italic.setItalic(true);
        painter->setFont(italic);
        painter->setPen(typeColor);
        const QRectF row(padding, header + shown * m_options.rowHeight, rowWidth, m_options.rowHeight);
        painter->drawText(row, Qt::AlignLeft | Qt::AlignVCenter,
                          hidden == 1 ? ErdView::tr("+ 1 column") : ErdView::tr("+ %1 columns").arg(hidden));
    }
    painter->setFont(normal);
}

// Picture mode lifts the scale thresholds in paint, so all text is drawn at any size. The cache is
// switched off because it holds pixels made for the screen's scale. Passing false restores both.
void ErdTableItem::setPictureMode(bool picture)
{
    m_picture = picture;
    setCacheMode(picture ? NoCache : DeviceCoordinateCache);
    update();
}

// While rebuild places a box it is not yet in a scene, so the initial setPos sets off no repaint.
QVariant ErdTableItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    // The relations are drawn from the boxes' places: repaint them all.
    if (change == ItemPositionHasChanged && scene())
        scene()->update();
    return QGraphicsItem::itemChange(change, value);
}

ErdView::ErdView(QWidget *parent)
    : QGraphicsView(parent)
    , m_scene(new QGraphicsScene(this))
{
    // Edges change their bounds whenever a table moves; an index would go stale.
    m_scene->setItemIndexMethod(QGraphicsScene::NoIndex);
    setScene(m_scene);
    setRenderHint(QPainter::Antialiasing, true);
    // Dragging the empty background pans the view, while a press on a table still moves that
    // table.
    setDragMode(QGraphicsView::ScrollHandDrag);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setResizeAnchor(QGraphicsView::AnchorViewCenter);
    setFrameShape(QFrame::NoFrame);
}

void ErdView::setDiagram(const Diagram &diagram)
{
    // A copy is kept because rebuild, focusRect and the fitting methods read it later.
    m_diagram = diagram;
    rebuild();
}

void ErdView::clear()
{
    m_diagram = Diagram();
    rebuild();
}

void ErdView::rebuild()
{
    // Clearing the scene deletes the boxes this index points to, so the index goes first.
    m_tableItems.clear();
    m_scene->clear();
    if (m_diagram.tables.empty()) {
        // A scene keeps the largest rectangle its items ever covered; only a
        // fresh one reads as empty again.
        if (!m_scene->sceneRect().isNull()) {
            QGraphicsScene *old = m_scene;
            m_scene = new QGraphicsScene(this);
            m_scene->setItemIndexMethod(QGraphicsScene::NoIndex);
            // The view has to be given the new scene before the old one is deleted.
            setScene(m_scene);
            delete old;
        }
        m_scene->setSceneRect(QRectF());
        return;
    }

    const QFontMetricsF metrics(font());
    erd::LayoutOptions options;
    // Box widths are counted in the width of an "n", so they follow the font: at 8 units they
    // range from 192 to 368.
    options.charWidth = metrics.horizontalAdvance(QStringLiteral("n"));
    options.rowHeight = metrics.height() + 4;
    options.headerHeight = metrics.height() + 10;
    options.minWidth = 24 * options.charWidth;
    options.maxWidth = 46 * options.charWidth;
    options.padding = 8;
    options.horizontalGap = 40;
    options.verticalGap = 90;
    options.maxColumns = 18;
    const erd::Layout layout = erd::layout(m_diagram, options);

    for (const erd::Layout::Cluster &cluster : layout.clusters) {
        auto *item = new ErdClusterItem(cluster.schema, cluster.rect.size());
        item->setPos(cluster.rect.topLeft());
        m_scene->addItem(item);
    }
    for (const erd::Layout::Box &box : layout.boxes) {
        const Diagram::Table *table = m_diagram.findTable(box.oid);
        if (!table)
            continue;
        auto *item = new ErdTableItem(*table, options, table->oid == m_diagram.focusOid);
        item->setPos(box.rect.topLeft());
        m_scene->addItem(item);
        // Relations look their boxes up here, so all tables must be added before the first edge is
        // made.
        m_tableItems.insert(table->oid, item);
    }

    // Counts the line ends at each table, so they can be spread along its edge. A relation of a
    // table to itself counts once, matching the single fraction it takes below.
    QHash<uint, int> ends;
    for (const Diagram::Relation &relation : m_diagram.relations) {
        ++ends[relation.fromOid];
        if (relation.fromOid != relation.toOid)
            ++ends[relation.toOid];
    }
    QHash<uint, int> given;
    // Hands out evenly spaced places in the order of the relations: a table with three ends gets
    // 0.25, 0.5 and 0.75. Each call uses up one place.
    const auto nextFraction = [&](uint oid) {
        return double(++given[oid]) / double(ends.value(oid) + 1);
    };
    for (const Diagram::Relation &relation : m_diagram.relations) {
        ErdTableItem *from = m_tableItems.value(relation.fromOid);
        ErdTableItem *to = m_tableItems.value(relation.toOid);
        if (!from || !to)
            continue;
        const bool self = relation.fromOid == relation.toOid;
        const double fromFraction = nextFraction(relation.fromOid);
        const double toFraction = self ? fromFraction : nextFraction(relation.toOid);
        auto *edge = new ErdEdgeItem(relation, from, to, layout.edgeRoute(relation.fromOid, relation.toOid),
                                     fromFraction, toFraction);
        if (self) {
            // The loop goes to the side with fewer related tables.
            int balance = 0;
            const double centre = from->sceneBox().center().x();
            for (const Diagram::Relation &other : m_diagram.relations) {
                if (other.fromOid == other.toOid)
                    continue;
                // Zero stands for a relation that does not touch this table.
                uint neighbour = 0;
                if (other.fromOid == relation.fromOid)
                    neighbour = other.toOid;
                else if (other.toOid == relation.fromOid)
                    neighbour = other.fromOid;
                const ErdTableItem *item = neighbour ? m_tableItems.value(neighbour) : nullptr;
                if (item)
                    balance += item->sceneBox().center().x() > centre ? 1 : -1;
            }
            // Each relation to a box on the right adds one and each other one takes one away.
            // Three on the right and one on the left give 2, so the loop goes left; a tie keeps it
            // on the right.
            edge->setLoopOnLeft(balance > 0);
        }
        m_scene->addItem(edge);
    }

    // An explicit rectangle no longer grows with the items, so dragging a table outwards does not
    // extend the area that can be scrolled.
    m_scene->setSceneRect(m_scene->itemsBoundingRect().adjusted(-40, -40, 40, 40));
    // A new diagram starts unarranged, so later resizes fit it again until the user acts.
    m_userArranged = false;
    fitScene();
}

// A null rectangle means that no box has the focus; callers test for this and fall back to the
// whole scene.
QRectF ErdView::focusRect() const
{
    const ErdTableItem *focus = m_tableItems.value(m_diagram.focusOid);
    return focus ? focus->sceneBox() : QRectF();
}

void ErdView::setScale(double scale)
{
    // Replaces the whole transform instead of multiplying it, so m11() can be read back as the
    // current scale.
    setTransform(QTransform::fromScale(scale, scale));
}

void ErdView::fitScene()
{
    const QRectF rect = m_scene->sceneRect();
    // Before the view has been laid out there is no useful size to fit to; showEvent and
    // resizeEvent try again.
    if (rect.isNull() || !viewport() || viewport()->width() < 2)
        return;
    const QRectF focus = focusRect();
    // With a focus table the scale does not drop below 0.7, which is above the 0.55 where boxes
    // lose their rows. A scene of 2000 by 1000 in a viewport of 800 by 600 would fit at 0.4: it
    // gets 0.7 with a focus and 0.4 without.
    const double floor = focus.isNull() ? minScale : 0.7;
    double scale = std::min(viewport()->width() / rect.width(), viewport()->height() / rect.height());
    scale = std::max(std::min(scale, 1.0), floor);
    setScale(scale);
    centerOn(focus.isNull() ? rect.center() : focus.center());
}

// Unlike fitScene, this shows the whole diagram even if the focus table becomes unreadable. A
// small diagram is not enlarged beyond its actual size. Setting the flag keeps a later resize from
// undoing the choice.
void ErdView::fitToWindow()
{
    const QRectF rect = m_scene->sceneRect();
    if (rect.isNull())
        return;
    fitInView(rect, Qt::KeepAspectRatio);
    if (transform().m11() > 1)
        resetTransform();
    centerOn(rect.center());
    m_userArranged = true;
}

void ErdView::actualSize()
{
    resetTransform();
    const QRectF focus = focusRect();
    centerOn(focus.isNull() ? m_scene->sceneRect().center() : focus.center());
    m_userArranged = true;
}

void ErdView::zoomBy(double factor)
{
    setScale(std::clamp(transform().m11() * factor, minScale, maxScale));
    m_userArranged = true;
}

void ErdView::mousePressEvent(QMouseEvent *event)
{
    // Any press counts as taking charge, even one that only selects a table, so a resize no longer
    // moves the view away from what the user is looking at.
    m_userArranged = true;
    QGraphicsView::mousePressEvent(event);
}

void ErdView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const auto *table = qgraphicsitem_cast<ErdTableItem *>(itemAt(event->position().toPoint()));
    if (table && !table->isFocus()) {
        // The item is not touched after the signal: a receiver that loads another diagram into
        // this view deletes it. The focus table emits nothing, as it is already the centre of the
        // diagram.
        Q_EMIT tableActivated(table->table().oid);
        event->accept();
        return;
    }
    QGraphicsView::mouseDoubleClickEvent(event);
}

void ErdView::wheelEvent(QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QGraphicsView::wheelEvent(event);
        return;
    }
    // The two factors are inverses, so a step in and a step out return to the same scale unless a
    // limit was reached.
    const double factor = event->angleDelta().y() > 0 ? 1.15 : 1 / 1.15;
    setScale(std::clamp(transform().m11() * factor, minScale, maxScale));
    event->accept();
    m_userArranged = true;
}

void ErdView::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    if (!m_userArranged)
        fitScene();
}

void ErdView::showEvent(QShowEvent *event)
{
    QGraphicsView::showEvent(event);
    // The viewport may have had no real size when the diagram was set, so the fit is made up for
    // here.
    if (!m_userArranged)
        fitScene();
}

void ErdView::changeEvent(QEvent *event)
{
    QGraphicsView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        // The boxes keep cached pictures in the old colours until told.
        for (ErdTableItem *item : std::as_const(m_tableItems))
            item->update();
        // Relations and frames are not cached, so repainting the scene is enough for them to take
        // the new colours.
        m_scene->update();
    }
}

} // namespace varnhold
