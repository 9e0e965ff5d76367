#include "editor/editorpage.h"

#include "config/savefile.h"
#include "connections/connectionbrowser.h"
#include "connections/icons.h"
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
#include "results/savechangesdialog.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QTextStream>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace varnhold {

namespace {

constexpr int chunkRows = 1000;
const char *const lastDirectoryKey = "files/lastDirectory";

const QByteArray explainPrefix("EXPLAIN (FORMAT JSON) ");
const QByteArray explainAnalyzePrefix("EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) ");

EditorPage::Job transactionJob(const QByteArray &sql, bool alsoOnFailure = false)
{
    EditorPage::Job job;
    job.kind = EditorPage::Transaction;
    job.sql = sql;
    job.alsoOnFailure = alsoOnFailure;
    return job;
}

// Bytes taken by the first `characters` code points of UTF-8 text: the
// server counts error positions in characters.
qint64 utf8Prefix(const QByteArray &text, qint64 characters)
{
    qint64 bytes = 0;
    for (qint64 seen = 0; seen < characters && bytes < text.size(); ++seen) {
        ++bytes;
        while (bytes < text.size() && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
            ++bytes;
    }
    return bytes;
}

qint64 keptBytes(const pg::RowStore &rows)
{
    qint64 bytes = 0;
    for (const pg::RowStore::Chunk &chunk : rows.chunks)
        bytes += chunk.data.size();
    return bytes;
}

bool isSelectTag(const QByteArray &tag)
{
    return tag.startsWith("SELECT ");
}

} // namespace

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

EditorPage::Job::Sink::~Sink()
{
    // An uncommitted save file leaves the target as it was.
    file.reset();
}

EditorPage::EditorPage(ConnectionBrowser *browser, const QString &name, QWidget *parent)
    : WorkspacePage(parent)
    , m_browser(browser)
    , m_pageName(name)
{
    m_editor = new SqlEditor(this);
    m_resultPanel = new ResultPanel(this);
    m_connectionCombo = new QComboBox(this);
    m_statusLabel = new QLabel(this);
    m_transactionLabel = new QLabel(this);
    m_connection = new pg::Connection(this);

    m_runAction = makeAction(themeIcon(QStringLiteral("media-playback-start"), drawnIcon(Drawing::Run)),
                             tr("&Run Statement"), QKeySequence(Qt::CTRL | Qt::Key_Return), &EditorPage::runStatement);
    m_explainAction = makeAction(themeIcon(QStringLiteral("view-list-tree"), drawnIcon(Drawing::Explain)),
                                 tr("&Explain"), QKeySequence(Qt::CTRL | Qt::Key_E), &EditorPage::explainPlan);
    m_explainAnalyzeAction = makeAction(themeIcon(QStringLiteral("chronometer"), drawnIcon(Drawing::ExplainAnalyze)),
                                        tr("Explain &Analyze"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
                                        &EditorPage::explainAnalyze);
    m_cancelAction = makeAction(themeIcon(QStringLiteral("process-stop"), drawnIcon(Drawing::Stop)), tr("&Cancel"),
                                QKeySequence(Qt::CTRL | Qt::Key_Period), &EditorPage::cancel);
    m_beginAction = makeAction(QIcon(), tr("&Begin"), QKeySequence(), &EditorPage::beginTransaction);
    m_beginAction->setToolTip(tr("Begin a transaction"));
    m_commitAction = makeAction(QIcon(), tr("C&ommit"), QKeySequence(), &EditorPage::commitTransaction);
    m_commitAction->setToolTip(tr("Commit the transaction"));
    m_rollbackAction = makeAction(QIcon(), tr("Ro&llback"), QKeySequence(), &EditorPage::rollbackTransaction);
    m_rollbackAction->setToolTip(tr("Roll the transaction back"));
    m_reconnectAction = makeAction(QIcon(), tr("Reco&nnect"), QKeySequence(), &EditorPage::reconnectSession);
    m_reconnectAction->setToolTip(tr("Close the connection to this server and open it again, e.g. when the network "
                                     "left a statement hanging"));
    m_reconnectAction->setIcon(reconnectIcon());
    m_disconnectAction = makeAction(QIcon(), tr("&Disconnect"), QKeySequence(), &EditorPage::disconnectSession);
    m_disconnectAction->setToolTip(tr("Disconnect from this server"));
    m_disconnectAction->setIcon(disconnectIcon());

    // Ctrl+Return is the Run shortcut; the keypad's Enter runs as well.
    auto *enterAction = new QAction(this);
    enterAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter));
    enterAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(enterAction, &QAction::triggered, this, &EditorPage::runStatement);
    addAction(enterAction);

