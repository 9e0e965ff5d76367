/*
 * Saves diagrams through ErdView::saveTo as SVG, PNG, PDF, Graphviz and Mermaid, then reads the
 * files back with Qt and with tools such as xmllint, rsvg-convert, pdfinfo and dot. Before the
 * other tests, initTestCase loads the warehouse fixture into a database and parses it once into
 * m_diagram, which the tests then show in views of their own. Further tests cover refused saves,
 * saves that fail with an old file in place, names full of awkward characters, and the PNG scale.
 * The helpers ahead of the class start the tools, query the server and pull the texts out of an
 * SVG.
 */
#include "darkpalette.h"
#include "objects/diagramexport.h"
#include "objects/diagramtext.h"
#include "objects/diagramview.h"
#include "support/filesizelimit.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <libpq-fe.h>

#include <memory>
#include <optional>

using varnhold::ErdTableItem;
using varnhold::ErdView;
using varnhold::catalog::Diagram;
using varnhold::catalog::DiagramScope;
using namespace varnhold::test;
namespace catalog = varnhold::catalog;

namespace {

struct Run
{
    // Starts at -1, so a program that could not be started is not mistaken for one that succeeded
    // with 0.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end and hands back its exit code and both output streams. The input is
// written in one piece, and closing the write channel gives a tool that reads standard input, such
// as dot without a file name, its end of file.
Run run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    Run result;
    // A missing program ends here, with exit code -1 and both outputs empty; callers that compare
    // with 0 need no separate test for it.
    if (!process.waitForStarted(timeout(10000)))
        return result;
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(timeout(60000));
    // The exit code means something only after a normal exit, so a crash is turned into -1.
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
    // Pixel (1, 1) lies inside the blank margin around the tables. The comparison includes alpha,
    // so a transparent background fails here as well as a coloured one.
    if (image.pixelColor(1, 1) != QColor(Qt::white))
        return QStringLiteral("corner is %1").arg(image.pixelColor(1, 1).name());
    // Ends at the first pixel with a grey value under 60 on the scale of 0 to 255, so an all-white
    // picture is the slowest case and falls through to the error.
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

    // Sets the immutable flag on the folder and tells whether that worked. A missing chattr gives
    // -1 from run, and a refusal gives a nonzero code; both count as not closed.
    bool close()
    {
        closed = run(QStringLiteral("chattr"), { QStringLiteral("+i"), dir.path() }).exitCode == 0;
        return closed;
    }
    // The destructor body runs before the members are destroyed, so the flag is gone by the time
    // QTemporaryDir tries to delete the folder and its files.
    ~ClosedFolder()
    {
        if (closed)
            run(QStringLiteral("chattr"), { QStringLiteral("-i"), dir.path() });
    }
};

// The diagram the object page would show, read from the server.
std::optional<Diagram> readDiagram(const QByteArray &conninfo, DiagramScope scope, uint oid, QString *error)
{
    PGconn *conn = PQconnectdb(conninfo.constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        *error = QString::fromUtf8(PQerrorMessage(conn));
        // The message belongs to the connection, so it is copied before this call. A failed
        // connection object has to be released too.
        PQfinish(conn);
        return std::nullopt;
    }
    std::vector<varnhold::pg::Result> results;
    for (const QByteArray &sql : catalog::diagramQuery(scope, oid))
        results.emplace_back(PQexec(conn, sql.constData()));
    // A libpq result does not depend on its connection once fetched, so closing here, before the
    // results are checked and parsed, is sound and covers the error return below as well.
    PQfinish(conn);
    for (const varnhold::pg::Result &result : results) {
        if (result.isError()) {
            *error = result.errorMessage();
            return std::nullopt;
        }
    }
    // The table's oid is passed on only for the Table scope; other scopes pass 0.
    return catalog::parseDiagram(scope == DiagramScope::Table ? oid : 0, results);
}

// Turns a raw name into a quoted SQL identifier by doubling each inner quote: a"b becomes "a""b".
// Backslashes and control characters pass unchanged, which the hostile names rely on.
QByteArray quotedName(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

// What an SVG file shows: the text of its text elements and the link titles
// (dot's tooltips), as an XML reader reads them; or why it does not read.
struct SvgTexts
{
    QStringList texts;
    QStringList titles;
    // Empty when the whole document was read; otherwise the lists hold only what came before the
    // error.
    QString error;
};

// Walks the document once and collects link titles and texts in document order. The loop also ends
// on malformed XML, because atEnd is true after an error.
SvgTexts readSvg(const QByteArray &svg)
{
    SvgTexts read;
    QXmlStreamReader xml(svg);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The title is looked up by the XLink namespace and not by a prefix, so the prefix chosen
        // in the file does not matter. A link without a title adds an empty string.
        if (xml.name() == QLatin1String("a"))
            read.titles << xml.attributes()
                               .value(QStringLiteral("http://www.w3.org/1999/xlink"), QStringLiteral("title"))
                               .toString();
        else if (xml.name() == QLatin1String("text"))
            read.texts << xml.readElementText();
    }
    // This also catches a text element with a child element, since readElementText raises an error
    // for those by default.
    if (xml.hasError())
        read.error = xml.errorString();
    return read;
}

} // namespace

