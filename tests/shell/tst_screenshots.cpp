/*
 * Drives the application's own windows on an X server and keeps a picture of each of three states:
 * an editor with query rows, a table's diagram and the manual. One test method carries a single
 * database, session and main window through them in that order. Each picture is taken once two
 * grabs in a row agree, written to disk and only then tested for being blank, so a picture that
 * fails the test can still be looked at. The environment has to be prepared in main() before the
 * application object exists, and the data folders in initTestCase() before the manual is
 * installed.
 */
#include "connections/session.h"
#include "editor/editorpage.h"
#include "editor/sqleditor.h"
#include "objects/diagram.h"
#include "objects/diagramview.h"
#include "objects/objectpage.h"
#include "pg/connection.h"
#include "results/resultmodel.h"
#include "results/resultpanel.h"
#include "results/resultview.h"
#include "shell/application.h"
#include "shell/helpwindow.h"
#include "shell/mainwindow.h"
#include "shelltest.h"
#include "support/askpassmain.h"
#include "support/pagewait.h"
#include "support/serverprofile.h"
#include "support/testsupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <libpq-fe.h>

#include <memory>

using varnhold::EditorPage;
using varnhold::MainWindow;
using varnhold::ObjectPage;
using varnhold::Session;
using namespace varnhold::test;

namespace {

// The data decides numbers tested below. City follows g % 3, so of 40 customers 14 are in Bergen
// (g = 1, 4, ... 40) and 13 each in Oslo and Tromsø. The foreign keys tie orders to customers and
// order_lines to orders; products is linked only through order_lines.
const QByteArray setupSql
    = "CREATE TABLE customers (id int PRIMARY KEY, name text NOT NULL, city text);"
      "CREATE TABLE orders (id int PRIMARY KEY, customer int NOT NULL REFERENCES customers,"
      " placed date NOT NULL, total numeric(10, 2));"
      "CREATE TABLE products (id int PRIMARY KEY, title text NOT NULL, price numeric(10, 2));"
      "CREATE TABLE order_lines (order_id int REFERENCES orders, product int REFERENCES products,"
      " quantity int NOT NULL, PRIMARY KEY (order_id, product));"
      "INSERT INTO customers SELECT g, 'Customer ' || g, (ARRAY['Oslo', 'Bergen', 'Tromsø'])[g % 3 + 1]"
      " FROM generate_series(1, 40) g;";

// What the X server shows of the window, once two looks in a row agree.
QImage settledGrab(QWidget *window)
{
    // Null at first, so at least two grabs are needed before a match.
    QImage previous;
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTest::qWait(timeout(200));
        const QImage shot
            = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        // Two failed grabs would compare equal as null images, hence the null test.
        if (!shot.isNull() && shot == previous)
            return shot;
        previous = shot;
    }
    // After 50 looks, 10 s before timeout() adjusts it, the last grab is returned even if the
    // window was still changing, or null if that grab failed.
    return previous;
}

// Text, icons and frames give many colours, and no single colour covers
// nearly everything.
QString blankness(const QImage &image)
{
    // The result is the reason an image fails, and an empty string means it passes; callers use it
    // both as condition and as message.
    if (image.isNull())
        return QStringLiteral("no image");
    QHash<QRgb, qsizetype> counts;
    for (int y = 0; y < image.height(); ++y) {
        // Reading a line as QRgb needs 32-bit pixels, which settledGrab() ensures by converting to
        // RGB32.
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            ++counts[line[x]];
    }
    qsizetype most = 0;
    for (const qsizetype count : std::as_const(counts))
        most = std::max(most, count);
    if (counts.size() <= 64)
        return QStringLiteral("only %1 colours").arg(counts.size());
    // The product is taken in qsizetype, as a large screen's pixel count times 97 could overflow
    // int. For 1280 x 800 the limit is 993280 of 1024000 pixels.
    if (most >= qsizetype(image.width()) * image.height() * 97 / 100)
        return QStringLiteral("one colour covers nearly all");
    return {};
}

} // namespace

// The program's windows drawn by a real X server (the virtual one of
// scripts/test), saved to build/screenshots for people to look at.
class tst_Screenshots : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void editorObjectPageAndManual();

private:
    // Returns a bool instead of using QVERIFY inside, which would leave only this helper and let
    // the test method run on.
    bool save(const QImage &image, const QString &name);

    // A member, so the folder outlasts initTestCase() and is removed with the test object.
    QTemporaryDir m_data;
};

