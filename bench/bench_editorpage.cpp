// From Run to the last row in the grid of an editor page, side by side in one
// run with the floor: the bare connection feeding a row store with the same
// query. A 1 ms timer on the GUI thread measures the longest the event loop
// was kept from running meanwhile.
#include "config/profilestore.h"
#include "connections/connectionbrowser.h"
#include "connections/session.h"
#include "editor/editorpage.h"
#include "editor/sqleditor.h"
#include "pg/connection.h"
#include "pg/rowstore.h"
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
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using varnhold::ConnectionBrowser;
using varnhold::EditorPage;
using varnhold::Session;
using varnhold::pg::Connection;
using varnhold::pg::Result;
using varnhold::pg::RowStore;

using varnhold::bench::median;

namespace {

// All three ways send this same text. The upper bound has to stay equal to expectedRows, because
// each way ends by comparing its row count with that constant, and the summary line spells out
// 100000 rows and 5 columns as fixed text.
const QByteArray query = "SELECT g, g * 2 AS twice, md5(g::text) AS hash, now() AS at, 'row ' || g AS label "
                         "FROM generate_series(1, 100000) g";
// Rounds that count. main goes round runs + 1 times and drops round 0, so 7 samples per way come
// from 8 rounds.
constexpr int runs = 7;
constexpr int expectedRows = 100000;

// The longest pause between two turns of the event loop while it runs.
class GapMeter
{
public:
    GapMeter()
    {
        m_timer.setInterval(1);
        // A busy event loop cannot deliver the timeout, so the distance between two ticks shows
        // how long it was held. After 40 ms of blocking work the next tick sees a gap of about 40
        // ms; an idle loop reads about 1 ms, the timer's own interval.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_worst = 0;
        m_clock.start();
        // Tick times are nanoseconds since m_clock started, so zero stands for the start itself.
        // The first gap therefore includes work done before the loop first turns, such as sending
        // the query.
        m_last = 0;
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        // The stretch after the last tick counts too, or a stall that lasts to the very end would
        // be missed. With a worst gap of 3 ms, a last tick at 50 ms and the stop at 58 ms, the
        // result is 8.
        return double(std::max(m_worst, m_clock.nsecsElapsed() - m_last)) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

struct Sample
{
    double ms = 0;
    double gapMs = 0;
};

// (a) The floor: a Ready connection, chunked rows appended to a row store.
bool runBare(Connection &connection, GapMeter &meter, Sample &sample)
{
    RowStore store;
    QEventLoop loop;
    // The loop is the context object of both connections, so they also end with it when sendQuery
    // fails and the function returns early.
    auto appended = QObject::connect(&connection, &Connection::resultReady, &loop,
                                     [&](const Result &result) { store.append(result); });
    auto finished = QObject::connect(&connection, &Connection::queryFinished, &loop, [&] { loop.quit(); });
    QElapsedTimer clock;
    meter.start();
    clock.start();
    if (!connection.sendQuery(query, 1000))
        return false;
    // A quit() before exec() has no effect, so this relies on queryFinished arriving through the
    // event loop and not from within sendQuery.
    loop.exec();
    sample.ms = double(clock.nsecsElapsed()) / 1e6;
    sample.gapMs = meter.stopMs();
    QObject::disconnect(appended);
    QObject::disconnect(finished);
    return store.rowCount == expectedRows;
}

// (c) The page's grid alone: a result view fed from a Ready connection, to
// tell the page's own share from the view's.
bool runView(Connection &connection, varnhold::ResultView &view, GapMeter &meter, Sample &sample)
{
    QEventLoop loop;
    auto appended = QObject::connect(&connection, &Connection::resultReady, &loop,
                                     [&](const Result &result) { view.appendResult(result); });
    auto finished = QObject::connect(&connection, &Connection::queryFinished, &loop, [&] { loop.quit(); });
    QElapsedTimer clock;
    meter.start();
    clock.start();
    // The view is used again in each round, and the exact row count at the end only holds if
    // beginRun drops the rows of the round before. Both beginRun and finishRun lie inside the
    // measured time, as they are part of what the view costs.
    view.beginRun(QStringLiteral("bench"));
    if (!connection.sendQuery(query, 1000))
        return false;
    loop.exec();
    view.finishRun(QStringLiteral("done"));
    sample.ms = double(clock.nsecsElapsed()) / 1e6;
    sample.gapMs = meter.stopMs();
    QObject::disconnect(appended);
    QObject::disconnect(finished);
    return view.model()->rowCount() == expectedRows;
}

// (b) The page: Run triggered, until the run has ended with every row in the grid.
bool runPage(EditorPage &page, QAction *run, GapMeter &meter, Sample &sample)
{
    QEventLoop loop;
    auto ended = QObject::connect(&page, &EditorPage::runningChanged, &loop, [&](bool running) {
        if (!running)
            loop.quit();
    });
    QElapsedTimer clock;
    meter.start();
    clock.start();
    run->trigger();
    // A run that ended inside trigger() has already called quit() to no effect, and exec() would
    // then wait for a signal that does not come again.
    if (page.isRunning())
        loop.exec();
    sample.ms = double(clock.nsecsElapsed()) / 1e6;
    sample.gapMs = meter.stopMs();
    QObject::disconnect(ended);
    // The edit-target lookup that follows a row set is part of the page's run.
    return page.resultPanel()->resultView()->model()->rowCount() == expectedRows;
}

} // namespace

int main(int argc, char **argv)
{
    // The platform plugin is chosen when QApplication is constructed, so the default has to be set
    // before that. A value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const varnhold::test::ServerProfile target = varnhold::bench::mainServerProfile();
    if (target.profile.id.isNull())
        return 1;

    // Declared before the settings so that it is destroyed after them: QSettings may still write
    // its file on destruction, and the directory is removed last.
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("bench.ini")), QSettings::IniFormat);
    varnhold::config::ConnectionProfile profile = target.profile;
    // The password key and connectProfile below both read profile.id after save(), so they rely on
    // save() to put a new id in place of the cleared one.
    profile.id = {};
    profile.name = QStringLiteral("Bench");
    profile.passwordMode = varnhold::config::Save;
    varnhold::config::ProfileStore(&settings).save(profile);
    settings.setValue(
        QStringLiteral("connections/%1/passwords/postgres").arg(profile.id.toString(QUuid::WithoutBraces)),
        target.password);
    ConnectionBrowser browser(&settings, false);
    browser.connectProfile(profile.id);
    if (!QTest::qWaitFor([&] { return !browser.connectedSessions().empty(); }, varnhold::test::timeout(20000))) {
        std::fprintf(stderr, "the profile did not connect\n");
        return 1;
    }

