/*
 * Computes where the boxes, line bends and schema frames of a diagram go, with box widths
 * estimated from character counts. layout() chooses the form: rings around the focus table if the
 * diagram holds one, a layered drawing or a grid for a single schema, packed schema frames
 * otherwise. The layered drawing runs on the shared m_nodes and m_edges in a fixed order: build
 * the graph, make it acyclic, assign layers, split long edges with dummy nodes, then order and
 * place each connected component. Nodes refer to each other by index into m_nodes, so during a run
 * nodes may be appended but not removed or reordered.
 */
#include "objects/erdlayout_p.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>

namespace varnhold::erd {

using catalog::Diagram;

namespace {

// A one-schema diagram of more tables than this goes to the grid: the swap
// sweeps of the layered layout grow with the square of a row's edges.
constexpr std::size_t layeredLimit = 150;

// A null rectangle stands for "nothing yet", so a loop can start from a default QRectF without
// pulling the origin into the result.
QRectF unite(const QRectF &a, const QRectF &b)
{
    return a.isNull() ? b : a.united(b);
}

// Covers the boxes alone; bend points of routes are not counted. No boxes give a null rectangle.
QRectF boxBounds(const std::vector<Layout::Box> &boxes)
{
    QRectF bounds;
    for (const Layout::Box &box : boxes)
        bounds = unite(bounds, box.rect);
    return bounds;
}

// Moves boxes and bend points together so that lines stay attached. The layout's bounds and
// clusters are left as they were, so a caller that needs them afterwards has to move or recompute
// them itself.
void shift(Layout *layout, double dx, double dy)
{
    for (Layout::Box &box : layout->boxes)
        box.rect.translate(dx, dy);
    for (Layout::Route &route : layout->routes) {
        for (QPointF &point : route.points)
            point += QPointF(dx, dy);
    }
}

// Removes at most one occurrence and keeps the order of the rest; a missing value is no error.
void eraseFirst(std::vector<int> &list, int value)
{
    const auto found = std::find(list.begin(), list.end(), value);
    if (found != list.end())
        list.erase(found);
}

bool holds(const std::vector<int> &list, int value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The smallest whole c, at least 1, with c × c ≥ n. For n = 10 the root truncates to 3, 9 is too
// small, and the result is 4. The two loops correct a floating-point root that lands on the wrong
// side of a whole number; the final minimum keeps n = 0 from giving zero grid columns.
int ceilSqrt(std::size_t n)
{
    int c = int(std::sqrt(double(n)));
    while (std::size_t(c) * std::size_t(c) < n)
        ++c;
    while (c > 1 && std::size_t(c - 1) * std::size_t(c - 1) >= n)
        --c;
    return std::max(c, 1);
}

// Tables sorted in the diagram order without a focus.
std::vector<const Diagram::Table *> sortedTables(const Diagram &diagram)
{
    // The pointers refer into diagram.tables and hold only as long as that vector is neither
    // changed nor destroyed.
    std::vector<const Diagram::Table *> tables;
    tables.reserve(diagram.tables.size());
    for (const Diagram::Table &table : diagram.tables)
        tables.push_back(&table);
    std::sort(tables.begin(), tables.end(),
              [](const Diagram::Table *a, const Diagram::Table *b) { return catalog::tableNameLess(*a, *b); });
    return tables;
}

// The state of one focus layout while its arcs are filled.
struct FocusLayout
{
    // Both references are borrowed from the caller of the layout, so this state must not outlive
    // that call.
    const Diagram &diagram;
    const LayoutOptions &options;
    // Distance between rings in each direction. The steps and focusSize must be set before
    // placeOnArc, which derives its radii from them.
    double xStep = 0;
    double yStep = 0;
    QSizeF focusSize;
    // The focus table's box comes first; the pushing apart in layoutFocus recognises it by index
    // 0.
    std::vector<Layout::Box> boxes;

    // Spreads the tables over arcs around the origin, at most five to a ring and evenly shared.
    // Seven tables need (7 + 4) / 5 = 2 rings of up to (7 + 1) / 2 = 4, so four go on the inner
    // ring and three on the outer. An empty list gives perRing 0, but then the loop that divides
    // by it does not run.
    void placeOnArc(const std::vector<uint> &oids, double centreAngle, double halfSpread)
    {
        const int n = int(oids.size());
        const int rings = (n + 4) / 5;
        const int perRing = (n + std::max(rings, 1) - 1) / std::max(rings, 1);
        for (int i = 0; i < n; ++i) {
            const Diagram::Table *table = diagram.findTable(oids[i]);
            // An oid without a table in the diagram is passed over, and its place on the arc stays
            // empty.
            if (!table)
                continue;
            const int ring = i / perRing;
            const int inRing = std::min(n - perRing * ring, perRing);
            // Runs from 0 at one end of the arc to 1 at the other. A table alone on its ring goes
            // to the middle, which also avoids dividing by zero.
            const double t = inRing == 1 ? 0.5 : double(i % perRing) / double(inRing - 1);
            const double angle = centreAngle - halfSpread + 2 * halfSpread * t;
            // Half the focus box is added to each radius so that the first ring clears a large
            // focus table. The factor 0.8 flattens the ellipse.
            const double rx = (ring + 1) * xStep + focusSize.width() / 2;
            const double ry = (ring + 1) * yStep * 0.8 + focusSize.height() / 2;
            const QSizeF size = options.boxSize(*table);
            const QPointF centre(std::cos(angle) * rx, std::sin(angle) * ry);
            boxes.push_back(
                { table->oid,
                  QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height()) });
        }
    }
};

} // namespace

// The layouts reserve this size before anything is painted, so text is measured as characters
// times charWidth and not with font metrics.
QSizeF LayoutOptions::boxSize(const Diagram::Table &table) const
{
    const std::size_t keys = table.columns.size();
    // A maxColumns of zero or less means no limit.
    const std::size_t shown = maxColumns > 0 && std::size_t(maxColumns) < keys ? std::size_t(maxColumns) : keys;
    double textWidth = catalog::qualifiedName(table).size() * charWidth;
    for (std::size_t i = 0; i < shown; ++i) {
        const Diagram::Column &column = table.columns[i];
        // The three extra characters leave room between and around the column's name and type.
        textWidth = std::max(textWidth, double(column.name.size() + column.type.size() + 3) * charWidth);
    }
    double width = textWidth + 2 * padding;
    if (width < minWidth)
        width = minWidth;
    // Tested after the minimum, so maxWidth wins if the two limits conflict.
    if (width > maxWidth)
        width = maxWidth;
    // One extra row stands for everything not listed, whether cut key columns or other columns.
    // With maxColumns 5 and 8 key columns that makes 5 + 1 = 6 rows.
    const std::size_t rows = shown + (shown < keys || table.otherColumns > 0 ? 1 : 0);
    return QSizeF(width, double(rows) * rowHeight + headerHeight + padding);
}

// The bends run from the referencing table to the referenced one. An empty result means no bends
// are stored for the pair, as with relations between neighbouring layers; the direction matters,
// so swapped oids do not match.
std::vector<QPointF> Layout::edgeRoute(uint fromOid, uint toOid) const
{
    for (const Route &route : routes) {
        if (route.fromOid == fromOid && route.toOid == toOid)
            return route.points;
    }
    return {};
}

LayeredLayout::LayeredLayout(const Diagram &diagram, const LayoutOptions &options)
    : m_diagram(diagram)
    , m_options(options)
{ }

Layout LayeredLayout::run()
{
    // These four steps depend on each other: layers need an acyclic graph, dummies need the
    // layers, and components() must see the dummies to hand them to the right component.
    buildGraph();
    breakCycles();
    assignLayers();
    insertDummies();

    Layout result;
    double offset = 0;
    for (const std::vector<int> &component : components()) {
        Layout part = layoutComponent(component);
        shift(&part, offset, 0);
        // Components stand side by side with a double gap, which sets them apart from boxes within
        // one component.
        offset += part.bounds.width() + 2 * m_options.horizontalGap;
        result.boxes.insert(result.boxes.end(), part.boxes.begin(), part.boxes.end());
        result.routes.insert(result.routes.end(), part.routes.begin(), part.routes.end());
    }
    // Sorting by oid makes the order of the boxes independent of how the components were found.
    std::sort(result.boxes.begin(), result.boxes.end(),
              [](const Layout::Box &a, const Layout::Box &b) { return a.oid < b.oid; });
    result.bounds = boxBounds(result.boxes);
    return result;
}

void LayeredLayout::buildGraph()
{
    m_nodes.clear();
    m_edges.clear();
    m_nodeIndex.clear();
    // Indices follow the sorted table order, so the starting order in the rows, and with it the
    // drawing, does not hang on the order in which the tables were supplied.
    for (const Diagram::Table *table : sortedTables(m_diagram)) {
        Node node;
        node.oid = table->oid;
        node.size = m_options.boxSize(*table);
        m_nodeIndex.insert(table->oid, int(m_nodes.size()));
        m_nodes.push_back(node);
    }
    for (const Diagram::Relation &relation : m_diagram.relations) {
        if (relation.fromOid == relation.toOid)
            continue; // the view draws self references as loops
        const auto from = m_nodeIndex.constFind(relation.fromOid);
        const auto to = m_nodeIndex.constFind(relation.toOid);
        // A relation with an end outside the diagram has no box to lead to.
        if (from == m_nodeIndex.constEnd() || to == m_nodeIndex.constEnd())
            continue;
        // Several relations from one table to another count as a single edge. Opposite relations
        // between two tables remain two edges, which form a cycle for breakCycles to resolve.
        if (holds(m_nodes[*from].out, *to))
            continue;
        m_nodes[*from].out.push_back(*to);
        m_nodes[*to].in.push_back(*from);
        m_edges.push_back({ *to, *from, {} });
    }
}

namespace {
enum : char { Unvisited, OnStack, Done };
}

// Depth-first search in which OnStack marks the nodes on the current path. An edge to such a node
// closes a cycle and is recorded; an edge to a Done node cannot close one. The edges are only
// collected here, because changing an out list would disturb the loops still walking it further up
// the recursion.
void LayeredLayout::dfsVisit(int node, std::vector<char> &state, std::vector<std::pair<int, int>> &backEdges)
{
    state[node] = OnStack;
    for (const int next : m_nodes[node].out) {
        if (state[next] == OnStack)
            backEdges.emplace_back(node, next);
        else if (state[next] == Unvisited)
            dfsVisit(next, state, backEdges);
    }
    state[node] = Done;
}

// Turns round each edge that closes a cycle, which leaves the graph acyclic. Only the nodes' in
// and out lists change; m_edges keeps the direction of the relations, so routes can still be
// looked up by them.
void LayeredLayout::breakCycles()
{
    std::vector<char> state(m_nodes.size(), Unvisited);
    std::vector<std::pair<int, int>> backEdges;
    for (int i = 0; i < int(m_nodes.size()); ++i) {
        if (state[i] == Unvisited)
            dfsVisit(i, state, backEdges);
    }
    for (const auto &[u, v] : backEdges) {
        eraseFirst(m_nodes[u].out, v);
        eraseFirst(m_nodes[v].in, u);
        // With A → B and B → A, reversing the second would duplicate the first, so it is simply
        // dropped.
        if (!holds(m_nodes[v].out, u)) {
            m_nodes[v].out.push_back(u);
            m_nodes[u].in.push_back(v);
        }
    }
}

// Gives each node the length of its longest path to a table that references nothing, so referenced
// tables lie above those that reference them. With A → B, B → C and A → C, C stays in layer 0, B
// gets 1 and A gets 2.
void LayeredLayout::assignLayers()
{
    std::vector<int> waiting(m_nodes.size());
    std::deque<int> queue;
    for (int i = 0; i < int(m_nodes.size()); ++i) {
        // Counts the referenced nodes whose layer is not final yet. A node enters the queue only
        // at zero; nodes on a cycle would never get there, hence breakCycles must have run.
        waiting[i] = int(m_nodes[i].out.size());
        if (waiting[i] == 0)
            queue.push_back(i);
    }
    while (!queue.empty()) {
        const int d = queue.front();
        queue.pop_front();
        for (const int e : m_nodes[d].in) {
            m_nodes[e].layer = std::max(m_nodes[e].layer, m_nodes[d].layer + 1);
            if (--waiting[e] == 0)
                queue.push_back(e);
        }
    }
}

// Replaces an edge that skips layers by a chain with one dummy in each layer between, so that
// ordering and alignment can look at adjacent rows only. An edge from layer 3 to layer 0 gets
// dummies in layers 1 and 2.
void LayeredLayout::insertDummies()
{
    for (Edge &edge : m_edges) {
        const int top = m_nodes[edge.to].layer;
        const int bottom = m_nodes[edge.from].layer;
        if (bottom - top <= 1)
            continue;
        int previous = edge.to;
        for (int layer = top + 1; layer < bottom; ++layer) {
            Node dummy;
            // A dummy takes almost no room in its row. It gets no oid, and layoutComponent relies
            // on that to tell it from a table.
            dummy.size = QSizeF(1, 1);
            dummy.layer = layer;
            const int index = int(m_nodes.size());
            dummy.out.push_back(previous);
            // May reallocate m_nodes, so nodes are addressed by index here and no reference to one
            // is held across this call.
            m_nodes.push_back(dummy);
            m_nodes[previous].in.push_back(index);
            edge.dummies.push_back(index);
            previous = index;
        }
        // Closes the chain at the lower end before the direct edge is taken out of both lists;
        // otherwise the long edge would still pull on the medians.
        m_nodes[previous].in.push_back(edge.from);
        m_nodes[edge.from].out.push_back(previous);
        eraseFirst(m_nodes[edge.from].out, edge.to);
        eraseFirst(m_nodes[edge.to].in, edge.from);
    }
}

// Breadth-first search that follows edges both ways, since a table belongs with those it
// references as well as those that reference it.
std::vector<std::vector<int>> LayeredLayout::components() const
{
    std::vector<std::vector<int>> result;
    std::vector<bool> seen(m_nodes.size(), false);
    for (int start = 0; start < int(m_nodes.size()); ++start) {
        if (seen[start])
            continue;
        std::vector<int> component;
        std::deque<int> queue { start };
        seen[start] = true;
        while (!queue.empty()) {
            const int node = queue.front();
            queue.pop_front();
            component.push_back(node);
            for (const std::vector<int> *list : { &m_nodes[node].out, &m_nodes[node].in }) {
                for (const int next : *list) {
                    if (!seen[next]) {
                        seen[next] = true;
                        queue.push_back(next);
                    }
                }
            }
        }
        // Ascending indices put the tables in name order with the dummies behind them; that is the
        // order the rows start from.
        std::sort(component.begin(), component.end());
        result.push_back(std::move(component));
    }
    return result;
}

Layout LayeredLayout::layoutComponent(const std::vector<int> &component)
{
    int lowest = m_nodes[component.front()].layer;
    int highest = lowest;
    for (const int node : component) {
        lowest = std::min(lowest, m_nodes[node].layer);
        highest = std::max(highest, m_nodes[node].layer);
    }
    std::vector<std::vector<int>> rows(highest - lowest + 1);
    for (const int node : component) {
        std::vector<int> &row = rows[m_nodes[node].layer - lowest];
        // The first median pass reads these positions, so they must match the rows before
        // reduceCrossings starts.
        m_nodes[node].order = int(row.size());
        row.push_back(node);
    }

    reduceCrossings(rows);
    assignCoordinates(rows);

    Layout part;
    for (const int node : component) {
        const Node &n = m_nodes[node];
        // Dummies have done their work in the rows and must not appear as boxes.
        if (n.oid != 0)
            part.boxes.push_back({ n.oid, QRectF(n.x, n.y, n.size.width(), n.size.height()) });
    }
    const QSet<int> members(component.begin(), component.end());
    for (const Edge &edge : m_edges) {
        // Edges between adjacent layers need no bends, so no route is stored for them.
        if (edge.dummies.empty() || !members.contains(edge.from))
            continue;
        Layout::Route route;
        route.fromOid = m_nodes[edge.from].oid;
        route.toOid = m_nodes[edge.to].oid;
        // The dummies were added from the referenced table downwards; walking them backwards gives
        // the points in the direction of the relation.
        for (auto dummy = edge.dummies.rbegin(); dummy != edge.dummies.rend(); ++dummy) {
            const Node &n = m_nodes[*dummy];
            const std::vector<int> &row = rows[n.layer - lowest];
            double height = 0;
            for (const int member : row)
                height = std::max(height, m_nodes[member].size.height());
            // All nodes of a row share the same top, so half the tallest height puts the bend at
            // the middle of the row, level for all lines passing through it.
            route.points.emplace_back(n.x, n.y + height / 2);
        }
        part.routes.push_back(std::move(route));
    }

    double least = 0;
    for (const Layout::Box &box : part.boxes)
        least = std::min(least, box.rect.x());
    shift(&part, -least, 0);
    part.bounds = boxBounds(part.boxes);
    return part;
}

// Compares each pair of edges between the two rows, so the cost grows with the square of the
// number of edges.
int LayeredLayout::countCrossings(const std::vector<int> &upper, const std::vector<int> &lower) const
{
    // Positions in the lower row, looked up for every edge end.
    QHash<int, int> position;
    position.reserve(qsizetype(lower.size()));
    for (int i = 0; i < int(lower.size()); ++i)
        position.insert(lower[i], i);
    std::vector<std::pair<int, int>> pairs;
    for (int a = 0; a < int(upper.size()); ++a) {
        for (const int w : m_nodes[upper[a]].in) {
            const auto found = position.constFind(w);
            if (found != position.constEnd())
                pairs.emplace_back(a, *found);
        }
    }
    int crossings = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        for (std::size_t j = i + 1; j < pairs.size(); ++j) {
            // Two edges cross when their ends lie in opposite order in the two rows. Upper 0 and 2
            // with lower 3 and 1 give (−2) × 2 = −4, a crossing; a shared end gives 0 and does not
            // count.
            if ((pairs[i].first - pairs[j].first) * (pairs[i].second - pairs[j].second) < 0)
                ++crossings;
        }
    }
    return crossings;
}

