#pragma once

// The result view's own models, apart from the view's interface; the view
// and its tests read them.
#include "results/resultview.h"

#include <QAbstractTableModel>

namespace varnhold {

// The grid's current row as name and value pairs, for the Record page. It
// hands the grid's own roles through, so both pages show a value alike.
class RecordModel : public QAbstractTableModel
{
public:
    RecordModel(ResultModel *source, QObject *parent);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    int row() const { return m_row; }
    void setRow(int row);

private:
    ResultModel *m_source = nullptr;
    int m_row = -1;
};

} // namespace varnhold
