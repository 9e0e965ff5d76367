// Start-up to the first painted window on the virtual X server of
// scripts/bench, beside a bare Qt window of the same size started the same
// way: the built program and this program in its "bare" mode, in turns, each
// as a fresh user (empty home, no settings).
//
// Measured from outside, with nothing in the program told about it: the clock
// runs from the start of the child process until three lines across the
// window's area (near its top, middle and bottom) all show what the child
// painted. A mapped Qt window that has not drawn yet leaves the screen as it
// was (its background is none), so the lines change only with the first
// frame the window puts on the screen, and the whole window is one frame.
//
// Further programs named on the command line (a copy of an earlier build, say)
// are started in the same turns, so that a change is measured before and after
// in one run.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include "support/benchsupport.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench = varnhold::bench;

namespace {

constexpr int rounds = 11;
const QSize windowSize(1280, 800);
// Both windows open at the top left of a screen without a window manager.
const int lineRows[] = { 4, 400, 795 };

std::vector<QImage> grabLines(QScreen *screen)
{
    std::vector<QImage> lines;
    for (const int y : lineRows)
        lines.push_back(
            screen->grabWindow(0, 0, y, windowSize.width(), 1).toImage().convertToFormat(QImage::Format_RGB32));
    return lines;
}

// True when most pixels of every line differ from the bare screen.
bool painted(const std::vector<QImage> &now, const std::vector<QImage> &before)
{
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i].size() != before[i].size())
            return false;
        int changed = 0;
        for (int x = 0; x < now[i].width(); ++x)
            changed += now[i].pixel(x, 0) != before[i].pixel(x, 0);
        if (changed < now[i].width() / 2)
            return false;
    }
    return true;
}

bool sameLines(const std::vector<QImage> &a, const std::vector<QImage> &b)
{
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// Milliseconds from the start of the program to its first painted window, or
// a negative number when it did not paint within 30 s.
double startOnce(QScreen *screen, const QString &program, const QStringList &arguments, const QString &display)
{
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    // The home's own folder is private to the user, as a runtime folder must be.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());

    const std::vector<QImage> before = grabLines(screen);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    double ms = -1;
    while (clock.elapsed() < 30000) {
        if (painted(grabLines(screen), before)) {
            ms = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
        if (process.state() == QProcess::NotRunning)
            break;
    }
    process.terminate();
    if (!process.waitForFinished(varnhold::test::timeout(5000))) {
        process.kill();
        process.waitForFinished(varnhold::test::timeout(5000));
    }
    // The next round starts from the bare screen again.
    QElapsedTimer gone;
    gone.start();
    while (!sameLines(grabLines(screen), before) && gone.elapsed() < 5000)
        QThread::msleep(5);
    return ms;
}

struct Spread
{
    double min = 0;
    double median = 0;
    double max = 0;
};

Spread spread(const std::vector<double> &values)
{
    return { *std::min_element(values.begin(), values.end()), bench::median(values),
             *std::max_element(values.begin(), values.end()) };
}

int bareWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(windowSize);
    window.show();
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "bare") == 0)
        return bareWindow(argc, argv);

    const QByteArray display = qgetenv("VARNHOLD_TEST_DISPLAY");
    if (display.isEmpty()) {
        std::fprintf(stderr, "VARNHOLD_TEST_DISPLAY is not set (scripts/bench starts Xvfb)\n");
        return 1;
    }
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QScreen *screen = QGuiApplication::primaryScreen();
    const QString program
        = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../src/shell/varnhold"));
    if (!QFileInfo(program).isExecutable()) {
        std::fprintf(stderr, "%s is not built\n", qPrintable(program));
        return 1;
    }

    QStringList programs { program };
    for (int i = 1; i < argc; ++i)
        programs.append(QString::fromLocal8Bit(argv[i]));
    std::vector<double> bare;
    std::vector<std::vector<double>> timed(programs.size());
    for (int i = 0; i < rounds; ++i) {
        const double a = startOnce(screen, QCoreApplication::applicationFilePath(), { QStringLiteral("bare") },
                                   QString::fromLocal8Bit(display));
        if (a < 0) {
            std::fprintf(stderr, "a window was not painted within 30 s\n");
            return 1;
        }
        bare.push_back(a);
        for (qsizetype p = 0; p < programs.size(); ++p) {
            const double b = startOnce(screen, programs[p], {}, QString::fromLocal8Bit(display));
            if (b < 0) {
                std::fprintf(stderr, "%s did not paint a window within 30 s\n", qPrintable(programs[p]));
                return 1;
            }
            timed[p].push_back(b);
        }
    }
    const Spread a = spread(bare);
    std::printf("start-up to the first painted %dx%d window on Xvfb, %d rounds, fresh user (ms: min / median / max)\n",
                windowSize.width(), windowSize.height(), rounds);
    std::printf("  bare Qt window   %6.1f / %6.1f / %6.1f\n", a.min, a.median, a.max);
    for (qsizetype p = 0; p < programs.size(); ++p) {
        const Spread b = spread(timed[p]);
        std::printf("  %s\n", p == 0 ? "varnhold" : qPrintable(programs[p]));
        std::printf("                   %6.1f / %6.1f / %6.1f\n", b.min, b.median, b.max);
        std::printf("    / bare         %6.2f / %6.2f / %6.2f  (goal: at most 2)\n", b.min / a.min, b.median / a.median,
                    b.max / a.max);
    }
    return 0;
}
