/*
 * Saves a diagram view as a picture or as diagram text, chosen by the suffix of the path. SVG, PNG
 * and PDF share one path: exportSource measures the scene and render paints it, switching the live
 * scene to fixed colours and picture mode and then back. Graphviz and Mermaid text is made from
 * the Diagram value instead, without the scene. Every format is built in memory before
 * config::saveWholeFile gets the bytes.
 */
#include "objects/diagramexport.h"
#include "config/savefile.h"
#include "objects/diagramtext.h"
#include "objects/diagramview.h"
#include "objects/svgpaintdevice.h"

#include <QBuffer>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPdfWriter>

#include <cmath>

namespace varnhold {

QPalette diagramExportPalette()
{
    QPalette palette;
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::Text, Qt::black);
        palette.setColor(group, QPalette::Window, QColor(239, 239, 239));
        palette.setColor(group, QPalette::Highlight, QColor(48, 140, 198));
    }
    return palette;
}

// The area grows with the square of the scale, hence the root. A 2000 by 1000 source gets the cap
// of 2; 16000 by 10000 gives the root of 0.4, about 0.632, so 10119 by 6325 pixels. Rounding can
// pass the limit slightly.
double diagramPngScale(const QSizeF &source)
{
    return std::min(2.0, std::sqrt(64000000.0 / (source.width() * source.height())));
}

// The suffixes here must match those that saveTo tests.
QStringList ErdView::fileFilters() const
{
    return { tr("SVG image (*.svg)"), tr("PNG image (*.png)"), tr("PDF document (*.pdf)"), tr("Graphviz (*.dot *.gv)"),
             tr("Mermaid (*.mmd)") };
}

// The margin is 20 on each side, so items covering 300 by 200 give 340 by 240. saveTo sizes its
// target from the same rectangle that render reads, which keeps the proportions equal.
QRectF ErdView::exportSource() const
{
    return m_scene->itemsBoundingRect().adjusted(-20, -20, 20, 20);
}

void ErdView::render(QPainter *painter, const QRectF &target)
{
    // Remembered before clearing, so that the picture shows no selection and the user gets it back
    // afterwards.
    const QList<QGraphicsItem *> selected = m_scene->selectedItems();
    m_scene->clearSelection();
    m_scene->setPalette(diagramExportPalette());
    // Picture files get real drawing operations, not cached pixels, and
    // every detail at any size.
    for (ErdTableItem *item : std::as_const(m_tableItems))
        item->setPictureMode(true);
    // Covers the whole target: a new QImage has undefined pixels, and rounded sizes can leave a
    // thin strip that the scene does not reach.
    painter->fillRect(target, Qt::white);
    m_scene->render(painter, target, exportSource(), Qt::KeepAspectRatio);
    for (ErdTableItem *item : std::as_const(m_tableItems))
        item->setPictureMode(false);
    // An empty palette removes the fixed colours, and the scene follows the application again.
    m_scene->setPalette(QPalette());
    for (QGraphicsItem *item : selected)
        item->setSelected(true);
}

namespace {

// Always returns false, so that a caller can report and leave in one statement; error may be null.
bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

bool ErdView::saveTo(const QString &path, QString *error)
{
    if (m_diagram.tables.empty())
        return fail(error, tr("There is no diagram to save."));
    // Only the part after the last dot counts, in any case. A path without a suffix ends in the
    // unknown type error.
    const QString suffix = QFileInfo(path).suffix().toLower();
    const QRectF source = exportSource();
    const double w = source.width();
    const double h = source.height();
    const int dpi = logicalDpiY();

    if (suffix == QLatin1String("png")) {
        const double s = diagramPngScale(source.size());
        QImage image(QSize(qRound(w * s), qRound(h * s)), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return fail(error, tr("The diagram is too big for an image."));
        // An inch is 0.0254 metres: 96 dpi gives 3780 dots per metre. Painting uses this screen
        // density so that text keeps its proportions; a scale of 2 is declared only afterwards, as
        // 7560.
        const int dotsPerMeter = qRound(dpi / 0.0254);
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setRenderHint(QPainter::TextAntialiasing, true);
            render(&painter, QRectF(0, 0, image.width(), image.height()));
        }
        // The file declares the diagram's size on screen.
        image.setDotsPerMeterX(qRound(dotsPerMeter * s));
        image.setDotsPerMeterY(qRound(dotsPerMeter * s));
        // Encoded in memory first, so that the file gets it whole or not at all.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "PNG");
        if (!writer.write(image))
            return fail(error, writer.errorString());
        return config::saveWholeFile(path, buffer.data(), error);
    }

    if (suffix == QLatin1String("pdf")) {
        // Written in memory first, so that the file gets it whole or not at all.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        {
            // The block ends the writer before the buffer is read, as a PDF is complete only once
            // its painting has ended.
            QPdfWriter writer(&buffer);
            writer.setResolution(dpi);
            // Points are 1/72 inch: at 96 dpi a width of 960 becomes 720 points, and the writer's
            // equal resolution makes that 960 units again. ExactMatch stops a similar standard
            // paper size from being taken instead.
            writer.setPageSize(
                QPageSize(QSizeF(w * 72 / dpi, h * 72 / dpi), QPageSize::Point, QString(), QPageSize::ExactMatch));
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            writer.setCreator(QStringLiteral("Varnhold"));
            writer.setTitle(QFileInfo(path).completeBaseName());
            QPainter painter;
            if (!painter.begin(&writer))
                return fail(error, tr("Cannot write to the file."));
            render(&painter, QRectF(0, 0, w, h));
            painter.end();
        }
        return config::saveWholeFile(path, buffer.data(), error);
    }

    QByteArray bytes;
    if (suffix == QLatin1String("svg")) {
        SvgDevice device(QSizeF(w, h), dpi);
        QPainter painter(&device);
        render(&painter, QRectF(0, 0, w, h));
        painter.end();
        bytes = device.svg();
    } else if (suffix == QLatin1String("dot") || suffix == QLatin1String("gv")) {
        bytes = erd::toGraphviz(m_diagram).toUtf8();
    } else if (suffix == QLatin1String("mmd")) {
        bytes = erd::toMermaid(m_diagram).toUtf8();
    } else {
        return fail(error, tr("Unknown file type: choose .svg, .png, .pdf, .dot or .mmd."));
    }
    return config::saveWholeFile(path, bytes, error);
}

} // namespace varnhold
