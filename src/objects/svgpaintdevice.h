#pragma once

#include <QBrush>
#include <QByteArray>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPen>
#include <QSizeF>
#include <QString>
#include <QTransform>

class QColor;
class QPainterPath;

namespace varnhold {

// Writes every drawing call of a QPainter as SVG elements, one per line, each
// with its own transform and opacity; no SVG library is involved.
class SvgPaintEngine : public QPaintEngine
{
public:
    explicit SvgPaintEngine(int resolution);
    ~SvgPaintEngine() override;

    bool begin(QPaintDevice *device) override;
    bool end() override;
    void updateState(const QPaintEngineState &state) override;
    void drawRects(const QRectF *rects, int rectCount) override;
    void drawLines(const QLineF *lines, int lineCount) override;
    void drawEllipse(const QRectF &rect) override;
    void drawPath(const QPainterPath &path) override;
    void drawPolygon(const QPointF *points, int pointCount, PolygonDrawMode mode) override;
    void drawPixmap(const QRectF &target, const QPixmap &pixmap, const QRectF &source) override;
    void drawTextItem(const QPointF &point, const QTextItem &textItem) override;
    void drawImage(const QRectF &target, const QImage &image, const QRectF &source,
                   Qt::ImageConversionFlags flags = Qt::AutoColor) override;
    Type type() const override;

    const QByteArray &body() const { return m_body; }

private:
    QString groupAttributes() const;
    QString strokeAttributes() const;
    void writePath(const QPainterPath &path, bool fillAllowed);

    int m_resolution;
    QByteArray m_body;
    QPen m_pen;
    QBrush m_brush = Qt::NoBrush;
    QTransform m_transform;
    double m_opacity = 1.0;
};

// A paint device of a given size whose painting becomes an SVG document.
class SvgDevice : public QPaintDevice
{
public:
    SvgDevice(const QSizeF &size, int dpi);
    ~SvgDevice() override;

    QPaintEngine *paintEngine() const override;
    // The whole document: declaration, root element and what was painted.
    QByteArray svg() const;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    QSizeF m_size;
    int m_dpi;
    SvgPaintEngine *m_engine;
};

// The text with U+FFFD for every character XML cannot carry at all, not even
// as a character reference: control characters other than tab, line feed and
// carriage return, U+FFFE, U+FFFF and a lone surrogate. Names from the server
// may hold any of them.
QString xmlCharacters(const QString &text);
// Numbers with at most two decimals, no trailing zeros and never "-0".
QString svgNumber(double value);
// " name=\"value\"" with the value escaped for an attribute.
QString svgAttribute(const QString &name, const QString &value);
// The colour as #rrggbb, plus name-opacity when it is not opaque.
QString svgColorAttribute(const QString &name, const QColor &color);

} // namespace varnhold
