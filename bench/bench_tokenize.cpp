// Tokenizing the server's regression SQL, side by side with libpg_query's own
// scanner over the same bytes: MB/s of each and the ratio.
#include "language/tokenizer.h"
#include "support/benchsupport.h"
#include "support/pgqueryscan.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace pgq = varnhold::test::pgquery;
using namespace varnhold::sql;

namespace {

// The best of a few rounds, in seconds; `sink` keeps the work observable.
double bestOf(int rounds, const std::function<qint64()> &work, qint64 *sink)
{
    // The starting value of 1e9 s is only a ceiling that the first round replaces. The minimum is
    // kept rather than the mean, because other load on the machine can only lengthen a round.
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        *sink += work();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

// The scanner gets a bare pointer and no length, so it reads up to the first zero byte. The error
// is turned into a bool before the result is freed, since the free releases what it points to.
bool scansWhole(const QByteArray &text)
{
    const pgq::PgQueryScanTokensResult r = pgq::pg_query_scan_tokens(text.constData());
    const bool ok = !r.error;
    pgq::pg_query_free_scan_tokens_result(r);
    return ok;
}

} // namespace

int main()
{
    const std::vector<varnhold::bench::RegressionScript> scripts = varnhold::bench::regressionScripts();
    if (scripts.empty()) {
        std::fprintf(stderr, "bench_tokenize: VARNHOLD_REGRESS_SQL names no folder of .sql files\n");
        return 1;
    }
    // Only scripts the reference scanner reads to the end, so both sides do
    // the same work (a few scripts test the server's scanner errors).
    QByteArray text;
    int skipped = 0;
    for (const varnhold::bench::RegressionScript &script : scripts) {
        if (!scansWhole(script.text)) {
            ++skipped;
            continue;
        }
        text += script.text;
        // The newline keeps the last token of one script from running into the next: a file that
        // ends in a "--" comment would otherwise swallow the first line after it.
        text += '\n';
    }
    // The joined text is a new input, so it is checked as a whole too; a scan that stopped early
    // would be timed over fewer bytes than mb counts.
    if (!scansWhole(text)) {
        std::fprintf(stderr, "bench_tokenize: libpg_query does not scan the concatenated scripts\n");
        return 1;
    }
    const double mb = double(text.size()) / (1024.0 * 1024.0);
    std::printf("input: %d scripts (%d skipped), %.2f MB\n", int(scripts.size()) - skipped, skipped, mb);

    // The lines are cut before any clock runs, and each keeps its newline: "a\nbc\n" gives "a\n"
    // and "bc\n".
    QList<QByteArray> lines;
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf('\n', start);
        end = end < 0 ? text.size() : end + 1;
        lines.append(text.mid(start, end - start));
        start = end;
    }

    const int rounds = 7;
    qint64 sink = 0;
    qint64 ourTokens = 0, refTokens = 0;
    const double ours = bestOf(
        rounds,
        [&] {
            ScanState state;
            ourTokens = qint64(tokenize(text, &state).size());
            return ourTokens;
        },
        &sink);
    const double oursByLine = bestOf(
        rounds,
        [&] {
            // One state passes through all lines of a round, so a comment or string left open at a
            // line's end carries on in the next; every round starts with a fresh one.
            ScanState state;
            qint64 n = 0;
            for (const QByteArray &line : lines)
                n += qint64(tokenize(line, &state).size());
            return n;
        },
        &sink);
    const double scan = bestOf(
        rounds,
        [&] {
            const pgq::PgQueryScanResult r = pgq::pg_query_scan(text.constData());
            // This is the length of the packed message, not a token count; it only feeds the sink.
            const qint64 n = qint64(r.pbuf.len);
            pgq::pg_query_free_scan_result(r);
            return n;
        },
        &sink);
    const double scanTokens = bestOf(
        rounds,
        [&] {
            const pgq::PgQueryScanTokensResult r = pgq::pg_query_scan_tokens(text.constData());
            refTokens = r.n_tokens;
            pgq::pg_query_free_scan_tokens_result(r);
            return refTokens;
        },
        &sink);

    std::printf("tokenize (whole text):       %8.1f MB/s  %.4f s  %lld tokens\n", mb / ours, ours, ourTokens);
    std::printf("tokenize (line by line):     %8.1f MB/s  %.4f s\n", mb / oursByLine, oursByLine);
    std::printf("pg_query_scan:               %8.1f MB/s  %.4f s\n", mb / scan, scan);
    std::printf("pg_query_scan_tokens:        %8.1f MB/s  %.4f s  %lld tokens (no whitespace)\n", mb / scanTokens,
                scanTokens, refTokens);
    // Both times cover the same bytes, so reference time over our time is the speed ratio: 0.030 s
    // against 0.010 s prints 3.00x, and above 1 tokenize is the faster.
    std::printf("ratio tokenize / pg_query_scan:        %.2fx\n", scan / ours);
    std::printf("ratio tokenize / pg_query_scan_tokens: %.2fx\n", scanTokens / ours);
    std::printf("(checksum %lld)\n", sink);
    return 0;
}
