// Typing a 200-character statement into the SQL editor, one key every 20 ms,
// at the start, in the middle, inside a long dollar body and at the end of a
// 50,000-line script over a 10,000-relation catalog: the GUI-thread stall per
// key (median, 99th percentile, worst) on the clock and in the GUI thread's
// processor time, the time from the last key to the catalog marks, and from a
// key to the completion list, side by side with plain QScintilla typing the
// same keys (also with its own brace matching on) and with
// the analysis, the completion engine and the bracket pairing called
// directly.
#include "editor/completionpopup.h"
#include "editor/sqleditor.h"
#include "language/completion.h"
#include "language/semanticanalysis.h"
#include "regressionscript.h"
#include "results/qsci.h"
#include "support/benchsupport.h"
#include "syntheticcatalog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

using namespace varnhold;
using Sci = QsciScintillaBase;
using varnhold::bench::median;
using varnhold::bench::percentile;

namespace {

constexpr int ScriptLines = 50'000;
constexpr int BodyLines = 5000;
constexpr int KeyInterval = 20; // ms

// 200 characters; the tables are in the synthetic catalog.
const QByteArray typedStatement
    = "SELECT c.customer_0, o.order_1, count(*) AS n FROM customer_customer_0 c JOIN order_customer_1 o "
      "ON o.order_1 = c.customer_0 WHERE c.customer_0 > 100 AND o.order_1 < 500 GROUP BY 1, 2 ORDER BY 3 DESC;";

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The processor time this thread has used, in ms: unlike the clock, it does
// not grow while the thread waits for a core that other processes hold.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The longest turn of the event loop, on the clock and in the thread's
// processor time.
struct Turn
{
    double wall = 0;
    double cpu = 0;

