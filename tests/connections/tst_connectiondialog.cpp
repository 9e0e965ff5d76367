/*
 * Drives the connection dialog with simulated key presses and mouse clicks, then compares its
 * profile, typed secrets, widget states and status text with what each case expects. A typical
 * test builds a ConnectionProfile, opens a dialog on it, works the widgets through the helpers at
 * the top and reads back profile(), password(), sshSecret() or the status label. Methods ending in
 * _data supply the rows for the test of the same name. initTestCase prepares the server profile,
 * the temporary settings and, if the test keyring runs, the password store that the later tests
 * share. Secrets written during the run are recorded by id so that cleanupTestCase can remove
 * them.
 */
#include "config/passwordstore.h"
#include "connections/connectiondialog.h"
#include "connections/session.h"
#include "pg/sshtunnel.h"
#include "support/askpassmain.h"
#include "support/keyring.h"
#include "support/ports.h"
#include "support/profiles.h"
#include "support/secretanswers.h"
#include "support/serverprofile.h"
#include "support/sshserver.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>

using varnhold::ConnectionDialog;
using varnhold::Session;
using varnhold::config::ConnectionProfile;
using varnhold::config::PasswordMode;
using varnhold::config::PasswordStore;
using varnhold::config::SshTunnelSettings;
using namespace varnhold::test;

// Lets the data tables carry whole profiles through addColumn and QFETCH, which store their values
// as variants. The macro has to stand outside any namespace, so it cannot move into the block
// below.
Q_DECLARE_METATYPE(ConnectionProfile)

namespace {

// Compared as exact strings with the status label's style sheet, so a change of either colour in
// the dialog has to be made here too. A test that is still running shows an empty style sheet
// instead.
const QString okStyle = QStringLiteral("color: #2e7d32;");
const QString failedStyle = QStringLiteral("color: #c62828;");

// A widget of the dialog by its object name; a missing one is a fault of the form.
template<class T> T *child(QWidget *dialog, const char *name)
{
    // The search goes through all levels below the dialog, so fields inside tabs and group boxes
    // are found directly. Asking for QWidget matches a widget of any class, which suits checks
    // that only need the enabled state or the identity.
    T *widget = dialog->findChild<T *>(QLatin1String(name));
    // qFatal ends the whole run, so callers use the returned pointer without a null check.
    if (!widget)
        qFatal("the dialog has no %s named %s", T::staticMetaObject.className(), name);
    return widget;
}

// What a user does: replace a field's text by typing, pick an item with the
// keyboard, press a button.
void type(QLineEdit *field, const QString &text)
{
    // Selecting the old text first makes the first typed character replace it. Going through key
    // events rather than setText() matters: QLineEdit reports a user's edit only for real input,
    // and the tests on typed secrets depend on the dialog noticing edits.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    // keyClicks() with an empty text sends nothing and would leave the old text selected but still
    // there, so clearing a field needs the Backspace.
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
}

void type(QSpinBox *field, int value)
{
    // The number has to be selected first, or the digits would be added to the old value: typing
    // 5433 after 5432 could not give 5433.
    field->selectAll();
    QTest::keyClicks(field, QString::number(value));
}

// Goes to the first item and then down, so the result does not depend on the item selected before:
// index 2 is Home, Down, Down. Many callers pass an enum value as the index, which ties the order
// of the combo box's items to the order of the enum.
void pick(QComboBox *combo, int index)
{
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(combo, Qt::Key_Down);
}

void pick(QComboBox *combo, const QString &text)
{
    // findText() gives -1 for a text that is not in the list. The loop then does not run and the
    // first item stays selected, so callers should pass the exact item text.
    pick(combo, combo->findText(text));
}

void click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

// Check boxes and the group box's check toggle on the space bar.
void toggle(QWidget *checkable)
{
    QTest::keyClick(checkable, Qt::Key_Space);
}

void setChecked(QWidget *checkable, bool checked)
{
    // QCheckBox and QGroupBox have no common base class with isChecked(), so the state is read
    // through the property both of them have. The space bar only flips the state, hence the
    // comparison before toggling. The widget must be enabled, or the key has no effect.
    const bool now = checkable->property("checked").toBool();
    if (now != checked)
        toggle(checkable);
}

// Answers the next modal dialog from the event loop, once it is up.
void answerModal(std::function<void(QWidget *)> answer)
{
    // Has to be called before the click that opens the modal dialog: exec() blocks the click until
    // the dialog closes, and this timer fires inside its event loop. Polling goes on until a modal
    // widget appears, so pair each call with one click that opens one. Locals captured by
    // reference stay valid because the click returns only after the answer.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            // The lambda runs from the timer's own signal, so the timer may not be deleted on the
            // spot. It is stopped before the answer runs, as an answer that spins the event loop
            // could otherwise be called a second time.
            timer->deleteLater();
            timer->stop();
            answer(modal);
        }
    });
    timer->start();
}

ConnectionProfile savedProfile()
{
    // The id is what makes a profile count as saved: with one the dialog is titled for editing and
    // may show that a secret is saved, while a null id means a new connection. Other fields keep
    // their defaults.
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    return p;
}

ConnectionProfile withSsh(SshTunnelSettings::Auth auth, PasswordMode mode, bool enabled = true)
{
    // The host and key file only fill the fields. Tests that use this profile do not click Test,
    // so neither has to exist.
    ConnectionProfile p = savedProfile();
    p.ssh.enabled = enabled;
    p.ssh.host = QStringLiteral("bastion");
    p.ssh.auth = auth;
    p.ssh.keyFile = QStringLiteral("/keys/id");
    p.ssh.passwordMode = mode;
    return p;
}

} // namespace

// The connection dialog as a user drives it: typing, picking and clicking by
// object names, with tests against the real servers, the loopback sshd and the
// test keyring.
class tst_ConnectionDialog : public QObject
{
    Q_OBJECT

private:
    // Address and login of the main test server with a null id. Tests that need a saved profile
    // copy it and set a fresh id on the copy.
    ServerProfile m_target;
    TestKeyring m_keyring;
    // The order of these three members matters. Members are destroyed in reverse, so the store
    // goes before the settings it points to, and the settings go before the directory that holds
    // their file.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<PasswordStore> m_store;
    // Ids under which a secret was written or at least attempted; cleanupTestCase goes through
    // them.
    QList<QUuid> m_savedIds;

