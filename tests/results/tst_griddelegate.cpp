/*
 * Paints the same result grid twice, once with the delegate the view installs and once with a
 * plain QStyledItemDelegate, and demands equal pixels. Each data row carries a function that puts
 * the grid into one state, such as a selection, narrow columns or a dark palette. The test fills a
 * fresh view from one query, applies that function and then takes both pictures. The database
 * connection is opened once and shared by the rows.
 */
#include "pg/result.h"
#include "results/resultmodel.h"
#include "results/resultview.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>

#include <libpq-fe.h>

#include <functional>
#include <memory>

using varnhold::ResultModel;
using varnhold::ResultView;
using varnhold::pg::Result;
using namespace varnhold::test;

namespace {

// Values that fit, that are cut, that wrap, that hold tabs, line feeds,
// right-to-left script or padding, NULLs, numbers; several rows, so the
// alternating row colours show.
const char *const valuesSql = "SELECT g AS n, 'row ' || g AS label, g * 1.5 AS amount, "
                              "CASE WHEN g % 2 = 0 THEN NULL ELSE md5(g::text) END AS hash, "
                              "'a few words that will not fit once the column is narrow' AS words, "
                              "E'tab\\tand\\nline' AS marks, 'שלום עולם' AS rtl, '' AS empty, '  padded  ' AS spaces, "
                              "g * 123456789.125 AS big, "
                              "repeat('long', 200) AS long_value FROM generate_series(1, 6) g";

// Pointers a setup function works through. They own nothing: the view is a local of the test, so
// none may be kept beyond the row.
struct Grid
{
    ResultView *view = nullptr;
    QTableView *grid = nullptr;
    ResultModel *model = nullptr;
};

using Setup = std::function<void(Grid &)>;

// Where two paintings of the grid first differ, or empty when they match.
QString difference(const QImage &a, const QImage &b)
{
    // Sizes come first because pixel() must not be asked for a point outside the image.
    if (a.size() != b.size())
        return QStringLiteral("sizes differ");
    // Rows are scanned from the top and each from the left, so the point reported is the topmost
    // one, and the leftmost within its row.
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("first difference at %1, %2").arg(x).arg(y);
        }
    }
    return {};
}

} // namespace

// Lets a std::function travel through a QTest data column and QFETCH; the macro has to stand
// outside the namespace.
Q_DECLARE_METATYPE(Setup)

