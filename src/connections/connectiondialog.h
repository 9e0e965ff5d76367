#pragma once

#include "config/connectionprofile.h"
#include "connections/session.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class QLineEdit;

namespace Ui {
class ConnectionDialog;
} // namespace Ui

namespace varnhold {

namespace config {
class PasswordStore;
} // namespace config

// Creates or edits one connection profile and tries it against the server. It
// stores nothing: the caller takes back the profile and any typed secrets.
class ConnectionDialog : public QDialog
{
    Q_OBJECT

public:
    // store is only read from, for a test of a saved profile; it may be null.
    ConnectionDialog(const config::ConnectionProfile &profile, config::PasswordStore *store, QWidget *parent);
    ~ConnectionDialog() override;

    config::ConnectionProfile profile() const;
    // The typed text once the field was edited, even when it was erased again.
    std::optional<QString> password() const;
    std::optional<QString> sshSecret() const;

    // Opens a temporary session from the fields as they stand and reports in
    // the status line.
    void testConnection();
    // Accepts only a profile that can be connected to.
    void accept() override;

private:
    void loadProfile(const config::ConnectionProfile &profile);
    void setColor(const QString &text);
    void chooseColor();
    void browseFile(QLineEdit *field, const QString &caption);
    void updatePasswordFields();
    void setStatus(bool ok, const QString &text);
    void startTestSession(const QString &password, const QString &sshSecret);
    void onTestSessionState(Session::State state);

    std::unique_ptr<::Ui::ConnectionDialog> m_ui;
    config::PasswordStore *m_store = nullptr;
    QUuid m_profileId;
    QString m_colorName;
    bool m_passwordEdited = false;
    bool m_sshSecretEdited = false;
    QPointer<Session> m_testSession;
};

// The dotted form of a server version number: 90624 is 9.6.24, 100000 is 10.0.
QString formatServerVersion(int version);

} // namespace varnhold
