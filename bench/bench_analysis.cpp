// Semantic analysis of a long script over a large catalog: the whole script,
// and the visible part only, side by side with the bare parser over the same
// statements (libpg_query's parse of each one, nothing else).
#include "language/scriptsplitter.h"
#include "language/semanticanalysis.h"
#include "support/benchsupport.h"
#include "support/snapshotreader.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <pg_query.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using varnhold::bench::medianMs;

namespace {

// The loop 0..1999 in catalogSql must cover this count: generateScript draws table numbers below
// it, and a larger value would name tables the catalog lacks.
constexpr int tableCount = 2000;

// Same names in the same order as the SQL array in catalogSql, as both build a table's name from
// its number. The SQL array counts from 1, hence i % 10 + 1 there: table 3 is products_3 on both
// sides.
const char *const topics[] = { "orders",   "customers", "invoices", "products", "shipments",
                               "payments", "accounts",  "events",   "stock",    "suppliers" };

QByteArray tableName(int i)
{
    return QByteArray(topics[i % std::size(topics)]) + '_' + QByteArray::number(i);
}

// 2,000 tables of eight columns, a quarter of them in a second schema.
QByteArray catalogSql()
{
    return QByteArrayLiteral(
        "CREATE SCHEMA sales;\n"
        "DO $$ DECLARE topics text[] := ARRAY['orders','customers','invoices','products','shipments',"
        "'payments','accounts','events','stock','suppliers']; BEGIN\n"
        "FOR i IN 0..1999 LOOP\n"
        "  EXECUTE format('CREATE TABLE %s.%I (id integer, parent_id integer, customer_id integer, amount "
        "numeric(12,2),"
        " status text, note text, created_at timestamptz, updated_at timestamptz)',"
        " CASE WHEN i % 4 = 3 THEN 'sales' ELSE 'public' END, topics[i % 10 + 1] || '_' || i);\n"
        "END LOOP; END $$;");
}

// The table's name as a statement writes it: with its schema when it is
// off the search path.
QByteArray qualified(int i)
{
    // Must agree with the CASE in catalogSql. Table 3 becomes sales.products_3, table 4 stays
    // shipments_4.
    return i % 4 == 3 ? "sales." + tableName(i) : tableName(i);
}

// Statements as people write them, four to eight lines each, over random
// tables of the catalog; now and then a typo, a call, a WITH query or an
// unfinished statement.
QByteArray generateScript(int scriptLines)
{
    QByteArray script;
    int lines = 0;
    // With a fixed seed the same length gives the same script in every run, and a shorter script
    // is the beginning of a longer one.
    unsigned seed = 12345;
    const auto next = [&seed](int bound) {
        // Unsigned arithmetic wraps, where signed overflow would be undefined. The low bits of
        // such a generator repeat in short cycles, so the upper 16 are used, enough for bounds up
        // to 65536. The first call yields 54236, and 54236 % 2000 = 236.
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % unsigned(bound));
    };
    int n = 0;
    // Statements are added whole, so the script can run past scriptLines. One round of the six
    // forms is 34 lines, blank ones included; 5000 takes 147 rounds, 4998 lines, and one more
    // SELECT of eight: 5006 lines.
    while (lines < scriptLines) {
        const QByteArray a = qualified(next(tableCount));
        const QByteArray b = qualified(next(tableCount));
        QByteArray statement;
        // The forms rotate in fixed order. n is already raised inside the cases, so the first
        // default statement, the sixth, names missing_table_6.
        switch (n++ % 6) {
        case 0:
            statement = "SELECT o.id, o.amount, c.status, c.note\n  FROM " + a + " o\n  JOIN " + b
                + " c ON c.id = o.customer_id\n WHERE o.created_at > now() - interval '7 days'\n   AND c.status = "
                  "'open'\n ORDER BY o.amount DESC\n LIMIT 50;\n";
            break;
        case 1:
            statement = "INSERT INTO " + a
                + " (id, parent_id, amount, status)\nSELECT s.id, s.parent_id, s.amount, "
                  "coalesce(s.status, 'new')\n  FROM "
                + b + " s\n WHERE s.amount > 100;\n";
            break;
        case 2:
            // x.amout matches no column of the catalog, though the statement parses: the mistake
            // shows only when names are looked up.
            statement = "UPDATE " + a
                + " t\n   SET status = 'closed', updated_at = now()\n WHERE t.id IN (SELECT x.parent_id FROM " + b
                + " x WHERE x.amout > 0);\n";
            break;
        case 3:
            statement = "WITH recent AS (\n  SELECT r.customer_id, sum(r.amount) AS total\n    FROM " + a
                + " r\n   GROUP BY r.customer_id\n)\nSELECT recent.customer_id, recent.total FROM recent\n WHERE "
                  "recent.total > 1000;\n";
            break;
        case 4:
            statement
                = "DELETE FROM " + a + " d\n WHERE d.created_at < now() - interval '1 year'\n   AND d.note IS NULL;\n";
            break;
        default:
            // Stops after the equals sign with no semicolon, so only a blank line parts it from
            // the next SELECT.
            statement = "SELECT count(*), max(m.updated_at)\n  FROM " + a + " m\n  LEFT JOIN missing_table_"
                + QByteArray::number(n) + " q ON q.id = m.id\n WHERE m.status =\n";
            break;
        }
        statement += '\n';
        lines += int(statement.count('\n'));
        script += statement;
    }
    return script;
}

