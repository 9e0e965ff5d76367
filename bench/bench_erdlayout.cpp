// The diagram layouts against Graphviz dot on the same graphs: time to lay
// out, and the edge crossings of both drawings counted the same way.
#include "objects/erdlayout_p.h"
#include "support/timeouts.h"
#include "syntheticdiagram.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <cstdio>
#include <functional>
#include <vector>

using varnhold::catalog::Diagram;
namespace erd = varnhold::erd;

namespace {

using Polyline = std::vector<QPointF>;

// Two segments cross when the ends of each lie strictly on opposite sides of the other. For
// (0,0)-(2,2) and (0,2)-(2,0) the sides are 1 and -1 both ways, so both products are -1 and the
// answer is true. A mere touch gives a side of 0 and does not count.
bool segmentsCross(QPointF a, QPointF b, QPointF c, QPointF d)
{
    const auto side = [](QPointF p, QPointF q, QPointF r) {
        const double v = (q.x() - p.x()) * (r.y() - p.y()) - (q.y() - p.y()) * (r.x() - p.x());
        // The sign of the cross product as 1, 0 or -1. Values within 1e-9 of zero count as on the
        // line, so rounding noise does not turn a touch into a crossing.
        return (v > 1e-9) - (v < -1e-9);
    };
    return side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0;
}

// Proper crossings between the drawn lines of edges that share no table.
qint64 crossings(const std::vector<Polyline> &lines, const std::vector<std::pair<uint, uint>> &ends)
{
    // The bounding boxes spare most distant pairs the segment loops. Each line needs at least one
    // point for front(), and lines and ends must run in parallel, since one index serves both.
    std::vector<QRectF> boxes;
    for (const Polyline &line : lines) {
        QRectF box(line.front(), QSizeF(0, 0));
        // Each point is widened a little because QRectF ignores null rectangles in united() and
        // reports no intersection for a box without width or height, which would lose exactly
        // horizontal and vertical lines.
        for (const QPointF &p : line)
            box = box.united(QRectF(p, QSizeF(1e-6, 1e-6)));
        boxes.push_back(box);
    }
    qint64 count = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            // Edges with a common table meet at that table in any drawing, so they are left out.
            if (ends[i].first == ends[j].first || ends[i].first == ends[j].second || ends[i].second == ends[j].first
                || ends[i].second == ends[j].second || !boxes[i].intersects(boxes[j]))
                continue;
            // A line of n points has n - 1 segments, and each crossing pair of segments adds one,
            // so two bent edges can count more than once.
            for (std::size_t a = 0; a + 1 < lines[i].size(); ++a) {
                for (std::size_t b = 0; b + 1 < lines[j].size(); ++b)
                    count += segmentsCross(lines[i][a], lines[i][a + 1], lines[j][b], lines[j][b + 1]);
            }
        }
    }
    return count;
}

// Centre to centre through the route's points, the way the view draws them.
qint64 ourCrossings(const Diagram &d, const erd::Layout &layout)
{
    QHash<uint, QPointF> centres;
    for (const erd::Layout::Box &box : layout.boxes)
        centres.insert(box.oid, box.rect.center());
    std::vector<Polyline> lines;
    std::vector<std::pair<uint, uint>> ends;
    QSet<QPair<uint, uint>> seen;
    for (const Diagram::Relation &r : d.relations) {
        // Self references and repeated pairs are skipped here and in runDot by the same test, so
        // both counts cover the same edges. The pair is directed: A to B and B to A both stay.
        if (r.fromOid == r.toOid || seen.contains({ r.fromOid, r.toOid }))
            continue;
        seen.insert({ r.fromOid, r.toOid });
        Polyline line { centres.value(r.fromOid) };
        for (const QPointF &p : layout.edgeRoute(r.fromOid, r.toOid))
            line.push_back(p);
        line.push_back(centres.value(r.toOid));
        lines.push_back(line);
        ends.emplace_back(r.fromOid, r.toOid);
    }
    return crossings(lines, ends);
}

struct DotRun
{
    bool ok = false;
    double milliseconds = 0;
    qint64 crossings = 0;
};

