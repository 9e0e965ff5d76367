// Every row of a query the grid stopped early, written to a CSV file through
// the editor page's export (the query run again, each chunk written as it
// arrives), side by side in one run with the peer: psql's \copy of the same
// query to a file. Then the process's peak memory during the export, for 1M
// and 4M rows, each measured in a fresh process of this program.
#include "config/profilestore.h"
#include "connections/connectionbrowser.h"
#include "connections/session.h"
#include "editor/editorpage.h"
#include "editor/sqleditor.h"
#include "pg/connection.h"
#include "results/exportwriter.h"
#include "results/resultmodel.h"
#include "results/resultpanel.h"
#include "results/resultview.h"
#include "support/benchsupport.h"
#include "support/serverprofile.h"
#include "support/testsupport.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using varnhold::ConnectionBrowser;
using varnhold::EditorPage;
using varnhold::pg::Connection;

namespace {

constexpr int runs = 5;

// The text has no now() or other value that changes between executions, so psql and the page can
// run it separately and still be expected to write the same bytes.
QByteArray queryOf(qint64 rows)
{
    return "SELECT g, md5(g::text) AS hash, 'row ' || g AS label FROM generate_series(1, " + QByteArray::number(rows)
        + ") g";
}

// A line of /proc/self/status in kB ("VmHWM", "VmRSS").
qint64 statusKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole name match. For "VmHWM:   123456 kB" the rest is trimmed to
    // "123456 kB" and the first word gives 123456. The result is -1 if the file cannot be opened
    // or has no such line.
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Sets the peak back to the present size, so that the next peak is the
// export's own.
bool resetPeak()
{
    // On Linux, writing 5 to this file sets VmHWM back to the present VmRSS. Without it the peak
    // would still include the grid's own run of the query.
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// A page bound to a session on the main test server, its connection Ready.
struct Setup
{
    bool start()
    {
        const varnhold::test::ServerProfile target = varnhold::bench::mainServerProfile();
        if (target.profile.id.isNull())
            return false;
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("bench.ini")), QSettings::IniFormat);
        varnhold::config::ConnectionProfile profile = target.profile;
        // Cleared before save() and read again after it, for the password key and for
        // connectProfile, which therefore rely on save() to fill in a new id.
        profile.id = {};
        profile.name = QStringLiteral("Bench");
        profile.passwordMode = varnhold::config::Save;
        varnhold::config::ProfileStore(settings.get()).save(profile);
        settings->setValue(
            QStringLiteral("connections/%1/passwords/postgres").arg(profile.id.toString(QUuid::WithoutBraces)),
            target.password);
        browser = std::make_unique<ConnectionBrowser>(settings.get(), false);
        browser->connectProfile(profile.id);
        // The connection is made while the event loop turns, which qWaitFor sees to. Only a
        // non-empty list makes the front() further down valid.
        if (!QTest::qWaitFor([&] { return !browser->connectedSessions().empty(); }, varnhold::test::timeout(20000))) {
            std::fprintf(stderr, "the profile did not connect\n");
            return false;
        }
        page = std::make_unique<EditorPage>(browser.get(), QStringLiteral("Script 1"));
        page->resize(1000, 700);
        page->show();
        page->bindSession(browser->connectedSessions().front(), QString());
        auto *connection = page->findChild<Connection *>();
        if (!QTest::qWaitFor([&] { return connection->state() == Connection::State::Ready; },
                             varnhold::test::timeout(20000))) {
            std::fprintf(stderr, "the page's connection did not open\n");
            return false;
        }
        return true;
    }

    // Until the page's run (and what follows it in the queue) has ended.
    bool waitForRun(const std::function<void()> &start)
    {
        // The signal is connected before start() is called, so an end that comes quickly is not
        // missed.
        QEventLoop loop;
        auto ended = QObject::connect(page.get(), &EditorPage::runningChanged, &loop, [&](bool running) {
            if (!running)
                loop.quit();
        });
        start();
        // If the run is already over, quit() came before exec() and had no effect, and entering
        // the loop would hang.
        if (page->isRunning())
            loop.exec();
        QObject::disconnect(ended);
        // The end of a run does not mean the connection is free again, so this waits for Ready
        // with nothing running before the next step. It is true as well when start() set nothing
        // going, so callers check the outcome themselves.
        return QTest::qWaitFor(
            [&] { return page->findChild<Connection *>()->state() == Connection::State::Ready && !page->isRunning(); },
            varnhold::test::timeout(20000));
    }

