/*
 * Fills a form from a connection profile and builds a new profile from the widgets whenever one is
 * needed: for the caller, for validation and for a test. Secrets travel apart from the profile,
 * and a flag for each secret field tells typed text from a field left alone. A test first settles
 * the password, then the SSH secret, reading saved ones from the store when the fields were not
 * edited, and only then opens a temporary session. The session's state changes lead back to the
 * status line, where the end of a test also disposes of its session.
 */
#include "connections/connectiondialog.h"

#include "config/passwordstore.h"
#include "connections/messagestyle.h"
#include "ui_connectiondialog.h"

#include <QColor>
#include <QColorDialog>
#include <QFileDialog>
#include <QPainter>
#include <QPixmap>

#include <functional>

namespace varnhold {

// The signals are connected before the profile is loaded, so loading may already run
// updatePasswordFields; loadProfile therefore ends by setting the final states itself.
ConnectionDialog::ConnectionDialog(const config::ConnectionProfile &profile, config::PasswordStore *store,
                                   QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<::Ui::ConnectionDialog>())
    , m_store(store)
{
    m_ui->setupUi(this);
    // A null id marks a profile that has not been saved yet; testConnection uses the same rule to
    // decide whether the store can hold a secret for it.
    setWindowTitle(profile.id.isNull() ? tr("New Connection") : tr("Edit Connection"));

    connect(m_ui->colorButton, &QPushButton::clicked, this, [this] { chooseColor(); });
    connect(m_ui->clearColorButton, &QToolButton::clicked, this, [this] { setColor({}); });
    connect(m_ui->passwordMode, &QComboBox::currentIndexChanged, this, [this] { updatePasswordFields(); });
    // textEdited fires for the user's edits but not for setText or clear, so filling the form from
    // code does not count as typing a password.
    connect(m_ui->password, &QLineEdit::textEdited, this, [this] { m_passwordEdited = true; });
    connect(m_ui->ssh, &QGroupBox::toggled, this, [this] { updatePasswordFields(); });
    connect(m_ui->sshAuth, &QComboBox::currentIndexChanged, this, [this] { updatePasswordFields(); });
    // For a key file this check box decides whether the passphrase field can be used, so toggling
    // it has to recompute the enabled states.
    connect(m_ui->sshSaveSecret, &QCheckBox::toggled, this, [this] { updatePasswordFields(); });
    connect(m_ui->sshSecret, &QLineEdit::textEdited, this, [this] { m_sshSecretEdited = true; });
    connect(m_ui->sslRootCertBrowse, &QToolButton::clicked, this,
            [this] { browseFile(m_ui->sslRootCert, tr("Root Certificate")); });
    connect(m_ui->sslCertBrowse, &QToolButton::clicked, this,
            [this] { browseFile(m_ui->sslCert, tr("Client Certificate")); });
    connect(m_ui->sslKeyBrowse, &QToolButton::clicked, this, [this] { browseFile(m_ui->sslKey, tr("Client Key")); });
    connect(m_ui->sshKeyFileBrowse, &QToolButton::clicked, this,
            [this] { browseFile(m_ui->sshKeyFile, tr("Private Key")); });
    connect(m_ui->testButton, &QPushButton::clicked, this, [this] { testConnection(); });
    connect(m_ui->buttons, &QDialogButtonBox::accepted, this, [this] { accept(); });
    connect(m_ui->buttons, &QDialogButtonBox::rejected, this, [this] { QDialog::reject(); });

    loadProfile(profile);
    // Text typed as soon as the dialog opens goes into the name, not the tab bar.
    m_ui->tabs->setCurrentIndex(0);
    m_ui->name->setFocus(Qt::OtherFocusReason);
}

// Out of line: the form class is complete only here.
ConnectionDialog::~ConnectionDialog() = default;

void ConnectionDialog::loadProfile(const config::ConnectionProfile &profile)
{
    // The id has no widget; it is kept here so that profile() returns the edited profile under the
    // same identity.
    m_profileId = profile.id;
    m_ui->name->setText(profile.name);
    setColor(profile.color);
    m_ui->host->setText(profile.host);
    m_ui->port->setValue(profile.port);
    m_ui->database->setText(profile.database);
    m_ui->user->setText(profile.user);
    // The combo box index is the enum value itself, here and in profile(), so the items in the
    // form must stay in the order of config::PasswordMode. The SSH authentication box depends on
    // its enum in the same way.
    m_ui->passwordMode->setCurrentIndex(profile.passwordMode);
    m_ui->showAllDatabases->setChecked(profile.showAllDatabases);
    // An unknown mode leaves the current item, so the profile comes back with
    // that item's mode rather than with a text libpq would refuse.
    const int sslIndex = m_ui->sslMode->findText(profile.sslMode);
    if (sslIndex >= 0)
        m_ui->sslMode->setCurrentIndex(sslIndex);
    m_ui->sslRootCert->setText(profile.sslRootCert);
    m_ui->sslCert->setText(profile.sslCert);
    m_ui->sslKey->setText(profile.sslKey);
    m_ui->ssh->setChecked(profile.ssh.enabled);
    m_ui->sshHost->setText(profile.ssh.host);
    m_ui->sshPort->setValue(profile.ssh.port);
    m_ui->sshUser->setText(profile.ssh.user);
    m_ui->sshAuth->setCurrentIndex(profile.ssh.auth);
    m_ui->sshKeyFile->setText(profile.ssh.keyFile);
    // Ask and None both leave the box unchecked; profile() tells them apart again by the
    // authentication method.
    m_ui->sshSaveSecret->setChecked(profile.ssh.passwordMode == config::Save);
    m_ui->applicationName->setText(profile.applicationName);
    m_ui->connectTimeout->setValue(profile.connectTimeout);
    m_ui->extraParameters->setText(profile.extraParameters);

    // A saved secret is never shown; the placeholder tells only the mode.
    m_ui->password->clear();
    m_ui->sshSecret->clear();
    const bool saved = !profile.id.isNull();
    const QString savedText = tr("Saved (type to change)");
    m_ui->password->setPlaceholderText(saved && profile.passwordMode == config::Save ? savedText : QString());
    m_ui->sshSecret->setPlaceholderText(saved && profile.ssh.passwordMode == config::Save ? savedText : QString());

    // From here on, password() and sshSecret() answer nullopt until the user types, which tells
    // the caller that the secret was left alone.
    m_passwordEdited = false;
    m_sshSecretEdited = false;
    // Setting a combo box to the index it already has emits no signal, so the states cannot be
    // left to the connections alone.
    updatePasswordFields();
}

void ConnectionDialog::updatePasswordFields()
{
    const auto mode = config::PasswordMode(m_ui->passwordMode->currentIndex());
    // Ask keeps the field enabled because a test takes the password from it; only None turns it
    // off.
    m_ui->password->setEnabled(mode != config::None);
    m_ui->password->setToolTip(mode == config::Ask ? tr("Only used by Test Connection; you are asked when connecting")
                                                   : QString());

    using Auth = config::SshTunnelSettings::Auth;
    const auto auth = Auth(m_ui->sshAuth->currentIndex());
    const bool password = auth == config::SshTunnelSettings::Password;
    m_ui->sshSecretLabel->setText(password ? tr("SSH pass&word:") : tr("Key pass&phrase:"));
    m_ui->sshSaveSecret->setText(password ? tr("Save the password") : tr("The key has a passphrase; save it"));

    // An unchecked group box disables its children itself, but only those it
    // finds enabled: enabling one here would bring it back while the tunnel is
    // off. The group box emits toggled after its own pass, so on checking,
    // this sets the final states.
    const bool tunnel = m_ui->ssh->isChecked();
    m_ui->sshKeyField->setEnabled(tunnel && auth == config::SshTunnelSettings::KeyFile);
    m_ui->sshSecretLabel->setEnabled(tunnel && auth != config::SshTunnelSettings::Agent);
    m_ui->sshSaveSecret->setEnabled(tunnel && auth != config::SshTunnelSettings::Agent);
    // A password can be typed whether or not it will be saved, since a test needs it. A passphrase
    // can be typed only with the save box checked: KeyFile with the box unchecked disables the
    // field, and Agent disables it in either case.
    m_ui->sshSecret->setEnabled(
        tunnel && (password || (auth == config::SshTunnelSettings::KeyFile && m_ui->sshSaveSecret->isChecked())));
}

// Reads the widgets as they stand, without validation, so the result may lack a host. Typed
// secrets are not part of it; they come from password() and sshSecret().
config::ConnectionProfile ConnectionDialog::profile() const
{
    config::ConnectionProfile p;
    p.id = m_profileId;
    p.name = m_ui->name->text().trimmed();
    p.color = m_colorName;
    p.host = m_ui->host->text().trimmed();
    p.port = m_ui->port->value();
    p.database = m_ui->database->text().trimmed();
    p.user = m_ui->user->text().trimmed();
    p.passwordMode = config::PasswordMode(m_ui->passwordMode->currentIndex());
    p.showAllDatabases = m_ui->showAllDatabases->isChecked();
    p.sslMode = m_ui->sslMode->currentText();
    p.sslRootCert = m_ui->sslRootCert->text().trimmed();
    p.sslCert = m_ui->sslCert->text().trimmed();
    p.sslKey = m_ui->sslKey->text().trimmed();
    p.applicationName = m_ui->applicationName->text().trimmed();
    p.connectTimeout = m_ui->connectTimeout->value();
    p.extraParameters = m_ui->extraParameters->text().trimmed();
    // The SSH fields below are copied even when the tunnel is off, so turning it off does not lose
    // its settings.
    p.ssh.enabled = m_ui->ssh->isChecked();
    p.ssh.host = m_ui->sshHost->text().trimmed();
    p.ssh.port = m_ui->sshPort->value();
    p.ssh.user = m_ui->sshUser->text().trimmed();
    p.ssh.auth = config::SshTunnelSettings::Auth(m_ui->sshAuth->currentIndex());
    p.ssh.keyFile = m_ui->sshKeyFile->text().trimmed();
    // A key file or the agent either has a saved passphrase or none: there is
    // no prompt for one.
    if (m_ui->sshSaveSecret->isChecked())
        p.ssh.passwordMode = config::Save;
    else
        p.ssh.passwordMode = p.ssh.auth == config::SshTunnelSettings::Password ? config::Ask : config::None;
    return p;
}

// An empty string and nullopt differ: text typed and then erased gives an empty string, an
// untouched field gives nullopt.
std::optional<QString> ConnectionDialog::password() const
{
    if (!m_passwordEdited)
        return std::nullopt;
    return m_ui->password->text();
}

std::optional<QString> ConnectionDialog::sshSecret() const
{
    if (!m_sshSecretEdited)
        return std::nullopt;
    return m_ui->sshSecret->text();
}

// Keeps the color in the normalized form of QColor::name(), so "red" becomes "#ff0000". Empty or
// unrecognized text means no color, shown as a diagonal line in the swatch.
void ConnectionDialog::setColor(const QString &text)
{
    const QColor color = QColor::fromString(text);
    m_colorName = color.isValid() ? color.name() : QString();

    QPixmap swatch(16, 16);
    swatch.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is turned into an icon; a pixmap
        // should not be used while it is still being painted on.
        QPainter painter(&swatch);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(Qt::gray, 1));
        if (m_colorName.isEmpty())
            painter.drawLine(1, 15, 15, 1);
        else
            painter.setBrush(QColor::fromString(m_colorName));
        // With a pen one pixel wide the outline lies on pixels 0 to 15, so a width of 15 fills the
        // 16 pixel swatch exactly.
        painter.drawRect(0, 0, 15, 15);
    }
    m_ui->colorButton->setIcon(QIcon(swatch));
}