    static void show(ConnectionDialog &dialog)
    {
        // A failed QVERIFY marks the test as failed but returns only from this helper, so the
        // calling test goes on to its next line.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    }

    // The General tab filled with the server's address, as a user types it.
    static void typeServer(ConnectionDialog &dialog, const ServerProfile &target)
    {
        // Key events go straight to each widget, so the SSL mode can be picked although its tab is
        // not in front. The password is left out on purpose: each test decides which one to type
        // and when.
        type(child<QLineEdit>(&dialog, "host"), target.profile.host);
        type(child<QSpinBox>(&dialog, "port"), target.profile.port);
        type(child<QLineEdit>(&dialog, "database"), target.profile.database);
        type(child<QLineEdit>(&dialog, "user"), target.profile.user);
        pick(child<QComboBox>(&dialog, "sslMode"), QStringLiteral("disable"));
    }

    // m_store is created only if the keyring was running at the start, and the keyring must still
    // be running now. Tests have to check this before saveSecret(), which dereferences the store.
    bool keyringAvailable() const { return m_store && m_keyring.isRunning(); }

    void saveSecret(const QUuid &id, PasswordStore::Secret secret, const QString &text)
    {
        // Noted before the write, so that an attempt that fails or gets no answer in time is still
        // cleaned up.
        m_savedIds << id;
        QObject context;
        const auto answer = writeSecret(*m_store, id, secret, text, &context);
        VARNHOLD_TRY_VERIFY(answer->answered);
        QVERIFY(answer->stored);
    }

    // Clicks Test and waits for its report; answers the status label.
    static QLabel *runTest(ConnectionDialog &dialog, int timeout = 10000)
    {
        // The dialog disables the Test button while a test runs and enables it again with the
        // report, so the button's state is what tells the end. The label is looked up before the
        // click so that a test that does not end can still be described.
        auto *button = child<QPushButton>(&dialog, "testButton");
        auto *status = child<QLabel>(&dialog, "status");
        click(button);
        // The full name is needed because the parameter hides the timeout() function. Running out
        // of time only logs a warning; the label is returned anyway, and the caller's check of its
        // text then decides the outcome.
        if (!QTest::qWaitFor([&] { return button->isEnabled(); }, varnhold::test::timeout(timeout)))
            qWarning("the test did not end: %s", qPrintable(status->text()));
        return status;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A profile not saved yet: the dialog reads no secret for it.
        m_target = serverProfile();
        m_target.profile.id = {};
        const SshServer ssh = sshServer();
        // The session starts "ssh" by name: the test sshd's wrapper comes first,
        // so the machine's own known-hosts file is never touched.
        if (ssh.isValid())
            qputenv("PATH", QFileInfo(ssh.program).absolutePath().toUtf8() + ':' + qgetenv("PATH"));
        // The settings file lives in a temporary directory, so a run neither reads nor changes the
        // settings of the person running it. Without the keyring m_store stays null, and the tests
        // that need it ask keyringAvailable() first.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_settings = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("varnhold.ini")), QSettings::IniFormat);
        // Only the throwaway keyring of scripts/test, never a desktop's own.
        if (m_keyring.isRunning())
            m_store = std::make_unique<PasswordStore>(m_settings.get(), true);
    }

    void cleanupTestCase()
    {
        for (const QUuid &id : std::as_const(m_savedIds)) {
            // The list does not record which kind of secret was saved, so both are removed for
            // each id. Reading back until no value is found makes sure the removal has taken
            // effect before the program ends. The store cannot be null inside the loop, since an
            // id gets here only through saveSecret().
            for (const PasswordStore::Secret secret : { PasswordStore::Postgres, PasswordStore::Ssh }) {
                m_store->remove(id, secret);
                QObject context;
                const auto answer = readSecret(*m_store, id, secret, &context);
                VARNHOLD_TRY_VERIFY(answer->answered && !answer->value);
            }
        }
    }

    void formHasItsTabsTitlesAndFocusOrder()
    {
        // A null id gives the title for a new connection, any other id the one for editing.
        ConnectionDialog fresh(ConnectionProfile {}, nullptr, nullptr);
        QCOMPARE(fresh.windowTitle(), QStringLiteral("New Connection"));
        ConnectionDialog dialog(savedProfile(), nullptr, nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit Connection"));
        QCOMPARE(dialog.objectName(), QStringLiteral("ConnectionDialog"));

        auto *tabs = child<QTabWidget>(&dialog, "tabs");
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i)
            titles << tabs->tabText(i);
        QCOMPARE(titles, (QStringList { "General", "SSL", "SSH Tunnel", "Advanced" }));
        QCOMPARE(tabs->currentWidget(), child<QWidget>(&dialog, "generalTab"));

        // Item order notes are for developers: no tool tip for the user.
        QVERIFY(child<QComboBox>(&dialog, "passwordMode")->toolTip().isEmpty());
        QVERIFY(child<QComboBox>(&dialog, "sshAuth")->toolTip().isEmpty());

        // Mnemonics of labels whose field is not a plain line edit.
        QCOMPARE(child<QLabel>(&dialog, "colorLabel")->buddy(), child<QWidget>(&dialog, "colorButton"));
        QCOMPARE(child<QLabel>(&dialog, "sshKeyFileLabel")->buddy(), child<QWidget>(&dialog, "sshKeyFile"));
        QCOMPARE(child<QLabel>(&dialog, "portLabel")->buddy(), child<QWidget>(&dialog, "port"));
        QCOMPARE(child<QLabel>(&dialog, "sshPortLabel")->buddy(), child<QWidget>(&dialog, "sshPort"));

        show(dialog);
        // focusWidget() is null as long as no window of the application is active, so activation
        // has to be requested and waited for before the focus is followed.
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // The dialog opens with the focus in the name field; moving it to the tab widget first
        // makes the walk start at the head of the focus chain.
        tabs->setFocus(Qt::TabFocusReason);
        QStringList order;
        // Twelve steps cover the General tab from the tab bar to the Test button. A new field in
        // that tab needs a higher count as well as a new entry in the list below.
        for (int i = 0; i < 12; ++i) {
            QWidget *focused = QApplication::focusWidget();
            QVERIFY(focused);
            // The tab widget's and the spin boxes' focus sits in an inner widget.
            while (focused->parentWidget() && focused->parentWidget()->focusProxy() == focused)
                focused = focused->parentWidget();
            order << focused->objectName();
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        // The password field is in this list only because the default password mode enables it.
        // Tab skips disabled widgets, so a profile with mode None would give a shorter chain.
        QCOMPARE(order,
                 (QStringList { "tabs", "name", "colorButton", "clearColorButton", "host", "port", "database", "user",
                                "passwordMode", "password", "showAllDatabases", "testButton" }));
    }

    // Typing at once after the dialog opens fills in the name.
    void opensWithTheFocusInTheName()
    {
        ConnectionDialog dialog(ConnectionProfile {}, nullptr, nullptr);
        show(dialog);
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(QApplication::focusWidget(), child<QWidget>(&dialog, "name"));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Typed"));
        QCOMPARE(child<QLineEdit>(&dialog, "name")->text(), QStringLiteral("Typed"));
    }

    void passwordFieldFollowsPasswordMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("save") << int(varnhold::config::Save) << true << QString();
        QTest::newRow("ask") << int(varnhold::config::Ask) << true
                             << QStringLiteral("Only used by Test Connection; you are asked when connecting");
        QTest::newRow("none") << int(varnhold::config::None) << false << QString();
    }

    // Takes two ways to the same mode, since loading a profile and changing the combo box can run
    // through different code in the dialog. Both must end with the same enabled state, tool tip
    // and collected mode.
    void passwordFieldFollowsPasswordMode()
    {
        QFETCH(int, mode);
        QFETCH(bool, enabled);
        QFETCH(QString, toolTip);
        // Loaded with the mode, and picked from another one.
        ConnectionProfile profile = savedProfile();
        profile.passwordMode = PasswordMode(mode);
        ConnectionDialog loaded(profile, nullptr, nullptr);
        ConnectionProfile other = savedProfile();
        // The next mode with wrap-around, for example 2 becomes (2 + 1) % 3 = 0. It differs from
        // the wanted mode, so the pick is a real change; picking the mode already set would not
        // show that the field follows.
        other.passwordMode = PasswordMode((mode + 1) % 3);
        ConnectionDialog picked(other, nullptr, nullptr);
        pick(child<QComboBox>(&picked, "passwordMode"), mode);
        for (ConnectionDialog *dialog : { &loaded, &picked }) {
            auto *password = child<QLineEdit>(dialog, "password");
            QCOMPARE(password->isEnabled(), enabled);
            QCOMPARE(password->toolTip(), toolTip);
            QCOMPARE(password->echoMode(), QLineEdit::Password);
            QCOMPARE(dialog->profile().passwordMode, PasswordMode(mode));
        }
    }

    void sshFieldsFollowAuthentication_data()
    {
        // Here "save" is the state of the save box and "collectedMode" the mode profile() must
        // give for it. A checked box means Save under each authentication. Unchecked, it means Ask
        // for an SSH password but None for the agent and a key file.
        QTest::addColumn<int>("auth");
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("keyField");
        QTest::addColumn<bool>("saveBox");
        QTest::addColumn<bool>("secret");
        QTest::addColumn<QString>("secretLabel");
        QTest::addColumn<QString>("saveText");
        QTest::addColumn<int>("collectedMode");
        const QString passphrase = QStringLiteral("Key pass&phrase:");
        // The box has a second meaning for a key file: unchecked says the key has no passphrase,
        // so the secret field is disabled. For an SSH password it only says not to save, and the
        // field stays enabled.
        const QString keySave = QStringLiteral("The key has a passphrase; save it");
        // The save box of the agent is disabled but keeps its check state.
        QTest::newRow("agent, saved") << int(SshTunnelSettings::Agent) << true << false << false << false << passphrase
                                      << keySave << int(varnhold::config::Save);
        QTest::newRow("agent, not saved") << int(SshTunnelSettings::Agent) << false << false << false << false
                                          << passphrase << keySave << int(varnhold::config::None);
        QTest::newRow("key file, saved") << int(SshTunnelSettings::KeyFile) << true << true << true << true
                                         << passphrase << keySave << int(varnhold::config::Save);
        QTest::newRow("key file, no passphrase") << int(SshTunnelSettings::KeyFile) << false << true << true << false
                                                 << passphrase << keySave << int(varnhold::config::None);
        QTest::newRow("password, saved") << int(SshTunnelSettings::Password) << true << false << true << true
                                         << QStringLiteral("SSH pass&word:") << QStringLiteral("Save the password")
                                         << int(varnhold::config::Save);
        QTest::newRow("password, asked") << int(SshTunnelSettings::Password) << false << false << true << true
                                         << QStringLiteral("SSH pass&word:") << QStringLiteral("Save the password")
                                         << int(varnhold::config::Ask);
    }

    void sshFieldsFollowAuthentication()
    {
        QFETCH(int, auth);
        QFETCH(bool, save);
        QFETCH(bool, keyField);
        QFETCH(bool, saveBox);
        QFETCH(bool, secret);
        QFETCH(QString, secretLabel);
        QFETCH(QString, saveText);
        QFETCH(int, collectedMode);

        // Start from the opposite settings with the tunnel off, then turn it on
        // and pick, as a user would.
        ConnectionDialog dialog(withSsh(SshTunnelSettings::Auth((auth + 1) % 3),
                                        save ? varnhold::config::None : varnhold::config::Save, false),
                                nullptr, nullptr);
        // The profile loaded above has the next authentication, the opposite save state and the
        // tunnel off, so each expected state below has to come from the dialog reacting to input
        // and not from loading.
        show(dialog);
        child<QTabWidget>(&dialog, "tabs")->setCurrentWidget(child<QWidget>(&dialog, "sshTab"));
        auto *group = child<QGroupBox>(&dialog, "ssh");
        auto *saveSecret = child<QCheckBox>(&dialog, "sshSaveSecret");
        toggle(group);
        QVERIFY(group->isChecked());
        // The save box is disabled for the agent: set it under a setting that enables it.
        pick(child<QComboBox>(&dialog, "sshAuth"), int(SshTunnelSettings::Password));
        setChecked(saveSecret, save);
        // For the row "agent, saved" the box starts unchecked, is checked while Password is
        // selected, and is then disabled by picking the agent. Its check mark must survive that,
        // which is why Save is still collected.
        pick(child<QComboBox>(&dialog, "sshAuth"), auth);

        // Pairs a widget's object name with its expected state; the name also serves as the
        // failure message, as the loops would otherwise not tell which widget was wrong.
        struct Expected
        {
            const char *name;
            bool enabled;
        };
        const QList<Expected> managed
            = { { "sshKeyField", keyField },   { "sshKeyFile", keyField },   { "sshKeyFileBrowse", keyField },
                { "sshSecretLabel", saveBox }, { "sshSaveSecret", saveBox }, { "sshSecret", secret } };
        // Run once after picking and once after the tunnel has been off and on. A failed check
        // inside returns only from the lambda, so the steps after the call still run.
        const auto check = [&] {
            for (const Expected &e : managed)
                QVERIFY2(child<QWidget>(&dialog, e.name)->isEnabled() == e.enabled, e.name);
            QCOMPARE(child<QLabel>(&dialog, "sshSecretLabel")->text(), secretLabel);
            QCOMPARE(saveSecret->text(), saveText);
            QCOMPARE(saveSecret->isChecked(), save);
            QVERIFY(child<QWidget>(&dialog, "sshHost")->isEnabled());
            // The note is disabled in each of these cases, even with the tunnel on, so switching
            // the group box on must not enable it.
            QVERIFY(!child<QWidget>(&dialog, "sshNote")->isEnabled());
            QCOMPARE(int(dialog.profile().ssh.passwordMode), collectedMode);
            QCOMPARE(int(dialog.profile().ssh.auth), auth);
        };
        check();

        // Off: every child of the group is disabled; on again: the same states.
        toggle(group);
        QVERIFY(!group->isChecked());
        // The search is recursive and so also covers widgets inside other widgets, such as the
        // line edit within the port's spin box.
        for (QWidget *w : group->findChildren<QWidget *>())
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        QVERIFY(!dialog.profile().ssh.enabled);
        // A checkable QGroupBox enables its children again when it is switched on. The fields that
        // the chosen authentication disables must not come back with the rest, hence the second
        // full check.
        toggle(group);
        check();

        // The same states straight from loading the profile.
        ConnectionDialog loaded(
            withSsh(SshTunnelSettings::Auth(auth), save ? varnhold::config::Save : varnhold::config::Ask), nullptr,
            nullptr);
        for (const Expected &e : managed)
            QVERIFY2(child<QWidget>(&loaded, e.name)->isEnabled() == e.enabled, e.name);
        // A loaded Ask and an unchecked box are the same thing to the form, so an agent or key
        // file profile loaded with Ask is collected as None, as the table says.
        QCOMPARE(int(loaded.profile().ssh.passwordMode), collectedMode);
    }

    void placeholdersTellOnlyTheSavedMode_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<int>("passwordMode");
        QTest::addColumn<int>("sshMode");
        QTest::addColumn<QString>("passwordPlaceholder");
        QTest::addColumn<QString>("sshPlaceholder");
        const QString text = QStringLiteral("Saved (type to change)");
        QTest::newRow("new profile") << false << int(varnhold::config::Save) << int(varnhold::config::Save) << QString()
                                     << QString();
        QTest::newRow("both saved") << true << int(varnhold::config::Save) << int(varnhold::config::Save) << text
                                    << text;
        QTest::newRow("asked and none") << true << int(varnhold::config::Ask) << int(varnhold::config::None)
                                        << QString() << QString();
        QTest::newRow("ssh saved only") << true << int(varnhold::config::None) << int(varnhold::config::Save)
                                        << QString() << text;
    }

