#pragma once

#include "config/connectionprofile.h"
#include "config/passwordstore.h"
#include "config/profilestore.h"
#include "connections/objectkind.h"
#include "connections/session.h"

#include <QByteArray>
#include <QModelIndex>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

class QAction;
class QPoint;
class QSettings;
class QTreeView;

namespace varnhold {

class BrowserModel;

// The "Connections" tab: the saved profiles in a tree with their databases,
// objects and monitoring reports, the profile commands, and the session of
// every connected profile, which it owns. It asks the main window for editor,
// object and monitoring pages through its signals.
class ConnectionBrowser : public QWidget
{
    Q_OBJECT

public:
    // settings is not owned; useKeychain goes to the password store.
    ConnectionBrowser(QSettings *settings, bool useKeychain, QWidget *parent = nullptr);
    ~ConnectionBrowser() override;

    QAction *newConnectionAction() const { return m_newAction; }

    // The Connected sessions, by their profiles' display names, case folded.
    std::vector<Session *> connectedSessions() const;
    // The current row's session when it is Connected, else null; database then
    // receives the row's database (empty for the profile's own).
    Session *currentSession(QString *database = nullptr) const;

    // Asks for the profile's secrets and opens a session; may finish after the
    // call returns. Does nothing while the profile connects or is connected.
    void connectProfile(const QUuid &id);
    // Both answer false only when the busy-editor warning was declined.
    bool disconnectProfile(const QUuid &id, bool ask);
    bool reconnect(const QUuid &id, bool ask);

    // Which object kinds open a page of their own. The object pages answer
    // that, and they sit above this library: whoever makes both tells the
    // browser. Until then no row offers Details.
    void setDetailsOffered(std::function<bool(catalog::ObjectKind)> offered);

Q_SIGNALS:
    void sessionsChanged();
    void editorRequested(varnhold::Session *session, QString database);
    void objectRequested(varnhold::Session *session, QString database, varnhold::catalog::ObjectKind kind, uint oid,
                         QString name);
    void monitoringRequested(varnhold::Session *session, QString title, QByteArray sql);

private:
    void createActions();
    QAction *makeAction(const QIcon &icon, const QString &text, void (ConnectionBrowser::*operation)());
    void updateActions();
    void showContextMenu(const QPoint &pos);
    void activate(const QModelIndex &index);
    void openObject(const QModelIndex &index);
    bool offersDetails(const QModelIndex &index) const;
    QUuid currentProfileId() const;
    bool runConnectionDialog(config::ConnectionProfile &profile, std::optional<QString> *password,
                             std::optional<QString> *sshSecret);
    void storeTypedSecrets(const config::ConnectionProfile &profile, const std::optional<QString> &password,
                           const std::optional<QString> &sshSecret);
    void saveSecret(const QUuid &id, config::PasswordStore::Secret kind, const QString &text);
    void toggle(const QModelIndex &index);

    void newConnection();
    void editConnection();
    void duplicateConnection();
    void deleteConnection();
    void connectCurrent();
    void disconnectCurrent();
    void reconnectCurrent();
    void refreshCurrent();
    void openEditor();
    void showDetails();

    void credentials(const config::ConnectionProfile &profile,
                     std::function<void(std::optional<Session::Credentials>)> done);
    void secret(const config::ConnectionProfile &profile, config::PasswordStore::Secret kind, config::PasswordMode mode,
                const QString &prompt, std::function<void(std::optional<QString>)> done);
    bool confirmBusySessions(Session *session, const QString &title, const QString &actionWord);
    // Runs act on the profile's session, if it has one, once the user (asked
    // when ask) agreed to roll back its busy editors; false only when declined.
    bool actOnSession(const QUuid &id, bool ask, const QString &title, const QString &actionWord,
                      const std::function<void(Session *)> &act);
    void onSessionStateChanged(const QUuid &id, Session::State state);

    config::ProfileStore m_profileStore;
    config::PasswordStore *m_passwordStore = nullptr;
    BrowserModel *m_model = nullptr;
    QTreeView *m_view = nullptr;
    std::map<QUuid, Session *> m_sessions;
    QAction *m_newAction = nullptr;
    QAction *m_editAction = nullptr;
    QAction *m_duplicateAction = nullptr;
    QAction *m_deleteAction = nullptr;
    QAction *m_connectAction = nullptr;
    QAction *m_disconnectAction = nullptr;
    QAction *m_reconnectAction = nullptr;
    QAction *m_refreshAction = nullptr;
    QAction *m_openEditorAction = nullptr;
    QAction *m_detailsAction = nullptr;
    std::function<bool(catalog::ObjectKind)> m_detailsOffered;
    // Profiles whose connect flow waits for a secret: a second Connect of
    // one of them is ignored, so two flows never replace each other's session.
    std::set<QUuid> m_pendingConnects;
    // Whether secrets were meant for the credential store, and whether the
    // user has been told that one could not be saved there.
    bool m_keychainWanted = false;
    bool m_toldSecretNotSaved = false;
};

} // namespace varnhold
