#include "darkpalette.h"
#include "objects/diagramexport.h"
#include "objects/diagramtext.h"
#include "objects/diagramview.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <libpq-fe.h>

#include <memory>

using varnhold::ErdTableItem;
using varnhold::ErdView;
using varnhold::catalog::Diagram;
using varnhold::catalog::DiagramScope;
using namespace varnhold::test;
namespace catalog = varnhold::catalog;

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted(timeout(10000)))
        return result;
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(timeout(60000));
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// A picture of a diagram: a white margin, and dark text somewhere.
QString pictureError(const QImage &image)
{
    if (image.isNull())
        return QStringLiteral("no image");
    if (image.pixelColor(1, 1) != QColor(Qt::white))
        return QStringLiteral("corner is %1").arg(image.pixelColor(1, 1).name());
    for (int y = 0; y < image.height(); y += 1) {
        for (int x = 0; x < image.width(); x += 1) {
            if (qGray(image.pixel(x, y)) < 60)
                return {};
        }
    }
    return QStringLiteral("no dark pixel");
}

// A folder in which nothing new can be made, not even by root, while the
// files already there stay writable: a save file cannot start there.
struct ClosedFolder
{
    QTemporaryDir dir;
    bool closed = false;

    bool close()
    {
        closed = run(QStringLiteral("chattr"), { QStringLiteral("+i"), dir.path() }).exitCode == 0;
        return closed;
    }
    ~ClosedFolder()
    {
        if (closed)
            run(QStringLiteral("chattr"), { QStringLiteral("-i"), dir.path() });
    }
};

} // namespace

