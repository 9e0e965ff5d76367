/*
 * Moves data between the page and files: exports of a whole query result, and the SQL script
 * itself. An export opens its file first, then runs the last query again as a job; each result
 * chunk is formatted and appended, and the end of the job commits or discards the file. The job's
 * shared sink carries the options, file, row count and first error between these steps. Scripts
 * are loaded and saved as raw bytes, and the page's path, tooltip and modified flag change only
 * after the file operation has succeeded.
 */
#include "editor/editorpage_p.h"

#include "config/savefile.h"
#include "editor/sqleditor.h"
#include "pg/rowstore.h"
#include "results/resultpanel.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QTextStream>

namespace varnhold {

namespace {

const char *const lastDirectoryKey = "files/lastDirectory";

} // namespace

// Defined here, where SaveFile is a complete type; the header only declares it, and the unique_ptr
// needs the full type to delete it.
EditorPage::Job::Sink::~Sink()
{
    // An uncommitted save file leaves the target as it was.
    file.reset();
}

// ---- exporting every row

void EditorPage::exportAll(const catalog::ExportOptions &options, const QString &path)
{
    if (!m_lastQuery) {
        log(tr("There is no query to run again for the export."), true);
        return;
    }
    if (isRunning()) {
        log(tr("Wait for the running statement before exporting."), true);
        return;
    }
    auto sink = std::make_shared<Job::Sink>();
    sink->options = options;
    // The options are applied to each chunk on its own, so a row limit or row list meant for the
    // grid must not carry over.
    sink->options.rowLimit = 0;
    sink->options.rows.clear();
    sink->path = path;
    // Binary mode: line breaks inside values are written as they are.
    sink->file = std::make_unique<config::SaveFile>(path);
    // Opened before anything is sent, so a path that cannot be written costs no query.
    if (!sink->file->open()) {
        log(tr("Could not write %1: %2").arg(path, sink->file->errorString()), true);
        return;
    }
    // A copy, so m_lastQuery keeps its own kind and message for later runs.
    Job job = *m_lastQuery;
    job.kind = Export;
    job.message.clear();
    job.sink = sink;
    log(tr("Exporting every row of %1 to %2…").arg(shortStatementText(job.sql), path));
    m_resultPanel->showMessages();
    startJobs({ job });
}

void EditorPage::writeExportChunk(const pg::Result &result)
{
    const std::shared_ptr<Job::Sink> &sink = m_current->sink;
    // After a write error, chunks still arriving are dropped.
    if (!sink || !sink->file || !sink->error.isEmpty() || result.rows() == 0)
        return;
    pg::RowStore store;
    store.append(result);
    catalog::ExportOptions options = sink->options;
    // With two chunks of 100 rows, the first sees a count of 0 and keeps the header; the second
    // sees 100 and leaves it out.
    if (options.header && sink->rows != 0)
        options.header = false;
    QByteArray bytes;
    {
        // The inner scope destroys the stream, which flushes its buffer into bytes before they are
        // written.
        QTextStream out(&bytes, QIODevice::WriteOnly);
        catalog::exportToStream(store, options, out);
    }
    if (!sink->file->write(bytes)) {
        sink->error = sink->file->errorString();
        // Nothing more can be written: the rest of the rows need not come.
        if (m_connection->cancel())
            log(tr("Cancelling…"));
        return;
    }
    sink->rows += result.rows();
}

void EditorPage::finishExport(const Job &job, qint64 ms)
{
    const std::shared_ptr<Job::Sink> &sink = job.sink;
    if (!sink || !sink->file)
        return;
    // Tested before m_failed: a write error cancels the query, which can then fail as well, and
    // the file error is the real cause.
    if (!sink->error.isEmpty()) {
        // The query may have ended well all the same, so the run has to be marked as failed here.
        m_failed = true;
        sink->file->discard();
        log(tr("Could not write %1: %2").arg(sink->path, sink->error), true);
    } else if (m_failed) {
        sink->file->discard();
        log(tr("Export of %1 was not written.").arg(sink->path), true);
    } else if (sink->file->commit()) {
        log(sink->rows == 1 ? tr("Exported 1 row to %1 (%2 ms).").arg(sink->path, QString::number(ms))
                            : tr("Exported %1 rows to %2 (%3 ms).").arg(sink->rows).arg(sink->path).arg(ms));
    } else {
        log(tr("Could not write %1: %2").arg(sink->path, sink->file->errorString()), true);
    }
}

// ---- script files

bool EditorPage::loadFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got and reports no failure itself; a partly read script must not
    // reach the editor.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Decoding would turn the bytes that are not UTF-8 into replacement
    // characters, and a later save would write those over the file.
    if (!QByteArrayView(bytes).isValidUtf8()) {
        if (error)
            *error = tr("The file is not UTF-8 text; it was not opened, so that saving cannot change it.");
        return false;
    }
    // A single CRLF anywhere selects Windows line ends for new lines; the existing ones are not
    // converted.
    m_editor->setEolMode(bytes.contains("\r\n") ? QsciScintilla::EolWindows : QsciScintilla::EolUnix);
    // The bytes go in as they are: text decoding would drop a byte-order mark
    // and a C string would end at a NUL, and a save would then lose them.
    m_editor->SendScintilla(QsciScintillaBase::SCI_CLEARALL);
    // The length is passed explicitly, so a NUL byte does not end the text.
    m_editor->SendScintilla(QsciScintillaBase::SCI_APPENDTEXT, static_cast<unsigned long>(bytes.size()),
                            bytes.constData());
    // Otherwise Undo could take the loaded text out again.
    m_editor->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
    // Must follow the append, which itself marks the document as modified.
    m_editor->setModified(false);
    m_editor->goToPosition(0);
    m_filePath = QFileInfo(path).absoluteFilePath();
    setToolTip(m_filePath);
    Q_EMIT titleChanged();
    return true;
}

