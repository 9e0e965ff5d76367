/*
 * Runs an editor page's SQL as a queue of jobs, one at a time on the page's connection. startJobs
 * fills the queue and runNext sends its front; onResult takes in the results as they arrive, and
 * onQueryFinished closes the job and calls runNext again, until finishRun ends the run. m_current
 * holds the job on the server. The counters, tag and flags beside it are reset per job, while
 * m_failed and m_runGotRows span the run. Once m_failed is set, jobs go out only if they are
 * marked for failure, which is how EXPLAIN ANALYZE still gets its rollback.
 */
#include "editor/editorpage_p.h"

#include "connections/session.h"
#include "editor/plainquery.h"
#include "editor/sqleditor.h"
#include "pg/rowstore.h"
#include "results/edittarget.h"
#include "results/plan.h"
#include "results/planview.h"
#include "results/resultmodel.h"
#include "results/resultpanel.h"
#include "results/resultview.h"

namespace varnhold {

namespace {

// Rows come in pieces of this size, so the row and byte limits are tested once per piece, not per
// row.
constexpr int chunkRows = 1000;

// Put straight before the statement, hence the trailing space. Its length becomes the job's
// prefixLength, which markError takes off error positions.
const QByteArray explainPrefix("EXPLAIN (FORMAT JSON) ");
const QByteArray explainAnalyzePrefix("EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) ");

// Sums the data of all chunks the store holds, so the result is a total, not the growth since the
// last call.
qint64 keptBytes(const pg::RowStore &rows)
{
    qint64 bytes = 0;
    for (const pg::RowStore::Chunk &chunk : rows.chunks)
        bytes += chunk.data.size();
    return bytes;
}

// SELECT INTO ends with a "SELECT n" tag too, so the tag alone does not prove a query harmless;
// finishStatement relies on it together with isPlainQuery.
bool isSelectTag(const QByteArray &tag)
{
    return tag.startsWith("SELECT ");
}

} // namespace

// With alsoOnFailure the job is sent whether or not an earlier one failed, as cleanup such as
// ROLLBACK needs.
EditorPage::Job transactionJob(const QByteArray &sql, bool alsoOnFailure)
{
    EditorPage::Job job;
    job.kind = EditorPage::Transaction;
    job.sql = sql;
    job.alsoOnFailure = alsoOnFailure;
    return job;
}

// Makes a one-line title: line breaks and runs of spaces become single spaces, and a text of 75
// units is cut to 60 plus the "…".
QString shortStatementText(const QByteArray &sql)
{
    QString text = QString::fromUtf8(sql).simplified();
    if (text.size() > 60) {
        // A character outside the Basic Multilingual Plane is two units; one
        // cut between them would show a broken character before the "…".
        text.truncate(text.at(59).isHighSurrogate() ? 59 : 60);
        text += QChar(0x2026);
    }
    return text;
}

// ---- the job queue

void EditorPage::startJobs(std::deque<Job> jobs)
{
    m_editor->clearErrors();
    // Replaces whatever was queued, so callers check first that no run is under way.
    m_queue = std::move(jobs);
    m_failed = false;
    m_runGotRows = false;
    runNext();
    // A run whose first job could not be sent has ended already.
    if (isRunning())
        Q_EMIT runningChanged(true);
}

void EditorPage::runNext()
{
    // Drops the jobs that do not fit the outcome so far. With BEGIN, the EXPLAIN and ROLLBACK
    // queued, a failed BEGIN skips the EXPLAIN, but ROLLBACK goes out because it has
    // alsoOnFailure.
    while (!m_queue.empty()) {
        const Job &front = m_queue.front();
        const bool runs = m_failed ? front.alsoOnFailure || front.onlyOnFailure : !front.onlyOnFailure;
        if (runs)
            break;
        m_queue.pop_front();
    }
    if (m_queue.empty()) {
        finishRun();
        return;
    }
    // A cancel request strikes whatever the connection is running when it reaches the server, so a
    // job sent now could be stopped by mistake. The queue stays as it is until onCancelFinished
    // calls here again.
    if (m_connection->isCancelling()) {
        m_waitingForCancel = true;
        updateActions();
        return;
    }
    m_waitingForCancel = false;

    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    // State of the single job. m_failed is left alone here, since the loop above needs it from the
    // jobs before.
    m_gotRows = false;
    m_rows = 0;
    m_shownRows = 0;
    m_shownBytes = 0;
    m_tag.clear();
    m_lookupResults.clear();
    m_stoppedAtLimit = false;
    const JobKind kind = m_current->kind;
    m_currentPlain = (kind == Statement || kind == Export) && catalog::isPlainQuery(m_current->sql);
    // Stopping at the limit is an error to the server and would break an open transaction, so it
    // is allowed only outside one. The status must be read before sendQuery, which makes the
    // connection active.
    m_limitCancels = kind == Statement && m_currentPlain && m_connection->transactionStatus() == PQTRANS_IDLE;
    m_timer.start();
    // A plan is read from a PGRES_TUPLES_OK result that has rows; in chunked mode that status
    // comes with none, so only statements and exports ask for chunks.
    const int chunk = kind == Statement || kind == Export ? chunkRows : 0;
    if (m_connection->sendQuery(m_current->sql, chunk, m_current->copyData)) {
        updateActions();
        updateStatus();
        return;
    }
    // A connection that broke on the send has ended the run through its state.
    if (!isRunning())
        return;
    log(tr("Could not run the statement: %1").arg(m_connection->lastError()), true);
    finishRun();
}

void EditorPage::finishRun()
{
    // An export whose run ends without its own end (the connection went) is
    // dropped with its save file; the target stays as it was, and says so.
    if (m_current && m_current->sink && m_current->sink->file)
        log(tr("Export of %1 was not written.").arg(m_current->sink->path), true);
    // Cleared before the signal goes out, because its receivers may act on the ended run at once,
    // as the loop in waitForRunEnd does.
    m_queue.clear();
    m_current.reset();
    m_waitingForCancel = false;
    updateActions();
    updateStatus();
    Q_EMIT runningChanged(false);
}

void EditorPage::cancel()
{
    // This only sends the request. The job stays current until the server answers; a cancel error
    // then sets m_failed in onResult, and runNext skips the jobs not meant for failure.
    if (m_current && m_connection->cancel())
        log(tr("Cancelling…"));
}

void EditorPage::onCancelFinished()
{
    // Goes on only if runNext parked the queue; with a job still current, its own end calls
    // runNext.
    if (m_waitingForCancel && !m_current)
        runNext();
}

void EditorPage::onResult(const pg::Result &result)
{
    if (!m_current)
        return;
    Job &job = *m_current;
    // Taken before the error test, so an error in the lookup does not fail the run;
    // resolveEditTarget gets it among the other results.
    if (job.kind == EditTargetLookup) {
        m_lookupResults.push_back(result);
        return;
    }
    ResultView *view = m_resultPanel->resultView();
    if (result.isError()) {
        // The answer to the row limit's own cancel.
        if (m_stoppedAtLimit && result.sqlState() == "57014")
            return;
        // The answer to the cancel of an export whose file refused a chunk:
        // the export says why itself.
        if (job.kind == Export && job.sink && !job.sink->error.isEmpty() && result.sqlState() == "57014") {
            // Unlike the row limit's cancel, this one counts as a failure of the run.
            m_failed = true;
            return;
        }
        m_failed = true;
        const QString text = result.errorMessage();
        log(text, true);
        markError(result, text);
        if (job.kind == Explain) {
            m_resultPanel->planView()->showMessage(text, true);
        } else if (job.kind == SaveChange || job.keepsSave) {
            // The grid keeps the edits, so the user can mend them where the
            // failure is told.
            view->showEditMessage(tr("Nothing was saved: %1").arg(text), true);
        } else if (job.kind == Statement && !m_gotRows) {
            // Once rows have arrived they stay in the grid, and the error is told by the log and
            // the editor's mark alone.
            clearOlderRows(job);
            view->showError(text);
            m_resultPanel->showResults();
        }
        return;
    }

    const int status = result.status();
    if (job.kind == Statement) {
        // An empty table still gives a result with columns, so m_gotRows means that a result set
        // came, not that it had rows.
        if ((status == PGRES_TUPLES_OK || status == PGRES_TUPLES_CHUNK) && result.columns() > 0) {
            if (!m_gotRows) {
                m_gotRows = true;
                m_runGotRows = true;
                // The grid now shows this statement, so an older query must not
                // stand in for it on a re-run or an export.
                m_lastQuery.reset();
                if (m_currentPlain) {
                    // The callback is kept by the view and may fire after the page is gone. The
                    // job is copied because m_current is emptied when the query finishes.
                    QPointer<EditorPage> self(this);
                    view->setRerunCallback([self, copy = job] {
                        if (self && self->m_connection->state() == pg::Connection::State::Ready && !self->isRunning())
                            self->startJobs({ copy });
                    });
                } else {
                    view->setRerunCallback({});
                }
                view->beginRun(shortStatementText(job.sql));
            }
            // Counts the rows received, m_shownRows those kept. With a limit of 1500 inside a
            // transaction, chunks of 1000 are kept twice, as 1000 is still below the limit; a
            // third is only counted, giving 3000 rows, the first 2000 shown.
            m_rows += result.rows();
            // A job that may not be stopped runs to its end; the rows past the
            // limit are counted, not kept.
            if (m_limitCancels || (m_shownRows < m_rowLimit && m_shownBytes < m_byteLimit)) {
                view->appendResult(result);
                m_shownRows += result.rows();
                // Set, not added, as keptBytes already covers the whole store.
                m_shownBytes = keptBytes(view->model()->rowStore());
            }
            const bool full = m_rows >= m_rowLimit || m_shownBytes >= m_byteLimit;
            // The flag keeps the cancel from being sent twice. Chunks already on their way are
            // still appended, so a stopped query has m_shownRows equal to m_rows.
            if (full && m_limitCancels && !m_stoppedAtLimit && m_connection->cancel())
                m_stoppedAtLimit = true;
        }
        // libpq puts the tag on the last rows when they fill no whole chunk,
        // and the zero-row result after them then has none.
        if (status == PGRES_TUPLES_CHUNK) {
            const QByteArray tag = result.commandStatus();
            if (!tag.isEmpty())
                m_tag = tag;
            return;
        }
    }
    if (job.kind == Statement || job.kind == Transaction || job.kind == SaveChange) {
        // An empty tag must not wipe the one from a statement's last chunk: finishStatement tells
        // by it whether the query reached its end.
        const QByteArray tag = result.commandStatus();
        if (!tag.isEmpty() || job.kind != Statement)
            m_tag = tag;
    }
    if (job.kind == Explain && status == PGRES_TUPLES_OK && result.rows() > 0) {
        QString error;
        // FORMAT JSON returns the whole plan as one value in one row.
        const std::optional<catalog::Plan> plan = catalog::parsePlan(result.value(0, 0), &error);
        if (plan)
            m_resultPanel->planView()->setPlan(*plan);
        else
            m_resultPanel->planView()->showMessage(error, true);
    }
    if (job.kind == Export)
        writeExportChunk(result);
}

void EditorPage::markError(const pg::Result &result, const QString &text)
{
    const Job &job = *m_current;
    const int position = result.errorPosition();
    // Positions count from 1 in the text as sent, so one within the prefix, or 0 for none, has no
    // place in the editor. A negative offset rules out marking as well.
    if (position <= job.prefixLength || job.offset < 0)
        return;
    const QByteArray statement = job.sql.mid(job.prefixLength);
    // With the 22 characters of the plain EXPLAIN prefix, position 30 leaves 30 - 22 - 1 = 7
    // characters before the error. These become bytes, then a place in the text before variables
    // were filled in, then one in the editor.
    const qint64 bytes = script::utf8BytesOfCharacters(statement, position - job.prefixLength - 1);
    m_editor->markError(script::mapPosition(bytes, job.substitutions) + job.offset, text);
}

void EditorPage::onQueryFinished()
{
    if (!m_current)
        return;
    // Taken out before anything else, so finishRun does not report a finished export as not
    // written. The tag and counters still describe this job until runNext resets them.
    Job job = std::move(*m_current);
    m_current.reset();
    const qint64 ms = m_timer.elapsed();
    switch (job.kind) {
    case Statement:
        finishStatement(job, ms);
        break;
    case Explain:
        if (!m_failed)
            log(tr("Explained: %1 (%2 ms)").arg(shortStatementText(job.sql.mid(job.prefixLength))).arg(ms));
        break;
    case EditTargetLookup: {
        ResultModel *model = m_resultPanel->resultView()->model();
        model->setEditTarget(catalog::resolveEditTarget(model->rowStore(), m_lookupResults));
        break;
    }
    case SaveChange:
        // A tag such as "UPDATE 0" is no error to the server, so the failure is set here, and
        // runNext then skips the jobs that need success.
        if (!m_failed && !catalog::isSingleRowTag(m_tag)) {
            m_failed = true;
            const QString text = tr("%1 changed %2 instead of one row; nothing was saved.")
                                     .arg(shortStatementText(job.sql), QString::fromUtf8(m_tag));
            log(text, true);
            m_resultPanel->resultView()->showEditMessage(text, true);
        }
        break;
    case Export:
        finishExport(job, ms);
        break;
    case Transaction:
        break;
    }
    if (!job.message.isEmpty() && !m_failed)
        log(job.message);
    if (job.reloadSnapshot && m_session && !m_failed)
        m_session->reloadSnapshot(m_database);
    // Must come before runNext, which may end the run: settleGridChanges waits for that end and
    // then asks the model whether changes are left.
    if (job.keepsSave && !m_failed)
        keepSavedChanges();
    runNext();
}

void EditorPage::finishStatement(const Job &job, qint64 ms)
{
    if (m_session && !m_failed) {
        // Definitions made inside an open transaction are not visible to other sessions yet, so
        // the reload waits for COMMIT. Committing a failed transaction is answered with the tag
        // ROLLBACK and reloads nothing.
        const bool definition = m_tag.startsWith("CREATE") || m_tag.startsWith("ALTER") || m_tag.startsWith("DROP");
        if ((definition && m_connection->transactionStatus() == PQTRANS_IDLE) || m_tag == "COMMIT")
            m_session->reloadSnapshot(m_database);
    }

    // A cancel that came after the last row stopped nothing: the query
    // ended with its own tag.
    if (m_stoppedAtLimit && isSelectTag(m_tag))
        m_stoppedAtLimit = false;
    const int rows = int(m_rows);
    const bool dropped = m_shownRows < m_rows;
    QString line = shortStatementText(job.sql);
    if (m_stoppedAtLimit)
        line += rows == 1 ? tr(": stopped after 1 row") : tr(": stopped after %1 rows").arg(rows);
    else if (dropped)
        line += tr(": %1 rows, the first %2 shown").arg(rows).arg(m_shownRows);
    else if (m_gotRows)
        line += rows == 1 ? tr(": 1 row") : tr(": %1 rows").arg(rows);
    else if (!m_tag.isEmpty())
        line += QStringLiteral(": ") + QString::fromUtf8(m_tag);
    line += tr(" (%1 ms)").arg(ms);
    if (!m_failed || m_stoppedAtLimit)
        log(line);

    ResultView *view = m_resultPanel->resultView();
    // Only a plain query may be run again: a statement that changed data must
    // never be repeated by Run Again, a refresh or an export.
    const bool rerunnable = m_currentPlain && (isSelectTag(m_tag) || m_stoppedAtLimit);
    if (m_gotRows) {
        // onResult offered the re-run at the first rows; a plain query that then broke off with an
        // error has no SELECT tag, and the offer is withdrawn.
        if (!rerunnable)
            view->setRerunCallback({});
        QString status;
        if (m_stoppedAtLimit)
            status = rows == 1 ? tr("First row, %1 ms").arg(ms) : tr("First %1 rows, %2 ms").arg(rows).arg(ms);
        else if (dropped)
            status = tr("First %1 of %2 rows, %3 ms").arg(m_shownRows).arg(rows).arg(ms);
        else
            status = rows == 1 ? tr("1 row, %1 ms").arg(ms) : tr("%1 rows, %2 ms").arg(rows).arg(ms);
        view->finishRun(status);
    } else if (!m_failed) {
        view->setRerunCallback({});
        clearOlderRows(job);
        view->showMessage(m_tag.isEmpty() ? tr("Done in %1 ms.").arg(ms)
                                          : tr("%1 in %2 ms.").arg(QString::fromUtf8(m_tag)).arg(ms));
    }
    view->setComplete(!m_stoppedAtLimit && !dropped);
    if (m_gotRows && !m_failed) {
        // onResult emptied m_lastQuery at the first rows, so without this a result has no query to
        // repeat.
        if (rerunnable)
            m_lastQuery = job;
        lookUpEditTarget();
    }
}

// The rows of an earlier run must not stand behind a statement that returned
// none: not under its title, not on the Text and Record pages, not for Edit
// or an export. Rows of an earlier statement of the same run stay.
void EditorPage::clearOlderRows(const Job &job)
{
    if (m_runGotRows)
        return;
    m_lastQuery.reset();
    ResultView *view = m_resultPanel->resultView();
    view->setRerunCallback({});
    view->beginRun(shortStatementText(job.sql));
    view->finishRun(QString());
}

// ---- statement picking

void EditorPage::runStatement()
{
    if (!isReady())
        return;
    std::deque<Job> jobs;
    for (const SqlEditor::Statement &statement : m_editor->statementsAtCaret()) {
        // Meta-commands take effect while the jobs are being built, in text order, so a \set
        // before a statement already counts when that statement's variables are filled in below.
        if (statement.isMetaCommand) {
            QString output;
            if (!script::runMetaCommand(m_variables, statement.sql, &output))
                log(tr("Skipped psql command: %1").arg(shortStatementText(statement.sql)));
            else if (!output.isEmpty())
                log(output);
            continue;
        }
        Job job;
        job.sql = substituteVariables(statement.sql, &job);
        job.copyData = statement.copyData;
        job.offset = statement.offset;
        jobs.push_back(std::move(job));
    }
    if (jobs.empty()) {
        log(tr("Nothing to run here: put the cursor in a statement or select some."));
        return;
    }
    // The run replaces the grid, and its pending edits with it.
    QPointer<EditorPage> self(this);
    // The question runs an event loop, in which the page may be destroyed or the connection become
    // busy; hence the checks are repeated afterwards.
    const bool settled = settleGridChanges(tr("running a statement"));
    if (!self || !settled || !isReady())
        return;
    m_resultPanel->showResults();
    startJobs(std::move(jobs));
}

QByteArray EditorPage::substituteVariables(const QByteArray &sql, Job *job)
{
    // A variable that is not set does not stop the run: its name is logged and the text goes to
    // the server with it. The substitutions recorded in the job let markError map positions back.
    QStringList missing;
    const QByteArray text = script::interpolateVariables(m_variables, sql, &job->substitutions, &missing);
    for (const QString &name : std::as_const(missing))
        log(tr("psql variable :%1 is not set; left as it is.").arg(name));
    return text;
}

// ---- EXPLAIN

void EditorPage::explain(bool analyze)
{
    if (!isReady())
        return;
    PlanView *planView = m_resultPanel->planView();
    const std::vector<SqlEditor::Statement> statements = m_editor->statementsAtCaret();
    if (statements.size() != 1 || statements[0].isMetaCommand || statements[0].copyData) {
        planView->showMessage(tr("Put the cursor in one SQL statement, or select one, to explain it."), true);
        m_resultPanel->showPlan();
        return;
    }
    const SqlEditor::Statement &statement = statements[0];
    const QByteArray &prefix = analyze ? explainAnalyzePrefix : explainPrefix;
    std::deque<Job> run;
    // ANALYZE really executes the statement, so its changes are undone afterwards: by a
    // transaction of its own, or by a savepoint if the user has one open, whose earlier work must
    // survive.
    if (analyze) {
        const int status = m_connection->transactionStatus();
        if (status == PQTRANS_IDLE) {
            run.push_back(transactionJob("BEGIN"));
        } else if (status == PQTRANS_INTRANS) {
            run.push_back(transactionJob("SAVEPOINT varnhold_explain"));
        } else {
            planView->showMessage(
                tr("The current transaction has failed; roll it back before running EXPLAIN ANALYZE."), true);
            m_resultPanel->showPlan();
            return;
        }
    }
    Job job;
    job.kind = Explain;
    // The prefix is added after the substitution, so the recorded positions count from the
    // statement's start; markError relies on that.
    job.sql = prefix + substituteVariables(statement.sql, &job);
    job.offset = statement.offset;
    job.prefixLength = int(prefix.size());
    // Read before the EXPLAIN job is pushed, while an empty queue still means that nothing has to
    // be undone.
    const bool wrapped = !run.empty();
    const bool inTransaction = wrapped && run.front().sql.startsWith("SAVEPOINT");
    run.push_back(std::move(job));
    if (wrapped && inTransaction) {
        // The order matters: a failed EXPLAIN leaves the transaction aborted, and RELEASE is
        // accepted only after ROLLBACK TO has revived it. ROLLBACK TO keeps the savepoint, so
        // RELEASE is needed to remove it.
        run.push_back(transactionJob("ROLLBACK TO SAVEPOINT varnhold_explain", true));
        run.push_back(transactionJob("RELEASE SAVEPOINT varnhold_explain", true));
    } else if (wrapped) {
        run.push_back(transactionJob("ROLLBACK", true));
    }
    planView->showMessage(tr("Explaining…"), false);
    m_resultPanel->showPlan();
    startJobs(std::move(run));
}

} // namespace varnhold
