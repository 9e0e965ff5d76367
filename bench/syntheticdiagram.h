#pragma once

#include "objects/diagram.h"

#include <QRandomGenerator>
#include <QString>

#include <utility>

// The schema diagrams the layout and view benchmarks run over: the same seed
// makes the same diagram.
namespace varnhold::bench {

struct DiagramShape
{
    int tables = 0;
    int keys = 0;
    quint32 seed = 0;
    // One key in ten left against the grain, so that cycles appear, as in
    // real schemas; otherwise every key points to an earlier table.
    bool cycles = false;
    // Keys name their columns (column_1 to column_0), for what draws them.
    bool keyColumns = false;
};

// Tables of one to five integer columns and keys between random tables.
inline catalog::Diagram syntheticDiagram(const DiagramShape &shape)
{
    using catalog::Diagram;
    QRandomGenerator random(shape.seed);
    Diagram d;
    for (int i = 0; i < shape.tables; ++i) {
        Diagram::Table t {
            uint(16384 + i), QStringLiteral("public"), QStringLiteral("table_%1").arg(i), {}, int(random.bounded(6))
        };
        const int columns = 1 + int(random.bounded(5));
        for (int c = 0; c < columns; ++c)
            t.columns.push_back({ QStringLiteral("column_%1").arg(c), QStringLiteral("integer"), c == 0, c > 0, true });
        d.tables.push_back(t);
    }
    for (int k = 0; k < shape.keys; ++k) {
        int from = int(random.bounded(shape.tables));
        int to = int(random.bounded(shape.tables));
        // Mostly towards earlier tables, the way a schema grows.
        if (from < to && (!shape.cycles || random.bounded(10) != 0))
            std::swap(from, to);
        Diagram::Relation relation {
            QStringLiteral("fk_%1").arg(k), d.tables[from].oid, d.tables[to].oid, {}, {}, true
        };
        if (shape.keyColumns) {
            relation.fromColumns = { QStringLiteral("column_1") };
            relation.toColumns = { QStringLiteral("column_0") };
        }
        d.relations.push_back(relation);
    }
    return d;
}

} // namespace varnhold::bench
