// The script splitter against libpg_query's scanner-based statement splitter,
// over the same bytes: PostgreSQL's regression SQL, concatenated.
#include "language/scriptsplitter.h"
#include "support/benchsupport.h"
#include "support/pgquerysplit.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <functional>

namespace {

// Best throughput in MB/s over a few rounds of at least half a second each.
double megabytesPerSecond(qint64 bytes, const std::function<qint64()> &once, qint64 *checksum)
{
    // The best round is kept instead of an average, since interference from other processes slows
    // a round down and does not speed it up.
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        qint64 runs = 0;
        // Runs at least once, so a script that takes longer than half a second still yields a
        // rate.
        do {
            *checksum += once();
            ++runs;
        } while (timer.nsecsElapsed() < 500'000'000);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        // A script of 20 MB split 3 times in 0.6 s gives 100 MB/s, with a megabyte taken as
        // 1000000 bytes.
        best = std::max(best, double(bytes) * double(runs) / seconds / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::vector<varnhold::bench::RegressionScript> scripts = varnhold::bench::regressionScripts();
    if (scripts.empty()) {
        std::fprintf(stderr, "bench_split: VARNHOLD_REGRESS_SQL holds no SQL files\n");
        return 1;
    }
    // libpg_query's scanner stops at the first lexical error, so only the files
    // it reads whole are used, for both sides alike.
    QByteArray script;
    int skipped = 0;
    std::vector<varnhold::test::ReferenceStatement> statements;
    for (const varnhold::bench::RegressionScript &file : scripts) {
        // Here the statements are scratch space; the return value alone decides whether the file
        // is kept.
        if (!varnhold::test::referenceSplit(file.text, varnhold::test::ReferenceSplit::Scanner, &statements)) {
            ++skipped;
            continue;
        }
        script += file.text;
        // Keeps the last line of one file apart from the first of the next: a closing line comment
        // without a newline would otherwise swallow the text that follows.
        script += '\n';
    }
    // Files that scan one by one need not scan when joined, so the whole is tried once before the
    // timing, where the return value is not looked at.
    if (!varnhold::test::referenceSplit(script, varnhold::test::ReferenceSplit::Scanner, &statements)) {
        std::fprintf(stderr, "bench_split: libpg_query cannot split the concatenation\n");
        return 1;
    }

    qint64 ours = 0;
    qint64 theirs = 0;
    const double splitter = megabytesPerSecond(
        script.size(), [&] { return qint64(varnhold::script::splitScript(script).size()); }, &ours);
    const double reference = megabytesPerSecond(
        script.size(),
        [&] {
            varnhold::test::referenceSplit(script, varnhold::test::ReferenceSplit::Scanner, &statements);
            return qint64(statements.size());
        },
        &theirs);

    std::printf("bench_split: %.2f MB of regression SQL from %d files (%d left out: libpg_query cannot scan them)\n",
                double(script.size()) / 1e6, int(scripts.size()) - skipped, skipped);
    std::printf("  splitScript                  %9.1f MB/s  (%zu segments)\n", splitter,
                varnhold::script::splitScript(script).size());
    std::printf("  pg_query_split_with_scanner  %9.1f MB/s  (%zu statements)\n", reference, statements.size());
    std::printf("  ratio                        %9.2fx\n", splitter / reference);
    // The sums keep the results of the timed calls in use. A sum of zero means that a splitter
    // found nothing, and the program then reports failure.
    return ours > 0 && theirs > 0 ? 0 : 1;
}
