/*
 * Shows one parsed query plan as a tree or as text. A recursive walk flattens the plan into a
 * vector of entries that refer to each other by position, and a model index carries its entry's
 * position as internal id, so going to a parent or child is a vector lookup. The view gives a plan
 * to the model first, then expands and sizes the tree, fills the summary line and renders the text
 * page; a message empties both pages instead. The entries point into the model's own copy of the
 * plan, so both are replaced together inside one reset.
 */
#include "results/planview.h"

#include "connections/messagestyle.h"
#include "results/plaintip.h"
#include "results/resulttextview.h"

#include <QBoxLayout>
#include <QColor>
#include <QHeaderView>
#include <QLabel>
#include <QStackedWidget>
#include <QTabBar>
#include <QTreeView>

#include <algorithm>

namespace varnhold {

namespace {

// data, headerData and PlanView::setPlan share these column numbers. Columns 0 to 3 and 7 have no
// name and appear there as bare numbers, so moving a column means changing all of those places.
constexpr int columnCountOfPlan = 9;
constexpr int rowsColumn = 4;
constexpr int loopsColumn = 5;
constexpr int timeColumn = 6;
constexpr int detailsColumn = 8;

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

void PlanModel::setPlan(const catalog::Plan &plan)
{
    beginResetModel();
    // The copy comes before the walk because the entries keep pointers into m_plan; pointers into
    // the caller's plan would dangle once that is gone.
    m_plan = plan;
    m_entries.clear();
    addNode(m_plan.root, -1, 0);
    endResetModel();
}

void PlanModel::clear()
{
    beginResetModel();
    m_plan = catalog::Plan();
    m_entries.clear();
    endResetModel();
}

// Appends the node's entry, then recurses into its children. For a root with children A and B,
// where A has a child C, the entries are root 0, A 1, C 2 and B 3, and the root's child list is
// {1, 3}.
void PlanModel::addNode(const catalog::PlanNode &node, int parentEntry, int row)
{
    const qint32 self = qint32(m_entries.size());
    // Appending may move the whole vector, so the parent is looked up by position afterwards
    // instead of through a reference kept across the recursion.
    m_entries.push_back({ &node, parentEntry, row, {} });
    if (parentEntry >= 0)
        m_entries[std::size_t(parentEntry)].children.push_back(self);
    for (std::size_t i = 0; i < node.children.size(); ++i)
        addNode(node.children[i], self, int(i));
}

QModelIndex PlanModel::index(int row, int column, const QModelIndex &parent) const
{
    if (m_entries.empty() || row < 0 || column < 0 || column >= columnCountOfPlan)
        return {};
    // The top level has a single row, the plan's root, whose entry is number 0.
    if (!parent.isValid())
        return row == 0 ? createIndex(0, column, quintptr(0)) : QModelIndex();
    const Entry &entry = m_entries[std::size_t(parent.internalId())];
    if (std::size_t(row) >= entry.children.size())
        return {};
    return createIndex(row, column, quintptr(entry.children[std::size_t(row)]));
}

QModelIndex PlanModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    const qint32 parentEntry = m_entries[std::size_t(index.internalId())].parent;
    if (parentEntry < 0)
        return {};
    // The row here is the parent's place among its own siblings, not its position in m_entries.
    // Column 0 matches rowCount, which gives children to that column alone.
    return createIndex(m_entries[std::size_t(parentEntry)].row, 0, quintptr(parentEntry));
}

int PlanModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_entries.empty() ? 0 : 1;
    if (parent.column() != 0)
        return 0;
    return int(m_entries[std::size_t(parent.internalId())].children.size());
}

int PlanModel::columnCount(const QModelIndex &) const
{
    return columnCountOfPlan;
}

QVariant PlanModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const catalog::PlanNode &node = *m_entries[std::size_t(index.internalId())].node;
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case 0:
            return node.title;
        case 1:
            return node.target;
        case 2:
            return QStringLiteral("%1..%2").arg(fixed(node.startupCost, 2), fixed(node.totalCost, 2));
        case 3:
            return fixed(node.planRows, 0);
        case rowsColumn:
            return node.actualRows ? fixed(*node.actualRows, 0) : QString();
        case loopsColumn:
            return node.actualLoops ? fixed(*node.actualLoops, 0) : QString();
        case timeColumn:
            // The time over all loops, divided by the node's concurrency, and not the time per
            // loop that the text page prints: 2 ms per loop, 30 loops and a concurrency of 3 show
            // as 20.000.
            return node.actualTotalTime ? fixed(node.inclusiveTotal(), 3) : QString();
        case 7:
            return QStringLiteral("%1 %").arg(fixed(node.share * 100, 1));
        case detailsColumn:
            return node.details.join(QLatin1String("; "));
        default:
            return {};
        }
    case Qt::ToolTipRole: {
        // Names, conditions and literals of the statement, never markup.
        if (column == detailsColumn)
            return plainToolTip(node.details.join(QLatin1Char('\n')));
        // Every key the server sent for the node: the tooltip shows all of it.
        QStringList lines;
        // raw was filled without the child plans, and as a QMap it yields its lines in key order.
        for (auto it = node.raw.begin(); it != node.raw.end(); ++it)
            lines << it.key() + QLatin1String(": ") + it.value().toString();
        return plainToolTip(lines.join(QLatin1Char('\n')));
    }
    case Qt::TextAlignmentRole:
        if (column >= 2 && column <= 7)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::BackgroundRole:
        // The tint grows with the share: 0.5 gives an alpha of 0.5 * 160 + 40 = 120, and the
        // largest share, 1, gives 200. Shares up to 5 % stay untinted.
        if (column == 7 && node.share > 0.05)
            return QColor(220, 40, 40, int(node.share * 160 + 40));
        return {};
    case Qt::ForegroundRole:
        if (column == 3 && node.actualRows) {
            // An estimate off by more than a factor of ten either way.
            const double estimated = std::max(node.planRows, 1.0);
            // Raising both counts to at least 1 avoids a division by zero and keeps tiny counts
            // quiet: an estimate of 8 against 0 actual rows is 8 to 1 and stays plain, while 5000
            // against 100 is 50 to 1 and is marked.
            const double actual = std::max(*node.actualRows, 1.0);
            if (estimated / actual > 10 || actual / estimated > 10)
                return QColor(200, 100, 0);
        }
        return {};
    default:
        return {};
    }
}

