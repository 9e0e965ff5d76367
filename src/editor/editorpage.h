#pragma once

#include "connections/objectkind.h"
#include "connections/session.h"
#include "language/variables.h"
#include "pg/connection.h"
#include "pg/result.h"
#include "results/exportwriter.h"
#include "shell/workspacepage.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QComboBox;
class QKeySequence;
class QLabel;

namespace varnhold::config {
class SaveFile;
}

namespace varnhold {

class ConnectionBrowser;
class ResultPanel;
class SqlEditor;

// The work page of one SQL script: the editor above the result panel, a
// toolbar with the connection choice and the run and transaction actions,
// and a connection of its own, so that a transaction belongs to the page.
// Everything it sends goes through one queue of jobs, one on the wire at a
// time.
class EditorPage : public WorkspacePage
{
    Q_OBJECT

public:
    enum JobKind : int {
        Statement = 0,
        Explain = 1,
        Transaction = 2,
        EditTargetLookup = 3,
        SaveChange = 4,
        Export = 5,
    };

    struct Job
    {
        // The file an Export job writes, shared by the copies of the job.
        struct Sink
        {
            catalog::ExportOptions options;
            QString path;
            std::unique_ptr<config::SaveFile> file;
            qint64 rows = 0;
            // Why the file could not take a chunk; the export then stops.
            QString error;

            ~Sink();
        };

        JobKind kind = Statement;
        QByteArray sql; // as sent: interpolated, with any EXPLAIN prefix
        std::optional<QByteArray> copyData;
        qint64 offset = -1; // of the statement in the editor text; -1 = not from it
        int prefixLength = 0;
        std::vector<script::Substitution> substitutions;
        bool alsoOnFailure = false;
        bool onlyOnFailure = false;
        QString message; // logged at the end, unless the run failed
        bool reloadSnapshot = false;
        std::shared_ptr<Sink> sink;
        // The COMMIT or RELEASE that keeps a save of the grid's edits.
        bool keepsSave = false;
    };

    EditorPage(ConnectionBrowser *browser, const QString &name, QWidget *parent = nullptr);
    ~EditorPage() override;

    void bindSession(Session *session, const QString &database);

    QString title() const override;
    QColor tabColor() const override;
    bool canClose() override;

    bool isPristine() const;
    bool loadFile(const QString &path, QString *error);
    bool save();
    bool saveAs();
    // False when nothing was sent: nothing to save, not ready, or cancelled.
    bool saveChanges(bool confirm);

    Session *session() const { return m_session; }
    // Empty for the profile's own database.
    QString database() const { return m_database; }
    QString filePath() const { return m_filePath; }
    SqlEditor *editor() const { return m_editor; }
    ResultPanel *resultPanel() const { return m_resultPanel; }
    // A job is on the wire, or the run waits for a cancel request to end.
    bool isRunning() const { return m_current.has_value() || m_waitingForCancel; }

Q_SIGNALS:
    void runningChanged(bool running);
    void objectRequested(varnhold::Session *session, QString database, varnhold::catalog::ObjectKind kind, uint oid);

private:
    QAction *makeAction(const QIcon &icon, const QString &text, const QKeySequence &shortcut,
                        void (EditorPage::*handler)());
    bool isReady() const;
    void updateActions();
    void updateStatus();
    void syncSessions();
    bool followSessionState();
    void onConnectionActivated(int index);
    void onConnectionStateChanged(pg::Connection::State state);
    void onSnapshotChanged(const QString &database);
    void onNotice(const QString &message);
    void onObjectActivated(uint oid, catalog::ObjectKind kind, const QString &name);
    void reconnectSession();
    void disconnectSession();
    void openConnection();
    void dropRun();
    void log(const QString &text, bool error = false);

    void startJobs(std::deque<Job> jobs);
    void runNext();
    void finishRun();
    void cancel();
    void onResult(const pg::Result &result);
    void onQueryFinished();
    void onCancelFinished();
    void markError(const pg::Result &result, const QString &text);
    void finishStatement(const Job &job, qint64 ms);
    void clearOlderRows(const Job &job);

    void runStatement();
    QByteArray substituteVariables(const QByteArray &sql, Job *job);
    void explain(bool analyze);
    void explainPlan() { explain(false); }
    void explainAnalyze() { explain(true); }

    void beginTransaction();
    void commitTransaction();
    void rollbackTransaction();
    void startTransactionJob(const QByteArray &sql, const QString &message, bool reload);
    bool maybeSave();
    bool settleTransaction(const QString &action);
    bool settleGridChanges(const QString &action);
    void keepSavedChanges();
    bool waitForRunEnd();

    void lookUpEditTarget();
    void exportAll(const catalog::ExportOptions &options, const QString &path);
    void writeExportChunk(const pg::Result &result);
    void finishExport(const Job &job, qint64 ms);
    bool writeFile(const QString &path, QString *error);

    QPointer<ConnectionBrowser> m_browser;
    QString m_pageName;
    QString m_filePath;
    SqlEditor *m_editor = nullptr;
    ResultPanel *m_resultPanel = nullptr;
    QComboBox *m_connectionCombo = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_transactionLabel = nullptr;
    QAction *m_runAction = nullptr;
    QAction *m_explainAction = nullptr;
    QAction *m_explainAnalyzeAction = nullptr;
    QAction *m_cancelAction = nullptr;
    QAction *m_beginAction = nullptr;
    QAction *m_commitAction = nullptr;
    QAction *m_rollbackAction = nullptr;
    QAction *m_reconnectAction = nullptr;
    QAction *m_disconnectAction = nullptr;
    QPointer<Session> m_session;
    QString m_database;
    pg::Connection *m_connection = nullptr;
    bool m_reconnecting = false;

    std::deque<Job> m_queue;
    std::optional<Job> m_current;
    QElapsedTimer m_timer;
    bool m_failed = false;
    bool m_gotRows = false;
    // Whether a statement of this run has put rows into the grid.
    bool m_runGotRows = false;
    qint64 m_rows = 0;
    QByteArray m_tag;
    bool m_stoppedAtLimit = false;
    int m_rowLimit = 100000;
    // The grid keeps rows in memory: wide values stop a query by their bytes
    // long before the row limit would.
    qint64 m_byteLimit = qint64(512) * 1024 * 1024;
    script::Variables m_variables;
    std::optional<Job> m_lastQuery;
    std::vector<pg::Result> m_lookupResults;

    // The current Statement job is one plain SELECT (see isPlainQuery).
    bool m_currentPlain = false;
    // The row limit may stop the current job on the server: a plain query
    // sent outside a transaction block, where a cancel changes nothing.
    bool m_limitCancels = false;
    // Rows of the current job given to the grid; past the limit the rest of a
    // job that may not be stopped is counted but not kept.
    qint64 m_shownRows = 0;
    qint64 m_shownBytes = 0;
    // The next job waits until a cancel request still in flight has ended,
    // so that the request cannot stop that job instead.
    bool m_waitingForCancel = false;
    // A nested wait (commit or stop while closing or switching) is running.
    bool m_settling = false;
    // The unsaved-text question of a close is open.
    bool m_closing = false;
};

// One line of a statement for the log and the result view.
QString shortStatementText(const QByteArray &sql);

} // namespace varnhold