// Saving the diagram view in every format, read back by real readers.
class tst_DiagramExport : public QObject
{
    Q_OBJECT

private:
    // Stays open after the fixture is read, because hostileNamesReadBack creates and drops its
    // schemas in this database.
    std::unique_ptr<TestDatabase> m_db;
    Diagram m_diagram;
    // Shared by several tests. A name used in refusedSavesWriteNothing must not be written here by
    // another test, since that test checks that no such file exists.
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    // Qt Test calls this once before the other tests and runs none of them if it fails, so they
    // can use m_db and m_diagram without checks.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_db = std::make_unique<TestDatabase>(Server::Main, readFixture(QStringLiteral("warehouse.sql")));
        VARNHOLD_REQUIRE_DATABASE(*m_db);
        QString error;
        const std::optional<Diagram> diagram = readDiagram(m_db->conninfo(), DiagramScope::Database, 0, &error);
        QVERIFY2(diagram, qPrintable(error));
        m_diagram = *diagram;
        // The fixture's table count; adding a table to warehouse.sql or removing one means
        // changing this number.
        QCOMPARE(m_diagram.tables.size(), std::size_t(31));
    }

    void everyFormatIsReadBack_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("svg") << "diagram.svg";
        QTest::newRow("png") << "diagram.png";
        // Checks that the suffix is matched without regard to case.
        QTest::newRow("png in capitals") << "DIAGRAM.PNG";
        // The blank in the name is intended: the PDF branch expects the title "warehouse plan",
        // the file name without its suffix.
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
        // The expected picture area is the bounding box of the items plus 20 units on each side,
        // so items covering 400 x 300 give 440 x 340. The size checks below are worked out from
        // it.
        const QRectF source = view.scene()->itemsBoundingRect().adjusted(-20, -20, 20, 20);
        const int dpi = view.logicalDpiY();
        const QString suffix = QFileInfo(file).suffix().toLower();

        if (suffix == QLatin1String("png")) {
            // The format is named outright, so reading does not depend on the suffix.
            const QImage image(file, "PNG");
            const double s = varnhold::diagramPngScale(source.size());
            // The fixture must stay small enough for the double scale; a much larger diagram would
            // get a smaller one and fail here.
            QCOMPARE(s, 2.0);
            QCOMPARE(image.size(), QSize(qRound(source.width() * s), qRound(source.height() * s)));
            // The resolution is rounded before it is scaled and again afterwards. At 96 dpi, 96 /
            // 0.0254 is about 3779.5, which rounds to 3780 and doubles to 7560; rounding only once
            // would give 7559.
            QCOMPARE(image.dotsPerMeterX(), qRound(qRound(dpi / 0.0254) * s));
            QCOMPARE(pictureError(image), QString());
        } else if (suffix == QLatin1String("svg")) {
            VARNHOLD_REQUIRE(!QStandardPaths::findExecutable(QStringLiteral("rsvg-convert")).isEmpty(), "rsvg-convert");
            const Run lint = run(QStringLiteral("xmllint"), { QStringLiteral("--noout"), file });
            // Error output must be empty too, because a tool can print a warning and still exit
            // with 0.
            QVERIFY2(lint.exitCode == 0 && lint.err.isEmpty(), lint.err.constData());
            const Run rendered = run(QStringLiteral("rsvg-convert"), { file });
            QVERIFY2(rendered.exitCode == 0, rendered.err.constData());
            const QImage image = QImage::fromData(rendered.out, "PNG");
            // Fractions of a unit round up to a whole pixel: a width of 812.3 gives 813.
            QCOMPARE(image.size(), QSize(int(std::ceil(source.width())), int(std::ceil(source.height()))));
            QCOMPARE(pictureError(image), QString());
        } else if (suffix == QLatin1String("pdf")) {
            VARNHOLD_REQUIRE(!QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty(), "pdfinfo");
            const Run info = run(QStringLiteral("pdfinfo"), { file });
            QVERIFY2(info.exitCode == 0 && info.err.isEmpty(), info.err.constData());
            const QString text = QString::fromUtf8(info.out);
            // pdfinfo prints one field per line, so the multiline option is needed for ^ and $ to
            // match at line ends inside the text.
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
            // A PDF point is 1/72 inch, so scene units are converted through the view's dpi: 960
            // units at 96 dpi make 720 points. Less than one point of difference is allowed for
            // rounding.
            QVERIFY(std::abs(size.captured(1).toDouble() - source.width() * 72 / dpi) < 1);
            QVERIFY(std::abs(size.captured(2).toDouble() - source.height() * 72 / dpi) < 1);
            // Rendering at the view's own dpi brings the page back to about one pixel per scene
            // unit, so the image width can be compared with the source width directly. Without an
            // output name the picture goes to standard output.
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
            // Reached by both .dot and .gv. The file must hold exactly the generated text, and dot
            // must then lay it out without a warning.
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
        // The suffix is a valid one, so only the missing tables can cause the refusal.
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
        // The error pointer is optional: a refused save must also return false when there is
        // nowhere to put the message.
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

        // Any table would do; index 3 is within range because initTestCase has checked the count.
        ErdTableItem *item = view.tableItem(m_diagram.tables[3].oid);
        item->setSelected(true);
        QVERIFY2(view.saveTo(path("selected.png"), &error), qPrintable(error));
        QVERIFY(item->isSelected());
        QCOMPARE(view.scene()->selectedItems().size(), 1);

        // Deselected first, so that the third picture differs from the first in the theme alone.
        item->setSelected(false);
        QApplication::setPalette(darkPalette());
        QVERIFY2(view.saveTo(path("dark.png"), &error), qPrintable(error));
        // After the save the scene must be back on the dark screen palette, and the item must
        // still have its device cache.
        QCOMPARE(view.scene()->palette().color(QPalette::Base), darkPalette().color(QPalette::Base));
        QCOMPARE(item->cacheMode(), QGraphicsItem::DeviceCoordinateCache);
        // Put back before the pictures are compared, so a mismatch below does not leave later
        // tests with the dark palette.
        QApplication::setPalette(original);

        const QImage plain(path("plain.png"));
        // Two null images compare equal, so without this check the comparisons below could pass
        // with no picture at all.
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
        // Has to come before the folder is closed, since no file can be created in it afterwards.
        QVERIFY(writeFile(file, "the old file"));
        VARNHOLD_REQUIRE(folder.close(), "a file system that can close a folder (chattr)");
        ErdView view;
        view.setDiagram(m_diagram);
        QString error;
        // The old file itself is still writable, so a save that opened it directly would succeed
        // and fail this check. Only one that first needs a new file beside it is stopped.
        QVERIFY(!view.saveTo(file, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(file), QByteArray("the old file"));
    }

    void saveCutShortKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : { "old.svg", "old.png", "old.pdf", "old.dot", "old.mmd" })
            QTest::newRow(name) << name;
    }

    // The disk fills one byte before the end of the new file (a file-size
    // limit cuts the write short as a full disk does): the old file stays
    // byte for byte, and the disk's reason is given.
    void saveCutShortKeepsTheOldFile()
    {
        QFETCH(QString, name);
        ErdView view;
        view.resize(800, 600);
        view.setDiagram(m_diagram);
        QTemporaryDir fresh;
        QString error;
        // A first save without a limit measures how long the finished file is; the limit below is
        // set from that size.
        QVERIFY2(view.saveTo(fresh.filePath(name), &error), qPrintable(error));
        const qint64 size = QFileInfo(fresh.filePath(name)).size();
        QVERIFY(size > 1000);

        QTemporaryDir dir;
        const QString file = dir.filePath(name);
        // The mixed line endings would show up any rewriting of the old file in text mode.
        const QByteArray old = "the old file\r\nkept\n";
        QVERIFY(writeFile(file, old));
        bool saved = true;
        {
            // For a file of 5000 bytes the limit is 4999, so the write breaks off at its very last
            // byte. This relies on the second save being no shorter than the first.
            const FileSizeLimit limit(size - 1);
            QVERIFY(limit.isSet());
            saved = view.saveTo(file, &error);
        }
        // Checked outside the block, when the limit object has been destroyed and the test's own
        // writing is no longer bound by it.
        QVERIFY(!saved);
        QCOMPARE(error, fileTooLarge());
        QCOMPARE(readFile(file), old);
        // The target must be the only entry in the folder, so a partly written temporary file left
        // behind fails the test.
        QCOMPARE(filesIn(dir.path()), QStringList { name });
    }

    void hostileNamesReadBack_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("key"); // primary key and foreign key to the table itself
        QTest::addColumn<QString>("relation");
        // As dot shows them: the heading and the key in the label, the table's
        // and the relation's tooltips as an XML reader reads them.
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("shownKey");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("relationTooltip");
        // Keeps the order of the eight columns in one place and lets plain literals and QStrings
        // be mixed in a row.
        const auto row = [](const char *tag, const QString &schema, const QString &table, const QString &key,
                            const QString &relation, const QString &heading, const QString &shownKey,
                            const QString &tooltip, const QString &relationTooltip) {
            QTest::newRow(tag) << schema << table << key << relation << heading << shownKey << tooltip
                               << relationTooltip;
        };
        // XML cannot carry U+FFFE, U+FFFF and most control characters at all.
        row("U+FFFE in the schema", QStringLiteral("odd\uFFFE"), "t", "id", "t_fk", QStringLiteral("odd\uFFFD.t"), "id",
            QStringLiteral("odd\uFFFD.t"), "t_fk");
        row("U+FFFF in the table, the key and the relation", "s2", QStringLiteral("a\uFFFFb"),
            QStringLiteral("k\uFFFF"), QStringLiteral("r\uFFFE"), QStringLiteral("s2.a\uFFFDb"),
            QStringLiteral("k\uFFFD"), QStringLiteral("s2.a\uFFFDb"), QStringLiteral("r\uFFFD"));
        row("control characters", "s3", "bell\a", "esc\x1b", "tab\x01", QStringLiteral("s3.bell\uFFFD"),
            QStringLiteral("esc\uFFFD"), QStringLiteral("s3.bell\uFFFD"), QStringLiteral("tab\uFFFD"));
        row("key ]", "s4", "brackets", "]", "]", "s4.brackets", "]", "s4.brackets", "]");
        row("key ]]", "s5", "]]", "]]", "]]", "s5.]]", "]]", "s5.]]", "]]");
        // Dot drops them from labels and refuses a text left empty; their
        // control pictures show them. A tooltip attribute reads a tab as a blank.
        row("only tabs", "s6", "\t\t", "\t", "\t", QStringLiteral("s6.\u2409\u2409"), QStringLiteral("\u2409"), "s6.  ",
            " ");
        // XML turns a literal line feed in an attribute into a blank, so these tooltips read back
        // as line feeds only if they are written as character references.
        row("only line feeds", "s7", "\n\n", "\n", "\n", QStringLiteral("s7.\u240A\u240A"), QStringLiteral("\u240A"),
            "s7.\n\n", "\n");
        row("carriage return", "s8", "cr\rlf", "k\r", "r\r", QStringLiteral("s8.cr\u240Dlf"), QStringLiteral("k\u240D"),
            "s8.cr\rlf", "r\r");
        // Dot's substitutions of \N, \G, \E, \T, \H and \L, and its escapes.
        row("strict\\E.x", "strict\\E", "x", "a\\Nb", "a\\Nb", "strict\\E.x", "a\\Nb", "strict\\E.x", "a\\Nb");
        row("every substitution", "s10", "\\G\\T\\H\\L\\N\\E", "\\l\\n\\r", "\\\\x\\", "s10.\\G\\T\\H\\L\\N\\E",
            "\\l\\n\\r", "s10.\\G\\T\\H\\L\\N\\E", "\\\\x\\");
        // The names hold entity text literally: &amp; must come back as those five characters and
        // not as a single ampersand.
        row("entities and markup", "s11", "a&amp;b <i>", "&#93;", "&lt;\"q\"&gt;", "s11.a&amp;b <i>", "&#93;",
            "s11.a&amp;b <i>", "&lt;\"q\"&gt;");
    }

    // Whatever the server takes as a name, dot reads the Graphviz text and
    // shows the name as the server spells it, and both SVG files read as XML.
    void hostileNamesReadBack()
    {
        QFETCH(QString, schema);
        QFETCH(QString, table);
        QFETCH(QString, key);
        QFETCH(QString, relation);
        QFETCH(QString, heading);
        QFETCH(QString, shownKey);
        QFETCH(QString, tooltip);
        QFETCH(QString, relationTooltip);
        VARNHOLD_REQUIRE(!QStandardPaths::findExecutable(QStringLiteral("dot")).isEmpty(), "Graphviz dot");
        VARNHOLD_REQUIRE(!QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty(), "xmllint");
        const QByteArray name = quotedName(schema) + '.' + quotedName(table);
        QString error;
        // The table refers to itself, so a single table supplies a heading, a key and a relation
        // to look for.
        QVERIFY2(m_db->exec("CREATE SCHEMA " + quotedName(schema) + "; CREATE TABLE " + name + " (" + quotedName(key)
                                + " int PRIMARY KEY, CONSTRAINT " + quotedName(relation) + " FOREIGN KEY ("
                                + quotedName(key) + ") REFERENCES " + name + ")",
                            &error),
                 qPrintable(error));
        // QVERIFY and QCOMPARE return from the function on failure; the guard drops the schema on
        // those paths too. It captures schema by reference, which works because schema is declared
        // earlier and so outlives it.
        const auto dropped = qScopeGuard([&] { m_db->exec("DROP SCHEMA " + quotedName(schema) + " CASCADE"); });
        PGconn *conn = PQconnectdb(m_db->conninfo().constData());
        // The identifier, already quoted, now goes inside a string literal, so its single quotes
        // are doubled. The copy is needed because replace changes the array in place.
        const varnhold::pg::Result oid(
            PQexec(conn, "SELECT '" + QByteArray(name).replace('\'', "''") + "'::regclass::oid"));
        PQfinish(conn);
        QVERIFY2(!oid.isError(), qPrintable(oid.errorMessage()));
        const std::optional<Diagram> diagram
            = readDiagram(m_db->conninfo(), DiagramScope::Table, oid.value(0, 0).toUInt(), &error);
        QVERIFY2(diagram, qPrintable(error));
        // The foreign key leads back to the same table, so no second table may appear.
        QCOMPARE(diagram->tables.size(), std::size_t(1));
        QCOMPARE(diagram->tables[0].name, table);

        QTemporaryDir dir;
        const Run dot
            = run(QStringLiteral("dot"), { QStringLiteral("-Tsvg") }, varnhold::erd::toGraphviz(*diagram).toUtf8());
        QVERIFY2(dot.exitCode == 0 && dot.err.isEmpty(), dot.err.constData());
        const QString dotSvg = dir.filePath(QStringLiteral("dot.svg"));
        QVERIFY(writeFile(dotSvg, dot.out));
        const Run dotLint = run(QStringLiteral("xmllint"), { QStringLiteral("--noout"), dotSvg });
        QVERIFY2(dotLint.exitCode == 0 && dotLint.err.isEmpty(), dotLint.err.constData());
        const SvgTexts shown = readSvg(dot.out);
        QVERIFY2(shown.error.isEmpty(), qPrintable(shown.error));
        // The list's contains compares whole strings, so a heading that is cut short, split or has
        // extra characters does not match.
        QVERIFY2(shown.texts.contains(heading), qPrintable(shown.texts.join(QLatin1Char('|'))));
        QVERIFY2(shown.texts.contains(shownKey), qPrintable(shown.texts.join(QLatin1Char('|'))));
        QVERIFY2(shown.titles.contains(tooltip), qPrintable(shown.titles.join(QLatin1Char('|'))));
        QVERIFY2(shown.titles.contains(relationTooltip), qPrintable(shown.titles.join(QLatin1Char('|'))));

        ErdView view;
        view.resize(800, 600);
        view.setDiagram(*diagram);
        const QString ourSvg = dir.filePath(QStringLiteral("ours.svg"));
        QVERIFY2(view.saveTo(ourSvg, &error), qPrintable(error));
        const Run ourLint = run(QStringLiteral("xmllint"), { QStringLiteral("--noout"), ourSvg });
        QVERIFY2(ourLint.exitCode == 0 && ourLint.err.isEmpty(), ourLint.err.constData());
        // For the view's own SVG only the XML is checked, not the names in it, as the expected
        // columns describe dot's output.
        const SvgTexts ours = readSvg(readFile(ourSvg));
        QVERIFY2(ours.error.isEmpty(), qPrintable(ours.error));
    }

    void pngScale_data()
    {
        QTest::addColumn<QSizeF>("source");
        QTest::addColumn<double>("scale");
        QTest::newRow("tiny, twice") << QSizeF(100, 50) << 2.0;
        QTest::newRow("4000 square, twice") << QSizeF(4000, 4000) << 2.0;
        QTest::newRow("8000 square, once") << QSizeF(8000, 8000) << 1.0;
        QTest::newRow("16000 square, half") << QSizeF(16000, 16000) << 0.5;
        // At the expected scale the last four rows come to 64 million pixels each, for example
        // 16000 x 0.5 = 8000 a side. The strip has the same area with a side of 80000, so a limit
        // on the longest side would fail here.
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
        // The lists are compared in order, so moving an entry fails the test as much as changing
        // its text.
        QCOMPARE(view.fileFilters(),
                 (QStringList { "SVG image (*.svg)", "PNG image (*.png)", "PDF document (*.pdf)",
                                "Graphviz (*.dot *.gv)", "Mermaid (*.mmd)" }));
    }

    // One picture of the fixture for a reviewer, next to the build.
    void screenshotForReview()
    {
        // Two levels above the folder of the test program, so the place depends on the build
        // layout and not on the working directory.
        const QString dir = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../../screenshots");
        QVERIFY(QDir().mkpath(dir));
        ErdView view;
        view.setDiagram(m_diagram);
        QString error;
        QVERIFY2(view.saveTo(dir + QStringLiteral("/warehouse-diagram.png"), &error), qPrintable(error));
    }
};

// Provides a main function with a QApplication, which the views and the palette test need. The moc
// file is included below because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(tst_DiagramExport)
#include "tst_diagramexport.moc"