// False means the text is still unsaved, either because writing failed or because the file dialog
// was cancelled.
bool EditorPage::save()
{
    if (m_filePath.isEmpty())
        return saveAs();
    QString error;
    if (writeFile(m_filePath, &error))
        return true;
    QMessageBox::warning(this, tr("Save"), tr("Could not save %1:\n%2").arg(m_filePath, error), QMessageBox::Ok);
    return false;
}

bool EditorPage::saveAs()
{
    QSettings settings;
    const QString start
        = m_filePath.isEmpty() ? settings.value(QLatin1String(lastDirectoryKey)).toString() : m_filePath;
    const QString chosen
        = QFileDialog::getSaveFileName(this, tr("Save SQL Script"), start, tr("SQL scripts (*.sql);;All files (*)"));
    if (chosen.isEmpty())
        return false;
    // Remembered before the write, so the directory is kept even when writing fails.
    settings.setValue(QLatin1String(lastDirectoryKey), QFileInfo(chosen).absolutePath());
    QString error;
    if (writeFile(chosen, &error))
        return true;
    QMessageBox::warning(this, tr("Save"), tr("Could not save %1:\n%2").arg(chosen, error), QMessageBox::Ok);
    return false;
}

// On failure the old path and the modified flag stay, so a failed Save As does not redirect the
// next Save.
bool EditorPage::writeFile(const QString &path, QString *error)
{
    // Binary: the text keeps the line endings it has in the editor.
    if (!config::saveWholeFile(path, m_editor->utf8Text(), error))
        return false;
    m_editor->setModified(false);
    m_filePath = QFileInfo(path).absoluteFilePath();
    setToolTip(m_filePath);
    Q_EMIT titleChanged();
    return true;
}

bool EditorPage::isPristine() const
{
    // All three tests count: an opened empty file has a path, and text typed and then deleted can
    // leave the editor modified at length 0.
    return m_filePath.isEmpty() && !m_editor->isModified() && m_editor->length() == 0;
}

} // namespace varnhold
