#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

namespace Ui {
class SaveChangesDialog;
} // namespace Ui

namespace varnhold {

// Shows the statements a save of grid edits will run, for the user to
// confirm or cancel; it runs nothing itself.
class SaveChangesDialog : public QDialog
{
    Q_OBJECT

public:
    // target is "schema.table" unquoted; inTransaction tells whether the
    // statements run inside the page's open transaction.
    SaveChangesDialog(const QString &target, const QList<QByteArray> &statements, bool inTransaction,
                      QWidget *parent = nullptr);
    ~SaveChangesDialog() override;

private:
    std::unique_ptr<::Ui::SaveChangesDialog> m_ui;
};

} // namespace varnhold
