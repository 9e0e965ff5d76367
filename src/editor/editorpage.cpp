/*
 * Runs one SQL editor page on a database connection of its own, bound to a session chosen in the
 * combo box. bindSession() is where the session and database change, while syncSessions() is
 * called whenever sessions change, first lets followSessionState() close, reopen or unbind the
 * page's connection and then rebuilds the combo. Connection signals drive the log, the actions and
 * the status labels. The session supplies the credentials, the tunnel endpoint and the catalog
 * snapshots; the page holds it through a pointer that turns null when it goes.
 */
#include "editor/editorpage.h"

#include "connections/connectionbrowser.h"
#include "connections/icons.h"
#include "connections/messagestyle.h"
#include "connections/session.h"
#include "editor/sqleditor.h"
#include "results/resultmodel.h"
#include "results/resultpanel.h"
#include "results/resultview.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QPalette>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace varnhold {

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
    // Separate from the session's own connections, so that a transaction opened here belongs to
    // this page alone.
    m_connection = new pg::Connection(this);

    m_runAction = makeAction(themeIcon(QStringLiteral("media-playback-start"), Drawing::Run), tr("&Run Statement"),
                             QKeySequence(Qt::CTRL | Qt::Key_Return), &EditorPage::runStatement);
    m_explainAction = makeAction(themeIcon(QStringLiteral("view-list-tree"), Drawing::Explain), tr("&Explain"),
                                 QKeySequence(Qt::CTRL | Qt::Key_E), &EditorPage::explainPlan);
    m_explainAnalyzeAction
        = makeAction(themeIcon(QStringLiteral("chronometer"), Drawing::ExplainAnalyze), tr("Explain &Analyze"),
                     QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), &EditorPage::explainAnalyze);
    m_cancelAction = makeAction(themeIcon(QStringLiteral("process-stop"), Drawing::Stop), tr("&Cancel"),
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
    // The shortcut works with the focus anywhere inside this page, without clashing with the same
    // shortcut on another page.
    enterAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(enterAction, &QAction::triggered, this, &EditorPage::runStatement);
    addAction(enterAction);

    m_connectionCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_connectionCombo->setToolTip(tr("Connection this editor runs statements on"));
    // activated fires on the user's choice and not when syncSessions() sets the index in code.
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
        // The tool bar creates the button when the action is added, so its style can only be set
        // afterwards. These three have no icon to show.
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
    // Without a browser the page still works, but offers no sessions beyond its own.
    if (m_browser)
        connect(m_browser, &ConnectionBrowser::sessionsChanged, this, &EditorPage::syncSessions);
    connect(m_editor, &QsciScintilla::modificationChanged, this, [this] { Q_EMIT titleChanged(); });
    ResultView *view = m_resultPanel->resultView();
    connect(view, &ResultView::saveRequested, this, [this] { saveChanges(true); });
    connect(view, &ResultView::exportAllRequested, this, &EditorPage::exportAll);
    connect(m_editor, &SqlEditor::objectActivated, this, &EditorPage::onObjectActivated);

    // Null as long as no snapshot is loaded; the session then starts loading, and
    // onSnapshotChanged() has the editor analyse the text again.
    m_editor->snapshotProvider = [this]() -> std::shared_ptr<const catalog::Snapshot> {
        if (!m_session)
            return nullptr;
        return m_session->snapshot(m_database);
    };

    // Comes last because it rebuilds the combo and updates actions that must exist by then.
    syncSessions();
    updateActions();
}

EditorPage::~EditorPage()
{
    // Nothing the children send while they go may reach a half-destroyed page.
    m_connection->disconnect(this);
    m_editor->disconnect(this);
    m_resultPanel->resultView()->disconnect(this);
    // The function captured this page, and the editor, being a child, outlives the page's members.
    m_editor->snapshotProvider = nullptr;
}

