/*
 * Turns the edits made in the result grid into SQL and settles the grid once they are stored. A
 * lookup job first gives the grid its edit target; without key columns there, a save is refused. A
 * save then goes through the page's queue as one run: an opening transaction command, one job per
 * change, the closing command, the undo commands for a failure, and the last query again. The
 * transaction status of the connection decides whether that run has its own transaction or a
 * savepoint inside the open one.
 */
#include "editor/editorpage_p.h"

#include "results/edittarget.h"
#include "results/resultmodel.h"
#include "results/resultpanel.h"
#include "results/resultview.h"
#include "results/savechangesdialog.h"

#include <algorithm>

namespace varnhold {

// ---- edit target and saving the grid

void EditorPage::lookUpEditTarget()
{
    ResultModel *model = m_resultPanel->resultView()->model();
    QString reason;
    const uint oid = catalog::sourceTable(model->rowStore(), &reason);
    // An oid of 0 means the rows have no single table to edit. The reason then goes into an
    // otherwise empty target, and nothing is sent.
    if (oid == 0) {
        catalog::EditTarget target;
        target.error = reason;
        model->setEditTarget(target);
        return;
    }
    Job job;
    job.kind = EditTargetLookup;
    job.sql = catalog::editTargetLookupSql(oid);
    // At the front, so the lookup is sent before jobs that are already waiting. This only queues
    // the job; it does not start a run.
    m_queue.push_front(std::move(job));
}

bool EditorPage::saveChanges(bool confirm)
{
    ResultView *view = m_resultPanel->resultView();
    ResultModel *model = view->model();
    const catalog::EditTarget &target = model->editTarget();
    if (!model->hasChanges() || target.keyColumns.empty() || !isReady())
        return false;
    const QList<QByteArray> statements = target.statements(model->changes());
    const int status = m_connection->transactionStatus();
    // PostgreSQL refuses ordinary commands in a failed transaction, so the SAVEPOINT below would
    // fail too.
    if (status == PQTRANS_INERROR) {
        const QString text = tr("The current transaction has failed; roll it back before saving.");
        log(text, true);
        view->showEditMessage(text, true);
        return false;
    }
    const bool inTransaction = status == PQTRANS_INTRANS;
    if (confirm) {
        // The page can be deleted while the dialog runs its event loop, so the guard is tested
        // before any member is used again.
        QPointer<EditorPage> self(this);
        SaveChangesDialog dialog(target.schema + QLatin1Char('.') + target.table, statements, inTransaction, this);
        const int answer = dialog.exec();
        if (!self || answer != QDialog::Accepted)
            return false;
        // The dialog's own event loop may have let something else start.
        if (!isReady())
            return false;
    }
    view->showEditMessage(QString(), false);
    const int n = int(statements.size());
    // Two changes outside a transaction give BEGIN, change, change, COMMIT, ROLLBACK, last query.
    // In an open transaction they give SAVEPOINT, change, change, RELEASE, ROLLBACK TO, RELEASE,
    // last query. The jobs marked onlyOnFailure are the undo path.
    std::deque<Job> run;
    run.push_back(transactionJob(inTransaction ? "SAVEPOINT varnhold_save" : "BEGIN"));
    for (const QByteArray &statement : statements) {
        Job job;
        job.kind = SaveChange;
        job.sql = statement;
        run.push_back(std::move(job));
    }
    Job done = transactionJob(inTransaction ? "RELEASE SAVEPOINT varnhold_save" : "COMMIT");
    if (inTransaction)
        done.message = n == 1 ? tr("Saved 1 change in the open transaction.")
                              : tr("Saved %1 changes in the open transaction.").arg(n);
    else
        done.message = n == 1 ? tr("Saved 1 change.") : tr("Saved %1 changes.").arg(n);
    done.keepsSave = true;
    run.push_back(std::move(done));
    Job undo = transactionJob(inTransaction ? "ROLLBACK TO SAVEPOINT varnhold_save" : "ROLLBACK");
    undo.onlyOnFailure = true;
    run.push_back(std::move(undo));
    if (inTransaction) {
        // ROLLBACK TO leaves the savepoint itself in place, so a failed save also has to release
        // it.
        Job release = transactionJob("RELEASE SAVEPOINT varnhold_save");
        release.onlyOnFailure = true;
        run.push_back(std::move(release));
    }
    // Last in the run, so the query reads the table after the save has been kept or undone.
    if (m_lastQuery)
        run.push_back(*m_lastQuery);
    startJobs(std::move(run));
    return true;
}

// A kept save leaves nothing pending, or a second Save would apply it again.
// A plain query runs again next and shows the stored rows; any other result
// (rows an INSERT, UPDATE or data-modifying WITH returned) cannot be run
// again, so its grid leaves edit mode and says why.
void EditorPage::keepSavedChanges()
{
    ResultView *view = m_resultPanel->resultView();
    ResultModel *model = view->model();
    model->discardChanges();
    if (std::any_of(m_queue.begin(), m_queue.end(), [](const Job &job) { return job.kind == Statement; }))
        return;
    catalog::EditTarget target;
    // Still inside a transaction here means the save was only a released savepoint, and the user's
    // own COMMIT is yet to come.
    target.error = m_connection->transactionStatus() == PQTRANS_INTRANS
        ? tr("The changes are saved in the open transaction; run a query to see the table.")
        : tr("The changes are saved; run a query to see the table.");
    model->setEditTarget(target);
    view->showEditMessage(target.error, false);
}

} // namespace varnhold