    // The query run in the page, stopped by the row limit.
    bool runQuery(const QByteArray &sql)
    {
        page->editor()->setText(QString::fromUtf8(sql));
        QAction *run = nullptr;
        for (QAction *action : page->findChildren<QAction *>()) {
            if (action->text() == QLatin1String("&Run Statement"))
                run = action;
        }
        if (!run || !waitForRun([run] { run->trigger(); }))
            return false;
        // Success here means that the grid does not hold every row. A query small enough to finish
        // below the row limit fails, since the export would then have nothing left to fetch.
        return !page->resultPanel()->resultView()->isComplete();
    }

    bool exportAll(const QString &path)
    {
        // Emits the view's request directly with the path as an argument, so the export needs no
        // user input. The default options have to give the same CSV as psql's "csv header", which
        // main checks by comparing the files.
        return waitForRun([&] {
            Q_EMIT page->resultPanel()->resultView()->exportAllRequested(varnhold::catalog::ExportOptions(), path);
        });
    }

    // Members are destroyed in reverse order, and this order matters: the page holds a pointer to
    // the browser, the browser one to the settings, and the settings file lies in the directory. A
    // new member belongs after whatever it uses.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<ConnectionBrowser> browser;
    std::unique_ptr<EditorPage> page;
};

qint64 fileSize(const QString &path)
{
    return QFile(path).size();
}

// psql's \copy of the query to a file, the whole program's run.
bool runPsql(const QString &psql, const QByteArray &sql, const QString &path, double *ms)
{
    QProcess process;
    const QString command = QStringLiteral("\\copy (%1) to '%2' csv header").arg(QString::fromUtf8(sql), path);
    QElapsedTimer clock;
    // Covers psql's start and its connecting too, while the page's connection is already Ready
    // when its clock starts.
    clock.start();
    // -X keeps a user's psqlrc from changing the output or the time.
    process.start(psql,
                  { QStringLiteral("-X"), QStringLiteral("-q"), QString::fromUtf8(varnhold::test::serverConninfo()),
                    QStringLiteral("-c"), command });
    // waitForFinished is also false when psql could not be started. The exit status is checked
    // first because the exit code means nothing after a crash.
    const bool ok = process.waitForFinished(varnhold::test::timeout(120000))
        && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    *ms = double(clock.nsecsElapsed()) / 1e6;
    if (!ok)
        std::fprintf(stderr, "psql failed: %s\n", process.readAllStandardError().constData());
    return ok;
}

