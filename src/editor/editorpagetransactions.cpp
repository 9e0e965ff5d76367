#include "editor/editorpage_p.h"

#include "editor/sqleditor.h"
#include "results/edittarget.h"
#include "results/resultmodel.h"
#include "results/resultpanel.h"
#include "results/resultview.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace varnhold {

// ---- transactions, closing

void EditorPage::startTransactionJob(const QByteArray &sql, const QString &message, bool reload)
{
    Job job = transactionJob(sql);
    job.message = message;
    job.reloadSnapshot = reload;
    startJobs({ job });
}

void EditorPage::beginTransaction()
{
    if (isReady() && m_connection->transactionStatus() == PQTRANS_IDLE)
        startTransactionJob("BEGIN", tr("Transaction started."), false);
}

void EditorPage::commitTransaction()
{
    if (isReady() && m_connection->transactionStatus() == PQTRANS_INTRANS)
        startTransactionJob("COMMIT", tr("Committed."), true);
}

void EditorPage::rollbackTransaction()
{
    const int status = m_connection->transactionStatus();
    if (isReady() && (status == PQTRANS_INTRANS || status == PQTRANS_INERROR))
        startTransactionJob("ROLLBACK", tr("Rolled back."), false);
}

bool EditorPage::canClose()
{
    // Asked again while a commit or a stop is awaited: the first answer is
    // still to come.
    if (m_settling || m_closing)
        return false;
    QPointer<EditorPage> self(this);
    m_closing = true;
    const bool saved = maybeSave();
    if (!self)
        return false;
    const bool settled = saved && settleGridChanges(tr("closing it"));
    if (!self)
        return false;
    m_closing = false;
    return settled && settleTransaction(tr("closing it"));
}

bool EditorPage::maybeSave()
{
    if (!m_editor->isModified())
        return true;
    const QString name = m_filePath.isEmpty() ? m_pageName : QFileInfo(m_filePath).fileName();
    const QMessageBox::StandardButton answer
        = QMessageBox::question(this, tr("Unsaved Changes"), tr("Save the changes to %1?").arg(name),
                                QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Save)
        return save();
    return answer == QMessageBox::Discard;
}

// Runs the event loop until the run has ended; false when the page was
// destroyed meanwhile, and then nothing of it may be touched.
bool EditorPage::waitForRunEnd()
{
    if (!isRunning())
        return true;
    QPointer<EditorPage> self(this);
    m_settling = true;
    QEventLoop loop;
    connect(this, &EditorPage::runningChanged, &loop, [&loop](bool running) {
        if (!running)
            loop.quit();
    });
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    if (isRunning())
        loop.exec(QEventLoop::AllEvents);
    if (!self)
        return false;
    m_settling = false;
    return true;
}

bool EditorPage::settleTransaction(const QString &action)
{
    if (m_settling)
        return false;
    // A run that only waits for an earlier cancel request has nothing on the
    // server.
    if (!m_current && m_waitingForCancel)
        finishRun();
    const bool running = isRunning();
    const int status = m_connection->transactionStatus();
    if (!running && status != PQTRANS_INTRANS && status != PQTRANS_INERROR)
        return true;

    QString text;
    bool offerCommit = false;
    if (running) {
        text = tr("A statement is still running in %1. Stop it before %2? If it stops before it ends, anything it "
                  "changed is rolled back.");
    } else if (status == PQTRANS_INTRANS) {
        text = tr("%1 has a transaction open. Commit it before %2, or roll it back?");
        offerCommit = true;
    } else {
        text = tr("The transaction in %1 has failed; it is rolled back before %2.");
    }
    QPointer<EditorPage> self(this);
    QMessageBox box(QMessageBox::Question, tr("Open Transaction"), text.arg(title(), action), QMessageBox::NoButton,
                    this);
    QPushButton *commit = offerCommit ? box.addButton(tr("&Commit"), QMessageBox::AcceptRole) : nullptr;
    QPushButton *rollback
        = box.addButton(running ? tr("&Stop and Roll Back") : tr("&Roll Back"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    m_settling = true;
    box.exec();
    if (!self)
        return false;
    m_settling = false;
    QAbstractButton *clicked = box.clickedButton();

    if (clicked == rollback) {
        if (!running) {
            log(tr("Rolled back before %1.").arg(action));
            return true;
        }
        // Only the server's answer tells whether the statement stopped, so the
        // page waits for it before it says what became of the changes.
        if (m_current) {
            const bool stopping = m_connection->cancel();
            m_queue.clear();
            if (!stopping) {
                log(tr("The statement could not be stopped; it may still end on the server and keep what it "
                       "changed."),
                    true);
                return true;
            }
            log(tr("Cancelling…"));
            if (!waitForRunEnd())
                return false;
        } else if (isRunning()) {
            finishRun();
        }
        if (m_connection->state() != pg::Connection::State::Ready)
            log(tr("The connection ended before the statement did; whether what it changed was kept is not known."),
                true);
        else if (!m_failed && m_connection->transactionStatus() == PQTRANS_IDLE)
            log(tr("The statement ended before it could be stopped; what it changed is kept."), true);
        else
            log(tr("Rolled back before %1.").arg(action));
        return true;
    }
    if (commit && clicked == commit) {
        if (isRunning())
            return false;
        Job job = transactionJob("COMMIT");
        job.message = tr("Committed before %1.").arg(action);
        job.reloadSnapshot = true;
        startJobs({ job });
        if (!waitForRunEnd())
            return false;
        if (m_failed || m_connection->transactionStatus() != PQTRANS_IDLE) {
            m_resultPanel->showMessages();
            QMessageBox::warning(this, tr("Commit Failed"), tr("The transaction could not be committed; see Messages."),
                                 QMessageBox::Ok);
            return false;
        }
        return true;
    }
    return false;
}

// ---- the grid's pending edits before closing or switching

// Pending grid edits go with the grid's next run or with the page; the user
// says first whether they are saved. True when the caller may go on: nothing
// is pending, the user let the edits go, or their save was kept.
bool EditorPage::settleGridChanges(const QString &action)
{
    ResultModel *model = m_resultPanel->resultView()->model();
    if (!model->hasChanges())
        return true;
    if (m_settling)
        return false;
    const bool canSave
        = isReady() && !model->editTarget().keyColumns.empty() && m_connection->transactionStatus() != PQTRANS_INERROR;
    QPointer<EditorPage> self(this);
    m_settling = true;
    const QMessageBox::StandardButton answer = canSave
        ? QMessageBox::question(
            this, tr("Unsaved Grid Changes"),
            tr("The grid of %1 has changes that are not saved. Save them before %2?").arg(title(), action),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save)
        : QMessageBox::question(
            this, tr("Unsaved Grid Changes"),
            tr("The grid of %1 has changes that cannot be saved now. Discard them before %2?").arg(title(), action),
            QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel);
    if (!self)
        return false;
    m_settling = false;
    if (answer == QMessageBox::Discard)
        return true;
    if (answer != QMessageBox::Save || !saveChanges(true) || !waitForRunEnd())
        return false;
    // A failed save keeps its edits, and the caller stops with them.
    return !model->hasChanges();
}

} // namespace varnhold