    void placeholdersTellOnlyTheSavedMode()
    {
        // The placeholder depends on two things, a profile with an id and the mode Save. The
        // dialogs have no store here, so the text must come from the profile alone and does not
        // prove that a secret can be read.
        QFETCH(bool, saved);
        QFETCH(int, passwordMode);
        QFETCH(int, sshMode);
        QFETCH(QString, passwordPlaceholder);
        QFETCH(QString, sshPlaceholder);
        ConnectionProfile profile = withSsh(SshTunnelSettings::Password, PasswordMode(sshMode));
        // With a null id even the mode Save must show nothing, as no secret can have been stored
        // for a connection that was not saved yet.
        if (!saved)
            profile.id = QUuid();
        profile.passwordMode = PasswordMode(passwordMode);
        ConnectionDialog dialog(profile, nullptr, nullptr);
        QCOMPARE(child<QLineEdit>(&dialog, "password")->placeholderText(), passwordPlaceholder);
        QCOMPARE(child<QLineEdit>(&dialog, "sshSecret")->placeholderText(), sshPlaceholder);
        QVERIFY(child<QLineEdit>(&dialog, "password")->text().isEmpty());
        QVERIFY(child<QLineEdit>(&dialog, "sshSecret")->text().isEmpty());
    }

    void typedSecretsAreReturnedOnceEdited_data()
    {
        // The expected value separates two cases that look alike in the form: no value means the
        // field was not touched, while a present but empty value means the user typed something
        // and erased it. Callers of password() and sshSecret() rely on that difference.
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<int>("modeAfterwards");
        QTest::addColumn<std::optional<QString>>("expected");
        // In the column "modeAfterwards" -1 leaves the mode alone; other values are picked after
        // typing.
        QTest::newRow("untouched") << QStringList() << -1 << std::optional<QString>();
        QTest::newRow("typed") << QStringList { "s3cret" } << -1 << std::optional<QString>(QStringLiteral("s3cret"));
        QTest::newRow("typed and erased") << QStringList { "s3cret", "" } << -1 << std::optional<QString>(QString());
        // A disabled field still gives back what was typed into it.
        QTest::newRow("typed, then no password") << QStringList { "s3cret" } << int(varnhold::config::None)
                                                 << std::optional<QString>(QStringLiteral("s3cret"));
    }

