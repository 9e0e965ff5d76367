/*
 * Shows the saved connections as a tree and turns clicks, menu entries and shortcuts into edits of
 * profiles or actions on live sessions. Row data comes from the model by role, and m_sessions,
 * keyed by profile id, holds the sessions this widget creates and destroys. A connect first
 * gathers secrets through callbacks that may answer at once or much later, then builds a session
 * whose state changes come back to refresh the actions. Prompts run nested event loops, so code
 * after one looks up profiles and sessions again by id instead of trusting earlier pointers.
 */
#include "connections/connectionbrowser.h"
#include "connections/browserdelegate.h"
#include "connections/browsermodel.h"
#include "connections/connectiondialog.h"
#include "connections/icons.h"
#include "connections/monitorreport.h"

#include <QAction>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace varnhold {

namespace {

// Connecting counts as open, so a second connect cannot start beside a running one. A null session
// gives false, which lets callers pass a lookup's result straight in.
bool isOpen(const Session *session)
{
    return session && (session->state() == Session::Connecting || session->state() == Session::Connected);
}

// Stricter than isOpen: actions that need a working server connection must not run while one is
// still being made.
bool isConnected(const Session *session)
{
    return session && session->state() == Session::Connected;
}

// The object kind a row stands for. Rows without one (connection, folder,
// group, report and message rows) offer no object page: a page for "Tables"
// or a report titled as a database would show the wrong object.
std::optional<catalog::ObjectKind> objectKindOf(const QModelIndex &index)
{
    const QVariant kind = index.data(BrowserModel::ObjectKindRole);
    // Casting an invalid variant would yield the enum's zero value, a real kind, so a missing kind
    // has to be caught before the cast.
    if (!kind.isValid())
        return std::nullopt;
    return qvariant_cast<catalog::ObjectKind>(kind);
}

// Needs a valid index. An invalid one has no data, and the cast would then give 0, which is
// Connection, so callers test the index first.
BrowserModel::NodeType nodeTypeOf(const QModelIndex &index)
{
    return qvariant_cast<BrowserModel::NodeType>(index.data(BrowserModel::NodeTypeRole));
}

} // namespace

// The order of the steps matters: the view gets its selection model from setModel, and
// updateActions dereferences the actions, so the signal that runs it is connected after both
// exist.
ConnectionBrowser::ConnectionBrowser(QSettings *settings, bool useKeychain, QWidget *parent)
    : QWidget(parent)
    , m_profileStore(settings)
    , m_keychainWanted(useKeychain)
{
    m_passwordStore = new config::PasswordStore(settings, useKeychain, this);
    m_model = new BrowserModel(this);
    m_view = new QTreeView(this);

    m_model->setProfiles(m_profileStore.load());

    m_view->setModel(m_model);
    m_view->setItemDelegate(new BrowserDelegate(m_view));
    m_view->setHeaderHidden(true);
    // Lets the view measure one row and reuse its height, which holds as long as the delegate
    // gives rows the same height.
    m_view->setUniformRowHeights(true);
    // A double click also activates the row, and activate toggles it. With the view expanding as
    // well, the two toggles would cancel out.
    m_view->setExpandsOnDoubleClick(false);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    // Without stretching, the column grows to its widest row, so long names scroll sideways
    // instead of being cut to the view's width.
    m_view->header()->setStretchLastSection(false);
    m_view->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    connect(m_view, &QWidget::customContextMenuRequested, this, &ConnectionBrowser::showContextMenu);
    connect(m_view, &QAbstractItemView::activated, this, &ConnectionBrowser::activate);

    createActions();

    connect(m_view->selectionModel(), &QItemSelectionModel::currentChanged, this, &ConnectionBrowser::updateActions);

    auto *toolBar = new QToolBar(this);
    toolBar->setIconSize(QSize(16, 16));
    toolBar->addAction(m_newAction);
    toolBar->addAction(m_editAction);
    toolBar->addSeparator();
    toolBar->addAction(m_connectAction);
    toolBar->addAction(m_reconnectAction);
    toolBar->addAction(m_disconnectAction);
    toolBar->addAction(m_refreshAction);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    layout->addWidget(m_view);

    // No signal has fired yet, so the initial state is set by hand: with no current row, New
    // Connection alone is enabled.
    updateActions();
}