QVariant PlanModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return tr("Operation");
    case 1:
        return tr("Object");
    case 2:
        return tr("Cost");
    case 3:
        return tr("Est. rows");
    case rowsColumn:
        return tr("Rows");
    case loopsColumn:
        return tr("Loops");
    case timeColumn:
        return tr("Time (ms)");
    case 7:
        return tr("Own share");
    case detailsColumn:
        return tr("Details");
    default:
        return {};
    }
}

PlanView::PlanView(QWidget *parent)
    : QWidget(parent)
{
    // Messages carry server and user text, which must never be read as markup.
    m_label = wrappedLabel(this);
    m_tree = new QTreeView(this);
    m_model = new PlanModel(this);
    m_text = new ResultTextView(this);
    m_tabs = new QTabBar(this);
    m_stack = new QStackedWidget(this);

    m_label->setMargin(4);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_tree->setModel(m_model);
    m_tree->setAlternatingRowColors(true);
    // Spares the view from measuring each row. data joins the details with semicolons rather than
    // line breaks, which suits rows of one height.
    m_tree->setUniformRowHeights(true);
    m_tree->header()->setStretchLastSection(true);

    m_tabs->setShape(QTabBar::RoundedWest);
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(false);
    m_tabs->addTab(tr("Tree"));
    m_tabs->addTab(tr("Text"));
    m_tabs->setTabToolTip(0, tr("The plan as a tree, with costs and timings"));
    m_tabs->setTabToolTip(1, tr("The plan as text, the way psql prints it"));
    // Connected after both tabs exist, so the change signal from adding the first one does not
    // arrive here. The stack starts on the tree because that is the first widget added to it.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (m_tabs->currentIndex() != index)
            m_tabs->setCurrentIndex(index);
        m_stack->setCurrentWidget(index != 0 ? static_cast<QWidget *>(m_text) : m_tree);
    });

    m_stack->addWidget(m_tree);
    m_stack->addWidget(m_text);

    auto *middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    middle->addWidget(m_tabs, 0, Qt::AlignTop);
    middle->addWidget(m_stack, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_label, 0);
    layout->addLayout(middle, 1);

    m_model->clear();
    m_text->setText(QString());
    m_label->setStyleSheet(QString());
    m_label->setText(tr("Explain a statement with Ctrl+E, or Ctrl+Shift+E to also run it."));
}

void PlanView::setPlan(const catalog::Plan &plan)
{
    m_model->setPlan(plan);
    // The model reset has collapsed the tree, so it is expanded anew for each plan, and before the
    // columns are sized to the rows laid out.
    m_tree->expandAll();
    // Without actual values these three columns would be blank; the next analysed plan brings them
    // back.
    for (int column : { rowsColumn, loopsColumn, timeColumn })
        m_tree->setColumnHidden(column, !plan.analyzed);
    // Stops short of the details column, which is the last one and stretches over the remaining
    // width.
    for (int column = 0; column < detailsColumn; ++column)
        m_tree->resizeColumnToContents(column);

    QStringList parts;
    parts << (plan.analyzed ? tr("Executed and rolled back") : tr("Estimated plan"));
    parts << tr("total cost %1").arg(fixed(plan.root.totalCost, 2));
    if (plan.planningTime)
        parts << tr("planning %1 ms").arg(fixed(*plan.planningTime, 3));
    if (plan.executionTime)
        parts << tr("execution %1 ms").arg(fixed(*plan.executionTime, 3));
    // Removes the error style an earlier showMessage may have left, which would otherwise colour
    // the summary.
    m_label->setStyleSheet(QString());
    m_label->setText(parts.join(QStringLiteral(" \u00b7 ")));
    m_text->setText(catalog::planToText(plan));
}

void PlanView::showMessage(const QString &text, bool error)
{
    // Both pages are emptied, so a message never stands above the plan of an earlier statement.
    m_model->clear();
    m_text->setText(QString());
    m_label->setStyleSheet(error ? errorStyleSheet() : QString());
    m_label->setText(text);
}

} // namespace varnhold