    m_connectionCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_connectionCombo->setToolTip(tr("Connection this editor runs statements on"));
    connect(m_connectionCombo, &QComboBox::activated, this, &EditorPage::onConnectionActivated);

    auto *toolBar = new QToolBar(this);
    toolBar->setIconSize(QSize(16, 16));
    toolBar->addWidget(m_connectionCombo);
    toolBar->addAction(m_reconnectAction);
    toolBar->addAction(m_disconnectAction);
    toolBar->addSeparator();
    toolBar->addAction(m_runAction);
    toolBar->addAction(m_explainAction);
    toolBar->addAction(m_explainAnalyzeAction);
    toolBar->addAction(m_cancelAction);
    toolBar->addSeparator();
    toolBar->addWidget(m_transactionLabel);
    toolBar->addWidget(m_statusLabel);
    for (QAction *action : { m_beginAction, m_commitAction, m_rollbackAction }) {
        toolBar->addAction(action);
        if (auto *button = qobject_cast<QToolButton *>(toolBar->widgetForAction(action)))
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }

    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(m_editor);
    splitter->addWidget(m_resultPanel);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    layout->addWidget(splitter);

    connect(m_connection, &pg::Connection::resultReady, this, &EditorPage::onResult);
    connect(m_connection, &pg::Connection::queryFinished, this, &EditorPage::onQueryFinished);
    connect(m_connection, &pg::Connection::stateChanged, this, &EditorPage::onConnectionStateChanged);
    connect(m_connection, &pg::Connection::notice, this, &EditorPage::onNotice);
    connect(m_connection, &pg::Connection::cancelFinished, this, &EditorPage::onCancelFinished);
    if (m_browser)
        connect(m_browser, &ConnectionBrowser::sessionsChanged, this, &EditorPage::syncSessions);
    connect(m_editor, &QsciScintilla::modificationChanged, this, [this] { Q_EMIT titleChanged(); });
    ResultView *view = m_resultPanel->resultView();
    connect(view, &ResultView::saveRequested, this, [this] { saveChanges(true); });
    connect(view, &ResultView::exportAllRequested, this, &EditorPage::exportAll);
    connect(m_editor, &SqlEditor::objectActivated, this, &EditorPage::onObjectActivated);

    m_editor->snapshotProvider = [this]() -> std::shared_ptr<const catalog::Snapshot> {
        if (!m_session)
            return nullptr;
        return m_session->snapshot(m_database);
    };

    syncSessions();
    updateActions();
}

EditorPage::~EditorPage()
{
    // Nothing the children send while they go may reach a half-destroyed page.
    m_connection->disconnect(this);
    m_editor->disconnect(this);
    m_resultPanel->resultView()->disconnect(this);
    m_editor->snapshotProvider = nullptr;
}

QAction *EditorPage::makeAction(const QIcon &icon, const QString &text, const QKeySequence &shortcut,
                                void (EditorPage::*handler)())
{
    auto *action = new QAction(icon, text, this);
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QString tip = text;
    tip.remove(QLatin1Char('&'));
    if (!shortcut.isEmpty())
        tip = tr("%1 (%2)").arg(tip, shortcut.toString(QKeySequence::NativeText));
    action->setToolTip(tip);
    connect(action, &QAction::triggered, this, handler);
    addAction(action);
    return action;
}

bool EditorPage::isReady() const
{
    return m_connection->state() == pg::Connection::State::Ready && !isRunning();
}

void EditorPage::updateActions()
{
    const bool ready = isReady();
    const int status = m_connection->transactionStatus();
    m_runAction->setEnabled(ready);
    m_explainAction->setEnabled(ready);
    m_explainAnalyzeAction->setEnabled(ready);
    m_cancelAction->setEnabled(isRunning());
    m_beginAction->setEnabled(ready && status == PQTRANS_IDLE);
    m_commitAction->setEnabled(ready && status == PQTRANS_INTRANS);
    m_rollbackAction->setEnabled(ready && (status == PQTRANS_INTRANS || status == PQTRANS_INERROR));
    const bool lives = !m_session.isNull();
    m_reconnectAction->setEnabled(lives);
    m_disconnectAction->setEnabled(lives);
}

