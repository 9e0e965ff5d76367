// Completion latency at representative carets of a long script over a large
// catalog, beside a single parse of the same statements as the baseline.
#include "language/completion.h"
#include "language/parsetree.h"
#include "language/scriptsplitter.h"
#include "language/snapshot.h"
#include "language/tokenizer.h"
#include "support/benchsupport.h"
#include "syntheticcatalog.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace varnhold::catalog;
using namespace varnhold::bench;

namespace {

// A 1,000-line script of ordinary statements, with the carets' statements
// spread through it; each caret's place is marked by '|', removed afterwards.
QByteArray makeScript(std::vector<qint64> *carets)
{
    // Each entry needs exactly one '|', as only the first is found and removed; an operator such
    // as || would take its place. There are 20 entries, and the loop below relies on that number
    // twice: as its bound and, with 19, to find the last one.
    const char *const marked[] = {
        "SELECT * FROM |",
        "SELECT c.| FROM customer_customer_0 c JOIN order_customer_1 o ON o.order_1 = c.customer_0",
        "SELECT customer_0, | FROM customer_customer_0 WHERE customer_0 > 1",
        "SELECT * FROM cus|",
        "SELECT * FROM app.|",
        "sel|",
        "INSERT INTO customer_customer_0 (customer_0, |) VALUES (1, 2)",
        "UPDATE customer_customer_0 SET | = 1 WHERE customer_0 = 2",
        "SELECT * FROM customer_customer_0 WHERE cust|",
        "SELECT * FROM customer_customer_0 a, order_customer_1 b WHERE a.customer_0 = b.| AND",
        "WITH recent AS (SELECT customer_0 AS id FROM customer_customer_0) SELECT | FROM recent r",
        "SELECT 1::|",
        "SELECT x|y FROM audit_event_1234",
        "SELECT * FROM customer_customer_0 c LEFT JOIN |",
        "SELECT ord_fn|(1, 'a')",
        "CREATE FUNCTION f() RETURNS int LANGUAGE sql AS $$ SELECT 1; SELECT * FROM pay| $$",
        "SELECT * FROM customer_customer_0 WHERE customer_0 IN (SELECT | FROM order_customer_1)",
        "DELETE FROM customer_customer_0 WHERE |",
        // Unclosed: the statement runs on over the rest of the script.
        "SELECT count(|",
        "SELECT 'unfinished|",
    };
    QByteArray script;
    // Shared by all calls of addFiller, so the numbering runs on and each filler statement differs
    // from the ones before.
    int filler = 0;
    const auto addFiller = [&](int count) {
        for (int k = 0; k < count; ++k, ++filler) {
            // Spreads the statements over different relations; the remainder keeps the number
            // below the 10,000 relations main builds. Statement 10 joins relations 70 and 130.
            const QString a = relationName(filler * 7 % 10'000);
            const QString b = relationName(filler * 13 % 10'000);
            // The first arg call fills %1 to %4 in one pass, which leaves %5 as the lowest marker
            // for the second call. The underscore ends the marker, so %1_0 is the word followed by
            // _0.
            script += QStringLiteral(
                          "SELECT x.%1_0, y.%2_1\n  FROM %3 x\n  JOIN %4 y ON y.id = x.id\n WHERE x.%1_0 > %5;\n")
                          .arg(words[filler % wordCount], words[(filler + 3) % wordCount], a, b)
                          .arg(filler)
                          .toUtf8();
        }
    };
    // 5 + 20 x 12 statements of four lines and 20 one-line statements: 1,000 lines.
    addFiller(5);
    for (int next = 0; next < 20; ++next) {
        addFiller(12);
        QByteArray statement(marked[next]);
        const qint64 at = statement.indexOf('|');
        statement.remove(at, 1);
        // Has to come before the append: script.size() is then the offset where the statement
        // starts. For "sel|" the caret is 3 bytes past it.
        carets->push_back(script.size() + at);
        // The open string is the last statement of the script, as when typed at its end.
        script += statement + (next == 19 ? "" : ";\n");
    }
    return script;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Snapshot snapshot = makeSnapshot(10'000);
    std::vector<qint64> carets;
    const QByteArray script = makeScript(&carets);
    const std::vector<varnhold::script::Segment> segments = varnhold::script::splitScript(script);

    constexpr int rounds = 15;
    std::vector<double> all;
    std::vector<double> baseline;
    double worst = 0;
    size_t items = 0;
    complete("SELECT |", 7, snapshot); // builds the keyword and snippet tables once
    for (int round = 0; round < rounds; ++round) {
        for (const qint64 caret : carets) {
            QElapsedTimer timer;
            timer.start();
            // What the editor does: the statement around the caret, then completion on it.
            const int index = varnhold::script::statementAt(script, segments, caret);
            const varnhold::script::Segment &segment = segments[size_t(index)];
            // A segment ends at its last token; a caret after trailing blanks still belongs to it.
            const QByteArray statement = script.mid(segment.offset, std::max(segment.length, caret - segment.offset));
            // The caret is given from the start of the statement, not of the script. When the
            // segment has 13 bytes and the caret stands at 14, the statement passed has 14, so the
            // caret never lies beyond its end.
            const Completion answer = complete(statement, caret - segment.offset, snapshot);
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            items += answer.items.size();
            all.push_back(ms);
            worst = std::max(worst, ms);

            timer.restart();
            // Many of these statements are unfinished, so a parse may stop at an error; its time
            // counts all the same, and items grows only for those that succeed.
            const bool parsed = parseToJson(statement).has_value();
            baseline.push_back(double(timer.nsecsElapsed()) / 1e6);
            items += parsed ? 1 : 0;
        }
    }
    // The script ends in the open string with no newline after it, so the line count is the
    // newlines plus one: 999 + 1.
    std::printf("bench_completion: %zu lines, %zu carets x %d rounds, %zu relations x 20 columns, %zu functions\n",
                size_t(script.count('\n') + 1), carets.size(), rounds, snapshot.relations.size(),
                snapshot.functions.size());
    std::printf("  complete at the caret:      median %.3f ms, worst %.3f ms (goal: worst under 30 ms)\n", median(all),
                worst);
    std::printf("  baseline, one parse of it:  median %.3f ms, worst %.3f ms\n", median(baseline),
                *std::max_element(baseline.cbegin(), baseline.cend()));
    std::printf("  (%zu items in all)\n", items);

    // Every regression script, a caret at the end of every eighth token of
    // each statement, over 20,000 relations.
    const Snapshot large = makeSnapshot(20'000);
    constexpr int stride = 8;
    std::vector<double> times;
    std::vector<double> parses;
    // Runs on over statements and files. A short statement may get no caret at all, while its
    // tokens still count towards the next one.
    int counter = 0;
    QString worstAt;
    // Below any elapsed time, so the first sample is always taken and worstStatement is set
    // whenever times has an entry.
    double worstTime = -1;
    QByteArray worstStatement;
    qint64 worstCaret = 0;
    for (const varnhold::bench::RegressionScript &file : varnhold::bench::regressionScripts()) {
        for (const varnhold::script::Segment &segment : varnhold::script::splitScript(file.text)) {
            if (segment.kind != varnhold::script::Statement)
                continue;
            const QByteArray statement = file.text.mid(segment.offset, segment.length);
            varnhold::sql::ScanState state;
            for (const varnhold::sql::Token &token : varnhold::sql::tokenize(statement, &state)) {
                // Whitespace is tested first, so it does not raise counter: the carets stand after
                // the 8th, 16th, 24th other token and so on.
                if (token.kind == varnhold::sql::TokenKind::Whitespace || ++counter % stride)
                    continue;
                QElapsedTimer timer;
                timer.start();
                items += complete(statement, token.offset + token.length, large).items.size();
                times.push_back(double(timer.nsecsElapsed()) / 1e6);
                if (times.back() > worstTime) {
                    worstTime = times.back();
                    // Built after the sample is stored and before the timer restarts, so it falls
                    // in neither figure. The byte is counted from the start of the file,
                    // worstCaret from the statement: a segment at 200 and a token of 4 bytes at 10
                    // give 214 and 14.
                    worstAt = QStringLiteral("%1 at byte %2, a statement of %3 bytes")
                                  .arg(file.name)
                                  .arg(segment.offset + token.offset + token.length)
                                  .arg(statement.size());
                    worstStatement = statement;
                    worstCaret = token.offset + token.length;
                }
                timer.restart();
                // Parsed anew for each caret, though the text is the same, so both figures give
                // long statements the same weight.
                items += parseToJson(statement).has_value() ? 1 : 0;
                parses.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
        }
    }
    // Without a sample, max_element would return the end iterator, which must not be read, and
    // there would be no worst statement to repeat.
    if (!times.empty()) {
        std::printf("  regression scripts, %zu carets, %zu relations:\n", times.size(), large.relations.size());
        std::printf("    complete:  median %.3f ms, p99 %.3f ms, worst %.3f ms (goal: worst under 16 ms)\n",
                    median(times), varnhold::bench::percentile(times, 0.99),
                    *std::max_element(times.cbegin(), times.cend()));
        std::printf("    worst: %s\n", qPrintable(worstAt));
        // One slow sample on a busy machine may be the scheduler's: the same
        // caret again tells its own cost from that.
        std::vector<double> again;
        std::vector<double> againParse;
        for (int k = 0; k < 25; ++k) {
            QElapsedTimer timer;
            timer.start();
            items += complete(worstStatement, worstCaret, large).items.size();
            again.push_back(double(timer.nsecsElapsed()) / 1e6);
            timer.restart();
            items += parseToJson(worstStatement).has_value() ? 1 : 0;
            againParse.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("    that caret 25 times again: median %.3f ms, fastest %.3f ms (one parse: median %.3f ms)\n",
                    median(again), *std::min_element(again.cbegin(), again.cend()), median(againParse));
        std::printf("    one parse: median %.3f ms, p99 %.3f ms, worst %.3f ms\n", median(parses),
                    varnhold::bench::percentile(parses, 0.99), *std::max_element(parses.cbegin(), parses.cend()));
    }
    // A missed goal does not change the exit status; the figures are for reading.
    return 0;
}
