#pragma once

#include "pg/queryrunner.h"
#include "pg/result.h"
#include "results/exportwriter.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QAction;
class QLabel;
class QStackedWidget;
class QTabBar;
class QTableView;
class QTimer;
class QToolBar;
class QToolButton;

namespace varnhold {

class RecordModel;
class ResultModel;
class ResultTextView;

// Shows one query result as a grid, a text table or one record at a time,
// with the messages of its runs. Editor pages feed it result by result;
// monitoring pages let it run its query itself through a query runner.
class ResultView : public QWidget
{
    Q_OBJECT

public:
    explicit ResultView(QWidget *parent = nullptr);

    ResultModel *model() const { return m_model; }

    // Runs the SQL through the runner now, and again on Run Again.
    void run(pg::QueryRunner *runner, const QString &title, const QByteArray &sql);
    // A line put under the server's error when a run fails with this SQLSTATE.
    void setErrorNote(const QByteArray &sqlState, const QString &note);

    // A run whose results the caller hands over as they arrive.
    void beginRun(const QString &title);
    void appendResult(const pg::Result &result);
    void finishRun(const QString &status);
    // Whether every row of the shown result was fetched.
    void setComplete(bool complete);
    bool isComplete() const { return m_complete; }
    // What Run Again calls; empty makes Run Again unavailable.
    void setRerunCallback(std::function<void()> callback);

    void setSortingEnabled(bool enabled);
    void showError(const QString &text);
    void showMessage(const QString &text);
    // A line under the grid about saving its edits (empty hides it); the grid
    // and its edits stay in sight. The next run removes it.
    void showEditMessage(const QString &text, bool error);

Q_SIGNALS:
    void finished();
    void exportAllRequested(const varnhold::catalog::ExportOptions &options, const QString &path);
    void saveRequested();

private:
    void rerunQuery();
    void showOutcome(const pg::QueryOutcome &outcome, qint64 elapsedMs);
    void showText(const QString &text, bool error);
    void showView(bool force);
    void switchPage(int index);
    void renderText();
    void updateRecord();
    void stepRecord(int delta);
    void fitColumns();
    void throttleGridPaint();
    void resumeGridPaint();
    void runAgain();
    void stop();

    void updateEditState();
    void addRow();
    QToolButton *makeExportButton();
    void exportRows();
    void copyAs(int format);
    catalog::ExportOptions defaultExportOptions(int format) const;
    std::vector<int> selectedRows() const;
    void deleteSelectedRows();
    bool isEditable() const;

    QLabel *m_titleLabel = nullptr;
    QLabel *m_statusLabel = nullptr;
    QToolButton *m_runAgainButton = nullptr;
    QToolButton *m_stopButton = nullptr;
    QStackedWidget *m_pages = nullptr;
    QTableView *m_grid = nullptr;
    ResultTextView *m_textView = nullptr;
    QTableView *m_recordView = nullptr;
    RecordModel *m_recordModel = nullptr;
    QTabBar *m_pageTabs = nullptr;
    QLabel *m_recordPosition = nullptr;
    QToolButton *m_editButton = nullptr;
    QToolButton *m_exportButton = nullptr;
    QAction *m_previousRow = nullptr;
    QAction *m_nextRow = nullptr;
    QLabel *m_messageLabel = nullptr;
    ResultModel *m_model = nullptr;
    QLabel *m_editBanner = nullptr;
    QLabel *m_editMessage = nullptr;
    QToolBar *m_editToolBar = nullptr;
    QAction *m_addRow = nullptr;
    QAction *m_deleteRows = nullptr;
    QAction *m_setNull = nullptr;
    QAction *m_save = nullptr;
    QAction *m_discard = nullptr;
    QAction *m_runAgain = nullptr;
    QTimer *m_paintThrottle = nullptr;
    std::function<void()> m_rerun;
    QPointer<pg::QueryRunner> m_runner;
    QByteArray m_sql;
    QByteArray m_noteState;
    QString m_errorNote;
    qint64 m_generation = 0;
    bool m_running = false;
    bool m_fitted = false;
    int m_pageIndex = 0;
    bool m_textStale = true;
    bool m_complete = true;
    bool m_editMessageIsError = false;
};

} // namespace varnhold