// Members are destroyed after this body and child objects later still, in the base class. A state
// change sent by a dying session would otherwise run a handler that uses the destroyed m_sessions.
ConnectionBrowser::~ConnectionBrowser()
{
    // The sessions die with the other children; nothing they emit on the way
    // may reach a browser that is half gone.
    for (const auto &entry : m_sessions)
        QObject::disconnect(entry.second, nullptr, this, nullptr);
}

std::vector<Session *> ConnectionBrowser::connectedSessions() const
{
    std::vector<Session *> list;
    for (const auto &entry : m_sessions) {
        if (isConnected(entry.second))
            list.push_back(entry.second);
    }
    // The map is ordered by id, if at all, which means nothing to a user. Sessions whose names
    // differ only in case compare equal and may come in either order.
    std::sort(list.begin(), list.end(), [](const Session *a, const Session *b) {
        return QString::compare(a->profile().displayName(), b->profile().displayName(), Qt::CaseInsensitive) < 0;
    });
    return list;
}

// Writes the database name only when it returns a session. On null the caller's string is left as
// it was, and a null pointer means the name is not wanted.
Session *ConnectionBrowser::currentSession(QString *database) const
{
    const QModelIndex index = m_view->currentIndex();
    Session *session = m_model->sessionForIndex(index);
    if (!isConnected(session))
        return nullptr;
    if (database)
        *database = index.data(BrowserModel::DatabaseRole).toString();
    return session;
}

QAction *ConnectionBrowser::makeAction(const QIcon &icon, const QString &text, void (ConnectionBrowser::*operation)())
{
    auto *action = new QAction(icon, text, this);
    connect(action, &QAction::triggered, this, operation);
    // A shortcut with a widget context works only for an action added to a widget, so this also
    // makes Delete and F5 work while the tree has the focus.
    addAction(action);
    return action;
}

void ConnectionBrowser::createActions()
{
    // Every icon has the style's standard icon behind it, so a theme that
    // lacks a name (or no theme at all) still gives a toolbar of icons.
    m_newAction = makeAction(themeIcon(QStringLiteral("list-add"), QStyle::SP_FileDialogNewFolder),
                             tr("&New Connection…"), &ConnectionBrowser::newConnection);
    m_editAction = makeAction(themeIcon(QStringLiteral("document-edit"), QStyle::SP_FileDialogDetailedView),
                              tr("&Edit Connection…"), &ConnectionBrowser::editConnection);
    m_duplicateAction = makeAction(themeIcon(QStringLiteral("edit-copy"), QStyle::SP_FileLinkIcon),
                                   tr("D&uplicate Connection"), &ConnectionBrowser::duplicateConnection);
    m_deleteAction = makeAction(themeIcon(QStringLiteral("edit-delete"), QStyle::SP_TrashIcon),
                                tr("&Delete Connection"), &ConnectionBrowser::deleteConnection);
    m_deleteAction->setShortcut(QKeySequence::Delete);
    // Confined to the browser and its children, so the Delete key keeps its usual meaning in a
    // text editor elsewhere in the window.
    m_deleteAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);

    m_connectAction = makeAction(themeIcon(QStringLiteral("network-connect"), QStyle::SP_DriveNetIcon), tr("&Connect"),
                                 &ConnectionBrowser::connectCurrent);
    m_disconnectAction = makeAction(disconnectIcon(), tr("Dis&connect"), &ConnectionBrowser::disconnectCurrent);
    m_reconnectAction = makeAction(reconnectIcon(), tr("Reco&nnect"), &ConnectionBrowser::reconnectCurrent);
    m_reconnectAction->setToolTip(tr("Close the connection and open it again, e.g. when the network left it hanging"));

    m_refreshAction = makeAction(themeIcon(QStringLiteral("view-refresh"), QStyle::SP_BrowserReload), tr("&Refresh"),
                                 &ConnectionBrowser::refreshCurrent);
    m_refreshAction->setShortcuts({ QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R) });
    m_refreshAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);

    m_openEditorAction = makeAction(themeIcon(QStringLiteral("document-new"), QStyle::SP_FileIcon),
                                    tr("Open SQL &Editor"), &ConnectionBrowser::openEditor);
    m_detailsAction = makeAction(themeIcon(QStringLiteral("dialog-information"), QStyle::SP_MessageBoxInformation),
                                 tr("&Details"), &ConnectionBrowser::showDetails);
}