// In a fresh process: the grid's run of the query, then the export of every
// row; prints "peak-before-kB rss-at-start-kB export-peak-kB bytes".
int measureRss(qint64 rows)
{
    Setup setup;
    if (!setup.start() || !setup.runQuery(queryOf(rows)))
        return 1;
    // The order counts: the old peak has to be read before the reset wipes it, and the starting
    // size after it, just before the export begins.
    const qint64 peakBefore = statusKb("VmHWM");
    const bool reset = resetPeak();
    const qint64 atStart = statusKb("VmRSS");
    const QString path = setup.dir.filePath(QStringLiteral("rss.csv"));
    // waitForRun can succeed without an export having taken place, so the file itself is looked
    // for.
    if (!setup.exportAll(path) || !QFile::exists(path))
        return 1;
    const qint64 peak = statusKb("VmHWM");
    // The fifth field, 1 or 0 for the reset, decides whether main adds its note about the peak.
    // main splits on spaces and insists on exactly five fields, so both ends must change together.
    std::printf("%lld %lld %lld %lld %d\n", (long long)peakBefore, (long long)atStart, (long long)peak,
                (long long)fileSize(path), reset ? 1 : 0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The measuring child enters here and leaves before the timing part, so its memory holds
    // nothing from the comparison with psql.
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--rss"))
        return measureRss(arguments[2].toLongLong());

    const QString bindir = qEnvironmentVariable("VARNHOLD_PG_BINDIR");
    QString psql = bindir.isEmpty() ? QString() : bindir + QStringLiteral("/psql");
    // Without a usable binary in the given directory the bare name is left for the search path to
    // resolve.
    if (psql.isEmpty() || !QFile::exists(psql))
        psql = QStringLiteral("psql");

    Setup setup;
    constexpr qint64 rows = 1000000;
    const QByteArray sql = queryOf(rows);
    if (!setup.start() || !setup.runQuery(sql)) {
        std::fprintf(stderr, "the page's run failed or was not stopped by the row limit\n");
        return 1;
    }
    const QString ours = setup.dir.filePath(QStringLiteral("page.csv"));
    const QString theirs = setup.dir.filePath(QStringLiteral("psql.csv"));
    std::vector<double> pageMs, psqlMs;
    for (int i = 0; i < runs + 1; ++i) {
        double a = 0;
        if (!runPsql(psql, sql, theirs, &a))
            return 1;
        QElapsedTimer clock;
        clock.start();
        // This time runs on until the connection is Ready again, as exportAll waits for that.
        if (!setup.exportAll(ours)) {
            std::fprintf(stderr, "the export did not end\n");
            return 1;
        }
        const double b = double(clock.nsecsElapsed()) / 1e6;
        if (i == 0)
            continue; // warm-up
        psqlMs.push_back(a);
        pageMs.push_back(b);
    }
    QFile a(theirs), b(ours);
    // The times only compare if both ways did the same work, so the files of the last round must
    // match byte for byte.
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll()) {
        std::fprintf(stderr, "the two files differ\n");
        return 1;
    }

    const double psqlMedian = varnhold::bench::median(psqlMs), pageMedian = varnhold::bench::median(pageMs);
    QTextStream out(stdout);
    out << "Every row of 1000000 rows x 3 columns to CSV (" << fileSize(ours) << " bytes, same in both), median of "
        << runs << " runs\n";
    out << QString("  (a) psql \\copy to a file         %1 ms\n").arg(psqlMedian, 0, 'f', 1);
    out << QString("  (b) editor page, export all      %1 ms\n").arg(pageMedian, 0, 'f', 1);
    out << QString("  b/a %1 (goal 1.3)\n").arg(pageMedian / psqlMedian, 0, 'f', 3);
    // The children below can take minutes, and the stream would hold the timings back until then.
    out.flush();

    out << "Peak memory of the process during the export (a fresh process each; the grid holds 100000 rows)\n";
    for (const qint64 count : { qint64(1000000), qint64(4000000) }) {
        QProcess child;
        // Starts this same program again in its --rss mode. The child inherits the environment,
        // including the platform set at the top of main.
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--rss"), QString::number(count) });
        if (!child.waitForFinished(varnhold::test::timeout(300000)) || child.exitCode() != 0) {
            std::fprintf(stderr, "the measuring process failed\n");
            return 1;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() != 5)
            return 1;
        // These are in kB, so dividing by 1024 gives MB, while the file size is in bytes and is
        // divided by 1048576. A start of 240000 and a peak of 250000 print as 234.4 and 244.1 MB,
        // a growth of 9.8.
        const qint64 before = fields[0].toLongLong(), start = fields[1].toLongLong(), peak = fields[2].toLongLong();
        out << QString("  %1 rows: peak after the grid's run %2 MB; export: RSS at start %3 MB, peak %4 MB "
                       "(+%5 MB)%6, file %7 MB\n")
                   .arg(count)
                   .arg(double(before) / 1024, 0, 'f', 1)
                   .arg(double(start) / 1024, 0, 'f', 1)
                   .arg(double(peak) / 1024, 0, 'f', 1)
                   .arg(double(peak - start) / 1024, 0, 'f', 1)
                   .arg(fields[4] == "1" ? QString() : QStringLiteral(" (peak not reset: since the start)"))
                   .arg(double(fields[3].toLongLong()) / 1048576, 0, 'f', 1);
        out.flush();
    }
    return 0;
}