QAction *EditorPage::makeAction(const QIcon &icon, const QString &text, const QKeySequence &shortcut,
                                void (EditorPage::*handler)())
{
    auto *action = new QAction(icon, text, this);
    action->setShortcut(shortcut);
    // Adding the action to the tool bar alone would not do, as the focus is usually in the editor;
    // addAction() below ties the shortcut to the whole page.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QString tip = text;
    // The ampersand marks the menu mnemonic and would show up in a tool tip: "&Explain" with its
    // shortcut becomes "Explain (Ctrl+E)".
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
    // Both are asked because a Ready connection does not prove that the run is over.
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
    // The transaction actions follow libpq's status: idle offers Begin, an open transaction offers
    // Commit and Rollback, and a failed one just Rollback, since the server would not commit it.
    m_beginAction->setEnabled(ready && status == PQTRANS_IDLE);
    m_commitAction->setEnabled(ready && status == PQTRANS_INTRANS);
    m_rollbackAction->setEnabled(ready && (status == PQTRANS_INTRANS || status == PQTRANS_INERROR));
    // Depends on the session, not on this page's connection, so a statement that hangs can still
    // be escaped by reconnecting.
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
    // Set on each call, so that the error style goes away once the connection recovers.
    m_statusLabel->setStyleSheet(state == State::Failed ? errorStyleSheet() : QString());

    const int status = m_connection->transactionStatus();
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    // The pixmap is made for the screen's pixel ratio, which keeps it sharp on scaled displays.
    m_transactionLabel->setPixmap(
        transactionIcon(status == PQTRANS_INERROR).pixmap(QSize(size, size), m_transactionLabel->devicePixelRatioF()));
    // Relies on the order of libpq's values: active, in transaction and in error lie side by side,
    // with idle below and unknown above. The latter two leave the icon greyed out.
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
    // A modified query.sql on database sales of a profile shown as Shop, whose own database is
    // another, reads "query.sql* · Shop/sales".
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
    // Text that names no colour gives an invalid QColor, like having no session, so users of the
    // result must check isValid().
    return QColor::fromString(m_session->profile().color);
}

void EditorPage::log(const QString &text, bool error)
{
    m_resultPanel->appendMessage(text, error);
}

void EditorPage::dropRun()
{
    // Clears the bookkeeping only: the connection is left as it is and nobody is told, so callers
    // disconnect and call finishRun() themselves where needed.
    m_queue.clear();
    m_current.reset();
    m_waitingForCancel = false;
}

void EditorPage::openConnection()
{
    // Needs a session. The endpoint is read at this moment, because a reconnected tunnel may
    // listen on another local port.
    m_connection->connectToServer(
        m_session->profile().conninfo(m_session->credentials().password, m_database, m_session->endpoint()));
}

void EditorPage::bindSession(Session *session, const QString &database)
{
    m_reconnecting = false;
    // Read before dropRun() clears the current statement and the queue.
    const bool wasRunning = isRunning();
    // The cancel request has to go out while the connection is still open.
    if (m_current && m_connection->cancel())
        log(tr("Cancelling…"));
    dropRun();
    m_connection->disconnectFromServer();
    // Whoever waits for the run (a commit while closing) learns that it ended.
    if (wasRunning)
        finishRun();

    // Otherwise state changes of the old session would go on reaching this page.
    if (m_session)
        m_session->disconnect(this);
    m_session = session;
    m_database = database;
    if (m_session) {
        // Lets the session count this connection in busyEditorCount().
        m_session->registerEditorConnection(m_connection);
        connect(m_session, &Session::stateChanged, this, &EditorPage::syncSessions);
        connect(m_session, &Session::snapshotChanged, this, &EditorPage::onSnapshotChanged);
        // title() names the session and database, so both are assigned before this line.
        log(tr("Connecting to %1…").arg(title()));
        openConnection();
    }
    // This may call bindSession() again with null, if the session is Disconnected. That ends
    // there, because followSessionState() returns at once without a session.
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
    // Session::reconnect() never passes through this state, so a reconnecting page keeps its
    // binding and database.
    if (state == Session::Disconnected) {
        bindSession(nullptr, QString());
        return true;
    }
    // The flag lets this branch run once per interruption: a session going from Connected to
    // Connecting and then to Failed closes the page's connection and logs the first change only.
    // It is set for a failure too, so that a later Connected brings the page back.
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
        // Waits for Connected because only then does the session have a new endpoint to connect
        // to.
        m_reconnecting = false;
        openConnection();
    }
    return false;
}

