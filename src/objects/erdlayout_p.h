#pragma once

// The layered layout's working state, apart from the layout functions that
// other folders call; the layout code and its benchmark read it.
#include "objects/erdlayout.h"

#include <QHash>
#include <QSizeF>

#include <utility>
#include <vector>

namespace varnhold::erd {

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

} // namespace varnhold::erd