// Saving the diagram view in every format, read back by real readers.
class tst_DiagramExport : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestDatabase> m_db;
    Diagram m_diagram;
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_db = std::make_unique<TestDatabase>(Server::Main, readFixture(QStringLiteral("warehouse.sql")));
        VARNHOLD_REQUIRE_DATABASE(*m_db);
        PGconn *conn = PQconnectdb(m_db->conninfo().constData());
        QVERIFY2(PQstatus(conn) == CONNECTION_OK, PQerrorMessage(conn));
        std::vector<varnhold::pg::Result> results;
        for (const QByteArray &sql : catalog::diagramQuery(DiagramScope::Database, 0))
            results.emplace_back(PQexec(conn, sql.constData()));
        PQfinish(conn);
        for (const varnhold::pg::Result &result : results)
            QVERIFY2(!result.isError(), qPrintable(result.errorMessage()));
        m_diagram = catalog::parseDiagram(0, results);
        QCOMPARE(m_diagram.tables.size(), std::size_t(31));
    }

    void everyFormatIsReadBack_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("svg") << "diagram.svg";
        QTest::newRow("png") << "diagram.png";
        QTest::newRow("png in capitals") << "DIAGRAM.PNG";
        QTest::newRow("pdf") << "warehouse plan.pdf";
        QTest::newRow("dot") << "diagram.dot";
        QTest::newRow("gv") << "diagram.gv";
        QTest::newRow("mmd") << "diagram.mmd";
    }

    void everyFormatIsReadBack()
    {
        QFETCH(QString, name);
        ErdView view;
        view.resize(800, 600);
        view.setDiagram(m_diagram);
        const QString file = path(name);
        QString error;
        QVERIFY2(view.saveTo(file, &error), qPrintable(error));
        QVERIFY(error.isEmpty());
        const QRectF source = view.scene()->itemsBoundingRect().adjusted(-20, -20, 20, 20);
        const int dpi = view.logicalDpiY();
        const QString suffix = QFileInfo(file).suffix().toLower();

        if (suffix == QLatin1String("png")) {
            const QImage image(file, "PNG");
            const double s = varnhold::diagramPngScale(source.size());
            QCOMPARE(s, 2.0);
            QCOMPARE(image.size(), QSize(qRound(source.width() * s), qRound(source.height() * s)));
            QCOMPARE(image.dotsPerMeterX(), qRound(qRound(dpi / 0.0254) * s));
            QCOMPARE(pictureError(image), QString());
        } else if (suffix == QLatin1String("svg")) {
            VARNHOLD_REQUIRE(!QStandardPaths::findExecutable(QStringLiteral("rsvg-convert")).isEmpty(), "rsvg-convert");
            const Run lint = run(QStringLiteral("xmllint"), { QStringLiteral("--noout"), file });
            QVERIFY2(lint.exitCode == 0 && lint.err.isEmpty(), lint.err.constData());
            const Run rendered = run(QStringLiteral("rsvg-convert"), { file });
            QVERIFY2(rendered.exitCode == 0, rendered.err.constData());
            const QImage image = QImage::fromData(rendered.out, "PNG");
            QCOMPARE(image.size(), QSize(int(std::ceil(source.width())), int(std::ceil(source.height()))));
            QCOMPARE(pictureError(image), QString());
        } else if (suffix == QLatin1String("pdf")) {
            VARNHOLD_REQUIRE(!QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty(), "pdfinfo");
            const Run info = run(QStringLiteral("pdfinfo"), { file });
            QVERIFY2(info.exitCode == 0 && info.err.isEmpty(), info.err.constData());
            const QString text = QString::fromUtf8(info.out);
            QVERIFY2(text.contains(QRegularExpression(QStringLiteral("^Creator: +Varnhold$"),
                                                      QRegularExpression::MultilineOption)),
                     qPrintable(text));
            QVERIFY(text.contains(
                QRegularExpression(QStringLiteral("^Title: +warehouse plan$"), QRegularExpression::MultilineOption)));
            QVERIFY(
                text.contains(QRegularExpression(QStringLiteral("^Pages: +1$"), QRegularExpression::MultilineOption)));
            const QRegularExpressionMatch size
                = QRegularExpression(QStringLiteral("Page size: +([0-9.]+) x ([0-9.]+) pts")).match(text);
            QVERIFY(size.hasMatch());
            QVERIFY(std::abs(size.captured(1).toDouble() - source.width() * 72 / dpi) < 1);
            QVERIFY(std::abs(size.captured(2).toDouble() - source.height() * 72 / dpi) < 1);
            const Run page = run(QStringLiteral("pdftoppm"),
                                 { QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi),
                                   QStringLiteral("-singlefile"), file });
            QVERIFY2(page.exitCode == 0, page.err.constData());
            const QImage image = QImage::fromData(page.out, "PNG");
            QVERIFY(std::abs(image.width() - source.width()) <= 2);
            QCOMPARE(pictureError(image), QString());
        } else if (suffix == QLatin1String("mmd")) {
            QCOMPARE(readFile(file), varnhold::erd::toMermaid(m_diagram).toUtf8());
        } else {
            QCOMPARE(readFile(file), varnhold::erd::toGraphviz(m_diagram).toUtf8());
            const Run dot = run(QStringLiteral("dot"), { QStringLiteral("-Tsvg"), file });
            QVERIFY2(dot.exitCode == 0 && dot.err.isEmpty(), dot.err.constData());
        }
    }

    void refusedSavesWriteNothing_data()
    {
        QTest::addColumn<bool>("withTables");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("no tables") << false << "empty.png"
                                   << "There is no diagram to save.";
        QTest::newRow("unknown suffix") << true << "diagram.txt"
                                        << "Unknown file type: choose .svg, .png, .pdf, .dot or .mmd.";
        QTest::newRow("no suffix") << true << "diagram"
                                   << "Unknown file type: choose .svg, .png, .pdf, .dot or .mmd.";
    }

    void refusedSavesWriteNothing()
    {
        QFETCH(bool, withTables);
        QFETCH(QString, name);
        QFETCH(QString, message);
        ErdView view;
        if (withTables)
            view.setDiagram(m_diagram);
        QString error;
        QVERIFY(!view.saveTo(path(name), &error));
        QCOMPARE(error, message);
        QVERIFY(!QFile::exists(path(name)));
        QVERIFY(!view.saveTo(path(name), nullptr));
    }

    // The picture is the same whatever is selected and whatever the desktop
    // theme; the selection and the screen colours come back afterwards.
    void picturesIgnoreSelectionAndTheme()
    {
        const QPalette original = QApplication::palette();
        ErdView view;
        view.setDiagram(m_diagram);
        QString error;
        QVERIFY2(view.saveTo(path("plain.png"), &error), qPrintable(error));

        ErdTableItem *item = view.tableItem(m_diagram.tables[3].oid);
        item->setSelected(true);
        QVERIFY2(view.saveTo(path("selected.png"), &error), qPrintable(error));
        QVERIFY(item->isSelected());
        QCOMPARE(view.scene()->selectedItems().size(), 1);

        item->setSelected(false);
        QApplication::setPalette(darkPalette());
        QVERIFY2(view.saveTo(path("dark.png"), &error), qPrintable(error));
        QCOMPARE(view.scene()->palette().color(QPalette::Base), darkPalette().color(QPalette::Base));
        QCOMPARE(item->cacheMode(), QGraphicsItem::DeviceCoordinateCache);
        QApplication::setPalette(original);

        const QImage plain(path("plain.png"));
        QVERIFY(!plain.isNull());
        QCOMPARE(QImage(path("selected.png")), plain);
        QCOMPARE(QImage(path("dark.png")), plain);
    }

    void failedSaveKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : { "old.svg", "old.png", "old.pdf", "old.dot", "old.mmd" })
            QTest::newRow(name) << name;
    }

    void failedSaveKeepsTheOldFile()
    {
        QFETCH(QString, name);
        ClosedFolder folder;
        const QString file = folder.dir.filePath(name);
        QVERIFY(writeFile(file, "the old file"));
        VARNHOLD_REQUIRE(folder.close(), "a file system that can close a folder (chattr)");
        ErdView view;
        view.setDiagram(m_diagram);
        QString error;
        QVERIFY(!view.saveTo(file, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(file), QByteArray("the old file"));
    }

    void pngScale_data()
    {
        QTest::addColumn<QSizeF>("source");
        QTest::addColumn<double>("scale");
        QTest::newRow("tiny, twice") << QSizeF(100, 50) << 2.0;
        QTest::newRow("4000 square, twice") << QSizeF(4000, 4000) << 2.0;
        QTest::newRow("8000 square, once") << QSizeF(8000, 8000) << 1.0;
        QTest::newRow("16000 square, half") << QSizeF(16000, 16000) << 0.5;
        QTest::newRow("long strip, once") << QSizeF(80000, 800) << 1.0;
    }

    void pngScale()
    {
        QFETCH(QSizeF, source);
        QFETCH(double, scale);
        QVERIFY(std::abs(varnhold::diagramPngScale(source) - scale) < 1e-12);
    }

    void fileFiltersInOrder()
    {
        ErdView view;
        QCOMPARE(view.fileFilters(),
                 (QStringList { "SVG image (*.svg)", "PNG image (*.png)", "PDF document (*.pdf)",
                                "Graphviz (*.dot *.gv)", "Mermaid (*.mmd)" }));
    }

    // One picture of the fixture for a reviewer, next to the build.
    void screenshotForReview()
    {
        const QString dir = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../../screenshots");
        QVERIFY(QDir().mkpath(dir));
        ErdView view;
        view.setDiagram(m_diagram);
        QString error;
        QVERIFY2(view.saveTo(dir + QStringLiteral("/warehouse-diagram.png"), &error), qPrintable(error));
    }
};

QTEST_MAIN(tst_DiagramExport)
#include "tst_diagramexport.moc"
