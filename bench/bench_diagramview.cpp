// The diagram view with 1,000 tables offscreen: time from handing it the
// diagram to its first paint, and the worst repaint while zooming, beside a
// plain graphics view of rectangles, texts and lines at the same places.
#include "objects/diagramview.h"
#include "syntheticdiagram.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using varnhold::catalog::Diagram;
namespace erd = varnhold::erd;

namespace {

double milliseconds(const std::function<void()> &once)
{
    QElapsedTimer timer;
    timer.start();
    once();
    return double(timer.nsecsElapsed()) / 1e6;
}

struct Result
{
    double firstPaint = 0;
    double worstRepaint = 0;
};

// Shows the view, runs `load` and paints once, then zooms in ten steps and
// out again, painting after each. Three rounds on a shared machine: each
// figure is the fastest of its three, the worst repaint the slowest step.
Result measure(QGraphicsView &view, const std::function<void()> &load, const std::function<void(double)> &zoom)
{
    view.resize(1280, 800);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return {};
    constexpr int rounds = 3;
    std::vector<double> firstPaints;
    std::vector<std::vector<double>> steps(20);
    for (int round = 0; round < rounds; ++round) {
        firstPaints.push_back(milliseconds([&] {
            load();
            view.viewport()->repaint();
        }));
        int step = 0;
        for (const double factor : { 1.25, 0.8 }) {
            for (int i = 0; i < 10; ++i) {
                zoom(factor);
                steps[std::size_t(step++)].push_back(milliseconds([&] { view.viewport()->repaint(); }));
            }
        }
    }
    Result result;
    result.firstPaint = *std::min_element(firstPaints.begin(), firstPaints.end());
    for (const std::vector<double> &times : steps)
        result.worstRepaint = std::max(result.worstRepaint, *std::min_element(times.begin(), times.end()));
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Diagram diagram = varnhold::bench::syntheticDiagram({ 1000, 2000, 1000, false, true });

    varnhold::ErdView view;
    const Result ours = measure(
        view, [&] { view.setDiagram(diagram); }, [&](double factor) { view.zoomBy(factor); });

    // The same boxes and straight lines as plain items, laid out the same way.
    QGraphicsScene scene;
    scene.setItemIndexMethod(QGraphicsScene::NoIndex);
    QGraphicsView plain(&scene);
    plain.setRenderHint(QPainter::Antialiasing, true);
    const erd::LayoutOptions options = view.tableItem(diagram.tables.front().oid)->options();
    const Result baseline = measure(
        plain,
        [&] {
            scene.clear();
            const erd::Layout layout = erd::layout(diagram, options);
            QHash<uint, QRectF> boxes;
            for (const erd::Layout::Box &box : layout.boxes) {
                boxes.insert(box.oid, box.rect);
                scene.addRect(box.rect);
                scene.addSimpleText(QString::number(box.oid))->setPos(box.rect.topLeft());
            }
            for (const Diagram::Relation &r : diagram.relations)
                scene.addLine(QLineF(boxes.value(r.fromOid).center(), boxes.value(r.toOid).center()));
            scene.setSceneRect(scene.itemsBoundingRect());
            plain.fitInView(scene.sceneRect(), Qt::KeepAspectRatio);
        },
        [&](double factor) { plain.scale(factor, factor); });

    std::printf("bench_diagramview: 1000 tables, 2000 keys, a 1280 x 800 view, offscreen\n");
    std::printf("%-28s %12s %16s %8s\n", "", "diagram view", "plain items", "ratio");
    std::printf("%-28s %12.1f %16.1f %8.2f\n", "first paint, ms (goal < 1000)", ours.firstPaint, baseline.firstPaint,
                ours.firstPaint / baseline.firstPaint);
    std::printf("%-28s %12.1f %16.1f %8.2f\n", "worst zoom repaint, ms (< 16)", ours.worstRepaint,
                baseline.worstRepaint, ours.worstRepaint / baseline.worstRepaint);
    return 0;
}
