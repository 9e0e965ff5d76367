/*
 * Turns the rows of a result into text for the clipboard or a file. The button's menu leads either
 * through the export dialog or straight to a copy in a fixed format. Both paths put row numbers
 * into the options' row list and let the export writer read those rows from the model's row store.
 * When the dialog asks for all rows of a result that was not fully fetched, nothing is written
 * here: the request leaves as a signal with the options and the path.
 */
#include "results/resultview.h"

#include "config/savefile.h"
#include "connections/icons.h"
#include "language/identifiers.h"
#include "results/edittarget.h"
#include "results/exportdialog.h"
#include "results/exportwriter.h"
#include "results/resultmodel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QStyle>
#include <QTextStream>
#include <QToolButton>

namespace varnhold {

QToolButton *ResultView::makeExportButton()
{
    auto *button = new QToolButton(this);
    button->setObjectName(QStringLiteral("exportButton"));
    button->setIcon(themeIcon(QStringLiteral("document-save-as"), QStyle::SP_DialogSaveButton));
    button->setText(tr("Export"));
    button->setToolTip(tr("Save or copy the rows"));
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    // The button is the menu's parent because setMenu does not take ownership; the menu is deleted
    // with the button.
    auto *exportMenu = new QMenu(button);
    connect(exportMenu->addAction(tr("&Export…")), &QAction::triggered, this, &ResultView::exportRows);
    exportMenu->addSeparator();
    for (const int format : { int(catalog::ExportFormat::Csv), int(catalog::ExportFormat::TextTable),
                              int(catalog::ExportFormat::SqlInsert) }) {
        QAction *copy = exportMenu->addAction(tr("Copy as %1").arg(catalog::exportFormatName(format)));
        // The format is captured by value, since the loop variable is gone by the time the action
        // is triggered.
        connect(copy, &QAction::triggered, this, [this, format] { copyAs(format); });
    }
    button->setMenu(exportMenu);
    return button;
}

// Without a target table the name stays as the options were constructed. Schema and table are
// quoted separately, so the dot between them remains a separator: schema sales with table People
// gives sales."People".
catalog::ExportOptions ResultView::defaultExportOptions(int format) const
{
    catalog::ExportOptions options;
    options.format = format;
    const catalog::EditTarget &target = m_model->editTarget();
    // The name goes into SQL text: quoted where it would not read back as the
    // same name ("People" is not people).
    if (!target.table.isEmpty()) {
        const QString table = catalog::quoteIdentifierIfNeeded(target.table);
        options.tableName
            = target.schema.isEmpty() ? table : catalog::quoteIdentifierIfNeeded(target.schema) + u'.' + table;
    }
    return options;
}

void ResultView::exportRows()
{
    // Tests columns, not rows: a result with columns but zero rows still reaches the dialog.
    if (m_model->columnCount() == 0) {
        QMessageBox::information(this, tr("Export"), tr("There are no rows to export."), QMessageBox::Ok);
        return;
    }
    ExportDialog::RowCounts counts;
    counts.fetchedRows = m_model->rowCount();
    counts.selectedRows = int(selectedRows().size());
    counts.incomplete = !m_complete;
    ExportDialog dialog(counts, defaultExportOptions(catalog::SqlInsert).tableName, this);
    if (dialog.exec() != QDialog::Accepted)
        return;

    // The dialog ran an event loop: the rows and the selection are read again.
    catalog::ExportOptions options = dialog.options();
    if (dialog.rowChoice() == ExportDialog::Selected)
        options.rows = selectedRows();
    // All on a complete result is not this case: the fetched rows are then everything, so it falls
    // through to the model's permutation below. With an incomplete result the row list stays empty
    // and the signal carries it that way.
    const bool allRows = dialog.rowChoice() == ExportDialog::All && !m_complete;
    if (options.rows.empty() && !allRows)
        options.rows = m_model->permutation();

    if (allRows) {
        if (dialog.toClipboard()) {
            QMessageBox::information(
                this, tr("Export"),
                tr("Only the rows that were fetched can be copied to the clipboard. Save them to a file instead."),
                QMessageBox::Ok);
            return;
        }
        Q_EMIT exportAllRequested(options, dialog.path());
        return;
    }
    if (dialog.toClipboard()) {
        QApplication::clipboard()->setText(catalog::exportToString(m_model->rowStore(), options));
        return;
    }
    QByteArray bytes;
    {
        // The inner block matters: the stream buffers its text and flushes it into the bytes when
        // destroyed, so the bytes are complete only after the closing brace.
        QTextStream stream(&bytes, QIODevice::WriteOnly);
        stream.setEncoding(QStringConverter::Utf8);
        stream.setGenerateByteOrderMark(false);
        catalog::exportToStream(m_model->rowStore(), options, stream);
    }
    // The destination is replaced only by a complete file, written in binary
    // mode so that line breaks inside values stay as they are.
    QString why;
    if (!config::saveWholeFile(dialog.path(), bytes, &why))
        QMessageBox::warning(this, tr("Export"), tr("Could not write %1: %2").arg(dialog.path(), why), QMessageBox::Ok);
}

// Copies without asking. With no row selected it takes the model's whole permutation, so 3
// selected rows of 500 copy 3 and no selection copies 500. A result without columns leaves the
// clipboard untouched.
void ResultView::copyAs(int format)
{
    if (m_model->columnCount() == 0)
        return;
    catalog::ExportOptions options = defaultExportOptions(format);
    options.rows = selectedRows();
    if (options.rows.empty())
        options.rows = m_model->permutation();
    QApplication::clipboard()->setText(catalog::exportToString(m_model->rowStore(), options));
}

} // namespace varnhold
