#include "connections/connectiondialog.h"

#include "config/passwordstore.h"
#include "ui_connectiondialog.h"

#include <QColor>
#include <QColorDialog>
#include <QFileDialog>
#include <QPainter>
#include <QPixmap>

#include <functional>

namespace varnhold {

namespace {
const QLatin1String okStyle("color: #2e7d32;");
const QLatin1String failedStyle("color: #c62828;");
} // namespace

ConnectionDialog::ConnectionDialog(const config::ConnectionProfile &profile, config::PasswordStore *store,
                                   QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<::Ui::ConnectionDialog>())
    , store(store)
{
    ui->setupUi(this);
    setWindowTitle(profile.id.isNull() ? tr("New Connection") : tr("Edit Connection"));

    connect(ui->colorButton, &QPushButton::clicked, this, [this] { chooseColor(); });
    connect(ui->clearColorButton, &QToolButton::clicked, this, [this] { setColor({}); });
    connect(ui->passwordMode, &QComboBox::currentIndexChanged, this, [this] { updatePasswordFields(); });
    connect(ui->password, &QLineEdit::textEdited, this, [this] { passwordEdited = true; });
    connect(ui->ssh, &QGroupBox::toggled, this, [this] { updatePasswordFields(); });
    connect(ui->sshAuth, &QComboBox::currentIndexChanged, this, [this] { updatePasswordFields(); });
    connect(ui->sshSaveSecret, &QCheckBox::toggled, this, [this] { updatePasswordFields(); });
    connect(ui->sshSecret, &QLineEdit::textEdited, this, [this] { sshSecretEdited = true; });
    connect(ui->sslRootCertBrowse, &QToolButton::clicked, this,
            [this] { browseFile(ui->sslRootCert, tr("Root Certificate")); });
    connect(ui->sslCertBrowse, &QToolButton::clicked, this,
            [this] { browseFile(ui->sslCert, tr("Client Certificate")); });
    connect(ui->sslKeyBrowse, &QToolButton::clicked, this, [this] { browseFile(ui->sslKey, tr("Client Key")); });
    connect(ui->sshKeyFileBrowse, &QToolButton::clicked, this,
            [this] { browseFile(ui->sshKeyFile, tr("Private Key")); });
    connect(ui->testButton, &QPushButton::clicked, this, [this] { testConnection(); });
    connect(ui->buttons, &QDialogButtonBox::accepted, this, [this] { accept(); });
    connect(ui->buttons, &QDialogButtonBox::rejected, this, [this] { QDialog::reject(); });

    loadProfile(profile);
    // Text typed as soon as the dialog opens goes into the name, not the tab bar.
    ui->tabs->setCurrentIndex(0);
    ui->name->setFocus(Qt::OtherFocusReason);
}

// Out of line: the form class is complete only here.
ConnectionDialog::~ConnectionDialog() = default;

void ConnectionDialog::loadProfile(const config::ConnectionProfile &profile)
{
    profileId = profile.id;
    ui->name->setText(profile.name);
    setColor(profile.color);
    ui->host->setText(profile.host);
    ui->port->setValue(profile.port);
    ui->database->setText(profile.database);
    ui->user->setText(profile.user);
    ui->passwordMode->setCurrentIndex(profile.passwordMode);
    ui->showAllDatabases->setChecked(profile.showAllDatabases);
    // An unknown mode leaves the current item, so the profile comes back with
    // that item's mode rather than with a text libpq would refuse.
    const int sslIndex = ui->sslMode->findText(profile.sslMode);
    if (sslIndex >= 0)
        ui->sslMode->setCurrentIndex(sslIndex);
    ui->sslRootCert->setText(profile.sslRootCert);
    ui->sslCert->setText(profile.sslCert);
    ui->sslKey->setText(profile.sslKey);
    ui->ssh->setChecked(profile.ssh.enabled);
    ui->sshHost->setText(profile.ssh.host);
    ui->sshPort->setValue(profile.ssh.port);
    ui->sshUser->setText(profile.ssh.user);
    ui->sshAuth->setCurrentIndex(profile.ssh.auth);
    ui->sshKeyFile->setText(profile.ssh.keyFile);
    ui->sshSaveSecret->setChecked(profile.ssh.passwordMode == config::Save);
    ui->applicationName->setText(profile.applicationName);
    ui->connectTimeout->setValue(profile.connectTimeout);
    ui->extraParameters->setText(profile.extraParameters);

    // A saved secret is never shown; the placeholder tells only the mode.
    ui->password->clear();
    ui->sshSecret->clear();
    const bool saved = !profile.id.isNull();
    const QString savedText = tr("Saved (type to change)");
    ui->password->setPlaceholderText(saved && profile.passwordMode == config::Save ? savedText : QString());
    ui->sshSecret->setPlaceholderText(saved && profile.ssh.passwordMode == config::Save ? savedText : QString());

    passwordEdited = false;
    sshSecretEdited = false;
    updatePasswordFields();
}

void ConnectionDialog::updatePasswordFields()
{
    const auto mode = config::PasswordMode(ui->passwordMode->currentIndex());
    ui->password->setEnabled(mode != config::None);
    ui->password->setToolTip(mode == config::Ask ? tr("Only used by Test Connection; you are asked when connecting")
                                                 : QString());

    using Auth = config::SshTunnelSettings::Auth;
    const auto auth = Auth(ui->sshAuth->currentIndex());
    const bool password = auth == config::SshTunnelSettings::Password;
    ui->sshSecretLabel->setText(password ? tr("SSH pass&word:") : tr("Key pass&phrase:"));
    ui->sshSaveSecret->setText(password ? tr("Save the password") : tr("The key has a passphrase; save it"));

    // An unchecked group box disables its children itself, but only those it
    // finds enabled: enabling one here would bring it back while the tunnel is
    // off. The group box emits toggled after its own pass, so on checking,
    // this sets the final states.
    const bool tunnel = ui->ssh->isChecked();
    ui->sshKeyField->setEnabled(tunnel && auth == config::SshTunnelSettings::KeyFile);
    ui->sshSecretLabel->setEnabled(tunnel && auth != config::SshTunnelSettings::Agent);
    ui->sshSaveSecret->setEnabled(tunnel && auth != config::SshTunnelSettings::Agent);
    ui->sshSecret->setEnabled(
        tunnel && (password || (auth == config::SshTunnelSettings::KeyFile && ui->sshSaveSecret->isChecked())));
}

config::ConnectionProfile ConnectionDialog::profile() const
{
    config::ConnectionProfile p;
    p.id = profileId;
    p.name = ui->name->text().trimmed();
    p.color = colorName;
    p.host = ui->host->text().trimmed();
    p.port = ui->port->value();
    p.database = ui->database->text().trimmed();
    p.user = ui->user->text().trimmed();
    p.passwordMode = config::PasswordMode(ui->passwordMode->currentIndex());
    p.showAllDatabases = ui->showAllDatabases->isChecked();
    p.sslMode = ui->sslMode->currentText();
    p.sslRootCert = ui->sslRootCert->text().trimmed();
    p.sslCert = ui->sslCert->text().trimmed();
    p.sslKey = ui->sslKey->text().trimmed();
    p.applicationName = ui->applicationName->text().trimmed();
    p.connectTimeout = ui->connectTimeout->value();
    p.extraParameters = ui->extraParameters->text().trimmed();
    p.ssh.enabled = ui->ssh->isChecked();
    p.ssh.host = ui->sshHost->text().trimmed();
    p.ssh.port = ui->sshPort->value();
    p.ssh.user = ui->sshUser->text().trimmed();
    p.ssh.auth = config::SshTunnelSettings::Auth(ui->sshAuth->currentIndex());
    p.ssh.keyFile = ui->sshKeyFile->text().trimmed();
    // A key file or the agent either has a saved passphrase or none: there is
    // no prompt for one.
    if (ui->sshSaveSecret->isChecked())
        p.ssh.passwordMode = config::Save;
    else
        p.ssh.passwordMode = p.ssh.auth == config::SshTunnelSettings::Password ? config::Ask : config::None;
    return p;
}

std::optional<QString> ConnectionDialog::password() const
{
    if (!passwordEdited)
        return std::nullopt;
    return ui->password->text();
}

std::optional<QString> ConnectionDialog::sshSecret() const
{
    if (!sshSecretEdited)
        return std::nullopt;
    return ui->sshSecret->text();
}

void ConnectionDialog::setColor(const QString &text)
{
    const QColor color = QColor::fromString(text);
    colorName = color.isValid() ? color.name() : QString();

    QPixmap swatch(16, 16);
    swatch.fill(Qt::transparent);
    {
        QPainter painter(&swatch);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(Qt::gray, 1));
        if (colorName.isEmpty())
            painter.drawLine(1, 15, 15, 1);
        else
            painter.setBrush(QColor::fromString(colorName));
        painter.drawRect(0, 0, 15, 15);
    }
    ui->colorButton->setIcon(QIcon(swatch));
}