// The same graph with the same box sizes and gaps, laid out by dot; its
// edges as their spline control polygons.
DotRun runDot(const Diagram &d, const erd::LayoutOptions &options, int timeoutSeconds)
{
    // Graphviz takes gaps and node sizes in inches, at 72 points each, so a length of 144 becomes
    // 2. With fixedsize the label cannot enlarge a box.
    QByteArray text = "digraph g {\n  graph [rankdir=BT, nodesep=" + QByteArray::number(options.horizontalGap / 72)
        + ", ranksep=" + QByteArray::number(options.verticalGap / 72) + "];\n  node [shape=box, fixedsize=true];\n";
    for (const Diagram::Table &t : d.tables) {
        const QSizeF size = options.boxSize(t);
        text += "  t" + QByteArray::number(t.oid) + " [width=" + QByteArray::number(size.width() / 72)
            + ", height=" + QByteArray::number(size.height() / 72) + "];\n";
    }
    QSet<QPair<uint, uint>> seen;
    for (const Diagram::Relation &r : d.relations) {
        if (r.fromOid == r.toOid || seen.contains({ r.fromOid, r.toOid }))
            continue;
        seen.insert({ r.fromOid, r.toOid });
        text += "  t" + QByteArray::number(r.fromOid) + " -> t" + QByteArray::number(r.toOid) + ";\n";
    }
    text += "}\n";

    DotRun run;
    QProcess dot;
    QElapsedTimer timer;
    // Started before the process, so dot's time includes its launch, reading the graph and writing
    // the result.
    timer.start();
    dot.start(QStringLiteral("dot"), { QStringLiteral("-Tplain") });
    if (!dot.waitForStarted(varnhold::test::timeout(10000)))
        return run;
    dot.write(text);
    // dot reads its input up to the end of file; with the channel left open it would wait for more
    // until the timeout.
    dot.closeWriteChannel();
    if (!dot.waitForFinished(timeoutSeconds * 1000)) {
        dot.kill();
        // Waits for the killed process to be gone before the QProcess is destroyed.
        dot.waitForFinished();
        return run;
    }
    // Read before the output is parsed, so that parsing and counting crossings are not charged to
    // dot.
    run.milliseconds = double(timer.nsecsElapsed()) / 1e6;
    std::vector<Polyline> lines;
    std::vector<std::pair<uint, uint>> ends;
    for (const QByteArray &line : dot.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 4 || f[0] != "edge")
            continue;
        // A plain edge line reads: edge, tail, head, n, then n pairs of x and y. With n = 4 the
        // points are fields 4 and 5 up to 10 and 11. The coordinates are in inches, which needs no
        // conversion, as scaling a drawing does not change which lines cross.
        const int n = f[3].toInt();
        Polyline points;
        for (int i = 0; i < n && 5 + 2 * i < f.size(); ++i)
            points.emplace_back(f[4 + 2 * i].toDouble(), f[5 + 2 * i].toDouble());
        if (points.size() < 2)
            continue;
        lines.push_back(points);
        // Drops the leading t that was put before each oid when the graph was written, so t42
        // gives 42 again.
        ends.emplace_back(f[1].mid(1).toUInt(), f[2].mid(1).toUInt());
    }
    run.crossings = crossings(lines, ends);
    run.ok = dot.exitCode() == 0;
    return run;
}

// Best of a few runs, in milliseconds.
double bestOf(int runs, const std::function<void()> &once)
{
    // Larger than any real time, so the first run replaces it. The minimum is kept because other
    // load on the machine can only make a run slower.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        once();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("dot")).isEmpty()) {
        std::fprintf(stderr, "bench_erdlayout: Graphviz dot is not installed\n");
        return 1;
    }
    const erd::LayoutOptions options;
    struct Size
    {
        int tables;
        int keys;
    };
    std::printf("bench_erdlayout: one schema, box sizes and gaps as the view's defaults; crossings of the drawn\n"
                "lines between edges that share no table (ours: centre to centre through the routes; dot: its\n"
                "spline control polygons)\n");
    std::printf("%-22s %-9s %12s %12s %8s %12s %12s\n", "graph", "layout", "ours ms", "dot ms", "ratio", "crossings",
                "dot cross.");
    for (const Size size : { Size { 150, 300 }, Size { 1000, 2000 }, Size { 5000, 10000 } }) {
        const Diagram d
            = varnhold::bench::syntheticDiagram({ size.tables, size.keys, quint32(size.tables), true, false });
        erd::Layout layout;
        // Ten runs for 150 and 1000 tables, three for 5000. The layout left over from the last run
        // is the one whose crossings are counted; dot runs just once.
        const double ours = bestOf(size.tables > 1000 ? 3 : 10, [&] { layout = erd::layout(d, options); });
        const qint64 ourCount = ourCrossings(d, layout);
        const DotRun dot = runDot(d, options, 120);
        const QByteArray name = QByteArray::number(size.tables) + " tables, " + QByteArray::number(size.keys) + " keys";
        // Only a label for the table, worked out from the size and not asked of the layout, so it
        // has to follow any change in how erd::layout chooses.
        const char *kind = size.tables <= 150 ? "layered" : "grid";
        if (dot.ok)
            std::printf("%-22s %-9s %12.2f %12.1f %8.4f %12lld %12lld\n", name.constData(), kind, ours,
                        dot.milliseconds, ours / dot.milliseconds, qlonglong(ourCount), qlonglong(dot.crossings));
        else
            std::printf("%-22s %-9s %12.2f %12s %8s %12lld %12s\n", name.constData(), kind, ours, "> 120000", "-",
                        qlonglong(ourCount), "-");
        // The next graph may keep dot busy for up to two minutes, so the finished row is pushed
        // out first, also when the output goes to a pipe.
        std::fflush(stdout);
    }
    // What the layered layout alone would cost past the size the program gives it.
    {
        // The same arguments as the 1000-table row above, so the two rows can be read against each
        // other. LayeredLayout is called directly because erd::layout makes its own choice by
        // size.
        const Diagram d = varnhold::bench::syntheticDiagram({ 1000, 2000, 1000, true, false });
        erd::Layout layout;
        const double ours = bestOf(1, [&] { layout = erd::LayeredLayout(d, options).run(); });
        std::printf("%-22s %-9s %12.2f %12s %8s %12lld\n", "1000 tables, 2000 keys", "layered", ours, "", "",
                    qlonglong(ourCrossings(d, layout)));
    }
    return 0;
}
