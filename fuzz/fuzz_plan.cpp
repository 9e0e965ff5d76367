// The EXPLAIN parser over any JSON (and any bytes): a plan or the reason why
// not, never both; every node's own part is a number from 0 up and its share
// one from 0 to 1, however the times and costs of the nodes below it add up;
// and the plan text holds one line per node and detail.
#include "fuzzsupport.h"

#include "results/plan.h"

#include <cmath>

using namespace varnhold::catalog;

namespace {

int checkNode(const PlanNode &node, bool analyzed)
{
    FUZZ_CHECK(std::isfinite(node.exclusive) && node.exclusive >= 0,
               QStringLiteral("%1 has its own part %2").arg(node.title).arg(node.exclusive));
    FUZZ_CHECK(std::isfinite(node.share) && node.share >= 0 && node.share <= 1,
               QStringLiteral("%1 has the share %2").arg(node.title).arg(node.share));
    const int actuals = int(node.actualStartupTime.has_value()) + int(node.actualTotalTime.has_value())
        + int(node.actualRows.has_value()) + int(node.actualLoops.has_value());
    FUZZ_CHECK(actuals == 0 || (actuals == 4 && analyzed), node.title);
    FUZZ_CHECK(!node.raw.contains(QStringLiteral("Plans")), node.title);
    node.summaryLine();
    int lines = 1 + int(node.details.size());
    for (const PlanNode &child : node.children)
        lines += checkNode(child, analyzed);
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error = QStringLiteral("unchanged");
    const std::optional<Plan> plan = parsePlan(json, &error);
    FUZZ_CHECK(parsePlan(json, nullptr).has_value() == plan.has_value(), QString());
    if (!plan) {
        FUZZ_CHECK(!error.isEmpty() && error != QStringLiteral("unchanged"), QStringLiteral("no plan and no reason"));
        return 0;
    }
    FUZZ_CHECK(error == QStringLiteral("unchanged"), QStringLiteral("a plan and an error: %1").arg(error));
    const int lines = checkNode(plan->root, plan->analyzed);

    const QString text = planToText(*plan);
    if (plan->root.title.isEmpty()) {
        FUZZ_CHECK(text.isEmpty(), text);
        return 0;
    }
    // Titles, targets and details are the plan's own texts and may hold line
    // breaks of their own, so there are at least this many.
    const int times = int(plan->planningTime.has_value()) + int(plan->executionTime.has_value());
    FUZZ_CHECK(text.endsWith(u'\n') && text.count(u'\n') >= lines + times,
               QStringLiteral("%1 lines for %2 nodes and details").arg(text.count(u'\n')).arg(lines + times));
    return 0;
}
