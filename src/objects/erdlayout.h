#pragma once

#include "objects/diagram.h"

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

// Chooses the focus, one-schema or schema-cluster layout.
Layout layout(const catalog::Diagram &diagram, const LayoutOptions &options);
// One schema: nothing, the layered layout up to 150 tables, or the grid.
Layout layoutSchema(const catalog::Diagram &diagram, const LayoutOptions &options);
Layout layoutFocus(const catalog::Diagram &diagram, const LayoutOptions &options);
Layout layoutClusters(const catalog::Diagram &diagram, const LayoutOptions &options);
Layout layoutGrid(const catalog::Diagram &diagram, const LayoutOptions &options);

} // namespace varnhold::erd