    void typedSecretsAreReturnedOnceEdited()
    {
        QFETCH(QStringList, typed);
        QFETCH(int, modeAfterwards);
        QFETCH(std::optional<QString>, expected);
        ConnectionDialog dialog(withSsh(SshTunnelSettings::Password, varnhold::config::Save), nullptr, nullptr);
        show(dialog);
        for (const QString &text : typed)
            type(child<QLineEdit>(&dialog, "password"), text);
        if (modeAfterwards >= 0)
            pick(child<QComboBox>(&dialog, "passwordMode"), modeAfterwards);
        QCOMPARE(dialog.password(), expected);
        // Typing the server password must not mark the SSH secret as edited; the two are tracked
        // separately.
        QCOMPARE(dialog.sshSecret(), std::optional<QString>());

        child<QTabWidget>(&dialog, "tabs")->setCurrentWidget(child<QWidget>(&dialog, "sshTab"));
        for (const QString &text : typed)
            type(child<QLineEdit>(&dialog, "sshSecret"), text);
        // On this tab the value only serves as a flag. The agent is picked because it disables the
        // secret field, which matches what the mode None does to the password field.
        if (modeAfterwards >= 0) {
            pick(child<QComboBox>(&dialog, "sshAuth"), int(SshTunnelSettings::Agent));
            QVERIFY(!child<QLineEdit>(&dialog, "sshSecret")->isEnabled());
        }
        QCOMPARE(dialog.sshSecret(), expected);
    }