void ConnectionDialog::chooseColor()
{
    const QColor initial = m_colorName.isEmpty() ? QColor(Qt::white) : QColor::fromString(m_colorName);
    const QColor chosen = QColorDialog::getColor(initial, this, tr("Connection Color"));
    // A cancelled color dialog returns an invalid color, which leaves the current one in place;
    // clearing goes through the separate button.
    if (chosen.isValid())
        setColor(chosen.name());
}

void ConnectionDialog::browseFile(QLineEdit *field, const QString &caption)
{
    const QString file = QFileDialog::getOpenFileName(this, caption, field->text());
    // Cancelling the file dialog gives an empty name, and the path already in the field stays.
    if (!file.isEmpty())
        field->setText(file);
}

// Reports the first problem found and keeps the dialog open. SSH fields count only while the
// tunnel is on, and the key file only for KeyFile authentication.
void ConnectionDialog::accept()
{
    const config::ConnectionProfile p = profile();
    QString problem;
    if (p.host.isEmpty())
        problem = tr("Enter the server's host name or address.");
    else if (p.ssh.enabled && p.ssh.host.isEmpty())
        problem = tr("Enter the SSH host, or turn the SSH tunnel off.");
    else if (p.ssh.enabled && p.ssh.auth == config::SshTunnelSettings::KeyFile && p.ssh.keyFile.isEmpty())
        problem = tr("Choose the SSH private key file.");
    if (!problem.isEmpty()) {
        setStatus(false, problem);
        return;
    }
    QDialog::accept();
}