void EditorPage::syncSessions()
{
    if (followSessionState())
        return;
    // Clearing and refilling moves the current index, which must not look like a choice to anyone
    // listening.
    const QSignalBlocker blocker(m_connectionCombo);
    // A session that was deleted leaves a null pointer without going through bindSession(), so its
    // connection is closed here.
    if (!m_session && m_connection->state() != pg::Connection::State::Disconnected)
        m_connection->disconnectFromServer();

    m_connectionCombo->clear();
    m_connectionCombo->addItem(tr("(not connected)"));
    std::vector<Session *> sessions;
    if (m_browser)
        sessions = m_browser->connectedSessions();
    // While reconnecting, the page's session may not be among the connected ones; it is put first
    // so that the combo still shows what the page is bound to.
    if (m_session && std::find(sessions.begin(), sessions.end(), m_session.data()) == sessions.end())
        sessions.insert(sessions.begin(), m_session.data());
    for (Session *session : sessions) {
        const bool own = session == m_session.data();
        // Entries of other sessions carry an empty name, which a session reads as its profile's
        // database.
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
        // Stored as a QPointer, so that an entry outliving its session reads as null instead of
        // dangling.
        m_connectionCombo->setItemData(index, QVariant::fromValue(QPointer<Session>(session)), Qt::UserRole);
        m_connectionCombo->setItemData(index, database, Qt::UserRole + 1);
        if (own)
            m_connectionCombo->setCurrentIndex(index);
    }

    // Starts from a default palette on every call, so tints do not pile up and an unbound page
    // loses its colour.
    QPalette palette;
    const QColor color = tabColor();
    if (color.isValid()) {
        for (const QPalette::ColorRole role : { QPalette::Button, QPalette::Base, QPalette::Window }) {
            for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
                // A quarter of the connection's colour over three quarters of the base: 0.2 over a
                // base of 1.0 gives 0.05 + 0.75 = 0.8, light enough to keep the text readable on a
                // light theme.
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
    // The first entry has no data, so a null session means the user chose to disconnect. Kept
    // apart from target, which may turn null later.
    const bool unbinding = target.isNull();
    const QString database = m_connectionCombo->itemData(index, Qt::UserRole + 1).toString();
    // Choosing the current entry again must neither ask questions nor drop the connection.
    if (target.data() == m_session.data() && database == m_database)
        return;
    // The page itself may be closed while a question is open; after each one, no member may be
    // touched until this is checked.
    QPointer<EditorPage> self(this);
    bool settled = settleGridChanges(tr("switching the connection"));
    if (!self)
        return;
    // Refusing the first question skips the second.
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
        // The combo already shows the refused choice; rebuilding it puts the page's real session
        // back.
        syncSessions();
    }
}

void EditorPage::onConnectionStateChanged(pg::Connection::State state)
{
    using State = pg::Connection::State;
    // A Ready during a run is no new connection and is not announced.
    if (state == State::Ready && !isRunning()) {
        log(tr("Connected to %1.").arg(title()));
        // Called for its side effect: it starts loading the catalog if the session has none for
        // this database, and the answer arrives through onSnapshotChanged().
        if (m_session)
            (void)m_session->snapshot(m_database);
    } else if (state == State::Failed) {
        // The error goes to the log in any case, and to the result view as well if a run was
        // waiting for an answer.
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
    // Session announces the resolved name, so an empty name here has to be resolved too: with the
    // profile's database app, a page with no database of its own reacts to "app".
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
    // The oid and kind are enough to identify the object within the database.
    Q_UNUSED(name);
    if (m_session)
        Q_EMIT objectRequested(m_session, m_database, kind, oid);
}

void EditorPage::reconnectSession()
{
    // Goes through the browser by profile id; this page follows along through the session's
    // stateChanged, like any other page bound to it.
    if (m_session && m_browser)
        m_browser->reconnect(m_session->profile().id, true);
}

void EditorPage::disconnectSession()
{
    // Once the session reports Disconnected, followSessionState() unbinds the page.
    if (m_session && m_browser)
        m_browser->disconnectProfile(m_session->profile().id, true);
}

} // namespace varnhold