void EditorPage::updateStatus()
{
    using State = pg::Connection::State;
    const State state = m_connection->state();
    QString text;
    switch (state) {
    case State::Disconnected:
        text = tr("Not connected");
        break;
    case State::Connecting:
        text = tr("Connecting…");
        break;
    case State::Ready:
        break;
    case State::Busy:
        text = tr("Running…");
        break;
    case State::Failed:
        text = tr("Connection failed");
        break;
    }
    m_statusLabel->setText(text);
    m_statusLabel->setStyleSheet(state == State::Failed ? QStringLiteral("color: #c62828;") : QString());

    const int status = m_connection->transactionStatus();
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    m_transactionLabel->setPixmap(
        transactionIcon(status == PQTRANS_INERROR).pixmap(QSize(size, size), m_transactionLabel->devicePixelRatioF()));
    m_transactionLabel->setEnabled(status >= PQTRANS_ACTIVE && status <= PQTRANS_INERROR);
    if (status == PQTRANS_INERROR)
        m_transactionLabel->setToolTip(tr("Transaction failed: roll it back"));
    else if (status == PQTRANS_ACTIVE || status == PQTRANS_INTRANS)
        m_transactionLabel->setToolTip(tr("In transaction: commit or roll it back"));
    else if (state == State::Ready)
        m_transactionLabel->setToolTip(tr("Not in transaction (autocommit)"));
    else
        m_transactionLabel->setToolTip(tr("Not in transaction"));
}

QString EditorPage::title() const
{
    QString text = m_filePath.isEmpty() ? m_pageName : QFileInfo(m_filePath).fileName();
    if (m_editor->isModified())
        text += QLatin1Char('*');
    if (m_session) {
        const config::ConnectionProfile &profile = m_session->profile();
        text += QStringLiteral(" \u00b7 ") + profile.displayName();
        if (!m_database.isEmpty() && m_database != profile.database)
            text += QLatin1Char('/') + m_database;
    }
    return text;
}

QColor EditorPage::tabColor() const
{
    if (!m_session)
        return {};
    return QColor::fromString(m_session->profile().color);
}

void EditorPage::log(const QString &text, bool error)
{
    m_resultPanel->appendMessage(text, error);
}

void EditorPage::dropRun()
{
    m_queue.clear();
    m_current.reset();
    m_waitingForCancel = false;
}

void EditorPage::openConnection()
{
    m_connection->connectToServer(
        m_session->profile().conninfo(m_session->credentials().password, m_database, m_session->endpoint()));
}

void EditorPage::bindSession(Session *session, const QString &database)
{
    m_reconnecting = false;
    const bool wasRunning = isRunning();
    if (m_current && m_connection->cancel())
        log(tr("Cancelling…"));
    dropRun();
    m_connection->disconnectFromServer();
    // Whoever waits for the run (a commit while closing) learns that it ended.
    if (wasRunning)
        finishRun();

    if (m_session)
        m_session->disconnect(this);
    m_session = session;
    m_database = database;
    if (m_session) {
        m_session->registerEditorConnection(m_connection);
        connect(m_session, &Session::stateChanged, this, &EditorPage::syncSessions);
        connect(m_session, &Session::snapshotChanged, this, &EditorPage::onSnapshotChanged);
        log(tr("Connecting to %1…").arg(title()));
        openConnection();
    }
    syncSessions();
    updateActions();
    updateStatus();
    Q_EMIT titleChanged();
}

// The page keeps its own connection only while its session is Connected.
// True when the page was unbound, which rebuilt the combo already.
bool EditorPage::followSessionState()
{
    if (!m_session)
        return false;
    const Session::State state = m_session->state();
    if (state == Session::Disconnected) {
        bindSession(nullptr, QString());
        return true;
    }
    if (state != Session::Connected && !m_reconnecting) {
        m_reconnecting = true;
        const QString name = m_session->profile().displayName();
        // A session that failed was lost, and nothing reconnects it until the
        // user asks; the page says why instead of promising a reconnect.
        const bool lost = state == Session::Failed;
        const QString text = lost ? tr("Lost the connection to %1: %2").arg(name, m_session->errorText())
                                  : tr("The connection to %1 was closed to reconnect.").arg(name);
        if (isRunning()) {
            m_resultPanel->resultView()->showError(text);
            finishRun();
        }
        dropRun();
        m_connection->disconnectFromServer();
        log(text, true);
        if (!lost)
            log(tr("Reconnecting to %1…").arg(name));
    } else if (state == Session::Connected && m_reconnecting) {
        m_reconnecting = false;
        openConnection();
    }
    return false;
}