void ConnectionDialog::chooseColor()
{
    const QColor initial = colorName.isEmpty() ? QColor(Qt::white) : QColor::fromString(colorName);
    const QColor chosen = QColorDialog::getColor(initial, this, tr("Connection Color"));
    if (chosen.isValid())
        setColor(chosen.name());
}

void ConnectionDialog::browseFile(QLineEdit *field, const QString &caption)
{
    const QString file = QFileDialog::getOpenFileName(this, caption, field->text());
    if (!file.isEmpty())
        field->setText(file);
}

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

void ConnectionDialog::setStatus(bool ok, const QString &text)
{
    ui->testButton->setEnabled(true);
    ui->status->setStyleSheet(ok ? okStyle : failedStyle);
    ui->status->setText(text);
    if (testSession) {
        testSession->deleteLater();
        testSession = nullptr;
    }
}

void ConnectionDialog::testConnection()
{
    const config::ConnectionProfile p = profile();
    ui->testButton->setEnabled(false);
    ui->status->setStyleSheet({});
    ui->status->setText(tr("Connecting…"));

    // The store answers from the event loop; these outlive this call.
    const auto typedPassword = std::make_shared<QString>(ui->password->text());
    const auto typedSshSecret = std::make_shared<QString>(ui->sshSecret->text());
    const QUuid id = profileId;
    const bool readPassword = !passwordEdited && !id.isNull() && p.passwordMode == config::Save && store;
    const bool readSshSecret
        = !sshSecretEdited && !id.isNull() && p.ssh.enabled && p.ssh.passwordMode == config::Save && store;

    const std::function<void(const QString &)> sshStep
        = [this, id, readSshSecret, typedSshSecret](const QString &password) {
              if (!readSshSecret) {
                  startTestSession(password, *typedSshSecret);
                  return;
              }
              store->read(id, config::PasswordStore::Ssh, this, [this, password](std::optional<QString> secret) {
                  startTestSession(password, secret.value_or(QString()));
              });
          };

    if (readPassword) {
        store->read(id, config::PasswordStore::Postgres, this,
                    [sshStep](std::optional<QString> password) { sshStep(password.value_or(QString())); });
        return;
    }
    sshStep(p.passwordMode == config::None ? QString() : *typedPassword);
}

void ConnectionDialog::startTestSession(const QString &password, const QString &sshSecret)
{
    delete testSession.data();
    auto *session = new Session(profile(), Session::Credentials { password, sshSecret }, this);
    testSession = session;
    connect(session, &Session::stateChanged, this, &ConnectionDialog::onTestSessionState);
    session->open();
}

void ConnectionDialog::onTestSessionState(Session::State state)
{
    // A session whose test was ended by a validation message may still report
    // before its deletion.
    if (!testSession || sender() != testSession.data())
        return;
    if (state == Session::Connected)
        setStatus(true, tr("Connected to PostgreSQL %1.").arg(formatServerVersion(testSession->serverVersion())));
    else if (state == Session::Failed)
        setStatus(false, testSession->errorText());
}

QString formatServerVersion(int version)
{
    if (version < 100000)
        return QStringLiteral("%1.%2.%3").arg(version / 10000).arg(version / 100 % 100).arg(version % 100);
    return QStringLiteral("%1.%2").arg(version / 10000).arg(version % 10000);
}

} // namespace varnhold
