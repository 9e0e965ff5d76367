/*
 * Shows the SQL statements of a save together with a sentence saying whether they commit at once
 * or wait in an open transaction; the constructor fills in all the text and runs none of the
 * statements.
 */
#include "results/savechangesdialog.h"

#include "ui_savechangesdialog.h"

#include <QFontDatabase>
#include <QStringList>

namespace varnhold {

SaveChangesDialog::SaveChangesDialog(const QString &target, const QList<QByteArray> &statements, bool inTransaction,
                                     QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<::Ui::SaveChangesDialog>())
{
    m_ui->setupUi(this);
    m_ui->statements->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    // Only a count of exactly 1 gets the singular wording. The target is substituted last, so a
    // percent sequence such as %2 inside a table name is not taken for a placeholder.
    const int n = int(statements.size());
    QString summary;
    if (inTransaction)
        summary = n == 1
            ? tr("This statement will change %1 in the open transaction; commit it to keep it.").arg(target)
            : tr("These %1 statements will change %2 in the open transaction; commit it to keep them.")
                  .arg(n)
                  .arg(target);
    else
        summary = n == 1 ? tr("This statement will change %1 and commit.").arg(target)
                         : tr("These %1 statements will change %2 and commit.").arg(n).arg(target);
    // Plain text (set in the form): a table name is shown as written, never
    // read as markup.
    m_ui->summary->setText(summary);

    QStringList lines;
    lines.reserve(statements.size());
    for (const QByteArray &statement : statements)
        lines << QString::fromUtf8(statement) + QLatin1Char(';');
    m_ui->statements->setPlainText(lines.join(QLatin1Char('\n')));
}

// Defined here, where the generated form class is complete, because the unique_ptr needs the full
// type to delete it.
SaveChangesDialog::~SaveChangesDialog() = default;

} // namespace varnhold
