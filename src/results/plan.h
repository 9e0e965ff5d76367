#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

namespace varnhold::catalog {

// One operation of an EXPLAIN plan, with the detail lines the server's text
// form prints under it and its own part of the whole.
struct PlanNode
{
    QString title;
    QString target;
    QStringList details;
    double startupCost = 0;
    double totalCost = 0;
    double planRows = 0;
    qint32 planWidth = 0;
    // All four are set, or none: only analysed nodes that ran carry them.
    std::optional<double> actualStartupTime;
    std::optional<double> actualTotalTime;
    std::optional<double> actualRows;
    std::optional<double> actualLoops;
    // How many processes shared the node's loops at once: its time summed over
    // every loop of every process, divided by this, is the time it took. 1
    // outside a Gather; under one, the processes that ran the Gather's part.
    double concurrency = 1;
    // Milliseconds over all loops in an analysed plan, cost units otherwise.
    double exclusive = 0;
    double share = 0;
    QMap<QString, QVariant> raw;
    std::vector<PlanNode> children;

    // What the node spends including its children: the milliseconds its
    // loops took when it has actual values, its total cost otherwise.
    double inclusiveTotal() const;
    // Sets exclusive and share of this node and of every node below it.
    void computeExclusive(double rootTotal);
    QString summaryLine() const;
};

// A parsed EXPLAIN (FORMAT JSON) answer.
struct Plan
{
    PlanNode root;
    bool analyzed = false;
    std::optional<double> planningTime;
    std::optional<double> executionTime;
};

// The plan in the first cell of an EXPLAIN (FORMAT JSON) answer; no value and
// the reason in *error when the text holds none.
std::optional<Plan> parsePlan(const QByteArray &json, QString *error);

PlanNode parsePlanNode(const QJsonObject &node, bool analyzed);
QString planNodeTitle(const QJsonObject &node);
QString planNodeTarget(const QJsonObject &node);
QString jsonValueText(const QJsonValue &value);

// Lines laid out like the server's text form: six columns per level, arrows
// before every node but the root.
void appendPlanLines(const PlanNode &node, int indent, QStringList &lines);
QString planToText(const Plan &plan);

} // namespace varnhold::catalog