// Sorts a row by the median position of each node's neighbours in the row above (byOut) or below.
// For an even count the upper median is taken: positions 2 and 5 give 5. A node without neighbours
// uses its present position as key, and equal keys keep their order.
void LayeredLayout::orderByMedian(std::vector<int> &row, bool byOut)
{
    std::vector<std::pair<int, int>> keyed; // key, node
    keyed.reserve(row.size());
    std::vector<int> orders;
    for (const int node : row) {
        const std::vector<int> &neighbours = byOut ? m_nodes[node].out : m_nodes[node].in;
        int key = m_nodes[node].order;
        if (!neighbours.empty()) {
            orders.clear();
            for (const int next : neighbours)
                orders.push_back(m_nodes[next].order);
            std::sort(orders.begin(), orders.end());
            key = orders[orders.size() / 2];
        }
        keyed.emplace_back(key, node);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (int i = 0; i < int(keyed.size()); ++i) {
        row[i] = keyed[i].second;
        // The neighbouring row reads these positions next, so they are renewed together with the
        // row.
        m_nodes[row[i]].order = i;
    }
}

// Alternates downward and upward median sweeps, each followed by swaps of neighbouring nodes. The
// medians bring a row roughly into order; the swaps remove crossings the medians leave, looking
// only at the row above.
void LayeredLayout::reduceCrossings(std::vector<std::vector<int>> &rows)
{
    const int count = int(rows.size());
    for (int pass = 0; pass < 6; ++pass) {
        if (pass % 2 == 0) {
            for (int r = 1; r < count; ++r)
                orderByMedian(rows[r], true);
        } else {
            for (int r = count - 2; r >= 0; --r)
                orderByMedian(rows[r], false);
        }
        if (count < 2)
            continue;
        for (int r = 1; r < count; ++r) {
            std::vector<int> &row = rows[r];
            // Exchanging two neighbours changes only the crossings between
            // their own edges, so the trial's count against the row above
            // is less than the row's exactly when the exchanged pair crosses
            // less than the pair as it stands.
            const std::vector<std::vector<int>> ends = upperEnds(rows[r - 1], row);
            // Maps the current position to the entry in ends, which stays in the row's original
            // order. It must be swapped together with row.
            std::vector<int> slot(row.size());
            for (std::size_t i = 0; i < row.size(); ++i)
                slot[i] = int(i);
            bool replaced = true;
            // Ends because each swap strictly lowers the number of crossings with the row above.
            // Swapping on a tie could go on forever.
            while (replaced) {
                replaced = false;
                for (std::size_t k = 0; k + 1 < row.size(); ++k) {
                    const std::vector<int> &left = ends[slot[k]];
                    const std::vector<int> &right = ends[slot[k + 1]];
                    if (pairCrossings(right, left) < pairCrossings(left, right)) {
                        std::swap(row[k], row[k + 1]);
                        std::swap(slot[k], slot[k + 1]);
                        replaced = true;
                    }
                }
            }
            for (int i = 0; i < int(row.size()); ++i)
                m_nodes[row[i]].order = i;
        }
    }
}

// For each node of the lower row, the sorted positions of its neighbours in the upper row;
// neighbours elsewhere are left out. pairCrossings needs the lists sorted.
std::vector<std::vector<int>> LayeredLayout::upperEnds(const std::vector<int> &upper,
                                                       const std::vector<int> &lower) const
{
    QHash<int, int> position;
    position.reserve(qsizetype(upper.size()));
    for (int i = 0; i < int(upper.size()); ++i)
        position.insert(upper[i], i);
    std::vector<std::vector<int>> ends(lower.size());
    for (std::size_t i = 0; i < lower.size(); ++i) {
        for (const int u : m_nodes[lower[i]].out) {
            const auto found = position.constFind(u);
            if (found != position.constEnd())
                ends[i].push_back(*found);
        }
        std::sort(ends[i].begin(), ends[i].end());
    }
    return ends;
}

// Both lists must be sorted ascending, so that j only moves forward and the count takes one walk
// through them. Left {1, 3} and right {0, 3} give 1 + 1 = 2; exchanged, they give 0 + 1 = 1, so
// the swap pays.
int LayeredLayout::pairCrossings(const std::vector<int> &left, const std::vector<int> &right)
{
    // Edges of the left node cross those of the right one that end further
    // left above; edges sharing their upper end do not cross.
    int crossings = 0;
    std::size_t j = 0;
    for (const int a : left) {
        while (j < right.size() && right[j] < a)
            ++j;
        crossings += int(j);
    }
    return crossings;
}

// Centres each node under or over the median of its neighbours, as far as the nodes beside it in
// the row allow. The order within the row and the gap between boxes are kept. Nodes move from left
// to right, so each one already sees the new place of its left neighbour.
void LayeredLayout::alignLayer(const std::vector<int> &row, bool towardsOut)
{
    const double gap = m_options.horizontalGap;
    std::vector<double> centres;
    for (std::size_t i = 0; i < row.size(); ++i) {
        Node &node = m_nodes[row[i]];
        const std::vector<int> &neighbours = towardsOut ? node.out : node.in;
        if (neighbours.empty())
            continue;
        centres.clear();
        for (const int next : neighbours)
            centres.push_back(m_nodes[next].x + m_nodes[next].size.width() / 2);
        std::sort(centres.begin(), centres.end());
        double x = centres[centres.size() / 2] - node.size.width() / 2;
        const bool hasLower = i > 0;
        const bool hasUpper = i + 1 < row.size();
        const double lower = hasLower ? m_nodes[row[i - 1]].x + m_nodes[row[i - 1]].size.width() + gap : 0;
        const double upper = hasUpper ? m_nodes[row[i + 1]].x - node.size.width() - gap : 0;
        // There is no room between the two neighbours, and clamping would push the node into one
        // of them, so it stays where it is.
        if (hasLower && hasUpper && lower > upper)
            continue;
        // The outermost nodes are held on one side only, so x may become negative here;
        // layoutComponent shifts the part back.
        if (hasLower)
            x = std::max(x, lower);
        if (hasUpper)
            x = std::min(x, upper);
        node.x = x;
    }
}

// Starts with rows packed from the left, which guarantees the gaps that alignLayer then preserves.
void LayeredLayout::assignCoordinates(std::vector<std::vector<int>> &rows)
{
    for (const std::vector<int> &row : rows) {
        double x = 0;
        for (const int node : row) {
            m_nodes[node].x = x;
            x += m_nodes[node].size.width() + m_options.horizontalGap;
        }
    }
    for (int pass = 0; pass < 4; ++pass) {
        // Even passes go down and align to the row above, odd ones go up and align to the row
        // below, so each row follows one that was just settled.
        const bool down = pass % 2 == 0;
        if (down) {
            for (const std::vector<int> &row : rows)
                alignLayer(row, true);
        } else {
            for (auto row = rows.rbegin(); row != rows.rend(); ++row)
                alignLayer(*row, false);
        }
    }
    double y = 0;
    for (const std::vector<int> &row : rows) {
        double height = 0;
        for (const int node : row) {
            m_nodes[node].y = y;
            height = std::max(height, m_nodes[node].size.height());
        }
        // The tallest box sets the row's height, so no box reaches into the next row.
        y += height + m_options.verticalGap;
    }
}

Layout layout(const Diagram &diagram, const LayoutOptions &options)
{
    // A focus oid that is not in the diagram is ignored, and the diagram is laid out as if it had
    // none.
    if (diagram.focusOid != 0 && diagram.findTable(diagram.focusOid))
        return layoutFocus(diagram, options);
    // For an empty diagram all_of is true without calling the lambda, so front() is not touched
    // and layoutSchema returns an empty layout.
    const bool oneSchema = std::all_of(diagram.tables.begin(), diagram.tables.end(), [&](const Diagram::Table &table) {
        return table.schema == diagram.tables.front().schema;
    });
    return oneSchema ? layoutSchema(diagram, options) : layoutClusters(diagram, options);
}

Layout layoutSchema(const Diagram &diagram, const LayoutOptions &options)
{
    if (diagram.tables.empty())
        return {};
    // 150 tables are still layered; 151 go to the grid.
    if (diagram.tables.size() <= layeredLimit)
        return LayeredLayout(diagram, options).run();
    return layoutGrid(diagram, options);
}

// Puts the focus table in the middle, the tables it references above, those that reference it
// below and the rest to the right. Boxes that come too close are then pushed apart. No routes are
// stored.
Layout layoutFocus(const Diagram &diagram, const LayoutOptions &options)
{
    if (diagram.tables.empty())
        return {};
    const Diagram::Table *focus = diagram.findTable(diagram.focusOid);
    if (!focus)
        focus = &diagram.tables.front();
    const uint focusOid = focus->oid;

    std::vector<uint> parents;
    std::vector<uint> children;
    for (const Diagram::Relation &relation : diagram.relations) {
        if (relation.fromOid == relation.toOid)
            continue;
        if (relation.fromOid == focusOid)
            parents.push_back(relation.toOid);
        if (relation.toOid == focusOid)
            children.push_back(relation.fromOid);
    }
    // Sorts a group by name and drops repeated oids and those already placed. Several relations to
    // one table would otherwise give it several boxes.
    const auto tidy = [&](std::vector<uint> &group, const QSet<uint> &placed) {
        std::stable_sort(group.begin(), group.end(), [&](uint a, uint b) {
            const Diagram::Table *ta = diagram.findTable(a);
            const Diagram::Table *tb = diagram.findTable(b);
            if (!ta || !tb)
                return a < b;
            return catalog::tableNameLess(*ta, *tb);
        });
        QSet<uint> seen = placed;
        std::vector<uint> kept;
        for (const uint oid : group) {
            if (!seen.contains(oid)) {
                seen.insert(oid);
                kept.push_back(oid);
            }
        }
        group = std::move(kept);
    };
    tidy(parents, { focusOid });
    // A table that both references the focus table and is referenced by it
    // keeps its place among the parents: one box per table.
    QSet<uint> placed(parents.begin(), parents.end());
    placed.insert(focusOid);
    tidy(children, placed);
    placed.unite(QSet<uint>(children.begin(), children.end()));
    std::vector<uint> others;
    for (const Diagram::Table &table : diagram.tables) {
        if (!placed.contains(table.oid))
            others.push_back(table.oid);
    }

    FocusLayout state { diagram, options, 0, 0, {}, {} };
    double widest = 0;
    double tallest = 0;
    for (const Diagram::Table &table : diagram.tables) {
        const QSizeF size = options.boxSize(table);
        widest = std::max(widest, size.width());
        tallest = std::max(tallest, size.height());
    }
    // Taken from the largest boxes, so that one ring distance suits them all. With a widest box of
    // 200 and a gap of 40 it is 150 + 40 = 190.
    state.xStep = 0.75 * widest + options.horizontalGap;
    state.yStep = tallest + options.verticalGap;
    state.focusSize = options.boxSize(*focus);
    state.boxes.push_back({ focusOid,
                            QRectF(-state.focusSize.width() / 2, -state.focusSize.height() / 2, state.focusSize.width(),
                                   state.focusSize.height()) });
    // The scene's y axis points down, so −π/2 is above the focus table and π/2 below. Angles are
    // in radians: 1.15 spreads about 66 degrees to either side.
    state.placeOnArc(parents, -std::numbers::pi / 2, 1.15);
    state.placeOnArc(children, std::numbers::pi / 2, 1.15);
    state.placeOnArc(others, 0, 0.6);

    std::vector<Layout::Box> &boxes = state.boxes;
    const double step = options.horizontalGap * 0.5 + 4;
    // Moving one pair apart may push a box into another, so the pass repeats until nothing moves.
    // The limit of 40 guarantees an end even when some boxes are still too close.
    for (int pass = 0; pass < 40; ++pass) {
        bool moved = false;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                const QRectF grown = boxes[i].rect.adjusted(-options.horizontalGap / 2, -options.verticalGap / 2,
                                                            options.horizontalGap / 2, options.verticalGap / 2);
                if (!grown.intersects(boxes[j].rect))
                    continue;
                QPointF direction = boxes[j].rect.center() - boxes[i].rect.center();
                const double length = std::hypot(direction.x(), direction.y());
                // Boxes with the same centre have no direction between them; pushing sideways
                // separates them and avoids dividing by zero.
                direction = length > 0 ? direction / length : QPointF(1, 0);
                const QPointF push = direction * step;
                // The focus table stays put and the other box takes the whole distance, so the
                // pair separates as far as any other. With a gap of 40 the step is 24, and both
                // cases part the boxes by 48.
                if (i == 0) {
                    boxes[j].rect.translate(push * 2);
                } else {
                    boxes[i].rect.translate(-push);
                    boxes[j].rect.translate(push);
                }
                moved = true;
            }
        }
        if (!moved)
            break;
    }

    Layout result;
    result.boxes = std::move(boxes);
    const QRectF bounds = boxBounds(result.boxes);
    // Everything was placed around the origin; the result starts at (0, 0) like the other layouts.
    shift(&result, -bounds.x(), -bounds.y());
    result.bounds = bounds.translated(-bounds.x(), -bounds.y());
    return result;
}