// Ends a test as well as showing its result: the button that testConnection disabled comes back
// and the session goes away, after success too.
void ConnectionDialog::setStatus(bool ok, const QString &text)
{
    m_ui->testButton->setEnabled(true);
    m_ui->status->setStyleSheet(ok ? successStyleSheet() : errorStyleSheet());
    m_ui->status->setText(text);
    if (m_testSession) {
        // deleteLater, because this can run inside the session's own stateChanged signal, where
        // deleting the sender at once would be unsafe. Clearing the pointer makes
        // onTestSessionState ignore later reports from it.
        m_testSession->deleteLater();
        m_testSession = nullptr;
    }
}

void ConnectionDialog::testConnection()
{
    const config::ConnectionProfile p = profile();
    m_ui->testButton->setEnabled(false);
    m_ui->status->setStyleSheet({});
    m_ui->status->setText(tr("Connecting…"));

    // The store answers from the event loop; these outlive this call.
    const auto typedPassword = std::make_shared<QString>(m_ui->password->text());
    const auto typedSshSecret = std::make_shared<QString>(m_ui->sshSecret->text());
    const QUuid id = m_profileId;
    // The store is asked only for an untouched field of a saved profile in Save mode. A password
    // that was edited, even to empty text, is tested as typed.
    const bool readPassword = !m_passwordEdited && !id.isNull() && p.passwordMode == config::Save && m_store;
    const bool readSshSecret
        = !m_sshSecretEdited && !id.isNull() && p.ssh.enabled && p.ssh.passwordMode == config::Save && m_store;

    // The second step, run once the password is known, either directly or from the store's
    // callback. It captures copies because testConnection may have returned by then.
    const std::function<void(const QString &)> sshStep
        = [this, id, readSshSecret, typedSshSecret](const QString &password) {
              if (!readSshSecret) {
                  startTestSession(password, *typedSshSecret);
                  return;
              }
              m_store->read(id, config::PasswordStore::Ssh, this, [this, password](std::optional<QString> secret) {
                  startTestSession(password, secret.value_or(QString()));
              });
          };

    if (readPassword) {
        m_store->read(id, config::PasswordStore::Postgres, this,
                      [sshStep](std::optional<QString> password) { sshStep(password.value_or(QString())); });
        return;
    }
    // Mode None ignores text that was typed before the field was disabled.
    sshStep(p.passwordMode == config::None ? QString() : *typedPassword);
}