    void validationKeepsTheDialogOpen_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("tunnel");
        QTest::addColumn<QString>("sshHost");
        QTest::addColumn<int>("auth");
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<QString>("message");
        // These texts are compared word for word with the status label, so rewording a message in
        // the dialog means changing it here as well.
        const QString noHost = QStringLiteral("Enter the server's host name or address.");
        const QString noSshHost = QStringLiteral("Enter the SSH host, or turn the SSH tunnel off.");
        const QString noKey = QStringLiteral("Choose the SSH private key file.");
        const int agent = SshTunnelSettings::Agent;
        const int keyFile = SshTunnelSettings::KeyFile;
        // An empty message means the dialog must accept. The checks run in a fixed order, host,
        // SSH host, key file, and only the first failure is reported: "host checked first" lacks
        // both hosts and still gets the message about the server. Text of blanks counts as empty.
        QTest::newRow("empty host") << "" << false << "" << agent << "" << noHost;
        QTest::newRow("blank host") << "   " << false << "" << agent << "" << noHost;
        QTest::newRow("host checked first") << "" << true << "" << keyFile << "" << noHost;
        QTest::newRow("blank ssh host") << "db" << true << "  " << agent << "" << noSshHost;
        QTest::newRow("ssh host before key file") << "db" << true << "" << keyFile << "" << noSshHost;
        QTest::newRow("no key file") << "db" << true << "bastion" << keyFile << " " << noKey;
        QTest::newRow("agent needs no key file") << "db" << true << "bastion" << agent << "" << QString();
        QTest::newRow("tunnel off is not checked") << "db" << false << "" << keyFile << "" << QString();
    }

    void validationKeepsTheDialogOpen()
    {
        QFETCH(QString, host);
        QFETCH(bool, tunnel);
        QFETCH(QString, sshHost);
        QFETCH(int, auth);
        QFETCH(QString, keyFile);
        QFETCH(QString, message);
        ConnectionDialog dialog(withSsh(SshTunnelSettings::Password, varnhold::config::Ask, false), nullptr, nullptr);
        show(dialog);
        // Connected before OK is clicked, so that it counts the signal: one for valid input, none
        // when the dialog stays open.
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        type(child<QLineEdit>(&dialog, "host"), host);
        child<QTabWidget>(&dialog, "tabs")->setCurrentWidget(child<QWidget>(&dialog, "sshTab"));
        // The SSH fields are filled while the tunnel is on, then it may go off.
        toggle(child<QGroupBox>(&dialog, "ssh"));
        type(child<QLineEdit>(&dialog, "sshHost"), sshHost);
        pick(child<QComboBox>(&dialog, "sshAuth"), auth);
        type(child<QLineEdit>(&dialog, "sshKeyFile"), keyFile);
        if (!tunnel)
            toggle(child<QGroupBox>(&dialog, "ssh"));
        click(child<QDialogButtonBox>(&dialog, "buttons")->button(QDialogButtonBox::Ok));

        auto *status = child<QLabel>(&dialog, "status");
        if (message.isEmpty()) {
            QCOMPARE(accepted.size(), 1);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(status->text().isEmpty());
            // The fields of a tunnel that is off are kept as they stand.
            QCOMPARE(dialog.profile().ssh.host, sshHost.trimmed());
            QCOMPARE(dialog.profile().ssh.enabled, tunnel);
            return;
        }
        QCOMPARE(accepted.size(), 0);
        QVERIFY(dialog.isVisible());
        QCOMPARE(status->text(), message);
        QCOMPARE(status->styleSheet(), failedStyle);
        // A refused OK leaves the field as it was typed. For "blank host" the three spaces must
        // still be there, since trimming belongs to the collected profile and not to the form.
        QCOMPARE(child<QLineEdit>(&dialog, "host")->text(), host);
    }

    void rejectingChecksNothing_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("cancel button") << 0;
        QTest::newRow("escape key") << 1;
        QTest::newRow("window closed") << 2;
    }

    void rejectingChecksNothing()
    {
        QFETCH(int, how);
        ConnectionProfile profile = savedProfile();
        // Without a host, OK would be refused with a message. The empty status label at the end
        // therefore shows that none of the three ways out ran the validation.
        profile.host.clear();
        ConnectionDialog dialog(profile, nullptr, nullptr);
        show(dialog);
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        if (how == 0)
            click(child<QDialogButtonBox>(&dialog, "buttons")->button(QDialogButtonBox::Cancel));
        else if (how == 1)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
        // Exactly one signal is expected, also when the window is closed rather than cancelled.
        QCOMPARE(rejected.size(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(child<QLabel>(&dialog, "status")->text().isEmpty());
    }

    void profileRoundTrips_data()
    {
        QTest::addColumn<ConnectionProfile>("profile");
        // These profiles hold combinations the form can show as they are, so they must come back
        // unchanged. Those it has to alter, such as an SSH password with mode None, belong to
        // loadedProfileIsNormalised_data.
        QTest::newRow("defaults") << ConnectionProfile {};
        ConnectionProfile full = fullProfile();
        full.id = QUuid::createUuid();
        QTest::newRow("everything set") << full;
        QTest::newRow("ssh password asked") << withSsh(SshTunnelSettings::Password, varnhold::config::Ask);
        QTest::newRow("agent without passphrase") << withSsh(SshTunnelSettings::Agent, varnhold::config::None);
        QTest::newRow("tunnel off keeps its fields")
            << withSsh(SshTunnelSettings::KeyFile, varnhold::config::None, false);
        ConnectionProfile none = savedProfile();
        none.passwordMode = varnhold::config::None;
        none.sslMode = QStringLiteral("require");
        QTest::newRow("no password") << none;
    }

    void profileRoundTrips()
    {
        QFETCH(ConnectionProfile, profile);
        ConnectionDialog dialog(profile, nullptr, nullptr);
        show(dialog);
        // Compared once right after loading and again after OK, which separates a fault in filling
        // or reading the form from one caused by accepting it.
        QCOMPARE(describeProfile(dialog.profile()), describeProfile(profile));
        click(child<QDialogButtonBox>(&dialog, "buttons")->button(QDialogButtonBox::Ok));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(describeProfile(dialog.profile()), describeProfile(profile));
        // Loading and accepting must not count as editing, or a profile opened and confirmed would
        // report secrets that nobody typed.
        QCOMPARE(dialog.password(), std::optional<QString>());
        QCOMPARE(dialog.sshSecret(), std::optional<QString>());
    }

    void loadedProfileIsNormalised_data()
    {
        QTest::addColumn<ConnectionProfile>("profile");
        QTest::addColumn<ConnectionProfile>("expected");
        ConnectionProfile named = savedProfile();
        named.color = QStringLiteral("red");
        // Each expected profile is a copy of its input with single fields changed. savedProfile()
        // makes a new random id on each call, so building the expected one separately would give a
        // different id.
        ConnectionProfile hex = named;
        hex.color = QStringLiteral("#ff0000");
        QTest::newRow("colour by name") << named << hex;
        ConnectionProfile upper = named;
        upper.color = QStringLiteral("#ABCDEF");
        ConnectionProfile lower = named;
        lower.color = QStringLiteral("#abcdef");
        QTest::newRow("upper-case colour") << upper << lower;
        ConnectionProfile noColour = named;
        // Text that cannot be read as a colour ends as no colour at all, not as the original text.
        noColour.color = QStringLiteral("not a colour");
        ConnectionProfile cleared = named;
        cleared.color.clear();
        QTest::newRow("text that is no colour") << noColour << cleared;
        // No prompt exists for a key's passphrase.
        ConnectionProfile keyAsked = withSsh(SshTunnelSettings::KeyFile, varnhold::config::Ask);
        ConnectionProfile keyNone = keyAsked;
        keyNone.ssh.passwordMode = varnhold::config::None;
        QTest::newRow("key file asked becomes none") << keyAsked << keyNone;
        ConnectionProfile passwordNone = withSsh(SshTunnelSettings::Password, varnhold::config::None);
        // The save box has two states only. Under password authentication unchecked means Ask, so
        // a loaded None cannot be kept and comes back as Ask.
        ConnectionProfile passwordAsk = passwordNone;
        passwordAsk.ssh.passwordMode = varnhold::config::Ask;
        QTest::newRow("ssh password none becomes asked") << passwordNone << passwordAsk;
        ConnectionProfile oddSsl = savedProfile();
        oddSsl.sslMode = QStringLiteral("sometimes");
        ConnectionProfile firstSsl = oddSsl;
        // A mode missing from the combo box falls back to its first item, here "disable".
        firstSsl.sslMode = QStringLiteral("disable");
        QTest::newRow("unknown ssl mode") << oddSsl << firstSsl;
        ConnectionProfile blanks = savedProfile();
        blanks.name = QStringLiteral("  Local  ");
        blanks.host = QStringLiteral(" localhost ");
        blanks.user = QStringLiteral("\tbob ");
        // The SSH fields are trimmed even though this profile does not use a tunnel.
        blanks.ssh.keyFile = QStringLiteral(" /k ");
        ConnectionProfile trimmed = blanks;
        trimmed.name = QStringLiteral("Local");
        trimmed.host = QStringLiteral("localhost");
        trimmed.user = QStringLiteral("bob");
        trimmed.ssh.keyFile = QStringLiteral("/k");
        QTest::newRow("blanks trimmed") << blanks << trimmed;
    }

    void loadedProfileIsNormalised()
    {
        QFETCH(ConnectionProfile, profile);
        QFETCH(ConnectionProfile, expected);
        ConnectionDialog dialog(profile, nullptr, nullptr);
        QCOMPARE(describeProfile(dialog.profile()), describeProfile(expected));
    }

    void typedFieldsMakeTheProfile()
    {
        // Starts from an empty profile and fills in the four tabs. Several texts carry blanks at
        // the start or end, so the same run shows that plain fields are trimmed and that secrets
        // are not.
        ConnectionDialog dialog(ConnectionProfile {}, nullptr, nullptr);
        show(dialog);
        type(child<QLineEdit>(&dialog, "name"), QStringLiteral(" Staging "));
        type(child<QLineEdit>(&dialog, "host"), QStringLiteral("  staging.example.org "));
        type(child<QSpinBox>(&dialog, "port"), 5433);
        type(child<QLineEdit>(&dialog, "database"), QStringLiteral("shop "));
        type(child<QLineEdit>(&dialog, "user"), QStringLiteral("carol"));
        pick(child<QComboBox>(&dialog, "passwordMode"), int(varnhold::config::Ask));
        type(child<QLineEdit>(&dialog, "password"), QStringLiteral(" with blanks "));
        toggle(child<QCheckBox>(&dialog, "showAllDatabases"));
        auto *tabs = child<QTabWidget>(&dialog, "tabs");
        tabs->setCurrentWidget(child<QWidget>(&dialog, "sslTab"));
        pick(child<QComboBox>(&dialog, "sslMode"), QStringLiteral("verify-ca"));
        type(child<QLineEdit>(&dialog, "sslRootCert"), QStringLiteral("/etc/ssl/root.crt "));
        tabs->setCurrentWidget(child<QWidget>(&dialog, "sshTab"));
        // The tunnel has to be on before its fields are typed into, as they are disabled while it
        // is off. For the same reason the authentication is picked before the save box and the
        // secret.
        toggle(child<QGroupBox>(&dialog, "ssh"));
        type(child<QLineEdit>(&dialog, "sshHost"), QStringLiteral("jump"));
        type(child<QSpinBox>(&dialog, "sshPort"), 2200);
        type(child<QLineEdit>(&dialog, "sshUser"), QStringLiteral("ops"));
        pick(child<QComboBox>(&dialog, "sshAuth"), int(SshTunnelSettings::Password));
        setChecked(child<QCheckBox>(&dialog, "sshSaveSecret"), false);
        type(child<QLineEdit>(&dialog, "sshSecret"), QStringLiteral("pw"));
        tabs->setCurrentWidget(child<QWidget>(&dialog, "advancedTab"));
        type(child<QLineEdit>(&dialog, "applicationName"), QStringLiteral("Batch"));
        type(child<QSpinBox>(&dialog, "connectTimeout"), 30);
        type(child<QLineEdit>(&dialog, "extraParameters"), QStringLiteral("keepalives=1 "));
        click(child<QDialogButtonBox>(&dialog, "buttons")->button(QDialogButtonBox::Ok));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        // The id is left null like that of the profile the dialog was opened with; fields not set
        // here are expected to keep their defaults.
        ConnectionProfile expected;
        expected.name = QStringLiteral("Staging");
        expected.host = QStringLiteral("staging.example.org");
        expected.port = 5433;
        expected.database = QStringLiteral("shop");
        expected.user = QStringLiteral("carol");
        expected.passwordMode = varnhold::config::Ask;
        expected.showAllDatabases = true;
        expected.sslMode = QStringLiteral("verify-ca");
        expected.sslRootCert = QStringLiteral("/etc/ssl/root.crt");
        expected.ssh.enabled = true;
        expected.ssh.host = QStringLiteral("jump");
        expected.ssh.port = 2200;
        expected.ssh.user = QStringLiteral("ops");
        expected.ssh.auth = SshTunnelSettings::Password;
        // Not set directly by the user: it follows from password authentication with the save box
        // unchecked.
        expected.ssh.passwordMode = varnhold::config::Ask;
        expected.applicationName = QStringLiteral("Batch");
        expected.connectTimeout = 30;
        expected.extraParameters = QStringLiteral("keepalives=1");
        QCOMPARE(describeProfile(dialog.profile()), describeProfile(expected));
        // Secrets are not trimmed.
        QCOMPARE(dialog.password(), std::optional<QString>(QStringLiteral(" with blanks ")));
        QCOMPARE(dialog.sshSecret(), std::optional<QString>(QStringLiteral("pw")));
    }

    void colourAndFilesComeFromTheirDialogs()
    {
        ConnectionProfile profile = savedProfile();
        profile.color = QStringLiteral("#00ff00");
        ConnectionDialog dialog(profile, nullptr, nullptr);
        show(dialog);
        auto *colorButton = child<QPushButton>(&dialog, "colorButton");
        QVERIFY(!colorButton->icon().isNull());

        // Cancelled: the colour stays; chosen: it is taken in hex form.
        QColor offered;
        answerModal([&](QWidget *modal) {
            auto *colors = qobject_cast<QColorDialog *>(modal);
            QVERIFY(colors);
            QCOMPARE(colors->windowTitle(), QStringLiteral("Connection Color"));
            offered = colors->currentColor();
            // Another colour is selected before rejecting. Without this step the test could not
            // tell a dialog that ignores the choice after a cancel from one that was given no
            // choice.
            colors->setCurrentColor(Qt::blue);
            colors->reject();
        });
        click(colorButton);
        QCOMPARE(offered, QColor(Qt::green));
        QCOMPARE(dialog.profile().color, QStringLiteral("#00ff00"));
        answerModal([](QWidget *modal) {
            auto *colors = qobject_cast<QColorDialog *>(modal);
            QVERIFY(colors);
            // The components in hex are 12, 34 and 56, which makes the stored text "#123456".
            colors->setCurrentColor(QColor(0x12, 0x34, 0x56));
            colors->accept();
        });
        click(colorButton);
        QCOMPARE(dialog.profile().color, QStringLiteral("#123456"));
        click(child<QToolButton>(&dialog, "clearColorButton"));
        QVERIFY(dialog.profile().color.isEmpty());
        // With no colour the dialog offers white.
        answerModal([&](QWidget *modal) {
            offered = qobject_cast<QColorDialog *>(modal)->currentColor();
            // Closing counts as cancelling, so the white that was merely offered must not end up
            // in the profile.
            modal->close();
        });
        click(colorButton);
        QCOMPARE(offered, QColor(Qt::white));
        QVERIFY(dialog.profile().color.isEmpty());

        // A file picked in the file dialog fills the field; cancelling keeps it.
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/root-XXXXXX.crt"));
        // The file has to exist on disk for the file dialog to accept it as the chosen one;
        // opening the temporary file creates it. It stays until the end of the test.
        QVERIFY(file.open());
        child<QTabWidget>(&dialog, "tabs")->setCurrentWidget(child<QWidget>(&dialog, "sslTab"));
        answerModal([&](QWidget *modal) {
            auto *files = qobject_cast<QFileDialog *>(modal);
            QVERIFY(files);
            QCOMPARE(files->windowTitle(), QStringLiteral("Root Certificate"));
            files->selectFile(file.fileName());
            // accept() is protected in QFileDialog but public in QDialog. The call through the
            // base class is virtual and still runs the file dialog's own version.
            static_cast<QDialog *>(files)->accept();
        });
        click(child<QToolButton>(&dialog, "sslRootCertBrowse"));
        QCOMPARE(dialog.profile().sslRootCert, QFileInfo(file.fileName()).absoluteFilePath());
        answerModal([](QWidget *modal) { modal->close(); });
        click(child<QToolButton>(&dialog, "sslRootCertBrowse"));
        QCOMPARE(dialog.profile().sslRootCert, QFileInfo(file.fileName()).absoluteFilePath());
    }

    void testReportsTheOutcome_data()
    {
        QTest::addColumn<int>("server");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("pattern");
        // Obtained while the table is built, so nothing may start to listen on it before its row
        // runs.
        const int refusing = closedPort();
        const int ask = varnhold::config::Ask;
        // Port 0 stands for the server's own port and an empty password for the right one. The
        // success patterns are anchored and cover the whole text; the failure patterns look for a
        // phrase anywhere, since other text may surround it.
        QTest::newRow("PostgreSQL 18") << int(Server::Main) << 0 << ask << QString() << true
                                       << QStringLiteral("^Connected to PostgreSQL 18\\.\\d+\\.$");
        QTest::newRow("PostgreSQL 15") << int(Server::Old) << 0 << ask << QString() << true
                                       << QStringLiteral("^Connected to PostgreSQL 15\\.\\d+\\.$");
        QTest::newRow("wrong password") << int(Server::Main) << 0 << ask << QStringLiteral("not the password") << false
                                        << QStringLiteral("password authentication failed");
        QTest::newRow("closed port") << int(Server::Main) << refusing << ask << QString() << false
                                     << QStringLiteral("refused");
        // The right password was typed, but mode None sends none.
        QTest::newRow("no password mode") << int(Server::Main) << 0 << int(varnhold::config::None) << QString() << false
                                          << QStringLiteral("no password supplied");
    }

    void testReportsTheOutcome()
    {
        QFETCH(int, server);
        QFETCH(int, port);
        QFETCH(int, mode);
        QFETCH(QString, password);
        QFETCH(bool, ok);
        QFETCH(QString, pattern);
        VARNHOLD_REQUIRE_SERVER(Server(server));
        ServerProfile target = serverProfile(Server(server));
        target.profile.id = {};
        if (port)
            target.profile.port = port;
        ConnectionDialog dialog(ConnectionProfile {}, m_store.get(), nullptr);
        show(dialog);
        typeServer(dialog, target);
        // The password goes in before the mode is picked: None disables the field, and nothing
        // could be typed into it afterwards. That order is what makes the row "no password mode"
        // test that a typed password is held back.
        type(child<QLineEdit>(&dialog, "password"), password.isEmpty() ? target.password : password);
        pick(child<QComboBox>(&dialog, "passwordMode"), mode);

        auto *button = child<QPushButton>(&dialog, "testButton");
        auto *status = child<QLabel>(&dialog, "status");
        click(button);
        QVERIFY(!button->isEnabled());
        if (button->isEnabled())
            return;
        // Checked before the wait below, while the test is still running: the progress text has no
        // colour, and green or red comes only with the report.
        QCOMPARE(status->text(), QStringLiteral("Connecting…"));
        QVERIFY(status->styleSheet().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), timeout(10000));
        QVERIFY2(status->text().contains(QRegularExpression(pattern)), qPrintable(status->text()));
        QCOMPARE(status->styleSheet(), ok ? okStyle : failedStyle);
        // The report ends the test: its session and connections go again.
        VARNHOLD_TRY_VERIFY(!dialog.findChild<Session *>());
        QVERIFY(dialog.isVisible());
    }

    void testUsesSavedSecrets_data()
    {
        QTest::addColumn<bool>("useStore");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("pattern");
        const QString connected = QStringLiteral("^Connected to PostgreSQL ");
        QTest::newRow("saved password") << true << true << QString() << connected;
        // Here the profile says Save but the keyring holds nothing under its id. The test must
        // then go ahead without a password, so that the server's answer is what the user sees.
        QTest::newRow("nothing saved") << true << false << QString() << QStringLiteral("no password supplied");
        QTest::newRow("typed password wins")
            << true << true << QStringLiteral("wrong") << QStringLiteral("password authentication failed");
        // The secret does exist in this row, yet the dialog got no store, so the outcome must
        // equal that of "nothing saved".
        QTest::newRow("no store reads nothing") << false << true << QString() << QStringLiteral("no password supplied");
    }

    void testUsesSavedSecrets()
    {
        QFETCH(bool, useStore);
        QFETCH(bool, saved);
        QFETCH(QString, typed);
        QFETCH(QString, pattern);
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        VARNHOLD_REQUIRE(keyringAvailable(), "the test keyring (scripts/test)");
        ConnectionProfile profile = m_target.profile;
        // A new id for each row keeps the secrets apart; with a shared one, "nothing saved" would
        // find the password stored by the row before it.
        profile.id = QUuid::createUuid();
        profile.passwordMode = varnhold::config::Save;
        if (saved)
            saveSecret(profile.id, PasswordStore::Postgres, m_target.password);
        ConnectionDialog dialog(profile, useStore ? m_store.get() : nullptr, nullptr);
        show(dialog);
        // An untouched field is what makes the dialog turn to the saved password. The typed one is
        // deliberately wrong, so a successful connection would reveal that the saved one was used
        // instead.
        if (!typed.isEmpty())
            type(child<QLineEdit>(&dialog, "password"), typed);
        QLabel *status = runTest(dialog);
        QVERIFY2(status->text().contains(QRegularExpression(pattern)), qPrintable(status->text()));
    }

    void testThroughTheSshTunnel_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("pattern");
        const SshServer ssh = sshServer();
        QTest::newRow("typed passphrase")
            << ssh.passphrase << false << QStringLiteral("^Connected to PostgreSQL 18\\.");
        QTest::newRow("saved passphrase") << QString() << true << QStringLiteral("^Connected to PostgreSQL 18\\.");
        // The prefix tells a failure of the tunnel from one of the database login behind it.
        QTest::newRow("wrong passphrase")
            << QStringLiteral("wrong passphrase") << false << QStringLiteral("^SSH tunnel: .*Permission denied");
    }

    void testThroughTheSshTunnel()
    {
        QFETCH(QString, typed);
        QFETCH(bool, saved);
        QFETCH(QString, pattern);
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        VARNHOLD_REQUIRE_SSHD();
        const SshServer ssh = sshServer();
        ConnectionProfile profile = m_target.profile;
        // Only this row needs the keyring; the others can run without it. The mode is set along
        // with the id, so the dialog loads the profile as one with a saved passphrase.
        if (saved) {
            VARNHOLD_REQUIRE(keyringAvailable(), "the test keyring (scripts/test)");
            profile.id = QUuid::createUuid();
            profile.ssh.passwordMode = varnhold::config::Save;
            saveSecret(profile.id, PasswordStore::Ssh, ssh.passphrase);
        }
        ConnectionDialog dialog(profile, m_store.get(), nullptr);
        show(dialog);
        // The database password is typed in each row because only the SSH passphrase is put into
        // the keyring. A failure can then be traced to the tunnel.
        type(child<QLineEdit>(&dialog, "password"), m_target.password);
        child<QTabWidget>(&dialog, "tabs")->setCurrentWidget(child<QWidget>(&dialog, "sshTab"));
        // This flips the state, so it relies on the server's profile having its tunnel off.
        toggle(child<QGroupBox>(&dialog, "ssh"));
        type(child<QLineEdit>(&dialog, "sshHost"), ssh.host);
        type(child<QSpinBox>(&dialog, "sshPort"), ssh.port);
        type(child<QLineEdit>(&dialog, "sshUser"), ssh.user);
        pick(child<QComboBox>(&dialog, "sshAuth"), int(SshTunnelSettings::KeyFile));
        type(child<QLineEdit>(&dialog, "sshKeyFile"), ssh.keyFile);
        // For a key file an unchecked box means there is no passphrase and disables the secret
        // field, so the box must be set before the passphrase is typed.
        setChecked(child<QCheckBox>(&dialog, "sshSaveSecret"), true);
        if (!typed.isEmpty())
            type(child<QLineEdit>(&dialog, "sshSecret"), typed);
        // Allows three times the usual wait, since the tunnel has to be up before the connection
        // to the server can even begin.
        QLabel *status = runTest(dialog, 30000);
        QVERIFY2(status->text().contains(QRegularExpression(pattern)), qPrintable(status->text()));
        VARNHOLD_TRY_VERIFY(!dialog.findChild<Session *>());
    }

    void validationOrClosingEndsARunningTest()
    {
        // A server that takes the connection but never answers keeps the test running.
        QTcpServer silent;
        // Without a port argument the system picks a free one, which is read back below for the
        // profile.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QSignalSpy connections(&silent, &QTcpServer::newConnection);
        ConnectionProfile profile = m_target.profile;
        profile.host = QStringLiteral("127.0.0.1");
        profile.port = silent.serverPort();
        // libpq takes a connect timeout of 0 as no limit, so the attempt does not end by itself
        // while the test looks at it.
        profile.connectTimeout = 0;
        auto dialog = std::make_unique<ConnectionDialog>(profile, nullptr, nullptr);
        show(*dialog);
        auto *button = child<QPushButton>(dialog.get(), "testButton");
        auto *status = child<QLabel>(dialog.get(), "status");
        click(button);
        // Waits until the connection has really arrived, so the session looked up next is in the
        // middle of connecting.
        VARNHOLD_TRY_COMPARE(connections.size(), 1);
        // A QPointer becomes null when its object is destroyed, which is how the checks below see
        // the session's end without touching a deleted object.
        QPointer<Session> session = dialog->findChild<Session *>();
        QVERIFY(session);
        QCOMPARE(session->state(), Session::Connecting);

        type(child<QLineEdit>(dialog.get(), "host"), QString());
        click(child<QDialogButtonBox>(dialog.get(), "buttons")->button(QDialogButtonBox::Ok));
        QCOMPARE(status->text(), QStringLiteral("Enter the server's host name or address."));
        // The button is free again as soon as the validation fails, whereas the session may go a
        // little later, hence the waiting check on the next line.
        QVERIFY(button->isEnabled());
        VARNHOLD_TRY_VERIFY(!session);
        // Read a second time after the session is gone: its end must not overwrite the validation
        // message with a late report.
        QCOMPARE(status->text(), QStringLiteral("Enter the server's host name or address."));

        // Destroying the dialog ends a test still running.
        type(child<QLineEdit>(dialog.get(), "host"), profile.host);
        click(button);
        // The spy counts over the whole test, so 2 means the first attempt plus this one.
        VARNHOLD_TRY_COMPARE(connections.size(), 2);
        session = dialog->findChild<Session *>();
        QVERIFY(session);
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        dialog.reset();
        // Checked without waiting, unlike above: the session must be gone by the time the dialog's
        // destructor returns, not at some later turn of the event loop.
        QVERIFY(!session);
    }

    void serverVersionText_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("text");
        // Before version 10 the number holds three parts of two digits: 90624 is 9, 06 and 24. A
        // zero takes the same path and gives "0.0.0".
        QTest::newRow("9.6") << 90624 << QStringLiteral("9.6.24");
        QTest::newRow("9.1.0") << 90100 << QStringLiteral("9.1.0");
        QTest::newRow("none") << 0 << QStringLiteral("0.0.0");
        // The lowest number of the newer scheme, where the last four digits are one minor number:
        // 100000 / 10000 = 10 with rest 0, and 150014 gives 15 and 14. Splitting that one the old
        // way would wrongly give "15.0.14".
        QTest::newRow("10.0") << 100000 << QStringLiteral("10.0");
        QTest::newRow("15.14") << 150014 << QStringLiteral("15.14");
        QTest::newRow("18.1") << 180001 << QStringLiteral("18.1");
    }

    void serverVersionText()
    {
        QFETCH(int, version);
        QFETCH(QString, text);
        QCOMPARE(varnhold::formatServerVersion(version), text);
    }
};

int main(int argc, char **argv)
{
    // Takes the application class and the test class as template arguments in place of the usual
    // QTEST_MAIN. It has to be QApplication, since the tests create widgets.
    return varnhold::test::askpassTestMain<QApplication, tst_ConnectionDialog>(argc, argv);
}

#include "tst_connectiondialog.moc"
