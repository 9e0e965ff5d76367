#pragma once

#include "pg/result.h"
#include "pg/rowstore.h"
#include "results/edittarget.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace varnhold {

// The table model behind every result grid. Fetched rows stay packed in the
// row store and are read in place; the model adds a sort permutation and the
// grid's pending edits, deleted marks and new rows, which it hands out as a
// change list for saving.
class ResultModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit ResultModel(QObject *parent = nullptr);

    // One result or one further chunk of the same statement.
    void appendResult(const pg::Result &result);
    // Forgets rows, columns, the edit target and pending changes; the sort
    // request stays for the next run.
    void clear();

    const pg::RowStore &rowStore() const { return m_store; }
    // Display position to store row; empty for store order.
    const std::vector<int> &permutation() const { return m_permutation; }
    const catalog::EditTarget &editTarget() const { return m_target; }

    // The value the grid shows for a model cell; empty for NULL and for a
    // cell of a new row that was never set.
    std::optional<QByteArray> cellValue(int row, int column) const;
    bool isChanged(int row, int column) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Records one value without asking whether the cell is editable.
    void setCellValue(int row, int column, const std::optional<QByteArray> &value);
    void setNull(const QModelIndexList &indexes);
    // Marks or unmarks fetched rows and removes new rows; rows are distinct.
    void toggleDeleteRows(QList<int> rows);
    int appendNewRow();
    void discardChanges();
    bool hasChanges() const;
    // The key values a fetched row had when fetched, in key order.
    std::vector<std::optional<QByteArray>> keyValues(int row) const;
    std::vector<catalog::RowChange> changes() const;
    void setEditTarget(const catalog::EditTarget &target);

Q_SIGNALS:
    void changesChanged();
    void editTargetChanged();

private:
    struct CellKey
    {
        int row = 0;
        int column = 0;
        friend bool operator==(const CellKey &a, const CellKey &b) = default;
        friend size_t qHash(const CellKey &key, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, key.row, key.column);
        }
    };

    struct NewCell
    {
        bool set = false;
        std::optional<QByteArray> value;
    };

    // A cell's bytes without copying them; valid until the model changes.
    struct CellView
    {
        bool unset = false; // a cell of a new row that was never set
        bool null = false;
        QByteArrayView bytes;
    };

    int fetchedRows() const { return m_store.rowCount; }
    int storeRow(int row) const;
    CellView cellView(int row, int column) const;
    std::optional<QByteArray> storedValue(int row, int column) const;
    bool isEditable(int row, int column) const;
    void applySort();

    pg::RowStore m_store;
    std::vector<bool> m_numeric;
    catalog::EditTarget m_target;
    QHash<CellKey, std::optional<QByteArray>> m_edits;
    QSet<int> m_deleted;
    std::vector<std::vector<NewCell>> m_newRows;
    std::vector<int> m_permutation;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

// The number of bytes a size text such as "1.5 MB" or "8192 bytes" stands
// for, as the server's pg_size_pretty writes them; empty for other texts.
std::optional<double> parseSizeText(const QString &text);

} // namespace varnhold
