/*
 * Supplies the interface's icons from three sources: the desktop's icon theme, the widget style's
 * standard images and shapes painted here with QPainter. A lookup by name asks the theme first and
 * falls back to a style image, a drawing or an icon the caller hands in. Painted icons are
 * described in fractions of the side length and rendered at several pixel sizes, so one
 * description serves them all. Drawings, connection dots and transaction cylinders are kept in
 * function-local statics that no lock guards, which is why calls have to stay on one thread. The
 * reconnect icon is composed anew at each call from two looked-up icons and the current palette.
 */
#include "connections/icons.h"

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

#include <algorithm>
#include <array>

namespace varnhold {

namespace {

QPixmap transparentPixmap(int size)
{
    QPixmap pixmap(size, size);
    // A new QPixmap starts with undefined pixels; without this fill the area around a shape could
    // show garbage.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// The pen of the connection dot and the cylinder. The drawings use round caps and joins instead,
// set up in fillShape and strokeShape.
QPen outline(const QColor &color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// The theme's icon of that name, as QIcon::fromTheme with a fallback takes
// it; the fallback is made only when the theme has none: making the style's
// reads every size of its images at once, painting a drawing takes a while,
// a cost every start paid for icons it never showed. Asked every time, so a
// style change later is followed.
template<typename MakeFallback> QIcon themeIconOr(const QString &name, MakeFallback makeFallback)
{
    QIcon icon = QIcon::fromTheme(name);
    // A non-null icon may still list no sizes and so have no image to show; both tests have to
    // pass before the theme's icon is taken.
    if (!icon.isNull() && !icon.availableSizes().isEmpty())
        return icon;
    return makeFallback();
}

} // namespace

QIcon themeIcon(const QString &name, QStyle::StandardPixmap fallback)
{
    // The style is asked inside the callable, so it is the style in force at the moment the
    // fallback is needed.
    return themeIconOr(name, [fallback] { return QApplication::style()->standardIcon(fallback, nullptr, nullptr); });
}

QIcon themeIcon(const QString &name, Drawing fallback)
{
    // A repeated fallback is cheap, since drawnIcon paints a drawing once and then answers from
    // its hash.
    return themeIconOr(name, [fallback] { return drawnIcon(fallback); });
}

// The caller has already built this fallback, so there is nothing to put off, and Qt's own
// two-argument lookup does the choosing.
QIcon themeIcon(const QString &name, const QIcon &fallback)
{
    return QIcon::fromTheme(name, fallback);
}

namespace {

// The colours of the drawings. They are fixed rather than taken from the palette, so a painted
// drawing stays valid when the palette changes.
const QColor green(67, 160, 71);
const QColor orange(239, 108, 0);
const QColor blue(30, 136, 229);
const QColor teal(0, 137, 123);
const QColor red(229, 57, 53);
const QColor slate(96, 125, 139);

// A shape filled with the colour, its rim the colour darkened.
void fillShape(QPainter &painter, const QPainterPath &path, const QColor &color, qreal s)
{
    // The rim is a sixteenth of the side but at least one pixel: 1 at 16, 1.375 at 22, 2 at 32.
    // The pen is centred on the path, so half of that falls outside the shape and the coordinates
    // must leave room for it.
    painter.setPen(QPen(color.darker(150), std::max(s / 16.0, 1.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(color);
    painter.drawPath(path);
}

// A stroke in the colour over a wider darker one, which keeps thin lines
// visible on a dark palette as on a light one.
void strokeShape(QPainter &painter, const QPainterPath &path, const QColor &color, qreal width)
{
    // Without this a brush left from an earlier shape would fill closed parts such as the lens
    // circle.
    painter.setBrush(Qt::NoBrush);
    // The extra 1.5 leaves 0.75 pixels of dark edge on each side. This stroke has to come first,
    // as the second one covers its middle.
    painter.setPen(QPen(color.darker(170), width + 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
}

// Circle and handle are two subpaths of one path, so a caller can add a sign and stroke everything
// together. The circle's centre lies at 0.1 + 0.56 / 2 = 0.38 of the side, which the zoom cases
// rely on to centre their signs.
QPainterPath lens(qreal s)
{
    QPainterPath path;
    path.addEllipse(QRectF(0.1 * s, 0.1 * s, 0.56 * s, 0.56 * s));
    path.moveTo(0.62 * s, 0.62 * s);
    path.lineTo(0.9 * s, 0.9 * s);
    return path;
}

// Paints one drawing into a square of side s at the painter's origin, leaving pen and brush
// changed. There is no default case: a new Drawing needs a case here, or its icon stays fully
// transparent.
void paintDrawing(QPainter &painter, Drawing drawing, qreal s)
{
    // The stroke width is 2 at 16 pixels, 2.75 at 22 and 4 at 32; the floor of 1.5 would take over
    // below 12.
    const qreal line = std::max(s / 8.0, 1.5);
    QPainterPath path;
    switch (drawing) {
    case Drawing::Run:
        path.moveTo(0.22 * s, 0.12 * s);
        path.lineTo(0.86 * s, 0.5 * s);
        path.lineTo(0.22 * s, 0.88 * s);
        // Adds the left edge. A fill closes an open path by itself, but the rim would lack that
        // side.
        path.closeSubpath();
        fillShape(painter, path, green, s);
        return;
    case Drawing::Stop:
        path.addRoundedRect(QRectF(0.2 * s, 0.2 * s, 0.6 * s, 0.6 * s), 0.08 * s, 0.08 * s);
        fillShape(painter, path, orange, s);
        return;
    case Drawing::Explain: {
        // A plan: a root node over two children.
        const qreal b = 0.3 * s;
        // The trunk runs down the middle of the root box, 0.1 + 0.3 / 2 = 0.25, and its branches
        // end at 0.55, the left edge of both child boxes.
        path.moveTo(0.25 * s, 0.35 * s);
        path.lineTo(0.25 * s, 0.8 * s);
        path.lineTo(0.55 * s, 0.8 * s);
        path.moveTo(0.25 * s, 0.5 * s);
        path.lineTo(0.55 * s, 0.5 * s);
        strokeShape(painter, path, blue, line / 1.5);
        QPainterPath nodes;
        nodes.addRect(QRectF(0.1 * s, 0.08 * s, b, b * 0.9));
        nodes.addRect(QRectF(0.55 * s, 0.37 * s, b, b * 0.9));
        nodes.addRect(QRectF(0.55 * s, 0.67 * s, b, b * 0.9));
        // Painted after the connecting lines so that the boxes cover their ends.
        fillShape(painter, nodes, blue, s);
        return;
    }
    case Drawing::ExplainAnalyze: {
        // A stopwatch.
        QPainterPath face;
        face.addEllipse(QRectF(0.14 * s, 0.2 * s, 0.72 * s, 0.72 * s));
        face.addRect(QRectF(0.42 * s, 0.04 * s, 0.16 * s, 0.12 * s));
        fillShape(painter, face, teal, s);
        // Both hands start at the middle of the face: 0.14 + 0.72 / 2 = 0.5 across and 0.2 + 0.72
        // / 2 = 0.56 down.
        path.moveTo(0.5 * s, 0.56 * s);
        path.lineTo(0.5 * s, 0.32 * s);
        path.moveTo(0.5 * s, 0.56 * s);
        path.lineTo(0.68 * s, 0.64 * s);
        // Only the pen is set; the brush is still the teal of fillShape, which leaves no mark
        // because each hand is a single line enclosing no area.
        painter.setPen(QPen(Qt::white, line / 1.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(path);
        return;
    }
    case Drawing::ZoomIn:
    case Drawing::ZoomOut:
    case Drawing::ZoomActual: {
        path = lens(s);
        const qreal c = 0.38 * s;
        const qreal r = 0.15 * s;
        // Zooming in and out share the horizontal bar, from 0.23 to 0.53 of the side and so well
        // inside the circle; zooming in adds the upright one below.
        if (drawing != Drawing::ZoomActual) {
            path.moveTo(c - r, c);
            path.lineTo(c + r, c);
        }
        if (drawing == Drawing::ZoomIn) {
            path.moveTo(c, c - r);
            path.lineTo(c, c + r);
        }
        strokeShape(painter, path, blue, line);
        // The dot needs a fill, which strokeShape switches off, so it is a separate path painted
        // after the lens.
        if (drawing == Drawing::ZoomActual) {
            QPainterPath dot;
            dot.addEllipse(QPointF(c, c), r * 0.8, r * 0.8);
            fillShape(painter, dot, blue, s);
        }
        return;
    }
    case Drawing::ZoomFit: {
        // Four corners pointing out.
        const qreal a = 0.1 * s;
        const qreal b = 0.9 * s;
        const qreal k = 0.3 * s;
        // Each corner is one subpath of two arms of length k that meet at the corner point. At 32
        // pixels the corners sit at 3.2 and 28.8 and an arm is 9.6 long.
        path.moveTo(a, a + k);
        path.lineTo(a, a);
        path.lineTo(a + k, a);
        path.moveTo(b - k, a);
        path.lineTo(b, a);
        path.lineTo(b, a + k);
        path.moveTo(b, b - k);
        path.lineTo(b, b);
        path.lineTo(b - k, b);
        path.moveTo(a + k, b);
        path.lineTo(a, b);
        path.lineTo(a, b - k);
        strokeShape(painter, path, blue, line);
        return;
    }
    case Drawing::AddRow:
    case Drawing::DeleteRows: {
        const qreal w = 0.22 * s;
        path.addRect(QRectF(0.1 * s, 0.5 * s - w / 2, 0.8 * s, w));
        if (drawing == Drawing::AddRow)
            path.addRect(QRectF(0.5 * s - w / 2, 0.1 * s, w, 0.8 * s));
        // The default odd-even rule would leave a hole where the bars of the plus cross. With the
        // winding rule simplified() merges them into one outline, so no rim runs through the
        // middle either.
        path.setFillRule(Qt::WindingFill);
        fillShape(painter, path.simplified(), drawing == Drawing::AddRow ? green : red, s);
        return;
    }
    case Drawing::SetNull:
        // The empty-set sign.
        path.addEllipse(QRectF(0.2 * s, 0.2 * s, 0.6 * s, 0.6 * s));
        path.moveTo(0.85 * s, 0.15 * s);
        path.lineTo(0.15 * s, 0.85 * s);
        strokeShape(painter, path, slate, line);
        return;
    case Drawing::Discard:
        // An arrow turning back.
        path.moveTo(0.8 * s, 0.85 * s);
        // Qt counts arc angles in degrees anticlockwise from three o'clock: the arc starts at the
        // lower right, -60, and sweeps 150 to the top, 90. arcTo first joins the current point to
        // the arc's start, which makes the tail.
        path.arcTo(QRectF(0.3 * s, 0.25 * s, 0.55 * s, 0.5 * s), -60, 150);
        path.lineTo(0.25 * s, 0.25 * s);
        // Each barb starts again from the tip of the arrow.
        path.moveTo(0.25 * s, 0.25 * s);
        path.lineTo(0.42 * s, 0.08 * s);
        path.moveTo(0.25 * s, 0.25 * s);
        path.lineTo(0.42 * s, 0.42 * s);
        strokeShape(painter, path, orange, line);
        return;
    }
}

} // namespace

QIcon drawnIcon(Drawing drawing)
{
    static QHash<int, QIcon> painted;
    // Looking up an absent key inserts a null icon, which marks the drawing as not yet painted.
    // The reference stays valid through the loop because nothing there inserts into the hash.
    QIcon &icon = painted[int(drawing)];
    if (!icon.isNull())
        return icon;
    // QIcon shrinks a pixmap to a requested size but does not enlarge one, so the largest entry
    // bounds how big the icon can appear.
    for (const int size : { 16, 22, 32 }) {
        QPixmap pixmap = transparentPixmap(size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paintDrawing(painter, drawing, size);
        // Painting must be finished before the icon takes its copy of the pixmap.
        painter.end();
        icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return icon;
}

QIcon connectionIcon(const QString &color, bool connected)
{
    static QHash<QString, QIcon> cache;
    // The sign is the last character, so two different pairs cannot share a key: "#1e88e5" gives
    // "#1e88e5+" and "#1e88e5-". The text is not normalised, so two spellings of a colour make two
    // entries.
    const QString key = color + (connected ? QLatin1Char('+') : QLatin1Char('-'));
    const auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return found.value();

    QColor base = QColor::fromString(color);
    // Text that names no colour gives a grey dot, cached under that text like any other.
    if (!base.isValid())
        base = QColor(Qt::gray);

    QIcon icon;
    for (const int s : { 16, 22, 32 }) {
        QPixmap pixmap = transparentPixmap(s);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(outline(base.darker(130), s / 8.0));
        painter.setBrush(connected ? QBrush(base) : QBrush(Qt::transparent));
        // The inset leaves room for the rim, which is centred on the ellipse: at 16 pixels it is
        // 3.2, the rim 2 wide, and 2.2 pixels stay clear outside.
        const qreal m = s / 5.0;
        painter.drawEllipse(QRectF(m, m, s - 2 * m, s - 2 * m));
        painter.end();
        icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    cache.insert(key, icon);
    return icon;
}

QIcon transactionIcon(bool failed)
{
    static std::array<QIcon, 2> painted;
    // Slot 0 holds the open state and slot 1 the failed one; a null icon means not yet painted.
    QIcon &icon = painted[failed ? 1 : 0];
    if (!icon.isNull())
        return icon;

    const QColor base = failed ? QColor(198, 40, 40) : QColor(224, 138, 0);
    for (const int size : { 16, 22, 32, 48 }) {
        const qreal s = size;
        QPixmap pixmap = transparentPixmap(size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPen pen = outline(base.darker(150), std::max(s / 16.0, 1.0));

        const qreal left = 0.18 * s;
        const qreal right = 0.82 * s;
        const qreal w = right - left;
        const qreal top = 0.12 * s;
        const qreal bottom = 0.88 * s;
        // The height of the ellipses that give the cylinder its depth. At 32 pixels the body spans
        // 5.76 to 26.24 across and 3.84 to 28.16 down, with ellipses 7.04 high.
        const qreal e = 0.22 * s;

        // The outline goes down the left side, along the lower half of the bottom ellipse, up the
        // right side and back along the lower half of the top ellipse. The negative sweep makes
        // that last arc run clockwise, from right to left through the front.
        QPainterPath body;
        body.moveTo(left, top + e / 2);
        body.lineTo(left, bottom - e / 2);
        body.arcTo(QRectF(left, bottom - e, w, e), 180, 180);
        body.lineTo(right, top + e / 2);
        body.arcTo(QRectF(left, top, w, e), 0, -180);
        painter.setPen(pen);
        painter.setBrush(base);
        painter.drawPath(body);

        painter.setBrush(base.lighter(140));
        // The lid comes after the body, filling the part the outline leaves out and laying its
        // whole rim on top.
        painter.drawEllipse(QRectF(left, top, w, e));

        painter.setBrush(Qt::NoBrush);
        // The seam halfway down. drawArc takes sixteenths of a degree, where arcTo above takes
        // whole degrees, hence the factor 16.
        painter.drawArc(QRectF(left, (top + bottom) / 2 - e / 2, w, e), 180 * 16, 180 * 16);
        painter.end();
        icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return icon;
}

QIcon reconnectIcon()
{
    const QIcon base = themeIcon(QStringLiteral("network-connect"), QStyle::SP_DriveNetIcon);
    const QIcon badge = themeIcon(QStringLiteral("view-refresh"), QStyle::SP_BrowserReload);
    QIcon icon;
    for (const int s : { 16, 22, 32 }) {
        QPixmap pixmap = transparentPixmap(s);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawPixmap(0, 0, base.pixmap(s, QIcon::Normal, QIcon::Off));
        // The badge takes five eighths of the side, rounded down: 10 of 16, 13 of 22, 20 of 32. It
        // sits in the lower right corner.
        const int b = 5 * s / 8;
        const QRect square(s - b, s - b, b, b);
        painter.setPen(Qt::NoPen);
        // A disc in the window colour hides the base icon under the badge, so the two do not run
        // together.
        painter.setBrush(QGuiApplication::palette().color(QPalette::Window));
        painter.drawEllipse(square);
        // Drawing into the square scales the badge when the icon returns a pixmap smaller than
        // asked for.
        painter.drawPixmap(square, badge.pixmap(b, QIcon::Normal, QIcon::Off));
        painter.end();
        icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return icon;
}

QIcon disconnectIcon()
{
    return themeIcon(QStringLiteral("network-disconnect"), QStyle::SP_DialogCancelButton);
}

QIcon errorIcon()
{
    return themeIcon(QStringLiteral("dialog-error"), QStyle::SP_MessageBoxCritical);
}

QIcon folderIcon()
{
    return themeIcon(QStringLiteral("folder"), QStyle::SP_DirIcon);
}

QIcon monitoringIcon()
{
    return themeIcon(QStringLiteral("utilities-system-monitor"), QStyle::SP_ComputerIcon);
}

QIcon kindIcon(varnhold::catalog::ObjectKind kind)
{
    using K = varnhold::catalog::ObjectKind;
    switch (kind) {
    case K::Database:
        return themeIcon(QStringLiteral("server-database"), QStyle::SP_DriveHDIcon);
    case K::Schema:
        return themeIcon(QStringLiteral("folder-documents"), QStyle::SP_DirIcon);
    case K::Table:
    case K::PartitionedTable:
    case K::ForeignTable:
        return themeIcon(QStringLiteral("table"), QStyle::SP_FileDialogDetailedView);
    case K::View:
    case K::MaterializedView:
        return themeIcon(QStringLiteral("view-list-details"), QStyle::SP_FileDialogContentsView);
    case K::Function:
    case K::Procedure:
    case K::Aggregate:
    case K::Trigger:
    case K::EventTrigger:
        return themeIcon(QStringLiteral("code-function"), QStyle::SP_CommandLink);
    case K::Extension:
        return themeIcon(QStringLiteral("plugins"), QStyle::SP_FileIcon);
    case K::Role:
        return themeIcon(QStringLiteral("user-identity"), QStyle::SP_DirHomeIcon);
    case K::Tablespace:
        return themeIcon(QStringLiteral("drive-harddisk"), QStyle::SP_DriveHDIcon);
    // Sequences, types, domains, columns, constraints, indexes, policies and publications end up
    // here, as would a kind added without a case.
    default:
        return themeIcon(QStringLiteral("text-plain"), QStyle::SP_FileIcon);
    }
}

} // namespace varnhold
