#include "results/plan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <limits>

namespace varnhold::catalog {

namespace {

// The keys whose values the server's text form prints under a node, in its order.
const char *const detailKeys[] = {
    "Hash Cond", "Merge Cond",      "Join Filter", "Index Cond", "Recheck Cond",  "TID Cond",
    "Filter",    "One-Time Filter", "Sort Key",    "Group Key",  "Presorted Key", "Cache Key",
};

bool isSubPlan(const PlanNode &node)
{
    const QString relationship = node.raw.value(QStringLiteral("Parent Relationship")).toString();
    return relationship == QLatin1String("InitPlan") || relationship == QLatin1String("SubPlan");
}

// A node's time summed over all its loops, in every process that ran it.
double summedTime(const PlanNode &node)
{
    return node.actualTotalTime ? *node.actualTotalTime * node.actualLoops.value_or(1) : 0;
}

// Below a Gather (or Gather Merge) the leader and the workers run the same
// nodes at once, and each node's loops and times are summed over all of them:
// the summed time is divided by the number of processes that ran the part,
// which the Gather's child tells as its loops per loop of the Gather. The part
// ran inside the Gather's own time, so no node's time may come out above it:
// where the leader was busy above the Gather while the workers went on, the
// divisor grows until the node fits. Init plans of the Gather run in the
// leader alone.
void spreadOverProcesses(PlanNode &node, double divisor, double ceiling)
{
    const double summed = summedTime(node);
    node.concurrency = ceiling > 0 && std::isfinite(summed) && summed / divisor > ceiling ? summed / ceiling : divisor;
    const QString type = node.raw.value(QStringLiteral("Node Type")).toString();
    const bool gather = node.actualLoops && (type == QLatin1String("Gather") || type == QLatin1String("Gather Merge"));
    for (PlanNode &child : node.children) {
        if (!gather || isSubPlan(child) || !child.actualLoops) {
            // A node fitted into the Gather takes its children along, keeping
            // their proportions.
            spreadOverProcesses(child, node.concurrency, ceiling);
            continue;
        }
        const double own = node.inclusiveTotal();
        const double processes = *node.actualLoops > 0 ? *child.actualLoops / *node.actualLoops : 1;
        spreadOverProcesses(child, std::max(processes, 1.0), own);
    }
}

// Truncated toward zero; a value past the 64-bit range (only a broken plan
// has one) is held at its end instead of overflowing.
QString whole(double value)
{
    constexpr double limit = 9.2e18;
    return QString::number(qint64(std::clamp(value, -limit, limit)));
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

std::optional<Plan> parsePlan(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    QJsonObject top;
    if (document.isArray()) {
        const QJsonArray array = document.array();
        if (!array.isEmpty())
            top = array.first().toObject();
    } else {
        top = document.object();
    }
    const bool failed = parseError.error != QJsonParseError::NoError;
    if (failed || !top.contains(QLatin1String("Plan"))) {
        if (error)
            *error = failed ? parseError.errorString() : QStringLiteral("No plan in the output");
        return std::nullopt;
    }

    const QJsonObject root = top.value(QLatin1String("Plan")).toObject();
    Plan plan;
    plan.analyzed = root.contains(QLatin1String("Actual Loops"));
    plan.root = parsePlanNode(root, plan.analyzed);
    if (top.contains(QLatin1String("Planning Time")))
        plan.planningTime = top.value(QLatin1String("Planning Time")).toDouble();
    if (top.contains(QLatin1String("Execution Time")))
        plan.executionTime = top.value(QLatin1String("Execution Time")).toDouble();
    if (plan.analyzed)
        spreadOverProcesses(plan.root, 1, 0);
    plan.root.computeExclusive(plan.root.inclusiveTotal());
    return plan;
}

PlanNode parsePlanNode(const QJsonObject &node, bool analyzed)
{
    PlanNode n;
    n.title = planNodeTitle(node);
    n.target = planNodeTarget(node);
    n.startupCost = node.value(QLatin1String("Startup Cost")).toDouble();
    n.totalCost = node.value(QLatin1String("Total Cost")).toDouble();
    n.planRows = node.value(QLatin1String("Plan Rows")).toDouble();
    n.planWidth = node.value(QLatin1String("Plan Width")).toInt();
    if (analyzed && node.contains(QLatin1String("Actual Loops"))) {
        n.actualStartupTime = node.value(QLatin1String("Actual Startup Time")).toDouble();
        n.actualTotalTime = node.value(QLatin1String("Actual Total Time")).toDouble();
        n.actualRows = node.value(QLatin1String("Actual Rows")).toDouble();
        n.actualLoops = node.value(QLatin1String("Actual Loops")).toDouble();
    }
    for (const char *key : detailKeys) {
        const QString name = QLatin1String(key);
        if (node.contains(name))
            n.details << name + QLatin1String(": ") + jsonValueText(node.value(name));
    }
    const double removed = node.value(QLatin1String("Rows Removed by Filter")).toDouble();
    if (removed > 0)
        n.details << QStringLiteral("Rows Removed by Filter: %1").arg(removed, 0, 'g', 6);
    for (auto it = node.begin(); it != node.end(); ++it) {
        if (it.key() != QLatin1String("Plans"))
            n.raw.insert(it.key(), it.value().toVariant());
    }
    const QJsonArray plans = node.value(QLatin1String("Plans")).toArray();
    n.children.reserve(std::size_t(plans.size()));
    for (const QJsonValue &child : plans)
        n.children.push_back(parsePlanNode(child.toObject(), analyzed));
    return n;
}

QString planNodeTitle(const QJsonObject &node)
{
    QString title = node.value(QLatin1String("Node Type")).toString();
    const QString joinType = node.value(QLatin1String("Join Type")).toString();
    if (!joinType.isEmpty() && joinType != QLatin1String("Inner")) {
        if (title.endsWith(QLatin1String(" Join")))
            title.chop(5);
        title += QLatin1Char(' ') + joinType + QLatin1String(" Join");
    }
    const QString strategy = node.value(QLatin1String("Strategy")).toString();
    if (title == QLatin1String("Aggregate") && !strategy.isEmpty() && strategy != QLatin1String("Plain"))
        title = strategy + QLatin1Char(' ') + title;
    if (node.value(QLatin1String("Parallel Aware")).toBool())
        title.prepend(QLatin1String("Parallel "));
    return title;
}

QString planNodeTarget(const QJsonObject &node)
{
    const QString relation = node.value(QLatin1String("Relation Name")).toString();
    QString target;
    if (relation.isEmpty()) {
        for (const char *key : { "CTE Name", "Function Name", "Subplan Name", "Table Function Name" }) {
            target = node.value(QLatin1String(key)).toString();
            if (!target.isEmpty())
                break;
        }
    } else {
        const QString schema = node.value(QLatin1String("Schema")).toString();
        target = schema.isEmpty() ? relation : schema + QLatin1Char('.') + relation;
    }
    const QString alias = node.value(QLatin1String("Alias")).toString();
    if (!alias.isEmpty() && alias != relation && alias != target)
        target = target.isEmpty() ? alias : target + QLatin1Char(' ') + alias;
    const QString index = node.value(QLatin1String("Index Name")).toString();
    if (!index.isEmpty())
        target = target.isEmpty() ? index : target + QLatin1String(" using ") + index;
    return target;
}

QString jsonValueText(const QJsonValue &value)
{
    if (!value.isArray())
        return value.toVariant().toString();
    QStringList parts;
    for (const QJsonValue &element : value.toArray())
        parts << element.toVariant().toString();
    return parts.join(QLatin1String(", "));
}

double PlanNode::inclusiveTotal() const
{
    return actualTotalTime ? summedTime(*this) / concurrency : totalCost;
}

void PlanNode::computeExclusive(double rootTotal)
{
    double subtracted = 0;
    for (PlanNode &child : children) {
        child.computeExclusive(rootTotal);
        // Init plans and sub-plans run on behalf of this node: their time
        // stays in its own part.
        if (!isSubPlan(child))
            subtracted += child.inclusiveTotal();
    }
    // Totals past the double range (a broken plan) come out infinite, their
    // differences infinite or NaN; the part stays a number from 0 up.
    const double own = inclusiveTotal() - subtracted;
    exclusive = own > 0 ? std::min(own, std::numeric_limits<double>::max()) : 0;
    share = rootTotal > 0 ? std::min(exclusive / rootTotal, 1.0) : 0;
}

QString PlanNode::summaryLine() const
{
    QString line = title;
    if (!target.isEmpty())
        line += QLatin1String(" on ") + target;
    line += QStringLiteral("  (cost=%1..%2 rows=%3 width=%4)")
                .arg(fixed(startupCost, 2), fixed(totalCost, 2), whole(planRows), QString::number(planWidth));
    if (actualTotalTime && actualRows && actualLoops) {
        line += QStringLiteral(" (actual time=%1..%2 rows=%3 loops=%4)")
                    .arg(fixed(actualStartupTime.value_or(0), 3), fixed(*actualTotalTime, 3),
                         QString::number(*actualRows, 'g', 6), whole(*actualLoops));
    }
    return line;
}

void appendPlanLines(const PlanNode &node, int indent, QStringList &lines)
{
    if (indent <= 0)
        lines << node.summaryLine();
    else
        lines << QString(std::max(indent - 4, 0), QLatin1Char(' ')) + QLatin1String("->  ") + node.summaryLine();
    const QString detailIndent(std::max(indent + 2, 0), QLatin1Char(' '));
    for (const QString &detail : node.details)
        lines << detailIndent + detail;
    for (const PlanNode &child : node.children)
        appendPlanLines(child, indent + 6, lines);
}

QString planToText(const Plan &plan)
{
    if (plan.root.title.isEmpty())
        return {};
    QStringList lines;
    appendPlanLines(plan.root, 0, lines);
    if (plan.planningTime)
        lines << QStringLiteral("Planning Time: %1 ms").arg(fixed(*plan.planningTime, 3));
    if (plan.executionTime)
        lines << QStringLiteral("Execution Time: %1 ms").arg(fixed(*plan.executionTime, 3));
    lines << QString();
    return lines.join(QLatin1Char('\n'));
}

} // namespace varnhold::catalog