// Must run after anything that changes the current row, a session's state or the pending connects,
// since the enabled flags are stored results. The context menu and openEditor's reach depend on
// them too.
void ConnectionBrowser::updateActions()
{
    const QUuid id = currentProfileId();
    const Session *session = id.isNull() ? nullptr : m_model->sessionFor(id);
    const bool connected = isConnected(session);

    m_newAction->setEnabled(true);
    m_editAction->setEnabled(!id.isNull());
    m_duplicateAction->setEnabled(!id.isNull());
    m_deleteAction->setEnabled(!id.isNull());
    // While credentials are being gathered there is no session yet, so isOpen alone would leave
    // Connect enabled. The pending set closes that gap.
    m_connectAction->setEnabled(!id.isNull() && !isOpen(session) && !m_pendingConnects.count(id));
    m_disconnectAction->setEnabled(isOpen(session));
    // A Failed session qualifies as well, so after a failure both Connect and Reconnect are
    // offered: one gathers credentials again, the other reuses the session object.
    m_reconnectAction->setEnabled(session && session->state() != Session::Disconnected);
    m_refreshAction->setEnabled(connected);
    m_openEditorAction->setEnabled(connected);
    m_detailsAction->setEnabled(connected && offersDetails(m_view->currentIndex()));
}

// What appears depends on the type of the row under the pointer and on the flags updateActions
// stored for the current row. Details and Refresh are left out when disabled, while a connection
// row shows its connect actions greyed instead.
void ConnectionBrowser::showContextMenu(const QPoint &pos)
{
    const QModelIndex index = m_view->indexAt(pos);
    QMenu menu(this);
    if (!index.isValid() || !index.model()) {
        menu.addAction(m_newAction);
    } else {
        const BrowserModel::NodeType type = nodeTypeOf(index);
        const bool connection = type == BrowserModel::Connection;
        if (connection) {
            menu.addAction(m_connectAction);
            menu.addAction(m_reconnectAction);
            menu.addAction(m_disconnectAction);
        }
        if (m_openEditorAction->isEnabled() && (connection || type == BrowserModel::Database))
            menu.addAction(m_openEditorAction);
        if (m_detailsAction->isEnabled())
            menu.addAction(m_detailsAction);
        if (m_refreshAction->isEnabled())
            menu.addAction(m_refreshAction);
        if (connection) {
            menu.addSeparator();
            menu.addAction(m_editAction);
            menu.addAction(m_duplicateAction);
            menu.addAction(m_deleteAction);
            menu.addSeparator();
            menu.addAction(m_newAction);
        } else if (m_reconnectAction->isEnabled()) {
            // Rows below a connection can still reconnect or disconnect it, but editing and
            // deleting the profile stay with the connection's own row.
            menu.addSeparator();
            menu.addAction(m_reconnectAction);
            menu.addAction(m_disconnectAction);
        }
    }
    if (!menu.isEmpty())
        menu.exec(m_view->viewport()->mapToGlobal(pos));
}

void ConnectionBrowser::toggle(const QModelIndex &index)
{
    m_view->setExpanded(index, !m_view->isExpanded(index));
}