// Lays out each schema by itself and packs the framed parts into rows, tallest first. Relations
// between schemas have no influence on the places and get no bends.
Layout layoutClusters(const Diagram &diagram, const LayoutOptions &options)
{
    if (diagram.tables.empty())
        return {};
    // Ends up in the grid, since layoutSchema applies the same limit; such a diagram has no schema
    // frames.
    if (diagram.tables.size() > layeredLimit)
        return layoutSchema(diagram, options);

    QStringList schemas;
    for (const Diagram::Table &table : diagram.tables) {
        if (!schemas.contains(table.schema))
            schemas << table.schema;
    }
    // Names differing only in case remain separate schemas and keep the order in which they first
    // appeared.
    std::stable_sort(schemas.begin(), schemas.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });

    struct Part
    {
        QString schema;
        Layout layout;
    };
    std::vector<Part> parts;
    double area = 0;
    double widest = 0;
    for (const QString &schema : schemas) {
        Diagram sub;
        QSet<uint> members;
        for (const Diagram::Table &table : diagram.tables) {
            if (table.schema == schema) {
                sub.tables.push_back(table);
                members.insert(table.oid);
            }
        }
        for (const Diagram::Relation &relation : diagram.relations) {
            if (members.contains(relation.fromOid) && members.contains(relation.toOid))
                sub.relations.push_back(relation);
        }
        Part part { schema, layoutSchema(sub, options) };
        area += part.layout.bounds.width() * part.layout.bounds.height();
        widest = std::max(widest, part.layout.bounds.width());
        parts.push_back(std::move(part));
    }
    // Parts of similar height share a row, which leaves less empty space beneath the lower ones.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part &a, const Part &b) { return a.layout.bounds.height() > b.layout.bounds.height(); });

    // Aims at a drawing wider than high: contents of 90000 in area give 2 × 300 = 600. The widest
    // part's content is the least limit.
    const double limit = std::max(2 * std::sqrt(area), widest);
    const double p = 3 * options.padding;
    Layout result;
    double x = 0;
    double rowTop = 0;
    double rowTallest = 0;
    for (Part &part : parts) {
        const QRectF content = part.layout.bounds;
        const double width = content.width() + 2 * p;
        // The extra headerHeight is room for the frame's title above the boxes. With p = 24 and a
        // header of 24, contents of 300 × 200 get a frame of 348 × 272.
        const double height = content.height() + 2 * p + options.headerHeight;
        // The test of x lets a part wider than the limit stand at the start of a row; without it,
        // such a part would open another row in vain.
        if (x > 0 && x + width > limit) {
            x = 0;
            rowTop += rowTallest + options.verticalGap;
            rowTallest = 0;
        }
        const QRectF frame(x, rowTop, width, height);
        // Subtracting the content's own corner matters because a part's bounds need not start at
        // zero.
        shift(&part.layout, x + p - content.x(), rowTop + p + options.headerHeight - content.y());
        result.boxes.insert(result.boxes.end(), part.layout.boxes.begin(), part.layout.boxes.end());
        result.routes.insert(result.routes.end(), part.layout.routes.begin(), part.layout.routes.end());
        result.clusters.push_back({ part.schema, frame });
        // Bounds are built from the frames and not the boxes, so borders and titles lie inside
        // them.
        result.bounds = unite(result.bounds, frame);
        rowTallest = std::max(rowTallest, height);
        x += width + options.horizontalGap;
    }
    return result;
}

// Fills rows from left to right in name order, without regard to relations. Ten tables give four
// columns and rows of 4, 4 and 2. Each box advances by its own width, so boxes do not line up in
// columns.
Layout layoutGrid(const Diagram &diagram, const LayoutOptions &options)
{
    const std::vector<const Diagram::Table *> tables = sortedTables(diagram);
    const int columns = ceilSqrt(tables.size());
    Layout result;
    double x = 0;
    double y = 0;
    double rowTallest = 0;
    // Counting from 1 makes k a multiple of columns exactly at the last box of a full row.
    for (std::size_t k = 1; k <= tables.size(); ++k) {
        const QSizeF size = options.boxSize(*tables[k - 1]);
        result.boxes.push_back({ tables[k - 1]->oid, QRectF(QPointF(x, y), size) });
        rowTallest = std::max(rowTallest, size.height());
        if (k % std::size_t(columns) != 0) {
            x += size.width() + options.horizontalGap;
        } else {
            x = 0;
            y += rowTallest + options.verticalGap;
            rowTallest = 0;
        }
    }
    result.bounds = boxBounds(result.boxes);
    return result;
}

} // namespace varnhold::erd
