#pragma once

#include "results/plan.h"

#include <QAbstractItemModel>
#include <QWidget>

#include <vector>

class QLabel;
class QStackedWidget;
class QTabBar;
class QTreeView;

namespace varnhold {

class ResultTextView;

// The nodes of one plan as a tree of nine columns. Keeps its own copy of the
// plan, so its entries stay valid whatever happens to the caller's.
class PlanModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    struct Entry
    {
        const catalog::PlanNode *node = nullptr;
        qint32 parent = -1;
        qint32 row = 0;
        std::vector<qint32> children;
    };

    using QAbstractItemModel::QAbstractItemModel;

    // Shows the plan: a copy of it, flattened in pre-order, inside one reset.
    void setPlan(const catalog::Plan &plan);
    void clear();
    void addNode(const catalog::PlanNode &node, int parentEntry, int row);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    catalog::Plan m_plan;
    std::vector<Entry> m_entries;
};

// The Plan tab: one EXPLAIN plan as a tree with costs, timings and own shares,
// or as text, under a line with its summary or a message.
class PlanView : public QWidget
{
    Q_OBJECT

public:
    explicit PlanView(QWidget *parent = nullptr);

    void setPlan(const catalog::Plan &plan);
    void showMessage(const QString &text, bool error);

private:
    QLabel *m_label = nullptr;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_stack = nullptr;
    QTreeView *m_tree = nullptr;
    ResultTextView *m_text = nullptr;
    PlanModel *m_model = nullptr;
};

} // namespace varnhold