// The grid's own cell painting against Qt's standard item delegate: whatever
// the cell holds and whatever state the grid is in, the pixels are the same.
class tst_GridDelegate : public QObject
{
    Q_OBJECT

private:
    PGconn *m_conn = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        m_conn = PQconnectdb(serverConninfo().constData());
        QCOMPARE(PQstatus(m_conn), CONNECTION_OK);
        // The query holds Hebrew text as UTF-8, so the server must be told to read the client's
        // text in that encoding.
        PQclear(PQexec(m_conn, "SET client_encoding = 'UTF8'"));
    }

    void cleanupTestCase() { PQfinish(m_conn); }

    void paintsLikeTheStandardDelegate_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::newRow("as fetched") << Setup([](Grid &) {});
        QTest::newRow("selected block") << Setup([](Grid &g) {
            // Rows 0 to 2 across columns 0 to 10, the full width of the query. Rows 3 to 5 stay
            // unselected, so one picture holds both looks.
            g.grid->selectionModel()->select(QItemSelection(g.model->index(0, 0), g.model->index(2, 10)),
                                             QItemSelectionModel::Select);
        });
        QTest::newRow("current cell with focus") << Setup([](Grid &g) {
            g.grid->setFocus();
            g.grid->setCurrentIndex(g.model->index(1, 1));
        });
        QTest::newRow("deleted, edited and new rows") << Setup([](Grid &g) {
            // Row 1 is toggled to deleted, row 2 gets a new label, row 3 has its amount set to no
            // value, and the appended row is given just a label, so the states appear side by
            // side.
            g.model->toggleDeleteRows({ 1 });
            g.model->setCellValue(2, 1, QByteArray("changed"));
            g.model->setCellValue(3, 2, std::nullopt);
            const int row = g.model->appendNewRow();
            g.model->setCellValue(row, 1, QByteArray("new"));
        });
        QTest::newRow("narrow columns") << Setup([](Grid &g) {
            for (int c = 0; c < g.model->columnCount(); ++c)
                g.grid->setColumnWidth(c, 34);
        });
        QTest::newRow("narrow columns without word wrap") << Setup([](Grid &g) {
            g.grid->setWordWrap(false);
            for (int c = 0; c < g.model->columnCount(); ++c)
                g.grid->setColumnWidth(c, 34);
        });
        QTest::newRow("narrow columns with room for two lines") << Setup([](Grid &g) {
            // Rows three font heights tall give wrapped text more than one line before it is cut.
            g.grid->verticalHeader()->setDefaultSectionSize(3 * g.grid->fontMetrics().height());
            for (int c = 0; c < g.model->columnCount(); ++c)
                g.grid->setColumnWidth(c, 34);
        });
        QTest::newRow("right to left") << Setup([](Grid &g) { g.grid->setLayoutDirection(Qt::RightToLeft); });
        QTest::newRow("dark palette") << Setup([](Grid &g) {
            // Starts from the grid's own palette, so roles not set here keep their colours. The
            // one selected cell brings the highlight colour into the picture.
            QPalette dark = g.grid->palette();
            dark.setColor(QPalette::Base, QColor(30, 30, 30));
            dark.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
            dark.setColor(QPalette::Text, QColor(230, 230, 230));
            dark.setColor(QPalette::Highlight, QColor(40, 80, 160));
            g.grid->setPalette(dark);
            g.grid->selectionModel()->select(g.model->index(0, 1), QItemSelectionModel::Select);
        });
        QTest::newRow("font taller than the rows") << Setup([](Grid &g) {
            QFont font = g.grid->font();
            font.setPointSize(font.pointSize() * 3);
            g.grid->setFont(font);
        });
        QTest::newRow("disabled grid") << Setup([](Grid &g) { g.grid->setEnabled(false); });
        QTest::newRow("windows style") << Setup([](Grid &g) {
            QStyle *style = QStyleFactory::create(QStringLiteral("Windows"));
            // A failed QVERIFY leaves just this function; the test notices it through
            // currentTestFailed() after the setup.
            QVERIFY(style);
            // setStyle() does not take ownership, so the view is made the parent and deletes the
            // style.
            style->setParent(g.view);
            g.grid->setStyle(style);
        });
    }

    void paintsLikeTheStandardDelegate()
    {
        QFETCH(Setup, setup);
        ResultView view;
        view.resize(1400, 360);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.beginRun(QStringLiteral("values"));
        const Result result(PQexec(m_conn, valuesSql));
        QVERIFY2(!result.isError(), qPrintable(result.errorMessage()));
        view.appendResult(result);
        view.finishRun(QStringLiteral("done"));

        Grid g { &view, view.findChild<QTableView *>(QStringLiteral("grid")), view.model() };
        QVERIFY(g.grid);
        // The setups address rows by number, so the six rows of generate_series(1, 6) must be
        // there first.
        QCOMPARE(g.model->rowCount(), 6);
        setup(g);
        if (QTest::currentTestFailed())
            return;

        QAbstractItemDelegate *own = g.grid->itemDelegate();
        QVERIFY(own);
        // Grabbing the viewport leaves the headers out of the comparison. Between the two grabs
        // the test changes nothing but the delegate.
        const QImage ownPaint = g.grid->viewport()->grab().toImage();
        QStyledItemDelegate standard;
        g.grid->setItemDelegate(&standard);
        const QImage standardPaint = g.grid->viewport()->grab().toImage();
        // setItemDelegate() neither owns nor deletes a delegate, so the view's own one is still
        // alive and can go back. This comes before the check that may return, since standard is
        // destroyed before the view.
        g.grid->setItemDelegate(own);
        const QString where = difference(ownPaint, standardPaint);
        QVERIFY2(where.isEmpty(), qPrintable(where));
    }
};

QTEST_MAIN(tst_GridDelegate)
#include "tst_griddelegate.moc"