void EditorPage::syncSessions()
{
    if (followSessionState())
        return;
    const QSignalBlocker blocker(m_connectionCombo);
    if (!m_session && m_connection->state() != pg::Connection::State::Disconnected)
        m_connection->disconnectFromServer();

    m_connectionCombo->clear();
    m_connectionCombo->addItem(tr("(not connected)"));
    std::vector<Session *> sessions;
    if (m_browser)
        sessions = m_browser->connectedSessions();
    if (m_session && std::find(sessions.begin(), sessions.end(), m_session.data()) == sessions.end())
        sessions.insert(sessions.begin(), m_session.data());
    for (Session *session : sessions) {
        const bool own = session == m_session.data();
        const QString database = own ? m_database : QString();
        const config::ConnectionProfile &profile = session->profile();
        QString label = profile.displayName();
        if (!database.isEmpty() && database != profile.database)
            label += QLatin1Char('/') + database;
        switch (session->state()) {
        case Session::Connecting:
            label = tr("%1 (reconnecting…)").arg(label);
            break;
        case Session::Disconnected:
        case Session::Failed:
            label = tr("%1 (not connected)").arg(label);
            break;
        case Session::Connected:
            break;
        }
        m_connectionCombo->addItem(connectionIcon(profile.color, true), label);
        const int index = m_connectionCombo->count() - 1;
        m_connectionCombo->setItemData(index, QVariant::fromValue(QPointer<Session>(session)), Qt::UserRole);
        m_connectionCombo->setItemData(index, database, Qt::UserRole + 1);
        if (own)
            m_connectionCombo->setCurrentIndex(index);
    }

    QPalette palette;
    const QColor color = tabColor();
    if (color.isValid()) {
        for (const QPalette::ColorRole role : { QPalette::Button, QPalette::Base, QPalette::Window }) {
            for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
                const QColor base = palette.color(group, role);
                palette.setBrush(group, role,
                                 QColor::fromRgbF(0.25f * color.redF() + 0.75f * base.redF(),
                                                  0.25f * color.greenF() + 0.75f * base.greenF(),
                                                  0.25f * color.blueF() + 0.75f * base.blueF(), 1.0f));
            }
        }
    }
    m_connectionCombo->setPalette(palette);
    m_connectionCombo->setProperty("connectionColor", color);
    updateActions();
}

void EditorPage::onConnectionActivated(int index)
{
    // Read before the question: its event loop may rebuild the combo.
    const QPointer<Session> target = m_connectionCombo->itemData(index, Qt::UserRole).value<QPointer<Session>>();
    const bool unbinding = target.isNull();
    const QString database = m_connectionCombo->itemData(index, Qt::UserRole + 1).toString();
    if (target.data() == m_session.data() && database == m_database)
        return;
    QPointer<EditorPage> self(this);
    bool settled = settleGridChanges(tr("switching the connection"));
    if (!self)
        return;
    settled = settled && settleTransaction(tr("switching the connection"));
    if (!self)
        return;
    // A chosen session that went away while the question was open is not
    // taken for "(not connected)".
    if (settled && (target || unbinding)) {
        bindSession(target.data(), database);
        // Edits the user let go must not be saved on the new connection.
        ResultModel *model = m_resultPanel->resultView()->model();
        if (model->hasChanges())
            model->discardChanges();
    } else {
        syncSessions();
    }
}

void EditorPage::onConnectionStateChanged(pg::Connection::State state)
{
    using State = pg::Connection::State;
    if (state == State::Ready && !isRunning()) {
        log(tr("Connected to %1.").arg(title()));
        if (m_session)
            (void)m_session->snapshot(m_database);
    } else if (state == State::Failed) {
        const QString text = m_connection->lastError();
        log(text, true);
        if (isRunning()) {
            m_resultPanel->resultView()->showError(text);
            finishRun();
        }
    } else if (state == State::Disconnected && isRunning()) {
        // However the connection went, the run is over.
        finishRun();
    }
    updateActions();
    updateStatus();
}

