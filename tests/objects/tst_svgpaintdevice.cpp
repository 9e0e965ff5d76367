/*
 * Paints small drawings through QPainter onto an SvgDevice and compares the SVG text that comes
 * out with expected values. In the table-driven element tests the painting itself is a function
 * held in a data column; paintedBody runs it on a fresh device and cuts out what lies inside the
 * svg element, and attribute reads single values from that. Two later tests write a finished
 * document to a temporary file for xmllint, and one of them also has rsvg-convert draw it and
 * looks at the pixels. Wherever svg() is read, the painter has ended first.
 */
#include "objects/svgpaintdevice.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <functional>

using varnhold::SvgDevice;
using varnhold::svgNumber;
using varnhold::test::writeFile;

using Painting = std::function<void(QPainter &)>;
// Makes the function type known to Qt's meta-type system, through which addColumn and QFETCH store
// and fetch the values of a data column.
Q_DECLARE_METATYPE(Painting)

namespace {

// The body of the document painted by paint on a 200 x 100 device at 96 dpi.
QString paintedBody(const Painting &paint)
{
    // At 96 dpi a point size grows by 96/72 on its way to the document, which is where the
    // expected font size further down comes from.
    SvgDevice device(QSizeF(200, 100), 96);
    QPainter painter(&device);
    paint(painter);
    painter.end();
    const QString svg = QString::fromUtf8(device.svg());
    // The search for the end of the opening tag starts at "<svg", so the "?>" and line break of
    // the XML declaration before it cannot match. Adding 2 steps over the ">" and the line break,
    // and the body then runs up to the last closing svg tag.
    const qsizetype start = svg.indexOf(QLatin1String(">\n", 2), svg.indexOf(QLatin1String("<svg"))) + 2;
    return svg.mid(start, svg.lastIndexOf(QLatin1String("</svg>")) - start);
}

// Returns the value of the first attribute of that name in the text, so with several elements the
// earliest one wins. "(none)" stands for an absent attribute and thereby differs from one that is
// present but empty.
QString attribute(const QString &element, const QString &name)
{
    // The leading blank ties the match to a whole attribute name: without it, asking for "width"
    // would also find "stroke-width", and "opacity" would find "fill-opacity".
    const QRegularExpression re(QLatin1Char(' ') + QRegularExpression::escape(name) + QStringLiteral("=\"([^\"]*)\""));
    const QRegularExpressionMatch m = re.match(element);
    return m.hasMatch() ? m.captured(1) : QStringLiteral("(none)");
}

// Looks the program up in the directories of PATH; an empty result means it was not found there.
bool haveTool(const QString &name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

} // namespace

// The SVG writer against the numbers and attributes it must write, and the
// finished document against real SVG readers.
class tst_SvgPaintDevice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Numbers are rounded to two decimals and lose the zeros at the end of the fraction. The rows
    // guard the edges of that rule: -0.001 rounds to zero and must not keep its minus sign, and
    // 1000 must keep zeros that belong to the whole number.
    void numbers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("one decimal") << 12.5 << "12.5";
        QTest::newRow("whole") << 3.0 << "3";
        QTest::newRow("rounds to zero") << 0.004 << "0";
        QTest::newRow("negative zero") << -0.001 << "0";
        QTest::newRow("two decimals") << 13.3333 << "13.33";
        QTest::newRow("negative") << -7.25 << "-7.25";
        QTest::newRow("large whole") << 1000.0 << "1000";
    }

    void numbers()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(svgNumber(value), text);
    }

    void deviceReportsItsSize()
    {
        SvgDevice device(QSizeF(100.5, 40), 96);
        // The paint device interface reports its width as an int, so 100.5 becomes 101 and the
        // half unit is not cut off. The document itself keeps the exact 100.5, as the attributes
        // checked below show.
        QCOMPARE(device.width(), 101);
        QCOMPARE(device.height(), 40);
        QCOMPARE(device.logicalDpiX(), 96);
        QCOMPARE(device.physicalDpiY(), 96);
        QCOMPARE(device.depth(), 32);
        QCOMPARE(device.devicePixelRatio(), 1.0);
        // Beginning and ending a painter without drawing is enough to get a complete document with
        // its header and closing tag.
        QPainter painter(&device);
        painter.end();
        const QString svg = QString::fromUtf8(device.svg());
        QVERIFY(svg.startsWith(QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ")));
        QCOMPARE(attribute(svg, QStringLiteral("width")), QStringLiteral("100.5"));
        QCOMPARE(attribute(svg, QStringLiteral("height")), QStringLiteral("40"));
        QCOMPARE(attribute(svg, QStringLiteral("viewBox")), QStringLiteral("0 0 100.5 40"));
        QVERIFY(svg.endsWith(QLatin1String("</svg>\n")));
        // 960 dots at 96 dpi are 10 inches, and 10 times 25.4 mm gives 254.
        QCOMPARE(SvgDevice(QSizeF(960, 10), 96).widthMM(), 254);
    }

    void elements_data()
    {
        QTest::addColumn<Painting>("paint");
        QTest::addColumn<QStringList>("expected"); // name=value pairs, "(none)" for absent
        // Alpha 128 of 255 is 0.50196, which the two-decimal rule writes as 0.5. The colour's
        // alpha goes to fill-opacity, while opacity and transform stay absent because the
        // painter's own opacity and matrix are at their defaults.
        QTest::newRow("half-transparent fill, no pen") << Painting([](QPainter &p) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 0, 0, 128));
            p.drawRect(QRectF(10, 10, 20, 20));
        }) << QStringList { "fill=#ff0000", "fill-opacity=0.5", "fill-rule=evenodd",
                            "stroke=none",  "transform=(none)", "opacity=(none)" };
        // Qt draws a pen of width 0 one pixel wide whatever the transform, hence width 1 together
        // with non-scaling-stroke. The square cap and bevel join are QPen's defaults, and they
        // must be written out because SVG's own defaults are butt and miter.
        QTest::newRow("zero-width pen") << Painting([](QPainter &p) {
            p.setPen(QPen(Qt::black, 0));
            p.drawLine(QPointF(0, 0), QPointF(10, 10));
        }) << QStringList { "stroke=#000000", "stroke-width=1",        "vector-effect=non-scaling-stroke",
                            "fill=none",      "stroke-linecap=square", "stroke-linejoin=bevel" };
        QTest::newRow("cosmetic pen") << Painting([](QPainter &p) {
            QPen pen(Qt::blue, 2);
            pen.setCosmetic(true);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            p.drawLine(QPointF(0, 0), QPointF(10, 10));
        })
                                      << QStringList { "stroke-width=2", "vector-effect=non-scaling-stroke",
                                                       "stroke-linecap=round", "stroke-linejoin=round" };
        // Qt counts dash lengths in pen widths while SVG counts them in user units. DashLine is 4
        // on and 2 off, so a pen of width 2 needs "8 4".
        QTest::newRow("dashes of a wide pen") << Painting([](QPainter &p) {
            QPen pen(Qt::black, 2, Qt::DashLine, Qt::FlatCap, Qt::MiterJoin);
            p.setPen(pen);
            p.drawLine(QPointF(0, 0), QPointF(10, 10));
        })
                                              << QStringList { "stroke-dasharray=8 4", "vector-effect=(none)",
                                                               "stroke-linecap=butt", "stroke-linejoin=miter" };
        // Below width 1 the dashes are no longer scaled down: the pattern stays at 4 and 2, where
        // multiplying by 0.5 would give "2 1".
        QTest::newRow("dashes of a thin pen") << Painting([](QPainter &p) {
            p.setPen(QPen(Qt::black, 0.5, Qt::DashLine));
            p.drawLine(QPointF(0, 0), QPointF(10, 10));
        }) << QStringList { "stroke-dasharray=4 2", "stroke-width=0.5" };
        // The shape keeps its own coordinates and the move goes into the matrix, whose last two
        // numbers are the shift in x and y.
        QTest::newRow("translated") << Painting([](QPainter &p) {
            p.translate(10, 20);
            p.setBrush(Qt::green);
            p.drawEllipse(QRectF(0, 0, 4, 4));
        }) << QStringList { "transform=matrix(1 0 0 1 10 20)", "fill=#00ff00" };
        // The painter's opacity applies to the element as a whole and so has an attribute apart
        // from the fill-opacity of a colour.
        QTest::newRow("painter opacity") << Painting([](QPainter &p) {
            p.setOpacity(0.25);
            p.drawLine(QPointF(0, 0), QPointF(5, 5));
        }) << QStringList { "opacity=0.25" };
        // A polyline stays open and is not filled, even though a red brush is set.
        QTest::newRow("polyline") << Painting([](QPainter &p) {
            const QPointF points[] = { { 0, 0 }, { 10, 0 }, { 10, 10 } };
            p.setBrush(Qt::red);
            p.drawPolyline(points, 3);
        }) << QStringList { "d=M0 0L10 0L10 10", "fill=none" };
        // The same three points as a polygon get a fourth segment back to the start. Winding fill
        // is SVG's default rule, so no fill-rule is written, whereas the rectangle above needs
        // evenodd spelled out.
        QTest::newRow("winding polygon") << Painting([](QPainter &p) {
            const QPointF points[] = { { 0, 0 }, { 10, 0 }, { 10, 10 } };
            p.setBrush(Qt::red);
            p.drawPolygon(points, 3, Qt::WindingFill);
        }) << QStringList { "d=M0 0L10 0L10 10L0 0", "fill=#ff0000", "fill-rule=(none)" };
    }

    void elements()
    {
        QFETCH(Painting, paint);
        QFETCH(QStringList, expected);
        const QString body = paintedBody(paint);
        // One line break means one element per painting, so the attribute lookups below cannot
        // pick up a value from some other element.
        QCOMPARE(body.count(QLatin1Char('\n')), 1);
        for (const QString &pair : expected) {
            // Splits at the first equals sign only, so a value may itself contain one. Attributes
            // that a row does not list go unchecked.
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            QCOMPARE(attribute(body, pair.left(eq)), pair.mid(eq + 1));
        }
    }

    // These paintings must leave no element at all, not even an empty one: a gradient is not
    // written as a fill and there is no pen to stroke with, and the other two rows have no points
    // or no characters to show.
    void nothingIsWrittenForWhatCannotBeShown_data()
    {
        QTest::addColumn<Painting>("paint");
        QTest::newRow("gradient brush, no pen") << Painting([](QPainter &p) {
            p.setPen(Qt::NoPen);
            p.setBrush(QLinearGradient(0, 0, 10, 10));
            p.drawRect(QRectF(0, 0, 10, 10));
        });
        QTest::newRow("polygon of no points")
            << Painting([](QPainter &p) { p.drawPolygon(static_cast<QPointF *>(nullptr), 0); });
        QTest::newRow("empty text") << Painting([](QPainter &p) { p.drawText(QPointF(1, 1), QString()); });
    }

    void nothingIsWrittenForWhatCannotBeShown()
    {
        QFETCH(Painting, paint);
        QCOMPARE(paintedBody(paint), QString());
    }

    // The counterpart of the row without a pen: the default black pen still draws the outline, so
    // the element is written with fill "none" and must not be dropped along with its gradient.
    void gradientBrushIsNotFilledButStillStroked()
    {
        const QString body = paintedBody([](QPainter &p) {
            p.setBrush(QLinearGradient(0, 0, 10, 10));
            p.drawRect(QRectF(0, 0, 10, 10));
        });
        QCOMPARE(attribute(body, QStringLiteral("fill")), QStringLiteral("none"));
        QCOMPARE(attribute(body, QStringLiteral("stroke")), QStringLiteral("#000000"));
    }

    void textKeepsItsBlanksAndIsEscaped()
    {
        // Text layout asks the device for its pixel ratio; an unanswered
        // metric shows up as a warning.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        const QString body = paintedBody([](QPainter &p) {
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPointSizeF(10);
            font.setBold(true);
            font.setItalic(true);
            p.setFont(font);
            p.setPen(QColor(0x12, 0x34, 0x56));
            // The hex escape ends at the blank that follows it; a hexadecimal digit in that place
            // would be taken as part of the character code. The blanks at both ends are there to
            // be kept.
            p.drawText(QPointF(5, 50), QStringLiteral("  a<b & \"c\"\x01 "));
        });
        QVERIFY2(body.startsWith(QLatin1String("<text ")), qPrintable(body));
        // 10 points at 96 dpi are 10 * 96 / 72 = 13.333 pixels, written as 13.33.
        QCOMPARE(attribute(body, QStringLiteral("font-size")), QStringLiteral("13.33"));
        QCOMPARE(attribute(body, QStringLiteral("font-weight")), QStringLiteral("700"));
        QCOMPARE(attribute(body, QStringLiteral("font-style")), QStringLiteral("italic"));
        // Text takes its colour from the pen, but in SVG glyphs are painted by fill, so the pen's
        // colour has to appear there.
        QCOMPARE(attribute(body, QStringLiteral("fill")), QStringLiteral("#123456"));
        QVERIFY(attribute(body, QStringLiteral("font-family")).endsWith(QLatin1String(", sans-serif")));
        // The control character becomes U+FFFD, and xml:space keeps a reader from collapsing or
        // trimming the blanks.
        QVERIFY(body.contains(QStringLiteral(" xml:space=\"preserve\">  a&lt;b &amp; &quot;c&quot;\uFFFD </text>\n")));
    }

    void hostileTextReadsBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("read"); // by an XML reader
        // XML cannot carry these at all, not even as character references.
        QTest::newRow("U+FFFE and U+FFFF") << QStringLiteral("a\uFFFEb\uFFFF") << QStringLiteral("a\uFFFDb\uFFFD");
        QTest::newRow("control characters")
            << QStringLiteral("bell\a esc\x1b") << QStringLiteral("bell\uFFFD esc\uFFFD");
        // U+D800 is the first half of a surrogate pair without its second half, so it encodes no
        // character.
        QTest::newRow("lone surrogate") << QStringLiteral("x") + QChar(0xd800) << QStringLiteral("x\uFFFD");
        // These it carries, as they are.
        QTest::newRow("carriage return") << QStringLiteral("cr\rlf") << QStringLiteral("cr\rlf");
        // XML forbids this sequence in plain character data, so its ">" has to be escaped.
        QTest::newRow("end of a CDATA section") << QStringLiteral("]]>") << QStringLiteral("]]>");
        // This character takes two UTF-16 units, a valid surrogate pair that must not be replaced
        // the way the lone half above is.
        QTest::newRow("beyond the BMP") << QStringLiteral("clef \U0001D11E") << QStringLiteral("clef \U0001D11E");
    }

    // Names from the server may hold any character; the document stays
    // well-formed and shows each as it is where XML can carry it.
    void hostileTextReadsBack()
    {
        QFETCH(QString, text);
        QFETCH(QString, read);
        VARNHOLD_REQUIRE(haveTool(QStringLiteral("xmllint")), "xmllint");
        SvgDevice device(QSizeF(200, 100), 96);
        {
            // The inner block destroys the painter, which ends the painting, before the document
            // is read.
            QPainter p(&device);
            p.setFont(QFont(QStringLiteral("DejaVu Sans")));
            p.drawText(QPointF(5, 50), text);
        }
        const QByteArray svg = device.svg();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("text.svg"));
        QVERIFY(writeFile(path, svg));
        QProcess lint;
        lint.start(QStringLiteral("xmllint"), { QStringLiteral("--noout"), path });
        QVERIFY(lint.waitForFinished(varnhold::test::timeout(30000)));
        // xmllint exits with 0 only if the document parses, and its own message explains a
        // failure.
        QVERIFY2(lint.exitCode() == 0, lint.readAllStandardError().constData());

        QXmlStreamReader xml(svg);
        QString texts;
        while (!xml.atEnd()) {
            // Joins the content of the text elements in document order, so the comparison holds
            // even if one string were spread over several of them.
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("text"))
                texts += xml.readElementText();
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(texts, read);
    }

    // A painting of every element kind is well-formed SVG that a real
    // renderer draws where it was painted.
    void documentIsReadByRealTools()
    {
        // A missing tool skips the test on a developer's machine but fails it under CI, where a
        // skip could pass unnoticed.
        const bool ci = qEnvironmentVariable("CI") == QLatin1String("true");
        for (const QString &tool : { QStringLiteral("xmllint"), QStringLiteral("rsvg-convert") }) {
            if (!haveTool(tool)) {
                if (ci)
                    QFAIL(qPrintable(tool + QStringLiteral(" is missing")));
                QSKIP(qPrintable(tool + QStringLiteral(" is missing")));
            }
        }
        SvgDevice device(QSizeF(200, 100), 96);
        {
            QPainter p(&device);
            // Gives the pixels a known white ground; without it the blank spots would be
            // transparent and the mix of half black with white could not be checked.
            p.fillRect(QRectF(0, 0, 200, 100), Qt::white);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 0, 0));
            p.drawRect(QRectF(10, 10, 40, 40));
            p.setBrush(QColor(0, 0, 255));
            p.drawEllipse(QRectF(120, 10, 40, 40));
            p.setPen(QPen(Qt::black, 3));
            p.drawLine(QPointF(0, 90), QPointF(200, 90));
            QImage image(4, 4, QImage::Format_RGB32);
            image.fill(QColor(0, 255, 0));
            p.drawImage(QRectF(60, 60, 20, 20), image);
            p.setPen(Qt::black);
            p.drawText(QPointF(60, 30), QStringLiteral("<table> & \"name\""));
            // Shift and opacity stay in force until the painter ends, so they come after the
            // shapes that must be drawn plainly. The square lands at 170 to 190 across and 60 to
            // 80 down.
            p.translate(170, 60);
            p.setOpacity(0.5);
            p.fillRect(QRectF(0, 0, 20, 20), Qt::black);
        }
        QTemporaryDir dir;
        const QString svgPath = dir.filePath(QStringLiteral("drawing.svg"));
        QFile file(svgPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(device.svg());
        // Closing flushes what is still buffered, which the other processes need before they open
        // the file.
        file.close();

        QProcess lint;
        lint.start(QStringLiteral("xmllint"), { QStringLiteral("--noout"), svgPath });
        QVERIFY(lint.waitForFinished(varnhold::test::timeout(30000)));
        QVERIFY2(lint.exitCode() == 0, lint.readAllStandardError().constData());

        const QString pngPath = dir.filePath(QStringLiteral("drawing.png"));
        QProcess render;
        render.start(QStringLiteral("rsvg-convert"), { QStringLiteral("-o"), pngPath, svgPath });
        QVERIFY(render.waitForFinished(varnhold::test::timeout(30000)));
        QVERIFY2(render.exitCode() == 0, render.readAllStandardError().constData());
        const QImage png(pngPath);
        // One user unit has to come out as one pixel, since the sample points below are given in
        // the painting's coordinates.
        QCOMPARE(png.size(), QSize(200, 100));
        // The samples lie well inside their shapes, away from smoothed edges: the square spans 10
        // to 50, so (30, 30) is its centre.
        QCOMPARE(png.pixelColor(30, 30), QColor(255, 0, 0));
        QCOMPARE(png.pixelColor(140, 30), QColor(0, 0, 255));
        QCOMPARE(png.pixelColor(70, 70), QColor(0, 255, 0));
        QCOMPARE(png.pixelColor(100, 5), QColor(255, 255, 255));
        // The line is 3 wide around y = 90 and covers 88.5 to 91.5, so pixel row 90 is fully
        // black.
        QCOMPARE(png.pixelColor(100, 90), QColor(0, 0, 0));
        // Half-transparent black over white, moved by the transform.
        const QColor grey = png.pixelColor(180, 70);
        // Half of 255 is 127.5, and the tolerance of 2 leaves room for how a renderer rounds.
        QVERIFY2(qAbs(grey.red() - 127) <= 2 && grey.red() == grey.blue(), qPrintable(grey.name()));
    }
};

int main(int argc, char **argv)
{
    // Fonts and text layout need a GUI application object, which must exist before the tests run
    // and outlive them.
    QApplication app(argc, argv);
    tst_SvgPaintDevice test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_svgpaintdevice.moc"
