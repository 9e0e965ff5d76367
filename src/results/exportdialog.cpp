/*
 * Keeps an export form consistent while the user fills it in. The constructor fills the two lists,
 * connects the change signals to updateState() and calls it once; from then on updateState()
 * derives the enabled fields, the note and the OK button from the current widget values. OK leads
 * to accept(), which may first ask for a file through browse(). The getters read the widgets
 * directly, so the caller must use them while the dialog still exists.
 */
#include "results/exportdialog.h"

#include "ui_exportdialog.h"

#include <QFileDialog>
#include <QPushButton>

namespace varnhold {

namespace {

// The format chosen last, preselected by the next dialog for as long as the
// process runs.
int rememberedFormat = catalog::Csv;

} // namespace

ExportDialog::ExportDialog(const RowCounts &counts, const QString &defaultTableName, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<::Ui::ExportDialog>())
    , m_counts(counts)
{
    m_ui->setupUi(this);

    m_ui->rows->addItem(tr("Fetched rows (%1)").arg(counts.fetchedRows), int(Fetched));
    m_ui->rows->addItem(tr("Selected rows (%1)").arg(counts.selectedRows), int(Selected));
    // A stopped result has no known total, so its entry carries no count.
    m_ui->rows->addItem(counts.incomplete ? tr("All rows (runs the query again)")
                                          : tr("All rows (%1)").arg(counts.fetchedRows),
                        int(All));
    // Index 1 is the Selected entry added second above, so this depends on the order of the
    // entries.
    if (counts.selectedRows > 0)
        m_ui->rows->setCurrentIndex(1);

    for (int format :
         { catalog::Csv, catalog::TabSeparated, catalog::TextTable, catalog::SqlInsert, catalog::SqlBulkInsert })
        m_ui->format->addItem(catalog::exportFormatName(format), format);
    // findData() gives -1 for a format the list lacks; the first entry is taken then.
    m_ui->format->setCurrentIndex(std::max(m_ui->format->findData(rememberedFormat), 0));

    if (!defaultTableName.isEmpty())
        m_ui->table->setText(defaultTableName);

    // Connected after the lists are filled, so filling them does not run updateState(); the call
    // at the end sets the first state.
    connect(m_ui->buttons, &QDialogButtonBox::accepted, this, &ExportDialog::accept);
    connect(m_ui->buttons, &QDialogButtonBox::rejected, this, &ExportDialog::reject);
    connect(m_ui->format, &QComboBox::currentIndexChanged, this, &ExportDialog::updateState);
    connect(m_ui->rows, &QComboBox::currentIndexChanged, this, &ExportDialog::updateState);
    connect(m_ui->toFile, &QRadioButton::toggled, this, &ExportDialog::updateState);
    // A delimiter the writers refuse is explained at once.
    connect(m_ui->delimiter, &QLineEdit::textChanged, this, &ExportDialog::updateState);
    connect(m_ui->nullText, &QLineEdit::textChanged, this, &ExportDialog::updateState);
    connect(m_ui->browse, &QPushButton::clicked, this, &ExportDialog::browse);
    updateState();
}

// Defined here, where ui_exportdialog.h is included: the unique_ptr needs the complete type to
// delete it, and the header only declares it.
ExportDialog::~ExportDialog() = default;

void ExportDialog::updateState()
{
    const int f = m_ui->format->currentData().toInt();
    const bool sql = f == catalog::SqlInsert || f == catalog::SqlBulkInsert;
    m_ui->header->setEnabled(f == catalog::Csv || f == catalog::TabSeparated || f == catalog::TextTable);
    m_ui->delimiterLabel->setEnabled(f == catalog::Csv);
    m_ui->delimiter->setEnabled(f == catalog::Csv);
    m_ui->nullLabel->setEnabled(!sql);
    m_ui->nullText->setEnabled(!sql);
    m_ui->tableLabel->setEnabled(sql);
    m_ui->table->setEnabled(sql);
    m_ui->bulkLabel->setEnabled(f == catalog::SqlBulkInsert);
    m_ui->bulkRows->setEnabled(f == catalog::SqlBulkInsert);
    m_ui->path->setEnabled(m_ui->toFile->isChecked());
    m_ui->browse->setEnabled(m_ui->toFile->isChecked());

    const int choice = rowChoice();
    // In ExportOptions an empty row list means every row, so an empty selection is stopped here.
    const bool nothingSelected = choice == Selected && m_counts.selectedRows == 0;
    const QString refused = catalog::exportOptionsError(options());
    // The first matching reason wins. The note about running the query again is information, and
    // OK stays enabled with it.
    QString note;
    if (!refused.isEmpty())
        note = refused;
    else if (nothingSelected)
        note = tr("No rows are selected.");
    else if (choice == All && m_counts.incomplete && m_ui->toClipboard->isChecked())
        note = tr("Only fetched rows can be copied to the clipboard.");
    else if (choice == All && m_counts.incomplete)
        note = tr("The query was stopped at %1 rows; all of them means running it again and writing the rows as "
                  "they arrive.")
                   .arg(m_counts.fetchedRows);
    m_ui->note->setText(note);
    m_ui->buttons->button(QDialogButtonBox::Ok)->setEnabled(!nothingSelected && refused.isEmpty());
}

void ExportDialog::browse()
{
    const int f = m_ui->format->currentData().toInt();
    QString proposed = m_ui->path->text();
    if (proposed.isEmpty())
        proposed = tr("result") + QLatin1Char('.') + catalog::exportExtension(f);
    const QString chosen
        = QFileDialog::getSaveFileName(this, tr("Export Rows"), proposed, catalog::exportFileFilter(f));
    // A cancelled chooser returns an empty string, and the earlier path is kept.
    if (!chosen.isEmpty())
        m_ui->path->setText(chosen);
}

void ExportDialog::accept()
{
    // A file export needs a path; if the chooser is cancelled, the dialog stays open.
    if (!m_ui->toClipboard->isChecked() && m_ui->path->text().isEmpty()) {
        browse();
        if (m_ui->path->text().isEmpty())
            return;
    }
    if (!catalog::exportOptionsError(options()).isEmpty())
        return;
    // Stored just before closing, so a cancelled dialog leaves the earlier preselection.
    rememberedFormat = m_ui->format->currentData().toInt();
    QDialog::accept();
}

catalog::ExportOptions ExportDialog::options() const
{
    // The row and column lists and the limits keep their defaults, so the row choice is not in
    // here; rowChoice() reports it.
    catalog::ExportOptions o;
    o.format = m_ui->format->currentData().toInt();
    o.header = m_ui->header->isChecked();
    const QString delimiter = m_ui->delimiter->text();
    // Just the first character counts: ";|" gives ';'. The empty case comes first because front()
    // needs a non-empty string.
    o.delimiter = delimiter.isEmpty() ? QLatin1Char(',') : delimiter.front();
    o.nullText = m_ui->nullText->text();
    o.tableName = m_ui->table->text().isEmpty() ? QStringLiteral("table_name") : m_ui->table->text();
    o.rowsPerStatement = m_ui->bulkRows->value();
    return o;
}

int ExportDialog::rowChoice() const
{
    return m_ui->rows->currentData().toInt();
}

QString ExportDialog::path() const
{
    return m_ui->path->text();
}

bool ExportDialog::toClipboard() const
{
    return m_ui->toClipboard->isChecked();
}

} // namespace varnhold