    EditorPage page(&browser, QStringLiteral("Script 1"));
    page.resize(1000, 700);
    page.show();
    page.bindSession(browser.connectedSessions().front(), QString());
    Connection bare;
    bare.connectToServer(varnhold::test::serverConninfo());
    auto *pageConnection = page.findChild<Connection *>();
    // Both connections must be Ready before the first round, so that no way's time includes
    // connecting. The wait keeps the event loop turning, which the connections need to make
    // progress.
    if (!QTest::qWaitFor(
            [&] {
                return bare.state() == Connection::State::Ready && pageConnection->state() == Connection::State::Ready;
            },
            varnhold::test::timeout(20000))) {
        std::fprintf(stderr, "the connections did not open\n");
        return 1;
    }
    page.editor()->setText(QString::fromUtf8(query));
    QAction *run = nullptr;
    for (QAction *action : page.findChildren<QAction *>()) {
        // The action is found by its exact text, mnemonic ampersand included, so this string has
        // to follow any change of the label in the page.
        if (action->text() == QLatin1String("&Run Statement"))
            run = action;
    }

    varnhold::ResultView view;
    view.resize(1000, 400);
    view.show();

    GapMeter meter;
    std::vector<double> bareMs, pageMs, viewMs, bareGap, pageGap, viewGap;
    for (int i = 0; i < runs + 1; ++i) {
        Sample a, b, c;
        // The three ways take turns within a round, so a slow spell of the machine or server tends
        // to touch all of them and not just one. The first failure ends the program without a
        // summary.
        if (!runBare(bare, meter, a) || !runPage(page, run, meter, b) || !runView(bare, view, meter, c)) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
        if (i == 0)
            continue; // warm-up
        bareMs.push_back(a.ms);
        pageMs.push_back(b.ms);
        viewMs.push_back(c.ms);
        bareGap.push_back(a.gapMs);
        pageGap.push_back(b.gapMs);
        viewGap.push_back(c.gapMs);
    }
    const double a = median(bareMs), b = median(pageMs), c = median(viewMs);
    QTextStream out(stdout);
    out << "Run to the last of 100000 rows x 5 columns in the grid, median of " << runs << " runs\n";
    // The time is a median over the rounds, but the gap is the largest of them all, so one stall
    // in a single round is enough to show here.
    out << QString("  (a) Connection + RowStore   %1 ms, worst GUI gap %2 ms\n")
               .arg(a, 0, 'f', 1)
               .arg(*std::max_element(bareGap.begin(), bareGap.end()), 0, 'f', 1);
    out << QString("  (b) editor page             %1 ms, worst GUI gap %2 ms\n")
               .arg(b, 0, 'f', 1)
               .arg(*std::max_element(pageGap.begin(), pageGap.end()), 0, 'f', 1);
    out << QString("  (c) result view alone       %1 ms, worst GUI gap %2 ms\n")
               .arg(c, 0, 'f', 1)
               .arg(*std::max_element(viewGap.begin(), viewGap.end()), 0, 'f', 1);
    // With medians of 100, 130 and 120 ms for a, b and c this prints 1.300, 1.200 and 1.083; the
    // last is what the page adds on top of its view.
    out << QString("  b/a %1   c/a %2   b/c %3\n").arg(b / a, 0, 'f', 3).arg(c / a, 0, 'f', 3).arg(b / c, 0, 'f', 3);
    return 0;
}