// Builds the profile from the fields again, so edits made while the store was being read take part
// in the test. A session left from an earlier test is deleted first; deleting a null pointer does
// nothing.
void ConnectionDialog::startTestSession(const QString &password, const QString &sshSecret)
{
    delete m_testSession.data();
    auto *session = new Session(profile(), Session::Credentials { password, sshSecret }, this);
    m_testSession = session;
    // The pointer and the connection are both in place before open(), so a state reported during
    // that call is neither missed nor taken for that of an old session.
    connect(session, &Session::stateChanged, this, &ConnectionDialog::onTestSessionState);
    session->open();
}

void ConnectionDialog::onTestSessionState(Session::State state)
{
    // A session whose test was ended by a validation message may still report
    // before its deletion.
    if (!m_testSession || sender() != m_testSession.data())
        return;
    // Other states change nothing, and the status line keeps its connecting text until one of
    // these two arrives.
    if (state == Session::Connected)
        setStatus(true, tr("Connected to PostgreSQL %1.").arg(formatServerVersion(m_testSession->serverVersion())));
    else if (state == Session::Failed)
        setStatus(false, m_testSession->errorText());
}

QString formatServerVersion(int version)
{
    // Before version 10 the number holds three parts: 90305 gives 90305 / 10000 = 9, 903 % 100 = 3
    // and 90305 % 100 = 5, so 9.3.5.
    if (version < 100000)
        return QStringLiteral("%1.%2.%3").arg(version / 10000).arg(version / 100 % 100).arg(version % 100);
    // From version 10 on there are two parts, and the last four digits are the minor version:
    // 160003 gives 16.3.
    return QStringLiteral("%1.%2").arg(version / 10000).arg(version % 10000);
}

} // namespace varnhold
