#pragma once

#include "objects/diagram.h"

#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <vector>

// Where the tables of a diagram go: the layered layout of one schema, the
// focus layout around one table, schema clusters and the grid for large
// diagrams. Plain functions, computed afresh on every rebuild of the view.
namespace varnhold::erd {

// The box-size options a layout is computed for; the view fills them from its font.
struct LayoutOptions
{
    double headerHeight = 26;
    double rowHeight = 18;
    double padding = 8;
    double minWidth = 140;
    double maxWidth = 280;
    double charWidth = 7;
    double horizontalGap = 40;
    double verticalGap = 90;
    int maxColumns = 0; // most key columns shown in a box; 0 or less = all

    QSizeF boxSize(const catalog::Diagram::Table &table) const;
};

struct Layout
{
    struct Box
    {
        uint oid = 0;
        QRectF rect;
    };

    // Waypoints of a relation that crosses several rows, from the referencing
    // end to the referenced end.
    struct Route
    {
        uint fromOid = 0;
        uint toOid = 0;
        std::vector<QPointF> points;
    };

    struct Cluster
    {
        QString schema;
        QRectF rect;
    };

    std::vector<Box> boxes;
    std::vector<Route> routes;
    std::vector<Cluster> clusters;
    QRectF bounds;

    std::vector<QPointF> edgeRoute(uint fromOid, uint toOid) const;
};

// The working state of one layered layout: referenced tables in rows above
// the tables that reference them, long relations through dummy nodes.
class LayeredLayout
{
public:
    struct Node
    {
        uint oid = 0; // 0 for a dummy
        QSizeF size;
        std::vector<int> out; // the referenced side
        std::vector<int> in;
        int layer = 0;
        int order = 0;
        double x = 0;
        double y = 0;
    };

    struct Edge
    {
        int to = 0; // referenced table
        int from = 0; // referencing table
        std::vector<int> dummies; // from the referenced end downwards
    };

    LayeredLayout(const catalog::Diagram &diagram, const LayoutOptions &options);

    Layout run();

    // Crossings between the edges from `lower` up to `upper`; exposed for the
    // benchmark and the tests, which count the layout's crossings the same way.
    int countCrossings(const std::vector<int> &upper, const std::vector<int> &lower) const;

    const std::vector<Node> &nodes() const { return m_nodes; }

private:
    void buildGraph();
    void breakCycles();
    void dfsVisit(int node, std::vector<char> &state, std::vector<std::pair<int, int>> &backEdges);
    void assignLayers();
    void insertDummies();
    std::vector<std::vector<int>> components() const;
    Layout layoutComponent(const std::vector<int> &component);
    void reduceCrossings(std::vector<std::vector<int>> &rows);
    void orderByMedian(std::vector<int> &row, bool byOut);
    // Per node of `lower`, the sorted positions in `upper` of its edges' upper ends.
    std::vector<std::vector<int>> upperEnds(const std::vector<int> &upper, const std::vector<int> &lower) const;
    static int pairCrossings(const std::vector<int> &left, const std::vector<int> &right);
    void assignCoordinates(std::vector<std::vector<int>> &rows);
    void alignLayer(const std::vector<int> &row, bool towardsOut);

    const catalog::Diagram &m_diagram;
    const LayoutOptions &m_options;
    std::vector<Node> m_nodes;
    std::vector<Edge> m_edges;
    QHash<uint, int> m_nodeIndex;
};

// Chooses the focus, one-schema or schema-cluster layout.
Layout layout(const catalog::Diagram &diagram, const LayoutOptions &options);
// One schema: nothing, the layered layout up to 150 tables, or the grid.
Layout layoutSchema(const catalog::Diagram &diagram, const LayoutOptions &options);
Layout layoutFocus(const catalog::Diagram &diagram, const LayoutOptions &options);
Layout layoutClusters(const catalog::Diagram &diagram, const LayoutOptions &options);
Layout layoutGrid(const catalog::Diagram &diagram, const LayoutOptions &options);

} // namespace varnhold::erd
