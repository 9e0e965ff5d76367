#include "support/testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

// The built program on the virtual X server of scripts/test: it must open its
// main window at the first-start size and draw it.
class tst_RealDisplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mainWindowOnFirstStart();
};

namespace {

// The part of the screen that differs from its bottom-right pixel (the bare
// root window, since the program's window opens at the top left).
QRect drawnArea(const QImage &screen)
{
    const QRgb background = screen.pixel(screen.width() - 1, screen.height() - 1);
    int left = screen.width(), top = screen.height(), right = -1, bottom = -1;
    for (int y = 0; y < screen.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            if (line[x] == background)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

void tst_RealDisplay::mainWindowOnFirstStart()
{
    const QByteArray display = qgetenv("VARNHOLD_TEST_DISPLAY");
    VARNHOLD_REQUIRE(!display.isEmpty(), "an X server (VARNHOLD_TEST_DISPLAY, started by scripts/test)");
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString binaryDir = qEnvironmentVariable("VARNHOLD_TEST_BINARY_DIR");
    const QString program = binaryDir + QStringLiteral("/src/shell/varnhold");
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));

    // A fresh user: no settings, no data, an empty home.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(display));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, {});
    QVERIFY2(process.waitForStarted(varnhold::test::timeout(10000)), qPrintable(process.errorString()));

    // Waits for a window that has stopped changing between two looks.
    QScreen *screen = QGuiApplication::primaryScreen();
    QImage shot, previous;
    QRect area;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < varnhold::test::timeout(30000) && process.state() == QProcess::Running) {
        QTest::qWait(varnhold::test::timeout(250));
        shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        area = drawnArea(shot);
        if (area.width() >= 640 && shot == previous)
            break;
        previous = shot;
    }
    QVERIFY2(process.state() == QProcess::Running, "the program ended before its window was seen");
    QVERIFY2(area.width() >= 640, "no main window appeared within 30 s");

    const QImage window = shot.copy(area);
    const QString folder = binaryDir + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(window.save(folder + QStringLiteral("/main-window.png")));

    QCOMPARE(area.size(), QSize(1280, 800));
    // Not blank: text, icons and frames give many colours, and no single
    // colour covers nearly everything.
    QHash<QRgb, qsizetype> counts;
    for (int y = 0; y < window.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(window.constScanLine(y));
        for (int x = 0; x < window.width(); ++x)
            ++counts[line[x]];
    }
    qsizetype most = 0;
    for (const qsizetype count : std::as_const(counts))
        most = std::max(most, count);
    QVERIFY2(counts.size() > 64, qPrintable(QStringLiteral("only %1 colours").arg(counts.size())));
    QVERIFY(most < qsizetype(window.width()) * window.height() * 97 / 100);

    process.terminate();
    if (!process.waitForFinished(varnhold::test::timeout(5000))) {
        process.kill();
        process.waitForFinished(varnhold::test::timeout(5000));
    }
}

int main(int argc, char **argv)
{
    // On the test display when there is one; otherwise the test reports it missing.
    const QByteArray display = qgetenv("VARNHOLD_TEST_DISPLAY");
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QGuiApplication app(argc, argv);
    tst_RealDisplay test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_realdisplay.moc"