// The same gesture means different things by row type: connect, open a page, run a report, or
// expand and collapse for the rest.
void ConnectionBrowser::activate(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    switch (nodeTypeOf(index)) {
    case BrowserModel::Connection: {
        const QUuid id = index.data(BrowserModel::ProfileIdRole).toUuid();
        // A row that is still connecting lands in connectProfile too, which returns at once for an
        // open or pending profile, so repeated double clicks do no harm.
        if (isConnected(m_model->sessionFor(id)))
            toggle(index);
        else
            connectProfile(id);
        return;
    }
    case BrowserModel::Object:
        if (offersDetails(index))
            openObject(index);
        else
            toggle(index);
        return;
    case BrowserModel::Monitoring: {
        Session *session = m_model->sessionForIndex(index);
        if (!session || !session->runner(QString()))
            return;
        const std::vector<catalog::MonitorReport> &reports = catalog::monitorReports();
        const int report = index.data(BrowserModel::ReportRole).toInt();
        // A node starts with report -1, and the index must also fit the report table, so anything
        // outside 0 to size minus 1 ends here before it is used as a subscript.
        if (report < 0 || report >= int(reports.size()))
            return;
        // The query text is built for the version of the connected server, so one report can use
        // different SQL on different servers.
        Q_EMIT monitoringRequested(session, reports[report].title, reports[report].sql(session->serverVersion()));
        return;
    }
    default:
        toggle(index);
        return;
    }
}

// Details depends on this callback, so the actions are worked out again at once. Until it is set,
// no object offers a page and double clicking one toggles it.
void ConnectionBrowser::setDetailsOffered(std::function<bool(catalog::ObjectKind)> offered)
{
    m_detailsOffered = std::move(offered);
    updateActions();
}

bool ConnectionBrowser::offersDetails(const QModelIndex &index) const
{
    const std::optional<catalog::ObjectKind> kind = objectKindOf(index);
    // The callback is tested before the call because calling an empty std::function throws. The
    // kind is tested first because it is dereferenced last.
    return kind && m_detailsOffered && m_detailsOffered(*kind);
}

void ConnectionBrowser::openObject(const QModelIndex &index)
{
    Session *session = m_model->sessionForIndex(index);
    const std::optional<catalog::ObjectKind> kind = objectKindOf(index);
    // Reached from a double click, which no action's enabled flag guards, so the connection is
    // checked here. offersDetails being true also proves that kind holds a value for the emit
    // below.
    if (!isConnected(session) || !offersDetails(index))
        return;
    Q_EMIT objectRequested(session, index.data(BrowserModel::DatabaseRole).toString(), *kind,
                           index.data(BrowserModel::OidRole).toUInt(), index.data(Qt::DisplayRole).toString());
}

// Without a current row the data is an invalid variant and the result a null id, which callers
// treat as nothing selected.
QUuid ConnectionBrowser::currentProfileId() const
{
    return m_view->currentIndex().data(BrowserModel::ProfileIdRole).toUuid();
}

// The profile is both input and result. On false neither it nor the two secrets are changed, so a
// caller can simply return.
bool ConnectionBrowser::runConnectionDialog(config::ConnectionProfile &profile, std::optional<QString> *password,
                                            std::optional<QString> *sshSecret)
{
    // On the heap: a browser destroyed while the dialog runs takes the dialog
    // with it, which a dialog on this stack frame would not survive.
    QPointer<ConnectionDialog> dialog = new ConnectionDialog(profile, m_passwordStore, this);
    const int result = dialog->exec();
    if (!dialog)
        return false;
    // Takes over the dialog only after exec has returned and it is known to be alive. From here it
    // is deleted on each way out, not kept until the browser dies.
    const std::unique_ptr<ConnectionDialog> owner(dialog.data());
    if (result != QDialog::Accepted)
        return false;
    // The dialog's profile replaces the whole record, so the id is carried across. Without it an
    // edit could be saved under another id and lose its link to the stored secrets and the row.
    const QUuid id = profile.id;
    profile = dialog->profile();
    profile.id = id;
    *password = dialog->password();
    *sshSecret = dialog->sshSecret();
    return true;
}