    void widen(const Turn &other)
    {
        wall = std::max(wall, other.wall);
        cpu = std::max(cpu, other.cpu);
    }
};

// Runs the event loop until `until` ms on the clock, or until `done` holds,
// returning its longest single turn: the time the GUI thread could not react.
Turn pumpUntil(const QElapsedTimer &clock, double until, const std::function<bool()> &done = {})
{
    Turn worst;
    while (elapsedMs(clock) < until) {
        QElapsedTimer turn;
        turn.start();
        const double cpuBefore = threadCpuMs();
        QCoreApplication::processEvents();
        worst.widen({ elapsedMs(turn), threadCpuMs() - cpuBefore });
        if (done && done())
            break;
        QThread::usleep(200);
    }
    return worst;
}

struct Typing
{
    std::vector<double> stalls; // ms on the clock, one per key
    std::vector<double> cpu; // ms of the GUI thread's processor time, one per key
    double keyToMarks = -1; // from the last key; -1: never
};

struct Stalls
{
    double median = 0;
    double p99 = 0;
    double worst = 0;
};

Stalls summary(const std::vector<double> &stalls)
{
    return { median(stalls), percentile(stalls, 0.99), *std::max_element(stalls.begin(), stalls.end()) };
}

void printStalls(const char *what, const Stalls &ours, const Stalls &floor, const Stalls &braces)
{
    std::printf("  %s, editor: median %5.2f ms  p99 %6.2f ms  worst %6.2f ms\n", what, ours.median, ours.p99,
                ours.worst);
    std::printf("  %s, plain:  median %5.2f ms  p99 %6.2f ms  worst %6.2f ms\n", what, floor.median, floor.p99,
                floor.worst);
    std::printf("  %s, plain with its brace matching: median %5.2f ms  p99 %6.2f ms  worst %6.2f ms\n", what,
                braces.median, braces.p99, braces.worst);
    const double ratio = ours.worst / floor.worst;
    std::printf("  ratio: median %.2fx  p99 %.2fx  worst %.2fx %s\n", ours.median / floor.median, ours.p99 / floor.p99,
                ratio, ratio <= 1.25 ? "(within 1.25x)" : "(OVER 1.25x)");
}

// Types the statement on a new line at `line` (-1: at the end), one key
// every 20 ms; a stall is the key's own handling or any turn of the loop
// before the next key.
Typing typeStatement(QsciScintilla &editor, long line, const std::function<bool(long)> &marked)
{
    const QByteArray text = editor.text().toUtf8();
    if (line < 0) {
        editor.SendScintilla(Sci::SCI_DOCUMENTEND);
        editor.SendScintilla(Sci::SCI_NEWLINE);
    } else {
        editor.SendScintilla(Sci::SCI_GOTOLINE, static_cast<unsigned long>(line));
        editor.SendScintilla(Sci::SCI_NEWLINE);
        editor.SendScintilla(Sci::SCI_LINEUP);
    }
    const long start = editor.SendScintilla(Sci::SCI_GETCURRENTPOS);
    QElapsedTimer clock;
    clock.start();
    pumpUntil(clock, 300);

    Typing result;
    std::vector<double> &stalls = result.stalls;
    clock.restart();
    double keyAt = 0;
    for (int i = 0; i < typedStatement.size(); ++i) {
        keyAt = double(i) * KeyInterval;
        pumpUntil(clock, keyAt);
        QElapsedTimer key;
        key.start();
        const double cpuBefore = threadCpuMs();
        QTest::keyClick(&editor, typedStatement.at(i));
        Turn stall { elapsedMs(key), threadCpuMs() - cpuBefore };
        stall.widen(pumpUntil(clock, keyAt + KeyInterval - 1));
        stalls.push_back(stall.wall);
        result.cpu.push_back(stall.cpu);
    }
    const long table = start + typedStatement.indexOf("customer_customer_0") + 2;
    const double lastKey = keyAt;
    double marksAt = -1;
    if (marked) {
        pumpUntil(clock, lastKey + 3000, [&] {
            if (marked(table))
                marksAt = elapsedMs(clock);
            return marksAt >= 0;
        });
    }
    result.keyToMarks = marksAt < 0 ? -1 : marksAt - lastKey;
    // Back to the script as it was.
    editor.setText(QString::fromUtf8(text));
    return result;
}

// Types words and pauses after each, measuring from the last key to the
// list: first with the list closed at the key (150 ms delay), then one more
// letter with it open (30 ms delay).
void popupLatency(SqlEditor &editor, std::vector<double> *closedAtKey, std::vector<double> *openAtKey)
{
    CompletionPopup *popup = editor.findChild<CompletionPopup *>();
    const char *const words[][2]
        = { { "SELECT * FROM cus", "t" }, { "SELECT * FROM ord", "e" }, { "SELECT * FROM inv", "o" },
            { "SELECT * FROM pay", "m" }, { "SELECT * FROM sto", "c" }, { "SELECT * FROM acc", "o" },
            { "SELECT * FROM reg", "i" } };
    QElapsedTimer clock;
    for (const auto &word : words) {
        editor.SendScintilla(Sci::SCI_DOCUMENTEND);
        editor.SendScintilla(Sci::SCI_NEWLINE);
        clock.start();
        for (const char c : QByteArray(word[0])) {
            QTest::keyClick(&editor, c);
            pumpUntil(clock, elapsedMs(clock) + KeyInterval);
        }
        const auto waitForList = [&](std::vector<double> *into) {
            const double keyAt = elapsedMs(clock);
            double shownAt = -1;
            pumpUntil(clock, keyAt + 2000, [&] {
                if (popup->isVisible())
                    shownAt = elapsedMs(clock);
                return shownAt >= 0;
            });
            if (shownAt >= 0)
                into->push_back(shownAt - keyAt);
        };
        waitForList(closedAtKey);
        QTest::keyClick(&editor, word[1][0]);
        waitForList(openAtKey);
        QTest::keyClick(&editor, Qt::Key_Escape);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The offscreen platform says so at every popup shown.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (!message.startsWith(QLatin1StringView("This plugin does not support")))
            std::fprintf(stderr, "%s%s\n", type == QtWarningMsg ? "warning: " : "", qPrintable(message));
    });
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const bench::LongScript longScript = bench::makeLongScript(ScriptLines, BodyLines);
    const QByteArray &script = longScript.text;
    if (script.isEmpty()) {
        std::fprintf(stderr, "bench_typing: VARNHOLD_REGRESS_SQL names no folder of .sql files\n");
        return 1;
    }
    const std::shared_ptr<const catalog::Snapshot> snapshot
        = std::make_shared<const catalog::Snapshot>(bench::makeSnapshot());
    std::printf("script: %d lines, %.2f MB, a %d-line dollar body from line %ld; catalog: %zu relations; "
                "statement: %lld characters, one key every %d ms\n",
                ScriptLines, double(script.size()) / (1024.0 * 1024.0), BodyLines, longScript.bodyLine,
                snapshot->relations.size(), static_cast<long long>(typedStatement.size()), KeyInterval);

    SqlEditor editor;
    editor.snapshotProvider = [snapshot] {
        return snapshot;
    };
    QsciScintilla plain;
    plain.setUtf8(true);
    // What QScintilla's own brace matching, which the editor replaces with
    // its own, costs by itself.
    QsciScintilla braces;
    braces.setUtf8(true);
    braces.setBraceMatching(QsciScintilla::SloppyBraceMatch);
    for (QsciScintilla *e : { static_cast<QsciScintilla *>(&editor), &plain, &braces }) {
        e->resize(1000, 800);
        e->show();
        e->setText(QString::fromUtf8(script));
    }
    QTest::qWait(varnhold::test::timeout(500));