void EditorPage::onSnapshotChanged(const QString &database)
{
    const QString own = m_database.isEmpty() && m_session ? m_session->profile().database : m_database;
    if (database == own || (database.isEmpty() && m_database.isEmpty()))
        m_editor->reanalyzeNow();
}

void EditorPage::onNotice(const QString &message)
{
    log(message);
}

void EditorPage::onObjectActivated(uint oid, catalog::ObjectKind kind, const QString &name)
{
    Q_UNUSED(name);
    if (m_session)
        Q_EMIT objectRequested(m_session, m_database, kind, oid);
}

void EditorPage::reconnectSession()
{
    if (m_session && m_browser)
        m_browser->reconnect(m_session->profile().id, true);
}

void EditorPage::disconnectSession()
{
    if (m_session && m_browser)
        m_browser->disconnectProfile(m_session->profile().id, true);
}

// ---- the job queue

void EditorPage::startJobs(std::deque<Job> jobs)
{
    m_editor->clearErrors();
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
    if (m_connection->isCancelling()) {
        m_waitingForCancel = true;
        updateActions();
        return;
    }
    m_waitingForCancel = false;

    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    m_gotRows = false;
    m_rows = 0;
    m_shownRows = 0;
    m_shownBytes = 0;
    m_tag.clear();
    m_lookupResults.clear();
    m_stoppedAtLimit = false;
    const JobKind kind = m_current->kind;
    m_currentPlain = (kind == Statement || kind == Export) && catalog::isPlainQuery(m_current->sql);
    m_limitCancels = kind == Statement && m_currentPlain && m_connection->transactionStatus() == PQTRANS_IDLE;
    m_timer.start();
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
    m_queue.clear();
    m_current.reset();
    m_waitingForCancel = false;
    updateActions();
    updateStatus();
    Q_EMIT runningChanged(false);
}

void EditorPage::cancel()
{
    if (m_current && m_connection->cancel())
        log(tr("Cancelling…"));
}

void EditorPage::onCancelFinished()
{
    if (m_waitingForCancel && !m_current)
        runNext();
}