void ConnectionBrowser::storeTypedSecrets(const config::ConnectionProfile &profile,
                                          const std::optional<QString> &password,
                                          const std::optional<QString> &sshSecret)
{
    // A mode other than Save deletes what was stored earlier. With Save, a missing value means
    // nothing new was given and the stored secret stays, whereas an empty text is a value and is
    // written.
    if (profile.passwordMode != config::Save)
        m_passwordStore->remove(profile.id, config::PasswordStore::Postgres);
    else if (password)
        saveSecret(profile.id, config::PasswordStore::Postgres, *password);

    const config::SshTunnelSettings &ssh = profile.ssh;
    // The tunnel secret has more reasons to go: no tunnel, or an agent that needs none. Switching
    // from a saved key passphrase to Agent, for example, removes the passphrase even though
    // passwordMode still says Save.
    if (!ssh.enabled || ssh.auth == config::SshTunnelSettings::Agent || ssh.passwordMode != config::Save)
        m_passwordStore->remove(profile.id, config::PasswordStore::Ssh);
    else if (sshSecret)
        saveSecret(profile.id, config::PasswordStore::Ssh, *sshSecret);
}

// The outcome arrives in a callback, so callers go on without waiting. A failure is reported only
// if the credential store was asked for, and then once in the browser's lifetime.
void ConnectionBrowser::saveSecret(const QUuid &id, config::PasswordStore::Secret kind, const QString &text)
{
    m_passwordStore->write(id, kind, text, this, [this, id](bool stored) {
        // Said once: every later connect asks again anyway, and a box on
        // each would only be in the way.
        if (stored || !m_keychainWanted || m_toldSecretNotSaved)
            return;
        m_toldSecretNotSaved = true;
        // The profile may have been deleted before the answer came, so it is looked up by id and
        // the name may be missing.
        const config::ConnectionProfile *profile = m_model->profileFor(id);
        auto *box = new QMessageBox(QMessageBox::Warning, tr("Password Not Saved"),
                                    tr("The password for %1 could not be saved to the credential store.")
                                        .arg(profile ? profile->displayName() : QString()),
                                    QMessageBox::Ok, this);
        box->setInformativeText(tr("It will be asked for on every connect until it can be saved."));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open returns at once, so the callback does not block in a nested event loop. The box
        // deletes itself when closed.
        box->open();
    });
}

void ConnectionBrowser::newConnection()
{
    config::ConnectionProfile profile;
    // USER is the usual name on Unix and USERNAME on Windows. If neither is set the field starts
    // empty.
    profile.user = qEnvironmentVariableIsSet("USER") ? qEnvironmentVariable("USER") : qEnvironmentVariable("USERNAME");
    std::optional<QString> password;
    std::optional<QString> sshSecret;
    if (!runConnectionDialog(profile, &password, &sshSecret))
        return;
    // Saved before the rest because the secrets and the row are keyed by profile.id, which has to
    // be final by then.
    m_profileStore.save(profile);
    storeTypedSecrets(profile, password, sshSecret);
    m_model->addConnection(profile);
    m_view->setCurrentIndex(m_model->indexForConnection(profile.id));
}

void ConnectionBrowser::editConnection()
{
    const QUuid id = currentProfileId();
    const config::ConnectionProfile *stored = id.isNull() ? nullptr : m_model->profileFor(id);
    if (!stored)
        return;
    // A copy, because the pointer leads into the model's own list, which can change while the
    // dialog's event loop runs.
    config::ConnectionProfile profile = *stored;
    std::optional<QString> password;
    std::optional<QString> sshSecret;
    if (!runConnectionDialog(profile, &password, &sshSecret))
        return;
    // The profile may have been deleted while the dialog was open.
    if (!m_model->profileFor(id))
        return;
    m_profileStore.save(profile);
    storeTypedSecrets(profile, password, sshSecret);
    m_model->updateProfile(profile);
}