    const auto relationMarked = [&](long position) {
        return editor.SendScintilla(Sci::SCI_INDICATORVALUEAT, 10ul, position) != 0;
    };
    struct Place
    {
        const char *name;
        long line;
    };
    const Place places[] = { { "at the start", 0 },
                             { "in the middle", ScriptLines / 2 + BodyLines },
                             { "inside the dollar body", longScript.bodyLine + BodyLines / 2 },
                             { "at the end", -1 } };
    // Each editor types twice at each place, in the order ours, plain,
    // braces, braces, plain, ours, so that a load that drifts during the run
    // weighs on all alike.
    struct Typist
    {
        QsciScintilla *editor;
        std::vector<double> stalls;
        std::vector<double> cpu;
    };
    for (const Place &place : places) {
        Typist typists[] = { { &editor, {}, {} }, { &plain, {}, {} }, { &braces, {}, {} } };
        double keyToMarks = -1;
        for (const int who : { 0, 1, 2, 2, 1, 0 }) {
            Typist &typist = typists[who];
            const bool isOurs = who == 0;
            const Typing typing = typeStatement(*typist.editor, place.line,
                                                isOurs ? std::function<bool(long)>(relationMarked) : nullptr);
            typist.stalls.insert(typist.stalls.end(), typing.stalls.begin(), typing.stalls.end());
            typist.cpu.insert(typist.cpu.end(), typing.cpu.begin(), typing.cpu.end());
            if (isOurs && keyToMarks < 0)
                keyToMarks = typing.keyToMarks;
        }
        std::printf("typing %s, %zu keys each:\n", place.name, typists[0].stalls.size());
        printStalls("stall per key", summary(typists[0].stalls), summary(typists[1].stalls),
                    summary(typists[2].stalls));
        printStalls("GUI-thread processor time per key", summary(typists[0].cpu), summary(typists[1].cpu),
                    summary(typists[2].cpu));
        if (keyToMarks < 0)
            std::printf("  last key to marks: none within 3 s\n");
        else
            std::printf("  last key to marks: %7.1f ms (200 ms of it the pause the analysis waits for)\n", keyToMarks);
    }

    // The work itself, called directly on this thread: the floor under the
    // editor's latencies.
    QByteArray withStatement = script + typedStatement + '\n';
    const qint64 statementAt = script.size();
    QElapsedTimer timer;
    timer.start();
    const std::vector<catalog::SemanticSpan> spans = catalog::analyze(
        withStatement, snapshot.get(), std::max<qint64>(statementAt - 3000, 0), withStatement.size());
    const double analyzeMs = elapsedMs(timer);
    timer.restart();
    const catalog::Completion direct = catalog::complete("SELECT * FROM cus", 17, *snapshot);
    const double completeMs = elapsedMs(timer);
    std::printf(
        "analysis of the window, called directly: %.1f ms (%zu spans); completion engine: %.1f ms (%zu items)\n",
        analyzeMs, spans.size(), completeMs, direct.items.size());

    // Pairing the bracket of "count(" typed at the start, whose partner is
    // missing: the editor's own search beside QScintilla's, which the editor
    // used to run at every key, on the same text and styles.
    const QByteArray unmatched = "select count(";
    editor.setText(QString::fromUtf8(unmatched + '\n' + script));
    editor.SendScintilla(Sci::SCI_GOTOPOS, static_cast<unsigned long>(unmatched.size()));
    QTest::qWait(varnhold::test::timeout(100));
    for (const bool wholeScript : { false, true }) {
        if (wholeScript)
            editor.SendScintilla(Sci::SCI_COLOURISE, 0ul, -1l);
        std::vector<double> ours;
        std::vector<double> scintilla;
        bool same = true;
        for (int i = 0; i < 21; ++i) {
            timer.restart();
            const SqlEditor::BracePair pair = editor.bracesAtCaret();
            ours.push_back(elapsedMs(timer));
            long brace = -2;
            long partner = -2;
            timer.restart();
            editor.findMatchingBrace(brace, partner, QsciScintilla::SloppyBraceMatch);
            scintilla.push_back(elapsedMs(timer));
            same = same && pair.brace == brace && pair.partner == partner;
        }
        std::printf("pairing an unmatched '(' at the start, %s, called directly: editor %.2f ms, "
                    "QScintilla's search %.2f ms (median of 21)%s\n",
                    wholeScript ? "the whole script styled" : "styled as far as shown", median(ours), median(scintilla),
                    same ? "" : " (ANSWERS DIFFER)");
    }

    std::vector<double> closedAtKey;
    std::vector<double> openAtKey;
    popupLatency(editor, &closedAtKey, &openAtKey);
    const double open = median(openAtKey);
    std::printf("key to list, list closed at the key: median %6.1f ms (150 ms delay)   ratio to the engine %.1fx\n",
                median(closedAtKey), median(closedAtKey) / completeMs);
    std::printf("key to list, list open at the key:   median %6.1f ms (30 ms delay)    ratio to the engine %.1fx %s\n",
                open, open / completeMs, open < 50.0 ? "(under 50 ms)" : "(OVER 50 ms)");
    return 0;
}