void EditorPage::onResult(const pg::Result &result)
{
    if (!m_current)
        return;
    Job &job = *m_current;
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
            clearOlderRows(job);
            view->showError(text);
            m_resultPanel->showResults();
        }
        return;
    }

    const int status = result.status();
    if (job.kind == Statement) {
        if ((status == PGRES_TUPLES_OK || status == PGRES_TUPLES_CHUNK) && result.columns() > 0) {
            if (!m_gotRows) {
                m_gotRows = true;
                m_runGotRows = true;
                // The grid now shows this statement, so an older query must not
                // stand in for it on a re-run or an export.
                m_lastQuery.reset();
                if (m_currentPlain) {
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
            m_rows += result.rows();
            // A job that may not be stopped runs to its end; the rows past the
            // limit are counted, not kept.
            if (m_limitCancels || (m_shownRows < m_rowLimit && m_shownBytes < m_byteLimit)) {
                view->appendResult(result);
                m_shownRows += result.rows();
                m_shownBytes = keptBytes(view->model()->rowStore());
            }
            const bool full = m_rows >= m_rowLimit || m_shownBytes >= m_byteLimit;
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
        const QByteArray tag = result.commandStatus();
        if (!tag.isEmpty() || job.kind != Statement)
            m_tag = tag;
    }
    if (job.kind == Explain && status == PGRES_TUPLES_OK && result.rows() > 0) {
        QString error;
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
    if (position <= job.prefixLength || job.offset < 0)
        return;
    const QByteArray statement = job.sql.mid(job.prefixLength);
    const qint64 bytes = utf8Prefix(statement, position - job.prefixLength - 1);
    m_editor->markError(script::mapPosition(bytes, job.substitutions) + job.offset, text);
}

void EditorPage::onQueryFinished()
{
    if (!m_current)
        return;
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
    if (job.keepsSave && !m_failed)
        keepSavedChanges();
    runNext();
}

void EditorPage::finishStatement(const Job &job, qint64 ms)
{
    if (m_session && !m_failed) {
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
    const bool settled = settleGridChanges(tr("running a statement"));
    if (!self || !settled || !isReady())
        return;
    m_resultPanel->showResults();
    startJobs(std::move(jobs));
}

QByteArray EditorPage::substituteVariables(const QByteArray &sql, Job *job)
{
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
    job.sql = prefix + substituteVariables(statement.sql, &job);
    job.offset = statement.offset;
    job.prefixLength = int(prefix.size());
    const bool wrapped = !run.empty();
    const bool inTransaction = wrapped && run.front().sql.startsWith("SAVEPOINT");
    run.push_back(std::move(job));
    if (wrapped && inTransaction) {
        run.push_back(transactionJob("ROLLBACK TO SAVEPOINT varnhold_explain", true));
        run.push_back(transactionJob("RELEASE SAVEPOINT varnhold_explain", true));
    } else if (wrapped) {
        run.push_back(transactionJob("ROLLBACK", true));
    }
    planView->showMessage(tr("Explaining…"), false);
    m_resultPanel->showPlan();
    startJobs(std::move(run));
}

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

// ---- edit target and saving the grid

void EditorPage::lookUpEditTarget()
{
    ResultModel *model = m_resultPanel->resultView()->model();
    QString reason;
    const uint oid = catalog::sourceTable(model->rowStore(), &reason);
    if (oid == 0) {
        catalog::EditTarget target;
        target.error = reason;
        model->setEditTarget(target);
        return;
    }
    Job job;
    job.kind = EditTargetLookup;
    job.sql = catalog::editTargetLookupSql(oid);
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
    if (status == PQTRANS_INERROR) {
        const QString text = tr("The current transaction has failed; roll it back before saving.");
        log(text, true);
        view->showEditMessage(text, true);
        return false;
    }
    const bool inTransaction = status == PQTRANS_INTRANS;
    if (confirm) {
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
        Job release = transactionJob("RELEASE SAVEPOINT varnhold_save");
        release.onlyOnFailure = true;
        run.push_back(std::move(release));
    }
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
    target.error = m_connection->transactionStatus() == PQTRANS_INTRANS
        ? tr("The changes are saved in the open transaction; run a query to see the table.")
        : tr("The changes are saved; run a query to see the table.");
    model->setEditTarget(target);
    view->showEditMessage(target.error, false);
}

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
    sink->options.rowLimit = 0;
    sink->options.rows.clear();
    sink->path = path;
    // Binary mode: line breaks inside values are written as they are.
    sink->file = std::make_unique<config::SaveFile>(path);
    if (!sink->file->open()) {
        log(tr("Could not write %1: %2").arg(path, sink->file->errorString()), true);
        return;
    }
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
    if (!sink || !sink->file || !sink->error.isEmpty() || result.rows() == 0)
        return;
    pg::RowStore store;
    store.append(result);
    catalog::ExportOptions options = sink->options;
    if (options.header && sink->rows != 0)
        options.header = false;
    QByteArray bytes;
    {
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
    if (!sink->error.isEmpty()) {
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
    m_editor->setEolMode(bytes.contains("\r\n") ? QsciScintilla::EolWindows : QsciScintilla::EolUnix);
    // The bytes go in as they are: text decoding would drop a byte-order mark
    // and a C string would end at a NUL, and a save would then lose them.
    m_editor->SendScintilla(QsciScintillaBase::SCI_CLEARALL);
    m_editor->SendScintilla(QsciScintillaBase::SCI_APPENDTEXT, static_cast<unsigned long>(bytes.size()),
                            bytes.constData());
    m_editor->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
    m_editor->setModified(false);
    m_editor->goToPosition(0);
    m_filePath = QFileInfo(path).absoluteFilePath();
    setToolTip(m_filePath);
    Q_EMIT titleChanged();
    return true;
}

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
    settings.setValue(QLatin1String(lastDirectoryKey), QFileInfo(chosen).absolutePath());
    QString error;
    if (writeFile(chosen, &error))
        return true;
    QMessageBox::warning(this, tr("Save"), tr("Could not save %1:\n%2").arg(chosen, error), QMessageBox::Ok);
    return false;
}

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
    return m_filePath.isEmpty() && !m_editor->isModified() && m_editor->length() == 0;
}

} // namespace varnhold