void ConnectionBrowser::duplicateConnection()
{
    const QUuid id = currentProfileId();
    const config::ConnectionProfile *stored = id.isNull() ? nullptr : m_model->profileFor(id);
    if (!stored)
        return;
    config::ConnectionProfile copy = *stored;
    // A null id makes the store give the copy its own identity, so copyId is read only after save.
    // Keeping the old id would make the copy overwrite the original.
    copy.id = QUuid();
    copy.name = tr("%1 (copy)").arg(stored->displayName());
    m_profileStore.save(copy);
    const QUuid copyId = copy.id;
    // Secrets are stored under the profile id, so the copy starts with none. They are read under
    // the original's id and written under the new one.
    for (const config::PasswordStore::Secret kind : { config::PasswordStore::Postgres, config::PasswordStore::Ssh }) {
        m_passwordStore->read(id, kind, this, [this, copyId, kind](std::optional<QString> text) {
            // A copy deleted before the answer came keeps no secret behind.
            if (text && m_model->profileFor(copyId))
                saveSecret(copyId, kind, *text);
        });
    }
    m_model->addConnection(copy);
    m_view->setCurrentIndex(m_model->indexForConnection(copyId));
}

// Can ask twice: once about the deletion and, if editors are busy, once about their transactions.
// Refusing either leaves the profile and its secrets as they were.
void ConnectionBrowser::deleteConnection()
{
    const QUuid id = currentProfileId();
    const config::ConnectionProfile *profile = id.isNull() ? nullptr : m_model->profileFor(id);
    if (!profile)
        return;
    // No is the default: Enter right after the Delete key keeps the profile.
    QPointer<ConnectionBrowser> self(this);
    const QMessageBox::StandardButton answer
        = QMessageBox::question(this, tr("Delete Connection"),
                                tr("Delete the connection %1 and its saved passwords?").arg(profile->displayName()),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (!self || answer != QMessageBox::Yes)
        return;
    // Comes before the removals because it can still be refused. It returns true when there is no
    // session, so an unconnected profile goes straight on.
    if (!disconnectProfile(id, true) || !self)
        return;
    m_passwordStore->remove(id, config::PasswordStore::Postgres);
    m_passwordStore->remove(id, config::PasswordStore::Ssh);
    m_profileStore.remove(id);
    m_model->removeConnection(id);
    updateActions();
}

void ConnectionBrowser::connectCurrent()
{
    const QUuid id = currentProfileId();
    if (!id.isNull())
        connectProfile(id);
}

void ConnectionBrowser::disconnectCurrent()
{
    const QUuid id = currentProfileId();
    if (!id.isNull())
        disconnectProfile(id, true);
}

void ConnectionBrowser::reconnectCurrent()
{
    const QUuid id = currentProfileId();
    if (!id.isNull())
        reconnect(id, true);
}

void ConnectionBrowser::refreshCurrent()
{
    const QModelIndex index = m_view->currentIndex();
    if (index.isValid())
        m_model->refresh(index);
}

void ConnectionBrowser::openEditor()
{
    QString database;
    if (Session *session = currentSession(&database))
        Q_EMIT editorRequested(session, database);
}

void ConnectionBrowser::showDetails()
{
    openObject(m_view->currentIndex());
}

// Does nothing for an unknown, open or pending profile. Otherwise it returns possibly before any
// session exists; the rest happens in the callback once the credentials are there.
void ConnectionBrowser::connectProfile(const QUuid &id)
{
    const config::ConnectionProfile *profile = m_model->profileFor(id);
    if (!profile || isOpen(m_model->sessionFor(id)) || m_pendingConnects.count(id))
        return;
    // Marked before credentials is called, because that may run the callback before returning, for
    // instance with no password and no tunnel. Marking afterwards would leave the profile pending
    // for good.
    m_pendingConnects.insert(id);
    m_model->setConnecting(id, true);
    updateActions();
    credentials(*profile, [this, id](std::optional<Session::Credentials> obtained) {
        m_pendingConnects.erase(id);
        m_model->setConnecting(id, false);
        updateActions();
        if (!obtained)
            return;
        // Looked up again since it may have been edited or deleted meanwhile. The session gets the
        // profile as it is now.
        const config::ConnectionProfile *profile = m_model->profileFor(id);
        if (!profile)
            return;
        // A Reconnect of a Failed session during the prompts brought it back:
        // it stays, as a Connect of an open session does nothing.
        if (isOpen(m_model->sessionFor(id)))
            return;
        // Clears away a Failed or Disconnected session left under this id. An open one was ruled
        // out just above, so nobody is asked.
        disconnectProfile(id, false);
        auto *session = new Session(*profile, *obtained, this);
        m_sessions[id] = session;
        connect(session, &Session::stateChanged, this,
                [this, id](Session::State state) { onSessionStateChanged(id, state); });
        m_model->setSession(id, session);
        // Opened last, once the map, the signal and the model know the session, so that even a
        // state change sent from inside open reaches them.
        session->open();
        updateActions();
    });
}

// Asks for the database password first and the tunnel secret second, then hands over both. done
// gets nullopt if the user cancels either, and is not called at all if the browser dies during a
// prompt.
void ConnectionBrowser::credentials(const config::ConnectionProfile &profile,
                                    std::function<void(std::optional<Session::Credentials>)> done)
{
    // Shared by the callbacks, which may run long after this function has returned and its locals
    // are gone.
    auto record = std::make_shared<Session::Credentials>();
    // The tunnel settings of the flow are those the profile has now.
    const config::ConnectionProfile begun = profile;

    auto sshStep = [this, begun, record, done]() {
        const config::SshTunnelSettings &ssh = begun.ssh;
        QString prompt;
        // If the profile was deleted during the first prompt, the second is skipped. The empty
        // prompt leads to done, whose caller finds no profile and stops.
        if (m_model->profileFor(begun.id) && ssh.enabled) {
            if (ssh.auth == config::SshTunnelSettings::Password)
                prompt = tr("SSH password for %1@%2:").arg(ssh.user, ssh.host);
            else if (ssh.auth == config::SshTunnelSettings::KeyFile && ssh.passwordMode == config::Save)
                prompt = tr("Passphrase for %1:").arg(ssh.keyFile);
        }
        if (prompt.isEmpty()) {
            done(*record);
            return;
        }
        secret(begun, config::PasswordStore::Ssh, ssh.passwordMode, prompt,
               [record, done](std::optional<QString> text) {
                   if (!text) {
                       done(std::nullopt);
                       return;
                   }
                   record->sshSecret = *text;
                   done(*record);
               });
    };

    if (begun.passwordMode == config::None) {
        sshStep();
        return;
    }
    secret(begun, config::PasswordStore::Postgres, begun.passwordMode, tr("Password for %1:").arg(begun.displayName()),
           [record, done, sshStep](std::optional<QString> text) {
               if (!text) {
                   done(std::nullopt);
                   return;
               }
               record->password = *text;
               sshStep();
           });
}

// Only Save mode consults the store, and it falls back to asking when nothing is found. The other
// modes ask on each connect and store nothing.
void ConnectionBrowser::secret(const config::ConnectionProfile &profile, config::PasswordStore::Secret kind,
                               config::PasswordMode mode, const QString &prompt,
                               std::function<void(std::optional<QString>)> done)
{
    const QUuid id = profile.id;
    auto ask = [this, id, kind, mode, prompt, done]() {
        QPointer<ConnectionBrowser> self(this);
        bool ok = false;
        const QString text = QInputDialog::getText(this, tr("Password"), prompt, QLineEdit::Password, QString(), &ok);
        // done belongs to callbacks that use the browser, so once that is gone they must not be
        // called.
        if (!self)
            return;
        if (!ok) {
            // Cancel is nullopt, unlike an accepted empty text, which is passed on as the secret.
            done(std::nullopt);
            return;
        }
        // Stored before any connection is tried, so even a wrong text is kept
        // until it is replaced through Edit Connection.
        if (mode == config::Save)
            saveSecret(id, kind, text);
        done(text);
    };
    if (mode != config::Save) {
        ask();
        return;
    }
    m_passwordStore->read(id, kind, this, [ask, done](std::optional<QString> stored) {
        if (stored)
            done(*stored);
        else
            ask();
    });
}

// Returns true without a dialog when no editor is busy. With two busy editors the text starts "2
// editors on", followed by the name and the action word. Those two are filled in by one arg call,
// so a percent sign in a name is not taken for a placeholder.
bool ConnectionBrowser::confirmBusySessions(Session *session, const QString &title, const QString &actionWord)
{
    const int busy = session->busyEditorCount();
    if (busy == 0)
        return true;
    const QString name = session->profile().displayName();
    const QString text = busy == 1
        ? tr("1 editor on %1 has a transaction open or a statement running. %2 rolls it back. Go on anyway?")
              .arg(name, actionWord)
        : tr("%1 editors on %2 have a transaction open or a statement running. %3 rolls them back. Go on anyway?")
              .arg(busy)
              .arg(name, actionWord);
    return QMessageBox::warning(this, title, text, QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel)
        == QMessageBox::Yes;
}

// Shared by disconnect and reconnect. True means the caller may go on, including when there was no
// session to act on; false means the user refused or the browser is gone, and then no member may
// be touched.
bool ConnectionBrowser::actOnSession(const QUuid &id, bool ask, const QString &title, const QString &actionWord,
                                     const std::function<void(Session *)> &act)
{
    auto found = m_sessions.find(id);
    if (found == m_sessions.end())
        return true;
    if (ask) {
        QPointer<ConnectionBrowser> self(this);
        const bool goOn = confirmBusySessions(found->second, title, actionWord);
        if (!self || !goOn)
            return false;
        // The warning's event loop may have let something else remove it.
        found = m_sessions.find(id);
        if (found == m_sessions.end())
            return true;
    }
    // act may erase this very map entry, as disconnectProfile does, so it gets the plain pointer
    // and found is not used afterwards.
    act(found->second);
    return true;
}

void ConnectionBrowser::onSessionStateChanged(const QUuid &id, Session::State state)
{
    updateActions();
    Q_EMIT sessionsChanged();
    if (state == Session::Connected) {
        m_view->expand(m_model->indexForConnection(id));
    } else if (state == Session::Failed) {
        // Looked up again because a receiver of sessionsChanged may have removed the session in
        // the meantime.
        Session *session = m_model->sessionFor(id);
        if (!session)
            return;
        const QString name = session->profile().displayName();
        auto *box = new QMessageBox(QMessageBox::Warning, tr("Connection Failed"),
                                    session->lostConnection() ? tr("Lost the connection to %1.").arg(name)
                                                              : tr("Could not connect to %1.").arg(name),
                                    QMessageBox::Ok, this);
        // libpq indents its hints with tabs, which a message box shows as
        // wide gaps.
        QStringList lines = session->errorText().split(QLatin1Char('\n'));
        for (QString &line : lines)
            line = line.replace(QLatin1Char('\t'), QLatin1Char(' ')).trimmed();
        // Lines stay separate but lose their indent: "a", newline, tab, "b" becomes "a", newline,
        // "b". The last trim drops blank lines at either end.
        box->setInformativeText(lines.join(QLatin1Char('\n')).trimmed());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
}

// With ask false, busy editors are not mentioned, so that is for sessions known not to be open.
bool ConnectionBrowser::disconnectProfile(const QUuid &id, bool ask)
{
    return actOnSession(id, ask, tr("Disconnect"), tr("Disconnecting"), [this, id](Session *session) {
        m_sessions.erase(id);
        // Cut off before the server connection is closed, so its state changes do not come back
        // here for a session already out of the map. The updates they would have caused are made
        // by hand below.
        QObject::disconnect(session, nullptr, this, nullptr);
        m_model->setSession(id, nullptr);
        session->disconnectFromServer();
        // Deleted from the event loop, not here, since code further up the stack may still be
        // using the session.
        session->deleteLater();
        updateActions();
        Q_EMIT sessionsChanged();
    });
}

// True means a reconnect was started or there was nothing to refuse, not that the connection is
// up. Success or failure arrives later through the state signal.
bool ConnectionBrowser::reconnect(const QUuid &id, bool ask)
{
    if (!m_sessions.count(id)) {
        connectProfile(id);
        return true;
    }
    // The session object and its signal connection are kept, so no credentials are gathered here
    // and the model's pointer stays valid.
    return actOnSession(id, ask, tr("Reconnect"), tr("Reconnecting"), [this](Session *session) {
        session->reconnect();
        updateActions();
    });
}

} // namespace varnhold
