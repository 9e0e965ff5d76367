/*
 * Turns QPainter calls into the text of an SVG document. A painter on SvgDevice gets the device's
 * one engine: begin() empties the body, updateState() stores pen, brush, transform and opacity,
 * and the drawing calls read those stored values and append finished elements. Shapes become a
 * QPainterPath and meet in writePath(); images and text build their own elements. svg() wraps the
 * body in the root element, so it belongs after the painting and before another painter begins,
 * which would empty the body.
 */
#include "objects/svgpaintdevice.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QTextItem>

#include <cmath>

namespace varnhold {

namespace {

// Gets single UTF-16 units, so either half of a surrogate pair falls into the gap after 0xd7ff and
// is refused. xmlCharacters() copies complete pairs without asking here.
bool xmlCarries(char32_t c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
        || (c >= 0x10000 && c <= 0x10ffff);
}

// Escaped for XML. A reader turns a raw carriage return into a line feed, so
// it is written as a character reference.
QString xmlEscaped(const QString &text)
{
    // The carriage return is replaced last: done before the escaping, the ampersand of its
    // reference would be escaped too.
    return xmlCharacters(text).toHtmlEscaped().replace(QLatin1Char('\r'), QLatin1String("&#13;"));
}

} // namespace

QString xmlCharacters(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A valid pair is copied whole and the extra step of i skips its second half. A high
        // surrogate at the end of the text falls to the other branch.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            kept += c;
            kept += text[++i];
        } else {
            kept += xmlCarries(c.unicode()) ? c : QChar(QChar::ReplacementCharacter);
        }
    }
    return kept;
}

QString svgNumber(double value)
{
    QString text = QString::number(value, 'f', 2);
    // Zeros go only behind a decimal point, so 100.00 becomes 100 and not 1. 2.50 becomes 2.5, and
    // -0.004 goes from -0.00 to -0 and then to 0.
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text;
}

QString svgAttribute(const QString &name, const QString &value)
{
    return QLatin1Char(' ') + name + QStringLiteral("=\"") + xmlEscaped(value) + QLatin1Char('"');
}

QString svgColorAttribute(const QString &name, const QColor &color)
{
    // QColor::name() leaves alpha out, hence the second attribute: fill with alpha 128 adds
    // fill-opacity 0.5, from 128 / 255 at two decimals.
    QString text = svgAttribute(name, color.name());
    if (color.alpha() < 255)
        text += svgAttribute(name + QStringLiteral("-opacity"), svgNumber(color.alphaF()));
    return text;
}

SvgPaintEngine::SvgPaintEngine(int resolution)
    : QPaintEngine(QPaintEngine::AllFeatures)
    , m_resolution(resolution)
{ }

SvgPaintEngine::~SvgPaintEngine() = default;

bool SvgPaintEngine::begin(QPaintDevice *)
{
    // Drops what an earlier painter left. end() keeps the body, so svg() can read it once painting
    // is over.
    m_body.clear();
    return true;
}

bool SvgPaintEngine::end()
{
    return true;
}

void SvgPaintEngine::updateState(const QPaintEngineState &state)
{
    // Only values flagged as dirty are taken; the others keep what an earlier call stored.
    const QPaintEngine::DirtyFlags dirty = state.state();
    if (dirty & DirtyPen)
        m_pen = state.pen();
    if (dirty & DirtyBrush)
        m_brush = state.brush();
    if (dirty & DirtyTransform)
        m_transform = state.transform();
    if (dirty & DirtyOpacity)
        m_opacity = state.opacity();
}

QPaintEngine::Type SvgPaintEngine::type() const
{
    return QPaintEngine::User;
}

QString SvgPaintEngine::groupAttributes() const
{
    QString text;
    // The numbers are in the order SVG's matrix() takes them: a move by (10, 20) gives matrix(1 0
    // 0 1 10 20).
    if (!m_transform.isIdentity()) {
        text += svgAttribute(QStringLiteral("transform"),
                             QStringLiteral("matrix(%1 %2 %3 %4 %5 %6)")
                                 .arg(svgNumber(m_transform.m11()), svgNumber(m_transform.m12()),
                                      svgNumber(m_transform.m21()), svgNumber(m_transform.m22()),
                                      svgNumber(m_transform.dx()), svgNumber(m_transform.dy())));
    }
    if (m_opacity < 1)
        text += svgAttribute(QStringLiteral("opacity"), svgNumber(m_opacity));
    return text;
}

