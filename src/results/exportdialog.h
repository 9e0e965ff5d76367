#pragma once

#include "results/exportwriter.h"

#include <QDialog>

#include <memory>

namespace Ui {
class ExportDialog;
}

namespace varnhold {

// Asks which rows to export, in which format and where to. It only collects
// the answers; the caller reads them after an accepted run and exports.
class ExportDialog : public QDialog
{
    Q_OBJECT

public:
    struct RowCounts
    {
        int fetchedRows = 0;
        int selectedRows = 0;
        // The result was stopped before its last row: all rows means running
        // the query again.
        bool incomplete = false;
    };

    enum RowChoice : int {
        Fetched = 0,
        Selected = 1,
        All = 2,
    };

    ExportDialog(const RowCounts &counts, const QString &defaultTableName, QWidget *parent = nullptr);
    ~ExportDialog() override;

    void accept() override;

    catalog::ExportOptions options() const;
    int rowChoice() const;
    QString path() const;
    bool toClipboard() const;

private:
    void updateState();
    void browse();

    std::unique_ptr<::Ui::ExportDialog> m_ui;
    RowCounts m_counts;
};

} // namespace varnhold