// The byte range of lines [first, first + count).
std::pair<qint64, qint64> lineRange(const QByteArray &text, int first, int count)
{
    qint64 from = 0;
    for (int line = 0; line < first && from >= 0; ++line)
        from = text.indexOf('\n', from) + 1;
    qint64 to = from;
    for (int line = 0; line < count && to >= 0; ++line)
        to = text.indexOf('\n', to) + 1;
    // When the last search finds no newline, -1 + 1 leaves 0, which stands here for the end of the
    // text.
    return { from, to > 0 ? to : text.size() };
}

// The snapshot with relations of 20 columns added until it holds `count`;
// their names are not in the script, so only the look-ups feel them.
varnhold::catalog::Snapshot padded(const varnhold::catalog::Snapshot &real, size_t count)
{
    varnhold::catalog::Snapshot snapshot = real;
    for (size_t i = 0; snapshot.relations.size() < count; ++i) {
        varnhold::catalog::Snapshot::Relation relation;
        relation.oid = uint(5'000'000 + i);
        relation.schema = i % 2 ? QStringLiteral("public") : QStringLiteral("sales");
        relation.name = QStringLiteral("padding_%1").arg(i);
        for (int c = 0; c < 20; ++c)
            relation.columns.push_back({ QStringLiteral("col_%1").arg(c), QStringLiteral("integer") });
        snapshot.relations.push_back(std::move(relation));
    }
    // Runs after the last push_back so that the indexes cover the padding.
    snapshot.buildIndexes();
    return snapshot;
}

// One SELECT naming `count` columns of the same table, qualified and not.
QByteArray wideStatement(int count)
{
    QByteArray statement = "SELECT ";
    // Even places get status, odd ones o.amount: a count of 2 gives SELECT status, o.amount. Table
    // 0 is in public, so its bare name is enough.
    for (int i = 0; i < count; ++i) {
        if (i)
            statement += ", ";
        statement += i % 2 ? "o.amount" : "status";
    }
    return statement + "\n  FROM " + tableName(0) + " o;\n";
}

// The bare parser over the statements of `segments` that overlap the range.
qint64 parseSegments(const QByteArray &script, const std::vector<varnhold::script::Segment> &segments, qint64 from,
                     qint64 to)
{
    qint64 parsed = 0;
    for (const varnhold::script::Segment &segment : segments) {
        // Touching the range counts as overlapping, at both ends: 50 bytes at offset 100 are still
        // parsed for a range that starts at 150.
        if (segment.kind != varnhold::script::Statement || segment.offset + segment.length < from
            || segment.offset > to)
            continue;
        // pg_query_parse takes a NUL-terminated string, so each statement needs a copy of its own,
        // and the copying is part of the measured time.
        const QByteArray statement = script.mid(segment.offset, segment.length);
        PgQueryParseResult result = pg_query_parse(statement.constData());
        // A statement that does not parse adds 0 but still costs its time. The result is freed on
        // that path too, and only after error has been read.
        parsed += result.error ? 0 : 1;
        pg_query_free_parse_result(result);
    }
    return parsed;
}