QString SvgPaintEngine::strokeAttributes() const
{
    QString text = svgColorAttribute(QStringLiteral("stroke"), m_pen.color());
    const double width = m_pen.widthF();
    // Width 0 is Qt's hairline, one pixel at any scale. It is written as width 1 with
    // non-scaling-stroke, since the element's own transform would otherwise scale it.
    text += svgAttribute(QStringLiteral("stroke-width"), svgNumber(width > 0 ? width : 1));
    if (width <= 0 || m_pen.isCosmetic())
        text += svgAttribute(QStringLiteral("vector-effect"), QStringLiteral("non-scaling-stroke"));
    // Qt counts dashes in pen widths, SVG in user units: pattern 4 2 with a pen of width 3 becomes
    // 12 6. Widths below 1 count as 1 here.
    if (m_pen.style() != Qt::SolidLine) {
        QStringList dashes;
        for (const qreal dash : m_pen.dashPattern())
            dashes << svgNumber(dash * std::max(width, 1.0));
        if (!dashes.isEmpty())
            text += svgAttribute(QStringLiteral("stroke-dasharray"), dashes.join(QLatin1Char(' ')));
    }
    // Cap and join are written even for a default pen, because the defaults differ: square and
    // bevel in Qt, butt and miter in SVG.
    const Qt::PenCapStyle cap = m_pen.capStyle();
    text += svgAttribute(QStringLiteral("stroke-linecap"),
                         cap == Qt::FlatCap        ? QStringLiteral("butt")
                             : cap == Qt::RoundCap ? QStringLiteral("round")
                                                   : QStringLiteral("square"));
    const Qt::PenJoinStyle join = m_pen.joinStyle();
    text += svgAttribute(QStringLiteral("stroke-linejoin"),
                         join == Qt::BevelJoin       ? QStringLiteral("bevel")
                             : join == Qt::RoundJoin ? QStringLiteral("round")
                                                     : QStringLiteral("miter"));
    return text;
}

// Writes one path element from the stored pen and brush, or nothing if neither would show.
// fillAllowed is false for lines and polylines, which stay unfilled whatever brush is set.
void SvgPaintEngine::writePath(const QPainterPath &path, bool fillAllowed)
{
    if (path.isEmpty())
        return;
    const bool stroked = m_pen.style() != Qt::NoPen && m_pen.brush().style() != Qt::NoBrush;
    const bool filled = fillAllowed && m_brush.style() == Qt::SolidPattern;
    if (!stroked && !filled)
        return;

    QString data;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            data += QStringLiteral("M%1 %2").arg(svgNumber(e.x), svgNumber(e.y));
            break;
        case QPainterPath::LineToElement:
            data += QStringLiteral("L%1 %2").arg(svgNumber(e.x), svgNumber(e.y));
            break;
        // Qt stores a cubic curve as three elements: first control point, second control point,
        // end. They make one C command, and i then moves past the two read ahead. A curve cut
        // short is left out.
        case QPainterPath::CurveToElement: {
            if (i + 2 >= path.elementCount())
                break;
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            data += QStringLiteral("C%1 %2 %3 %4 %5 %6")
                        .arg(svgNumber(e.x), svgNumber(e.y), svgNumber(c2.x), svgNumber(c2.y), svgNumber(end.x),
                             svgNumber(end.y));
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            // Only ever read as part of the curve before it.
            break;
        }
    }

    QString element = QStringLiteral("<path") + svgAttribute(QStringLiteral("d"), data);
    // SVG fills with black when fill is missing, so an unfilled path has to say none. Its default
    // fill rule matches Qt's winding fill, so just odd-even is named.
    if (filled) {
        element += svgColorAttribute(QStringLiteral("fill"), m_brush.color());
        if (path.fillRule() == Qt::OddEvenFill)
            element += svgAttribute(QStringLiteral("fill-rule"), QStringLiteral("evenodd"));
    } else {
        element += svgAttribute(QStringLiteral("fill"), QStringLiteral("none"));
    }
    element += stroked ? strokeAttributes() : svgAttribute(QStringLiteral("stroke"), QStringLiteral("none"));
    element += groupAttributes() + QStringLiteral("/>\n");
    m_body += element.toUtf8();
}

void SvgPaintEngine::drawRects(const QRectF *rects, int rectCount)
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    for (int i = 0; i < rectCount; ++i)
        path.addRect(rects[i]);
    writePath(path, true);
}

void SvgPaintEngine::drawLines(const QLineF *lines, int lineCount)
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    for (int i = 0; i < lineCount; ++i) {
        path.moveTo(lines[i].p1());
        path.lineTo(lines[i].p2());
    }
    writePath(path, false);
}

void SvgPaintEngine::drawEllipse(const QRectF &rect)
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addEllipse(rect);
    writePath(path, true);
}

void SvgPaintEngine::drawPath(const QPainterPath &path)
{
    writePath(path, true);
}