void tst_Screenshots::initTestCase()
{
    VARNHOLD_REQUIRE(!qEnvironmentVariableIsEmpty("VARNHOLD_TEST_DISPLAY"),
                     "an X server (VARNHOLD_TEST_DISPLAY, started by scripts/test)");
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    varnhold::setApplicationIdentity();
    QVERIFY(m_data.isValid());
    // Data lookups go to the temporary folder, and the system-wide list names a folder that is
    // never created here, so a manual installed on the machine cannot stand in for the built one.
    qputenv("XDG_DATA_HOME", m_data.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_DATA_DIRS", m_data.filePath(QStringLiteral("none")).toUtf8());
    QVERIFY(installBuiltManual());
}

bool tst_Screenshots::save(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("VARNHOLD_TEST_BINARY_DIR") + QStringLiteral("/screenshots");
    return QDir().mkpath(folder) && image.save(folder + QLatin1Char('/') + name);
}

void tst_Screenshots::editorObjectPageAndManual()
{
    VARNHOLD_REQUIRE_SERVER(Server::Main);
    TestDatabase db(Server::Main, setupSql);
    VARNHOLD_REQUIRE_DATABASE(db);
    const ServerProfile target = serverProfile(Server::Main, db.name());
    varnhold::config::ConnectionProfile profile = target.profile;
    profile.name = QStringLiteral("Shop");
    profile.color = QStringLiteral("#2e7d32");
    // Declared after the database and before the window: locals are destroyed in reverse, so the
    // window, whose pages get this session's address, goes first and the database last.
    Session session(profile, Session::Credentials { target.password, {} }, nullptr);
    session.open();
    QTRY_COMPARE_WITH_TIMEOUT(session.state(), Session::Connected, timeout(20000));

    MainWindow window;
    window.move(0, 0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // An editor with a script and its rows in the grid.
    EditorPage *editor = window.newEditor(&session, QString());
    QVERIFY(waitIdle(editor, 20000, IdleConnection::Ready));
    editor->editor()->setText(QStringLiteral("-- Customers by city\n"
                                             "SELECT id, name, city\n"
                                             "FROM customers\n"
                                             "WHERE city <> 'Bergen'\n"
                                             "ORDER BY city, name;\n"));
    // The comment line takes positions 0 to 20 with its line break, so 30 lies in the SELECT line,
    // just after "id", and the caret is inside the statement to run.
    editor->editor()->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 30);
    for (QAction *action : editor->findChildren<QAction *>()) {
        if (action->text() == QStringLiteral("&Run Statement"))
            action->trigger();
    }
    QVERIFY(waitIdle(editor, 20000, IdleConnection::Ready));
    // 40 customers less the 14 in Bergen.
    VARNHOLD_TRY_COMPARE(editor->resultPanel()->resultView()->model()->rowCount(), 26);
    const QImage editorShot = settledGrab(&window);
    // A grab is measured in device pixels, the widget in logical ones, hence the ratio.
    QCOMPARE(editorShot.size(), window.size() * window.devicePixelRatio());
    QVERIFY(save(editorShot, QStringLiteral("editor-results.png")));
    QVERIFY2(blankness(editorShot).isEmpty(), qPrintable(blankness(editorShot)));

    // The object page of a table, on its diagram.
    PGconn *conn = PQconnectdb(db.conninfo().constData());
    PGresult *result = PQexec(conn, "SELECT 'orders'::regclass::oid");
    // The number is parsed before PQclear() frees the text it comes from.
    const uint orders = QByteArray(PQgetvalue(result, 0, 0)).toUInt();
    PQclear(result);
    PQfinish(conn);
    ObjectPage *object = window.openObject(&session, QString(), varnhold::catalog::ObjectKind::Table, orders,
                                           QStringLiteral("orders"));
    // The page is opened with the bare name "orders", so the schema in the title shows that it has
    // been filled in from the server.
    QTRY_COMPARE_WITH_TIMEOUT(object->title(), QStringLiteral("public.orders"), timeout(20000));
    auto *tabs = object->findChild<QTabWidget *>();
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == QStringLiteral("Diagram"))
            tabs->setCurrentIndex(i);
    }
    // Without a tab of that name the loop changes nothing, and this comparison fails.
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QStringLiteral("Diagram"));
    // Three tables are orders itself, customers, which it references, and order_lines, which
    // references it; products has no direct link to orders.
    QTRY_COMPARE_WITH_TIMEOUT(object->erdView()->diagram().tables.size(), size_t(3), timeout(20000));
    const QImage diagramShot = settledGrab(&window);
    QVERIFY(save(diagramShot, QStringLiteral("object-diagram.png")));
    QVERIFY2(blankness(diagramShot).isEmpty(), qPrintable(blankness(diagramShot)));
    // Guards against a grab that still shows the editor page.
    QVERIFY(diagramShot != editorShot);

    // The manual, opened from that page.
    window.showManual();
    varnhold::HelpWindow *help = varnhold::helpWindow();
    QVERIFY(help);
    QVERIFY(QTest::qWaitForWindowExposed(help));
    const QImage manualShot = settledGrab(help);
    QVERIFY(save(manualShot, QStringLiteral("manual.png")));
    QVERIFY2(blankness(manualShot).isEmpty(), qPrintable(blankness(manualShot)));
    delete help;
}

int main(int argc, char **argv)
{
    // On the test display when there is one; otherwise the test reports it missing.
    const QByteArray display = qgetenv("VARNHOLD_TEST_DISPLAY");
    if (!display.isEmpty()) {
        // Qt chooses its platform plugin and display while the application object is constructed,
        // so setting these later would have no effect.
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    return varnhold::test::askpassTestMain<QApplication, tst_Screenshots>(argc, argv);
}

#include "tst_screenshots.moc"