// The same, splitting the script first.
qint64 parseOnly(const QByteArray &script, qint64 from, qint64 to)
{
    // The whole script is split even for a small range, so this time grows with the script;
    // editedRow splits outside its timing.
    return parseSegments(script, varnhold::script::splitScript(script), from, to);
}

// The visible 60 lines in the middle of a script of `scriptLines`: asked for
// again of the same text, and right after a one-byte edit inside them (each
// run types or deletes an 'x' after a column name, so each sees a new text).
// The floor is the parse of the same statements, split beforehand.
void editedRow(int scriptLines, const varnhold::catalog::Snapshot *snapshot, qint64 *checksum)
{
    const QByteArray script = generateScript(scriptLines);
    const int lines = int(script.count('\n'));
    const auto visible = lineRange(script, lines / 2, 60);
    // The search starts halfway through the visible bytes, which leaves room for the match inside
    // the range. 6 is the length of "amount", so the edit turns it into amountx.
    const qint64 at = script.indexOf("amount", visible.first + (visible.second - visible.first) / 2) + 6;
    QByteArray edited = script;
    edited.insert(at, 'x');
    const auto analyzed = [&](const QByteArray &text) {
        return qint64(varnhold::catalog::analyze(text, snapshot, visible.first, visible.second).size());
    };

    // Untimed, so that the first run of the next measurement is not the first sight of this text.
    analyzed(script);
    const double cached = medianMs(
        101, [&] { return analyzed(script); }, checksum);
    // The runs above ended on script and round 1 takes edited, so the first run here already sees
    // a change; later rounds alternate.
    int round = 0;
    const double afterEdit = medianMs(
        101, [&] { return analyzed(++round % 2 ? edited : script); }, checksum);
    const std::vector<varnhold::script::Segment> segments = varnhold::script::splitScript(script);
    const double parse = medianMs(
        101, [&] { return parseSegments(script, segments, visible.first, visible.second); }, checksum);
    // The goal belongs to one row and is matched by the requested length, as the printed count of
    // lines is slightly higher.
    std::printf("  %-34s %9.2f %9.2f %9.2f%s\n", QByteArray::number(lines).append(" lines").constData(), cached,
                afterEdit, parse, scriptLines == 50'000 ? "   (goal after an edit < 8)" : "");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (varnhold::test::serverConninfo().isEmpty()) {
        std::fprintf(stderr, "bench_analysis: the PostgreSQL 18 test server is not running\n");
        return 1;
    }
    varnhold::test::TestDatabase db(varnhold::test::Server::Main, catalogSql());
    if (!db.isValid()) {
        std::fprintf(stderr, "bench_analysis: %s\n", qPrintable(db.error()));
        return 1;
    }
    QString error;
    const std::shared_ptr<const varnhold::catalog::Snapshot> snapshot
        = varnhold::test::readSnapshot(db.conninfo(), "public", &error);
    if (!snapshot) {
        std::fprintf(stderr, "bench_analysis: %s\n", qPrintable(error));
        return 1;
    }

    const QByteArray script = generateScript(5000);
    const int lines = int(script.count('\n'));
    const auto visible = lineRange(script, lines / 2, 60);
    // Of 5006 lines, counted from 0, the visible part starts at 2503 and this range at 2453: 50 +
    // 60 + 50 = 160 lines.
    const auto widened = lineRange(script, lines / 2 - 50, 160);
    const auto count = [&](qint64 from, qint64 to) {
        return qint64(varnhold::catalog::analyze(script, snapshot.get(), from, to).size());
    };

    qint64 checksum = 0;
    // An end of -1 means the whole script to analyze. parseOnly gets script.size() instead,
    // because parseSegments compares plain offsets and would skip each segment that starts after
    // -1.
    const double whole = medianMs(
        15, [&] { return count(0, -1); }, &checksum);
    const double wholeParse = medianMs(
        15, [&] { return parseOnly(script, 0, script.size()); }, &checksum);
    const double part = medianMs(
        101, [&] { return count(visible.first, visible.second); }, &checksum);
    const double partParse = medianMs(
        101, [&] { return parseOnly(script, visible.first, visible.second); }, &checksum);
    const double wide = medianMs(
        101, [&] { return count(widened.first, widened.second); }, &checksum);
    const double wideParse = medianMs(
        101, [&] { return parseOnly(script, widened.first, widened.second); }, &checksum);

    std::printf("bench_analysis: %d lines, %.0f kB, %zu statements; catalog of %zu relations, %zu functions\n", lines,
                double(script.size()) / 1e3, varnhold::script::splitScript(script).size(), snapshot->relations.size(),
                snapshot->functions.size());
    std::printf("  %-34s %9s %9s\n", "median of runs, ms", "analyze", "parse");
    std::printf("  %-34s %9.2f %9.2f   (goal < 250)\n", "whole script", whole, wholeParse);
    std::printf("  %-34s %9.2f %9.2f   (goal < 16)\n", "visible part, 60 lines", part, partParse);
    std::printf("  %-34s %9.2f %9.2f\n", "visible part and 50 lines each way", wide, wideParse);
    std::printf("  spans: whole %lld, visible %lld\n", (long long)count(0, -1),
                (long long)count(visible.first, visible.second));

    // At the scale of big scripts and big catalogs.
    const QByteArray big = generateScript(50'000);
    const int bigLines = int(big.count('\n'));
    const auto bigVisible = lineRange(big, bigLines / 2, 60);
    varnhold::catalog::analyze(big, snapshot.get(), bigVisible.first, bigVisible.second); // as the editor's first call
    const double bigPart = medianMs(
        101,
        [&] {
            return qint64(varnhold::catalog::analyze(big, snapshot.get(), bigVisible.first, bigVisible.second).size());
        },
        &checksum);
    const double bigPartParse = medianMs(
        101, [&] { return parseOnly(big, bigVisible.first, bigVisible.second); }, &checksum);

    // Nothing is added here, but the copy and the rebuilt indexes are the same preparation as for
    // large, so the ratio of the two times reflects the number of relations.
    const varnhold::catalog::Snapshot small = padded(*snapshot, 0);
    const varnhold::catalog::Snapshot large = padded(*snapshot, 20'000);
    const double atOwn = medianMs(
        15, [&] { return qint64(varnhold::catalog::analyze(script, &small, 0, -1).size()); }, &checksum);
    const double atLarge = medianMs(
        15, [&] { return qint64(varnhold::catalog::analyze(script, &large, 0, -1).size()); }, &checksum);

    const QByteArray columns = wideStatement(32'000);
    const double wideAnalysis = medianMs(
        5, [&] { return qint64(varnhold::catalog::analyze(columns, snapshot.get(), 0, -1).size()); }, &checksum);
    const double wideBare = medianMs(
        5, [&] { return parseOnly(columns, 0, columns.size()); }, &checksum);

    std::printf("  %-34s %9.2f %9.2f   (goal < 8; %d lines)\n", "visible 60 lines of a long script", bigPart,
                bigPartParse, bigLines);
    std::printf("  %-34s %9.2f %9s   (%zu relations)\n", "whole script, catalog as it is", atOwn, "",
                small.relations.size());
    std::printf("  %-34s %9.2f %9s   (%zu relations; %.2fx, goal <= 1.5x)\n", "whole script, padded catalog", atLarge,
                "", large.relations.size(), atLarge / atOwn);
    std::printf("  %-34s %9.2f %9.2f   (%.1fx the parse, goal <= 20x)\n", "one statement, 32000 columns", wideAnalysis,
                wideBare, wideAnalysis / wideBare);

    std::printf("  %-34s %9s %9s %9s\n", "visible 60 lines, median, ms", "cached", "edited", "parse");
    for (const int scriptLines : { 5'000, 20'000, 50'000, 100'000 })
        editedRow(scriptLines, snapshot.get(), &checksum);
    // The goals are printed, not enforced: at this point only a checksum that is not positive
    // makes the run fail.
    return checksum > 0 ? 0 : 1;
}