void SvgPaintEngine::drawPolygon(const QPointF *points, int pointCount, PolygonDrawMode mode)
{
    if (pointCount <= 0)
        return;
    QPainterPath path;
    path.setFillRule(mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
    path.moveTo(points[0]);
    for (int i = 1; i < pointCount; ++i)
        path.lineTo(points[i]);
    // Closing adds the edge back to the start: (0,0), (10,0), (0,10) give M0 0L10 0L0 10L0 0. A
    // polyline ends at its last point.
    if (mode != PolylineMode)
        path.closeSubpath();
    writePath(path, mode != PolylineMode);
}

void SvgPaintEngine::drawPixmap(const QRectF &target, const QPixmap &pixmap, const QRectF &source)
{
    drawImage(target, pixmap.toImage(), source);
}

void SvgPaintEngine::drawImage(const QRectF &target, const QImage &image, const QRectF &source,
                               Qt::ImageConversionFlags)
{
    // The pixels are embedded as a base64 PNG, so the document needs no second file. The xlink
    // prefix used below depends on the namespace that svg() declares on the root.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.copy(source.toAlignedRect()).save(&buffer, "PNG");
    const QString element = QStringLiteral("<image") + svgAttribute(QStringLiteral("x"), svgNumber(target.x()))
        + svgAttribute(QStringLiteral("y"), svgNumber(target.y()))
        + svgAttribute(QStringLiteral("width"), svgNumber(target.width()))
        + svgAttribute(QStringLiteral("height"), svgNumber(target.height()))
        + svgAttribute(QStringLiteral("xlink:href"),
                       QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()))
        + groupAttributes() + QStringLiteral("/>\n");
    m_body += element.toUtf8();
}

void SvgPaintEngine::drawTextItem(const QPointF &point, const QTextItem &textItem)
{
    const QString text = textItem.text();
    if (text.isEmpty())
        return;
    const QFont font = textItem.font();
    // pixelSize() is -1 for a font set in points, whose size is then converted: 9 points at 96 dpi
    // give 12.
    const double size = font.pixelSize() >= 1 ? double(font.pixelSize()) : font.pointSizeF() * m_resolution / 72.0;
    QString element = QStringLiteral("<text") + svgAttribute(QStringLiteral("x"), svgNumber(point.x()))
        + svgAttribute(QStringLiteral("y"), svgNumber(point.y()))
        + svgAttribute(QStringLiteral("font-family"), font.family() + QStringLiteral(", sans-serif"))
        + svgAttribute(QStringLiteral("font-size"), svgNumber(size));
    if (font.weight() != QFont::Normal)
        element += svgAttribute(QStringLiteral("font-weight"), QString::number(int(font.weight())));
    if (font.style() != QFont::StyleNormal)
        element += svgAttribute(QStringLiteral("font-style"), QStringLiteral("italic"));
    // QPainter draws text in the pen's colour, while SVG colours glyphs by their fill.
    element += svgColorAttribute(QStringLiteral("fill"), m_pen.color());
    // Makes a reader that has to use another font fit the glyphs to the width Qt laid out.
    if (textItem.width() > 0) {
        element += svgAttribute(QStringLiteral("textLength"), svgNumber(textItem.width()))
            + svgAttribute(QStringLiteral("lengthAdjust"), QStringLiteral("spacingAndGlyphs"));
    }
    element += groupAttributes() + QStringLiteral(" xml:space=\"preserve\">") + xmlEscaped(text)
        + QStringLiteral("</text>\n");
    m_body += element.toUtf8();
}

// The engine gets the dpi that metric() reports, which keeps written font sizes in step with Qt's
// layout. It must not be 0, as metric() divides by it. The device owns the engine.
SvgDevice::SvgDevice(const QSizeF &size, int dpi)
    : m_size(size)
    , m_dpi(dpi)
    , m_engine(new SvgPaintEngine(dpi))
{ }

SvgDevice::~SvgDevice()
{
    delete m_engine;
}

QPaintEngine *SvgDevice::paintEngine() const
{
    return m_engine;
}

int SvgDevice::metric(PaintDeviceMetric metric) const
{
    switch (metric) {
    case PdmWidth:
        return int(std::ceil(m_size.width()));
    case PdmHeight:
        return int(std::ceil(m_size.height()));
    case PdmWidthMM:
        // Dots to millimetres by way of inches: 960 at 96 dpi are 10 inches, or 254 mm.
        return int(std::lround(m_size.width() * 25.4 / m_dpi));
    case PdmHeightMM:
        return int(std::lround(m_size.height() * 25.4 / m_dpi));
    case PdmNumColors:
        return 2147483647;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return m_dpi;
    // A picture file has no device pixels of its own; without an answer
    // here Qt's text layout asks the base class, which warns.
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        // Qt reads this metric as the ratio times devicePixelRatioFScale(), so the bare factor
        // means a ratio of 1.
        return int(QPaintDevice::devicePixelRatioFScale());
    default:
        return QPaintDevice::metric(metric);
    }
}

QByteArray SvgDevice::svg() const
{
    // The same texts serve the size and the viewBox, so one painter unit is one user unit.
    const QString width = svgNumber(m_size.width());
    const QString height = svgNumber(m_size.height());
    QString head = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg")
        + svgAttribute(QStringLiteral("xmlns"), QStringLiteral("http://www.w3.org/2000/svg"))
        + svgAttribute(QStringLiteral("xmlns:xlink"), QStringLiteral("http://www.w3.org/1999/xlink"))
        + svgAttribute(QStringLiteral("width"), width) + svgAttribute(QStringLiteral("height"), height)
        + svgAttribute(QStringLiteral("viewBox"), QStringLiteral("0 0 ") + width + QLatin1Char(' ') + height)
        + QStringLiteral(">\n");
    return head.toUtf8() + m_engine->body() + QByteArrayLiteral("</svg>\n");
}

} // namespace varnhold
