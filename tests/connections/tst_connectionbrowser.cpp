/*
 * Runs the connection browser through whole user actions and checks what the user, the settings
 * file and the keyring would see afterwards. A test saves profiles through ProfileStore, shows a
 * browser on the same settings, then calls its methods or triggers its actions while a
 * ModalWatcher answers the dialogs that come up. Results are read back from the browser's
 * BrowserModel child, its signals, its message boxes and the Session objects below it. Settings,
 * store and browser are fixture members renewed for each test, so helpers such as save() and
 * shownBrowser() work only after init() has run. Connecting and the credential store answer
 * through the event loop, hence the many waiting checks.
 */
#include "config/passwordstore.h"
#include "config/profilestore.h"
#include "connections/browsermodel.h"
#include "connections/connectionbrowser.h"
#include "connections/monitorreport.h"
#include "connections/session.h"
#include "objects/detailqueries.h"
#include "pg/connection.h"
#include "pg/sshtunnel.h"
#include "support/askpassmain.h"
#include "support/keyring.h"
#include "support/modalwatcher.h"
#include "support/ports.h"
#include "support/secretanswers.h"
#include "support/serverprofile.h"
#include "support/sshserver.h"
#include "support/testsupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <map>
#include <memory>
#include <optional>

using varnhold::BrowserModel;
using varnhold::ConnectionBrowser;
using varnhold::Session;
using varnhold::config::ConnectionProfile;
using varnhold::config::PasswordMode;
using varnhold::config::PasswordStore;
using varnhold::config::ProfileStore;
using varnhold::config::SshTunnelSettings;
using varnhold::pg::Connection;
using namespace varnhold::test;

namespace {

// The password prompts seen, by their labels, answered from a table; a label
// without an answer is cancelled.
struct Prompts
{
    // Keyed by the full label, so an answer belongs to one profile or key file. An entry holding
    // an empty string is still an answer and accepts the prompt; only a missing entry cancels it.
    std::map<QString, QString> answers;
    QStringList seen;
    // Runs while the prompt is still on screen and unanswered, which lets a test act on the
    // browser from inside the prompt's own event loop.
    std::function<void()> whileOpen;

    // The watcher's callback keeps a pointer to this struct, so the Prompts object has to outlive
    // the watcher. Declaring the watcher after the Prompts in the same scope gives that order,
    // since locals are destroyed in reverse.
    std::unique_ptr<ModalWatcher> watch()
    {
        return std::make_unique<ModalWatcher>([this](QWidget *modal) {
            auto *prompt = qobject_cast<QInputDialog *>(modal);
            // Message boxes are left alone here. A test that uses this watcher can therefore wait
            // for a failure box and look at it while it is open.
            if (!prompt)
                return;
            seen << prompt->labelText();
            // The extra entry makes a comparison of the seen labels fail when the dialog has
            // another title or would show the typed text in clear.
            if (prompt->windowTitle() != QStringLiteral("Password") || prompt->textEchoMode() != QLineEdit::Password)
                seen << QStringLiteral("(not a password prompt)");
            if (whileOpen)
                whileOpen();
            const auto found = answers.find(prompt->labelText());
            if (found == answers.end()) {
                prompt->reject();
                return;
            }
            prompt->setTextValue(found->second);
            prompt->accept();
        });
    }
};

// Finds an action by its exact text, with the mnemonic ampersand and the ellipsis, so "&Connect"
// and "Dis&connect" stay distinct. A missing action ends the whole test program through qFatal,
// which is why callers use the result without checking it; the return after it only satisfies the
// compiler.
QAction *action(ConnectionBrowser &browser, const QString &text)
{
    for (QAction *a : browser.actions()) {
        if (a->text() == text)
            return a;
    }
    qFatal("the browser has no action %s", qPrintable(text));
    return nullptr;
}

// The context menu's entries as "text" or "(text)" when disabled, "-" for a
// separator; empty when no menu came up.
QStringList contextMenu(QTreeView *view, const QPoint &pos)
{
    QStringList entries;
    // The timer is queued before the menu is requested, because a menu that runs its own event
    // loop would keep the emit below from returning. The timer then fires inside that loop, reads
    // the entries and closes the menu.
    QTimer::singleShot(0, view, [&entries] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *a : menu->actions())
            entries << (a->isSeparator()     ? QStringLiteral("-")
                            : a->isEnabled() ? a->text()
                                             : QLatin1Char('(') + a->text() + QLatin1Char(')'));
        menu->close();
    });
    Q_EMIT view->customContextMenuRequested(pos);
    // When the request returns without such a loop, this gives the timer its turn while the local
    // list it writes to still exists.
    QCoreApplication::processEvents();
    return entries;
}

// visualRect() answers in viewport coordinates and gives an empty rectangle for a row that is not
// visible, so the row's parents have to be expanded first.
QPoint centerOf(QTreeView *view, const QModelIndex &index)
{
    return view->visualRect(index).center();
}

// Searches the direct children only, in column 0, and returns the first match. It sees just the
// rows the model has at this moment: with children that load later, callers wait for them first,
// and an invalid index means "not there yet" as well as "not there".
QModelIndex childByText(const QAbstractItemModel *model, const QModelIndex &parent, const QString &text)
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (index.data().toString() == text)
            return index;
    }
    return {};
}

} // namespace

// The connection browser against the real test server, the test keyring and
// the loopback sshd; its prompts and message boxes are answered as a user would.
class tst_ConnectionBrowser : public QObject
{
    Q_OBJECT

private:
    // The template for the profiles and the source of the right database password. Tests work on
    // copies made by serverProfile() and leave this one as it is.
    varnhold::test::ServerProfile m_target;
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<QTemporaryDir> m_dir;
    // The browser and the password store get this object as a raw pointer. Being declared before
    // them, it is also destroyed after them.
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<PasswordStore> m_store;
    // Ids of the profiles whose secrets cleanupTestCase() removes from the keyring. It grows over
    // the whole run, as the keyring, unlike the settings file, is shared by all the tests.
    QList<QUuid> m_written;
    int m_settingsCount = 0;
    std::unique_ptr<ConnectionBrowser> m_browser;

    TestKeyring m_keyring;

    // The store exists only if the keyring was running at init(); the second check notices a
    // keyring that has stopped since.
    bool keyringAvailable() const { return m_store && m_keyring.isRunning(); }

    // Makes an unsaved copy of the server's profile that points at the test database. Password
    // mode and tunnel settings come from the template, so a test that depends on them sets them
    // before calling save().
    ConnectionProfile serverProfile(const QString &name)
    {
        ConnectionProfile p = m_target.profile;
        p.id = {}; // each profile gets its own when saved
        p.name = name;
        p.database = m_db ? m_db->name() : QStringLiteral("postgres");
        return p;
    }

    // Points the profile at the test sshd and fills in the key file whatever the authentication
    // method is. The mode concerns the SSH secret alone; how the database password is obtained
    // stays in the profile's own passwordMode.
    void withTunnel(ConnectionProfile &p, SshTunnelSettings::Auth auth, PasswordMode mode)
    {
        const SshServer ssh = sshServer();
        p.ssh.enabled = true;
        p.ssh.host = ssh.host;
        p.ssh.port = ssh.port;
        p.ssh.user = ssh.user;
        p.ssh.auth = auth;
        p.ssh.keyFile = ssh.keyFile;
        p.ssh.passwordMode = mode;
    }

    // Takes the profile by reference because saving is what gives it its id; callers go on using
    // profile.id afterwards. The id is also noted for the final keyring cleanup.
    QUuid save(ConnectionProfile &p)
    {
        ProfileStore(m_settings.get()).save(p);
        m_written << p.id;
        return p.id;
    }

    // Waits until the store has confirmed the write, so a browser opened afterwards finds the
    // secret. The checks return from this helper only: on a failure the test is marked as failed,
    // but its caller carries on.
    void saveSecret(const QUuid &id, PasswordStore::Secret secret, const QString &text)
    {
        QObject context;
        const auto answer = writeSecret(*m_store, id, secret, text, &context);
        VARNHOLD_TRY_VERIFY(answer->answered);
        QVERIFY(answer->stored);
    }

    std::optional<QString> storedSecret(const QUuid &id, PasswordStore::Secret secret)
    {
        QObject context;
        const auto answer = readSecret(*m_store, id, secret, &context);
        // The QTest checks contain a plain return and cannot be used in a function with a result,
        // so a timeout is only logged here.
        if (!QTest::qWaitFor([&] { return answer->answered; }, timeout(10000)))
            qWarning("the password store did not answer");
        return answer->value;
    }

    // The test's browser, kept until cleanup.
    ConnectionBrowser *shownBrowser(QSettings *settings, bool keychain)
    {
        // The browser stays owned by the fixture and callers get a plain pointer that is good
        // until cleanup(). Passing false for the keychain, as several tests do, keeps the stored
        // secrets out of the test, so connecting needs no wait for the credential store.
        m_browser = std::make_unique<ConnectionBrowser>(settings, keychain);
        // What the main window tells its browser.
        m_browser->setDetailsOffered(varnhold::catalog::hasDetails);
        m_browser->resize(400, 600);
        m_browser->show();
        // Key presses such as Delete reach an action's shortcut only in the active window. A
        // window that does not become active is logged and not fatal, as most tests trigger
        // actions directly.
        QApplication::setActiveWindow(m_browser.get());
        if (!QTest::qWaitForWindowActive(m_browser.get()))
            qWarning("the browser's window did not become active");
        return m_browser.get();
    }

    // The usual browser: this test's settings, and the credential store whenever the throwaway
    // keyring is there.
    ConnectionBrowser *shownBrowser() { return shownBrowser(m_settings.get(), keyringAvailable()); }

    static QTreeView *viewOf(ConnectionBrowser &browser) { return browser.findChild<QTreeView *>(); }

    // Makes the profile's row current, which is what the actions without an id argument work on.
    // The profile has to be saved before, or the model has no row for it.
    static void selectProfile(ConnectionBrowser &browser, const QUuid &id)
    {
        auto *model = browser.findChild<BrowserModel *>();
        viewOf(browser)->setCurrentIndex(model->indexForConnection(id));
    }

    // Connects with the password typed at an Ask prompt and waits for Connected.
    Session *connectByPrompt(ConnectionBrowser &browser, const ConnectionProfile &profile)
    {
        // Prompts and watcher live only for this call, so a prompt that comes up later is no
        // longer answered here. The profile has to be in a mode that asks for the password and
        // must not need an SSH secret, since no other label has an answer.
        Prompts prompts;
        prompts.answers[QStringLiteral("Password for %1:").arg(profile.displayName())] = m_target.password;
        const auto watcher = prompts.watch();
        browser.connectProfile(profile.id);
        auto *model = browser.findChild<BrowserModel *>();
        // The session is looked up anew at each poll, as it may not exist yet when waiting begins.
        // On a timeout, including a connection that failed, the caller gets a null pointer and has
        // to check it.
        if (!QTest::qWaitFor(
                [&] {
                    return model->sessionFor(profile.id)
                        && model->sessionFor(profile.id)->state() == Session::Connected;
                },
                timeout(30000)))
            return nullptr;
        return model->sessionFor(profile.id);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_target = varnhold::test::serverProfile();
        m_db = std::make_unique<TestDatabase>();
        const SshServer ssh = sshServer();
        // The session starts "ssh" by name: the test sshd's wrapper comes first,
        // so the machine's own known-hosts file is never touched.
        if (ssh.isValid())
            qputenv("PATH", QFileInfo(ssh.program).absolutePath().toUtf8() + ':' + qgetenv("PATH"));
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // Every test starts with no profiles, in a settings file of its own.
    void init()
    {
        // The store was built on the settings object that the next line replaces, so it has to go
        // first.
        m_store.reset();
        // The counter goes up before each use, giving varnhold-1.ini, varnhold-2.ini and so on.
        // Data rows count as tests of their own, so profiles saved by one row do not show up in
        // the next.
        m_settings = std::make_unique<QSettings>(
            m_dir->filePath(QStringLiteral("varnhold-%1.ini").arg(++m_settingsCount)), QSettings::IniFormat);
        // Only the throwaway keyring of scripts/test, never a desktop's own.
        if (m_keyring.isRunning())
            m_store = std::make_unique<PasswordStore>(m_settings.get(), true);
    }

    // A credential-store job destroyed before its answer came makes QtKeychain
    // touch freed memory: the browser goes only once its jobs have ended.
    void cleanup()
    {
        // Credential-store jobs may still be running: the browser and its
        // store go at once all the same.
        m_browser.reset();
    }

    // Removes the secrets of all the tests through the store made by the last init(); the ids
    // alone are enough, although the settings files of earlier tests are no longer in use. All
    // removals are requested first and then checked one by one.
    void cleanupTestCase()
    {
        if (!m_store)
            return;
        for (const QUuid &id : std::as_const(m_written)) {
            m_store->remove(id, PasswordStore::Postgres);
            m_store->remove(id, PasswordStore::Ssh);
        }
        for (const QUuid &id : std::as_const(m_written)) {
            VARNHOLD_TRY_VERIFY(!storedSecret(id, PasswordStore::Postgres));
            VARNHOLD_TRY_VERIFY(!storedSecret(id, PasswordStore::Ssh));
        }
    }

    void withoutProfilesOnlyNewConnectionIsOffered()
    {
        auto *browser = shownBrowser();
        QTreeView *view = viewOf(*browser);
        QCOMPARE(view->model()->rowCount(), 0);
        // Collecting the enabled actions and comparing the whole list also catches an action that
        // is enabled by mistake, which a check of single actions would miss.
        QStringList enabled;
        for (QAction *a : browser->actions()) {
            if (a->isEnabled())
                enabled << a->text();
        }
        QCOMPARE(enabled, QStringList { QStringLiteral("&New Connection…") });
        QCOMPARE(browser->newConnectionAction()->text(), QStringLiteral("&New Connection…"));
        QCOMPARE(contextMenu(view, QPoint(5, 5)), QStringList { QStringLiteral("&New Connection…") });
        QVERIFY(browser->connectedSessions().empty());
        // The out parameter is filled only when there is a current session. A recognisable start
        // value shows that it was left alone and not merely emptied.
        QString database = QStringLiteral("unchanged");
        QVERIFY(!browser->currentSession(&database));
        QCOMPARE(database, QStringLiteral("unchanged"));
    }

    void connectObtainsEachSecretAsItsModeSays_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("passwordSaved");
        QTest::addColumn<bool>("tunnel");
        QTest::addColumn<int>("sshMode");
        QTest::addColumn<bool>("passphraseSaved");
        QTest::addColumn<QStringList>("prompts");
        // The %1 and %2 stand for the display name and the key file, which are not known until the
        // row runs; the test fills them in. Both secrets being asked for means the database
        // password comes first.
        const QString password = QStringLiteral("Password for %1:");
        const QString passphrase = QStringLiteral("Passphrase for %2:");
        const int save = varnhold::config::Save;
        const int ask = varnhold::config::Ask;
        // The SSH columns of a row without a tunnel have no effect. Every row gives mode Save for
        // the SSH secret, which the keyring checks of the test rely on.
        QTest::newRow("saved password") << save << true << false << save << false << QStringList {};
        QTest::newRow("asked password") << ask << false << false << save << false << QStringList { password };
        QTest::newRow("saved mode, nothing saved yet")
            << save << false << false << save << false << QStringList { password };
        QTest::newRow("saved passphrase") << save << true << true << save << true << QStringList {};
        QTest::newRow("asked password, passphrase not saved yet")
            << ask << false << true << save << false << (QStringList { password, passphrase });
    }

    // The whole road: the secrets from the store or the prompts, the session,
    // the expanded row with the profile's database, and the secrets kept only
    // in mode Save, so that a second connect asks only in mode Ask.
    void connectObtainsEachSecretAsItsModeSays()
    {
        QFETCH(int, mode);
        QFETCH(bool, passwordSaved);
        QFETCH(bool, tunnel);
        QFETCH(int, sshMode);
        QFETCH(bool, passphraseSaved);
        QFETCH(QStringList, prompts);
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        VARNHOLD_REQUIRE(keyringAvailable(), "the test keyring (scripts/test)");
        if (tunnel)
            VARNHOLD_REQUIRE_SSHD();
        const SshServer ssh = sshServer();

        ConnectionProfile profile = serverProfile(QStringLiteral("Road %1").arg(QTest::currentDataTag()));
        profile.passwordMode = PasswordMode(mode);
        if (tunnel)
            withTunnel(profile, SshTunnelSettings::KeyFile, PasswordMode(sshMode));
        const QUuid id = save(profile);
        // Only the rows that say so find a secret in the store. In "saved mode, nothing saved yet"
        // the lookup comes back empty and the browser has to fall back to the prompt.
        if (passwordSaved)
            saveSecret(id, PasswordStore::Postgres, m_target.password);
        if (passphraseSaved)
            saveSecret(id, PasswordStore::Ssh, ssh.passphrase);
        for (QString &prompt : prompts)
            prompt.replace(QStringLiteral("%1"), profile.displayName()).replace(QStringLiteral("%2"), ssh.keyFile);
        // True when at least one needed secret is looked up in the store, and the SSH mode counts
        // only with a tunnel. "asked password" gives false although its SSH mode is Save, so the
        // session has to exist when connectProfile() returns; "asked password, passphrase not
        // saved yet" gives true, so it must not exist yet.
        const bool readsStore = mode == varnhold::config::Save || (tunnel && sshMode == varnhold::config::Save);

        auto *browser = shownBrowser();
        auto *model = browser->findChild<BrowserModel *>();
        QTreeView *view = viewOf(*browser);
        QSignalSpy changed(browser, &ConnectionBrowser::sessionsChanged);
        Prompts answered;
        answered.answers[QStringLiteral("Password for %1:").arg(profile.displayName())] = m_target.password;
        answered.answers[QStringLiteral("Passphrase for %1:").arg(ssh.keyFile)] = ssh.passphrase;

        // The first round follows the row's data, the second runs on what the first one left in
        // the store. In "saved mode, nothing saved yet" round one asks for the password and round
        // two has to ask for nothing.
        for (int round = 1; round <= 2; ++round) {
            answered.seen.clear();
            const auto watcher = answered.watch();
            browser->connectProfile(id);
            // A secret read from the store answers later, after the call;
            // prompts alone finish within it.
            QCOMPARE(model->sessionFor(id) != nullptr, !readsStore);
            QTRY_VERIFY_WITH_TIMEOUT(model->sessionFor(id) && model->sessionFor(id)->state() == Session::Connected,
                                     timeout(30000));
            Session *session = model->sessionFor(id);
            // Counting the browser's Session children shows that round two left no second session
            // object behind next to the new one.
            QCOMPARE(browser->findChildren<Session *>().size(), 1);
            QCOMPARE(session->credentials().password, m_target.password);
            QCOMPARE(session->credentials().sshSecret, tunnel ? ssh.passphrase : QString());
            if (round == 1) {
                QCOMPARE(answered.seen, prompts);
            } else {
                // Saved secrets are not asked for again.
                QStringList again;
                // The first expected prompt is the one for the database password. A passphrase
                // typed in round one was in mode Save, so it is not expected again.
                if (mode == varnhold::config::Ask)
                    again << prompts.first();
                QCOMPARE(answered.seen, again);
            }
            const QModelIndex row = model->indexForConnection(id);
            QVERIFY(view->isExpanded(row));
            // The rows below a connection arrive after it is Connected, so this waits. Row 0 is
            // the database named in the profile.
            VARNHOLD_TRY_COMPARE(model->rowCount(row), 3);
            QCOMPARE(model->index(0, 0, row).data().toString(), profile.database);
            std::vector<Session *> connected = browser->connectedSessions();
            QCOMPARE(connected.size(), size_t(1));
            QCOMPARE(connected.front(), session);

            // Kept only in mode Save, and only in the credential store.
            VARNHOLD_TRY_COMPARE(m_keyring.lookup(id, PasswordStore::Postgres),
                                 mode == varnhold::config::Save ? std::optional<QString>(m_target.password)
                                                                : std::nullopt);
            // The lookup asks the keyring itself and not the browser, and it is repeated because
            // the write may still be under way. The tunnel flag alone decides the expected value,
            // since the SSH mode is Save in every row.
            VARNHOLD_TRY_COMPARE(m_keyring.lookup(id, PasswordStore::Ssh),
                                 tunnel ? std::optional<QString>(ssh.passphrase) : std::nullopt);
            // A secret kept in the keyring must not leave a second copy in the settings file.
            QVERIFY(!m_settings->contains(settingsCopyKey(id, PasswordStore::Postgres)));

            // The disconnect takes the session out of the model at once, while the object itself
            // goes later in the event loop. The guarded pointer turns null when that has happened.
            QPointer<Session> gone(session);
            // Connecting has already emitted the signal, so the spy is emptied to count only what
            // the disconnect causes.
            changed.clear();
            QVERIFY(browser->disconnectProfile(id, true));
            QVERIFY(!model->sessionFor(id));
            VARNHOLD_TRY_VERIFY(!gone);
            // Once from the disconnect, not again from the session's own change.
            QCOMPARE(changed.size(), 1);
        }
    }

    void cancellingAPromptConnectsNothing_data()
    {
        QTest::addColumn<bool>("tunnel");
        QTest::newRow("password prompt") << false;
        QTest::newRow("SSH password prompt after a typed password") << true;
    }

    void cancellingAPromptConnectsNothing()
    {
        QFETCH(bool, tunnel);
        VARNHOLD_REQUIRE(keyringAvailable(), "the test keyring (scripts/test)");
        ConnectionProfile profile = serverProfile(QStringLiteral("Cancelled"));
        // With a tunnel, mode Save with nothing stored leads to a prompt and lets the test see
        // that a typed password is kept. Without one, mode Ask leaves a single prompt to cancel.
        profile.passwordMode = tunnel ? varnhold::config::Save : varnhold::config::Ask;
        if (tunnel) {
            profile.ssh.enabled = true;
            // The invalid top-level domain is reserved and never resolves. It does not matter
            // here, because the cancelled prompt ends the attempt before a session exists.
            profile.ssh.host = QStringLiteral("bastion.invalid");
            profile.ssh.user = QStringLiteral("tunneller");
            profile.ssh.auth = SshTunnelSettings::Password;
            // With password authentication the SSH password is asked for even in mode None, as the
            // expected labels below show.
            profile.ssh.passwordMode = varnhold::config::None;
        }
        const QUuid id = save(profile);
        auto *browser = shownBrowser();
        QSignalSpy changed(browser, &ConnectionBrowser::sessionsChanged);
        Prompts prompts;
        // The SSH label gets no answer, so that prompt is the one cancelled. Without a tunnel the
        // table stays empty and the first prompt is cancelled.
        if (tunnel)
            prompts.answers[QStringLiteral("Password for Cancelled:")] = QStringLiteral("typed before");
        const auto watcher = prompts.watch();
        browser->connectProfile(id);
        const QStringList expected = tunnel
            ? QStringList { QStringLiteral("Password for Cancelled:"),
                            QStringLiteral("SSH password for tunneller@bastion.invalid:") }
            : QStringList { QStringLiteral("Password for Cancelled:") };
        VARNHOLD_TRY_COMPARE(prompts.seen, expected);
        // Cancelling is the user's own choice, so it leaves no Failed session, brings up no
        // message and announces no change.
        QVERIFY(!browser->findChild<Session *>());
        QVERIFY(!browser->findChild<QMessageBox *>());
        QCOMPARE(changed.size(), 0);
        // The password typed in mode Save was stored before the tunnel was asked about.
        if (tunnel)
            VARNHOLD_TRY_COMPARE(m_keyring.lookup(id, PasswordStore::Postgres),
                                 std::optional<QString>(QStringLiteral("typed before")));
    }

    void failedConnectIsReportedWithoutBlocking_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("tunnel");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("wrong password") << QStringLiteral("not the password") << false
                                        << QStringLiteral("password authentication failed");
        // Mode Ask for a key file gives no passphrase prompt: ssh goes without.
        QTest::newRow("key without its passphrase") << QString() << true << QStringLiteral("^SSH tunnel: ");
    }

    void failedConnectIsReportedWithoutBlocking()
    {
        QFETCH(QString, password);
        QFETCH(bool, tunnel);
        QFETCH(QString, pattern);
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        if (tunnel)
            VARNHOLD_REQUIRE_SSHD();
        ConnectionProfile profile = serverProfile(QStringLiteral("Failing"));
        profile.passwordMode = varnhold::config::Ask;
        if (tunnel)
            withTunnel(profile, SshTunnelSettings::KeyFile, varnhold::config::Ask);
        const QUuid id = save(profile);
        // Without the credential store the prompt opens within connectProfile(), which is why the
        // labels can be compared right after the call, before any waiting.
        auto *browser = shownBrowser(m_settings.get(), false);
        auto *model = browser->findChild<BrowserModel *>();
        QTreeView *view = viewOf(*browser);
        selectProfile(*browser, id);

        Prompts prompts;
        // The tunnel row types the right database password, so that the missing passphrase is the
        // only reason for its failure.
        prompts.answers[QStringLiteral("Password for Failing:")] = tunnel ? m_target.password : password;
        auto watcher = prompts.watch();
        browser->connectProfile(id);
        QCOMPARE(prompts.seen, QStringList { QStringLiteral("Password for Failing:") });
        QTRY_VERIFY_WITH_TIMEOUT(browser->findChild<QMessageBox *>(), timeout(30000));
        // The guarded pointer shows later that closing the box also destroyed it.
        QPointer<QMessageBox> box = browser->findChild<QMessageBox *>();
        QVERIFY(box->isVisible());
        QCOMPARE(box->windowTitle(), QStringLiteral("Connection Failed"));
        QCOMPARE(box->text(), QStringLiteral("Could not connect to Failing."));
        QVERIFY2(box->informativeText().contains(QRegularExpression(pattern)), qPrintable(box->informativeText()));
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        // Window modality blocks the browser's window alone, and the test goes on past the box
        // without answering it, which is what "without blocking" means here.
        QCOMPARE(box->windowModality(), Qt::WindowModal);

        // The session stays, Failed, with the box open and the event loop running.
        Session *failed = model->sessionFor(id);
        QVERIFY(failed);
        QCOMPARE(failed->state(), Session::Failed);
        QCOMPARE(box->informativeText(), failed->errorText());
        QVERIFY(browser->connectedSessions().empty());
        QVERIFY(!browser->currentSession());
        // A Failed session can be started again either way, by Connect or by Reconnect, but has
        // nothing to disconnect. The context menu below has to show the same three states.
        QVERIFY(action(*browser, QStringLiteral("&Connect"))->isEnabled());
        QVERIFY(action(*browser, QStringLiteral("Reco&nnect"))->isEnabled());
        QVERIFY(!action(*browser, QStringLiteral("Dis&connect"))->isEnabled());
        box->close();
        // The old box has to be gone before the second attempt, or the search at the end would
        // find it and pass without a new failure.
        VARNHOLD_TRY_VERIFY(!box);
        watcher.reset();

        QCOMPARE(contextMenu(view, centerOf(view, model->indexForConnection(id))),
                 (QStringList { "&Connect", "Reco&nnect", "(Dis&connect)", "-", "&Edit Connection…",
                                "D&uplicate Connection", "&Delete Connection", "-", "&New Connection…" }));

        // A new Connect asks again and replaces the Failed session without a warning.
        QPointer<Session> old(failed);
        prompts.seen.clear();
        prompts.answers[QStringLiteral("Password for Failing:")] = QStringLiteral("still not it");
        watcher = prompts.watch();
        action(*browser, QStringLiteral("&Connect"))->trigger();
        QCOMPARE(prompts.seen, QStringList { QStringLiteral("Password for Failing:") });
        // The Failed session is replaced by a new object and not started again, so its pointer
        // turns null while the model already has a session for the same profile.
        VARNHOLD_TRY_VERIFY(!old);
        QVERIFY(model->sessionFor(id));
        QTRY_VERIFY_WITH_TIMEOUT(browser->findChild<QMessageBox *>(), timeout(30000));
    }

    void secondConnectWhileOneIsBeingSetUpIsIgnored_data()
    {
        QTest::addColumn<bool>("prompt");
        QTest::newRow("while the store is read") << false;
        QTest::newRow("while the prompt is open") << true;
    }

    void secondConnectWhileOneIsBeingSetUpIsIgnored()
    {
        QFETCH(bool, prompt);
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        VARNHOLD_REQUIRE(keyringAvailable(), "the test keyring (scripts/test)");
        ConnectionProfile profile = serverProfile(QStringLiteral("Twice"));
        profile.passwordMode = prompt ? varnhold::config::Ask : varnhold::config::Save;
        const QUuid id = save(profile);
        if (!prompt)
            saveSecret(id, PasswordStore::Postgres, m_target.password);
        auto *browser = shownBrowser();
        auto *model = browser->findChild<BrowserModel *>();

        Prompts prompts;
        prompts.answers[QStringLiteral("Password for Twice:")] = m_target.password;
        // The second request is made from inside the first prompt's event loop, while that connect
        // is still waiting for its answer. If it were not ignored, it would open a prompt of its
        // own and the count of seen labels would exceed one.
        prompts.whileOpen = [&] {
            browser->connectProfile(id);
        };
        const auto watcher = prompts.watch();
        // In the store row both calls come back to back. The store's answer needs the event loop,
        // so the first connect is still waiting when the second one arrives.
        browser->connectProfile(id);
        if (!prompt)
            browser->connectProfile(id);
        QTRY_VERIFY_WITH_TIMEOUT(model->sessionFor(id) && model->sessionFor(id)->state() == Session::Connected,
                                 timeout(30000));
        // Guarded, so that a replacement of the session during the wait below shows up as a null
        // pointer and not as a dangling one.
        QPointer<Session> first(model->sessionFor(id));
        // Another flow's answer would replace the session right after it came.
        VARNHOLD_TRY_COMPARE(model->rowCount(model->indexForConnection(id)), 3);
        QCOMPARE(prompts.seen.size(), prompt ? 1 : 0);
        QCOMPARE(browser->findChildren<Session *>().size(), 1);
        QVERIFY(first);
        QCOMPARE(model->sessionFor(id), first.data());
        QCOMPARE(first->state(), Session::Connected);
    }

    void deleteAsksAndRemovesTheSecrets_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("yes") << QStringLiteral("yes") << true;
        QTest::newRow("no") << QStringLiteral("no") << false;
        QTest::newRow("enter keeps it") << QStringLiteral("enter") << false;
    }

    void deleteAsksAndRemovesTheSecrets()
    {
        QFETCH(QString, answer);
        QFETCH(bool, deleted);
        VARNHOLD_REQUIRE(keyringAvailable(), "the test keyring (scripts/test)");
        VARNHOLD_REQUIRE(m_keyring.canLookUp(), "secret-tool");
        ConnectionProfile profile = serverProfile(QStringLiteral("Doomed"));
        // The tunnel gives the profile an SSH secret besides its database password, so the
        // deletion has two entries to remove.
        withTunnel(profile, SshTunnelSettings::KeyFile, varnhold::config::Save);
        const QUuid id = save(profile);
        ConnectionProfile other = serverProfile(QStringLiteral("Kept"));
        const QUuid otherId = save(other);
        for (const QUuid &each : { id, otherId }) {
            // Each value contains the id it belongs to. An entry removed or overwritten for the
            // wrong profile therefore shows up in the comparisons, which equal values would hide.
            saveSecret(each, PasswordStore::Postgres, QStringLiteral("pg-") + each.toString());
            saveSecret(each, PasswordStore::Ssh, QStringLiteral("ssh-") + each.toString());
        }
        auto *browser = shownBrowser();
        auto *model = browser->findChild<BrowserModel *>();
        QTreeView *view = viewOf(*browser);
        selectProfile(*browser, id);
        view->setFocus();

        // Filled by the watcher while the confirmation box is open. The box keeps the key press
        // from returning until it is answered, so the values can be compared directly after it.
        QString asked;
        bool noIsDefault = false;
        ModalWatcher watcher([&](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box)
                return;
            asked = box->windowTitle() + QLatin1Char('|') + box->text();
            // With No as the default, Return keeps the connection; the "enter" row proves it by
            // pressing the key.
            noIsDefault = static_cast<QAbstractButton *>(box->defaultButton()) == box->button(QMessageBox::No);
            if (answer == QStringLiteral("yes"))
                box->button(QMessageBox::Yes)->click();
            else if (answer == QStringLiteral("no"))
                box->button(QMessageBox::No)->click();
            else
                QTest::keyClick(box, Qt::Key_Return);
        });
        // The Delete key while the tree has the focus.
        QTest::keyClick(view, Qt::Key_Delete);
        QCOMPARE(asked, QStringLiteral("Delete Connection|Delete the connection Doomed and its saved passwords?"));
        QVERIFY(noIsDefault);

        // The saved profiles and the model's rows are checked separately, since a row could
        // disappear from the view while the profile stays in the settings file, or the other way
        // round.
        std::vector<ConnectionProfile> left = ProfileStore(m_settings.get()).load();
        QCOMPARE(left.size(), size_t(deleted ? 1 : 2));
        QCOMPARE(model->rowCount(), deleted ? 1 : 2);
        QCOMPARE(model->profileFor(id) == nullptr, deleted);
        // The expected value of the chosen profile's secrets: nothing after a deletion, otherwise
        // the text saved above. For "no" and the prefix "pg-" that is "pg-" followed by the id.
        const auto expected = [&](const QString &prefix) {
            return deleted ? std::nullopt : std::optional<QString>(prefix + id.toString());
        };
        VARNHOLD_TRY_COMPARE(m_keyring.lookup(id, PasswordStore::Postgres), expected(QStringLiteral("pg-")));
        VARNHOLD_TRY_COMPARE(m_keyring.lookup(id, PasswordStore::Ssh), expected(QStringLiteral("ssh-")));
        // No waiting here: the other profile's secrets were confirmed as stored at the start and
        // have to be there still, after the deletion of the first ones has finished.
        QCOMPARE(m_keyring.lookup(otherId, PasswordStore::Postgres),
                 std::optional<QString>("pg-" + otherId.toString()));
        QCOMPARE(m_keyring.lookup(otherId, PasswordStore::Ssh), std::optional<QString>("ssh-" + otherId.toString()));
    }

    void duplicateCopiesTheSecrets_data()
    {
        QTest::addColumn<bool>("secrets");
        QTest::newRow("saved passwords") << true;
        QTest::newRow("nothing saved") << false;
    }

    void duplicateCopiesTheSecrets()
    {
        QFETCH(bool, secrets);
        VARNHOLD_REQUIRE(keyringAvailable(), "the test keyring (scripts/test)");
        // The empty name makes the profile fall back to a display name derived from its other
        // settings, which the copy's name is built from.
        ConnectionProfile profile = serverProfile(QString());
        withTunnel(profile, SshTunnelSettings::KeyFile, varnhold::config::Save);
        const QUuid id = save(profile);
        if (secrets) {
            saveSecret(id, PasswordStore::Postgres, QStringLiteral("database secret"));
            saveSecret(id, PasswordStore::Ssh, QStringLiteral("tunnel secret"));
        }
        auto *browser = shownBrowser();
        auto *model = browser->findChild<BrowserModel *>();
        QTreeView *view = viewOf(*browser);
        selectProfile(*browser, id);
        action(*browser, QStringLiteral("D&uplicate Connection"))->trigger();

        const std::vector<ConnectionProfile> stored = ProfileStore(m_settings.get()).load();
        QCOMPARE(stored.size(), size_t(2));
        // The copy becomes the current row, which is how its new id is found.
        const QUuid copyId = view->currentIndex().data(BrowserModel::ProfileIdRole).toUuid();
        QVERIFY(!copyId.isNull() && copyId != id);
        // The browser saved this profile, not the save() helper, so its id has to be added by hand
        // to have its secrets removed at the end.
        m_written << copyId;
        const ConnectionProfile *copy = model->profileFor(copyId);
        QVERIFY(copy);
        // An unnamed profile's copy is named after its derived display name.
        QCOMPARE(copy->name, profile.displayName() + QStringLiteral(" (copy)"));
        QCOMPARE(copy->host, profile.host);
        QCOMPARE(copy->ssh.keyFile, profile.ssh.keyFile);
        // The secrets are copied through the store and may arrive after the action has returned.
        // When nothing was saved, the copy must end up without an entry too, not with an empty
        // one.
        VARNHOLD_TRY_COMPARE(m_keyring.lookup(copyId, PasswordStore::Postgres),
                             secrets ? std::optional<QString>(QStringLiteral("database secret")) : std::nullopt);
        VARNHOLD_TRY_COMPARE(m_keyring.lookup(copyId, PasswordStore::Ssh),
                             secrets ? std::optional<QString>(QStringLiteral("tunnel secret")) : std::nullopt);
    }

    void busyEditorsAreWarnedAbout_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("inTransaction");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("goesOn");
        // The command names the call to make, and goesOn says whether it has to take effect. The
        // idle row has no answer, as no box is expected.
        QTest::newRow("disconnect, cancelled") << "disconnect" << true << "cancel" << false;
        QTest::newRow("disconnect, enter cancels") << "disconnect" << true << "enter" << false;
        QTest::newRow("disconnect, yes") << "disconnect" << true << "yes" << true;
        QTest::newRow("disconnect, idle editor") << "disconnect" << false << "" << true;
        QTest::newRow("reconnect, cancelled") << "reconnect" << true << "cancel" << false;
        QTest::newRow("reconnect, yes") << "reconnect" << true << "yes" << true;
        QTest::newRow("delete, warning declined") << "delete" << true << "cancel" << false;
    }

    // An editor's connection left inside BEGIN makes Disconnect, Reconnect and
    // Delete ask first; Cancel, the default, changes nothing.
    void busyEditorsAreWarnedAbout()
    {
        QFETCH(QString, command);
        QFETCH(bool, inTransaction);
        QFETCH(QString, answer);
        QFETCH(bool, goesOn);
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        ConnectionProfile profile = serverProfile(QStringLiteral("Busy"));
        profile.passwordMode = varnhold::config::Ask;
        const QUuid id = save(profile);
        auto *browser = shownBrowser(m_settings.get(), false);
        auto *model = browser->findChild<BrowserModel *>();
        Session *session = connectByPrompt(*browser, profile);
        QVERIFY(session);
        QPointer<Session> watched(session);

        Connection editor;
        // Opens a connection of its own with the session's password and endpoint, as an SQL editor
        // would, and then registers it, because the session counts only the editors it has been
        // told about.
        editor.connectToServer(
            session->profile().conninfo(session->credentials().password, QString(), session->endpoint()));
        VARNHOLD_TRY_COMPARE(editor.state(), Connection::State::Ready);
        session->registerEditorConnection(&editor);
        if (inTransaction) {
            QVERIFY(editor.sendQuery("BEGIN", 0, std::nullopt));
            // After BEGIN the connection is Ready again with its transaction open. The count of 1
            // below thus comes from the open transaction and not from a running statement.
            VARNHOLD_TRY_COMPARE(editor.state(), Connection::State::Ready);
        }
        QCOMPARE(session->busyEditorCount(), inTransaction ? 1 : 0);

        QStringList warnings;
        bool cancelIsDefault = false;
        ModalWatcher watcher([&](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box)
                return;
            // Delete first asks its own question. It is answered with Yes and not recorded, so the
            // list holds only the warning about busy editors.
            if (box->windowTitle() == QStringLiteral("Delete Connection")) {
                box->button(QMessageBox::Yes)->click();
                return;
            }
            warnings << box->windowTitle() + QLatin1Char('|') + box->text();
            cancelIsDefault = static_cast<QAbstractButton *>(box->defaultButton()) == box->button(QMessageBox::Cancel);
            if (answer == QStringLiteral("yes"))
                box->button(QMessageBox::Yes)->click();
            else if (answer == QStringLiteral("cancel"))
                box->button(QMessageBox::Cancel)->click();
            else
                QTest::keyClick(box, Qt::Key_Return);
        });

        bool result = true;
        // These words also apply to the delete command: deleting a connected profile goes through
        // the disconnect warning, so its box is titled "Disconnect" too.
        QString title = QStringLiteral("Disconnect");
        QString word = QStringLiteral("Disconnecting");
        if (command == QStringLiteral("disconnect")) {
            result = browser->disconnectProfile(id, true);
        } else if (command == QStringLiteral("reconnect")) {
            title = QStringLiteral("Reconnect");
            word = QStringLiteral("Reconnecting");
            result = browser->reconnect(id, true);
        } else {
            selectProfile(*browser, id);
            action(*browser, QStringLiteral("&Delete Connection"))->trigger();
            // A triggered action returns nothing, so success is read from the profile being gone.
            result = !model->profileFor(id);
        }
        QCOMPARE(result, goesOn);
        if (inTransaction) {
            // Comparing the whole list also proves that the warning came exactly once. For
            // reconnect the text is "Reconnect|1 editor on Busy has a transaction open or a
            // statement running. Reconnecting rolls it back. Go on anyway?".
            QCOMPARE(warnings,
                     QStringList { title
                                   + QStringLiteral("|1 editor on Busy has a transaction open or a statement "
                                                    "running. ")
                                   + word + QStringLiteral(" rolls it back. Go on anyway?") });
            QVERIFY(cancelIsDefault);
        } else {
            QVERIFY(warnings.isEmpty());
        }

        if (!goesOn) {
            // Declining has to leave the same session object, still Connected, and the profile
            // both in the model and in the settings file. This matters most for delete, which was
            // already confirmed in its first box.
            QCOMPARE(model->sessionFor(id), session);
            QCOMPARE(session->state(), Session::Connected);
            QVERIFY(model->profileFor(id));
            QCOMPARE(ProfileStore(m_settings.get()).load().size(), size_t(1));
        } else if (command == QStringLiteral("disconnect")) {
            QVERIFY(!model->sessionFor(id));
            VARNHOLD_TRY_VERIFY(!watched);
        } else {
            // Unlike a Connect after a failure, Reconnect keeps the Session object and runs it
            // again, so pointers held elsewhere stay good. No password is typed here: the watcher
            // leaves input dialogs unanswered.
            QCOMPARE(model->sessionFor(id), session);
            QTRY_VERIFY_WITH_TIMEOUT(session->state() == Session::Connected, timeout(30000));
        }
    }

    // Activation and the commands on rows turn into the browser's requests.
    void rowsAskForEditorsObjectsAndReports()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        ConnectionProfile profile = serverProfile(QStringLiteral("Rows"));
        profile.passwordMode = varnhold::config::Ask;
        const QUuid id = save(profile);
        auto *browser = shownBrowser(m_settings.get(), false);
        auto *model = browser->findChild<BrowserModel *>();
        QTreeView *view = viewOf(*browser);
        Session *session = connectByPrompt(*browser, profile);
        QVERIFY(session);
        const QModelIndex connection = model->indexForConnection(id);
        VARNHOLD_TRY_COMPARE(model->rowCount(connection), 3);
        QVERIFY(view->isExpanded(connection));
        // Below the last row only New Connection is offered, also while a
        // connected profile's row is current.
        view->setCurrentIndex(connection);
        // Two pixels above the viewport's bottom edge there is no row in this small tree, so the
        // request counts as made on empty space.
        QCOMPARE(contextMenu(view, QPoint(5, view->viewport()->height() - 2)),
                 QStringList { QStringLiteral("&New Connection…") });

        // A connected profile's row folds and unfolds; it does not reconnect.
        QSignalSpy changed(browser, &ConnectionBrowser::sessionsChanged);
        // The signal is emitted directly, since which mouse or key action activates a row depends
        // on the platform's style.
        Q_EMIT view->activated(connection);
        QVERIFY(!view->isExpanded(connection));
        Q_EMIT view->activated(connection);
        QVERIFY(view->isExpanded(connection));
        QCOMPARE(changed.size(), 0);
        QCOMPARE(model->sessionFor(id), session);

        QSignalSpy editors(browser, &ConnectionBrowser::editorRequested);
        QAction *openEditor = action(*browser, QStringLiteral("Open SQL &Editor"));
        // On the connection's own row the editor request carries an empty database name, and on a
        // database row the name of that database. Both rows are tried with the same action.
        view->setCurrentIndex(connection);
        QVERIFY(openEditor->isEnabled());
        openEditor->trigger();
        const QModelIndex database = model->index(0, 0, connection);
        view->setCurrentIndex(database);
        openEditor->trigger();
        QCOMPARE(editors.size(), 2);
        QCOMPARE(editors.at(0).at(0).value<Session *>(), session);
        QCOMPARE(editors.at(0).at(1).toString(), QString());
        QCOMPARE(editors.at(1).at(1).toString(), profile.database);
        QString currentDatabase;
        QCOMPARE(browser->currentSession(&currentDatabase), session);
        QCOMPARE(currentDatabase, profile.database);

        // A report row asks for its monitoring page with the SQL for this server.
        const QModelIndex tools = model->index(1, 0, connection);
        // Expanding is what makes the model fill the row, and the children may come later, so the
        // count is waited for before an index is taken.
        view->expand(tools);
        VARNHOLD_TRY_VERIFY(model->rowCount(tools) > 0);
        const QModelIndex report = model->index(0, 0, tools);
        // The role holds the report's position in monitorReports(), so the expected title and SQL
        // come from the same entry the row was made from.
        const int position = report.data(BrowserModel::ReportRole).toInt();
        const varnhold::catalog::MonitorReport &expected = varnhold::catalog::monitorReports().at(position);
        QSignalSpy reports(browser, &ConnectionBrowser::monitoringRequested);
        Q_EMIT view->activated(report);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.at(0).at(1).toString(), expected.title);
        // A report's SQL depends on the server version, hence the comparison with the text for the
        // version this session reported.
        QCOMPARE(reports.at(0).at(2).toByteArray(), expected.sql(session->serverVersion()));

        // An object row opens its page, by activation and through Details.
        view->expand(database);
        VARNHOLD_TRY_VERIFY(model->rowCount(database) > 0);
        const QModelIndex schemas
            = childByText(model, database, varnhold::catalog::folderLabel(varnhold::catalog::FolderKind::Schemas));
        QVERIFY(schemas.isValid());
        view->setCurrentIndex(schemas);
        QCOMPARE(contextMenu(view, centerOf(view, schemas)),
                 (QStringList { "&Refresh", "-", "Reco&nnect", "Dis&connect" }));
        view->expand(schemas);
        // The index is looked up again after the wait, because a model index is only good until
        // the model changes.
        VARNHOLD_TRY_VERIFY(childByText(model, schemas, QStringLiteral("public")).isValid());
        const QModelIndex schema = childByText(model, schemas, QStringLiteral("public"));
        QSignalSpy objects(browser, &ConnectionBrowser::objectRequested);
        Q_EMIT view->activated(schema);
        view->setCurrentIndex(schema);
        QAction *details = action(*browser, QStringLiteral("&Details"));
        QVERIFY(details->isEnabled());
        details->trigger();
        // One request from the activation and one from Details. Both must carry the same
        // arguments, so the loop checks them alike.
        QCOMPARE(objects.size(), 2);
        for (const QList<QVariant> &args : std::as_const(objects)) {
            QCOMPARE(args.at(0).value<Session *>(), session);
            QCOMPARE(args.at(1).toString(), profile.database);
            QCOMPARE(args.at(2).value<varnhold::catalog::ObjectKind>(), varnhold::catalog::ObjectKind::Schema);
            QCOMPARE(args.at(3).toUInt(), schema.data(BrowserModel::OidRole).toUInt());
            QCOMPARE(args.at(4).toString(), QStringLiteral("public"));
        }
        // Keeps the comparison in the loop from passing with 0 on both sides, which is what
        // toUInt() gives for a missing value.
        QVERIFY(schema.data(BrowserModel::OidRole).toUInt() > 0);
    }

    void connectedSessionsAreOrderedIgnoringCase()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        ConnectionProfile small = serverProfile(QStringLiteral("beta"));
        ConnectionProfile capital = serverProfile(QStringLiteral("Alpha"));
        ConnectionProfile failing = serverProfile(QStringLiteral("Aardvark"));
        failing.host = QStringLiteral("127.0.0.1");
        // A port nobody listens on makes this profile fail quickly. Zero would mean that none was
        // found, and is checked before it is used.
        failing.port = closedPort();
        QVERIFY(failing.port != 0);
        for (ConnectionProfile *p : { &small, &capital, &failing }) {
            p->passwordMode = varnhold::config::Ask;
            save(*p);
        }
        auto *browser = shownBrowser(m_settings.get(), false);
        // Connected in the opposite order to the expected one, so a list in order of connecting
        // would not match.
        Session *b = connectByPrompt(*browser, small);
        Session *a = connectByPrompt(*browser, capital);
        QVERIFY(a && b);
        {
            Prompts prompts;
            // The empty text accepts the prompt, so the attempt really starts and fails at the
            // closed port; a missing entry would cancel it and leave no Failed session.
            prompts.answers[QStringLiteral("Password for Aardvark:")] = QString();
            const auto watcher = prompts.watch();
            browser->connectProfile(failing.id);
            QTRY_VERIFY_WITH_TIMEOUT(browser->findChild<QMessageBox *>(), timeout(30000));
        }
        // "Aardvark" would come first by name, so its absence shows that a Failed session is left
        // out of the list.
        const std::vector<Session *> expected { a, b };
        QCOMPARE(browser->connectedSessions(), expected);

        // The current row of a Failed profile has no current session.
        selectProfile(*browser, failing.id);
        QString database = QStringLiteral("unchanged");
        QVERIFY(!browser->currentSession(&database));
        QCOMPARE(database, QStringLiteral("unchanged"));
    }

    void lostConnectionIsToldApartFromAFailedConnect_data()
    {
        QTest::addColumn<bool>("tunnel");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("backend terminated") << false << QStringLiteral("terminating connection");
        QTest::newRow("tunnel killed") << true << QStringLiteral("^SSH tunnel: ");
    }

    // A session that had been Connected and then failed was lost, not refused.
    void lostConnectionIsToldApartFromAFailedConnect()
    {
        QFETCH(bool, tunnel);
        QFETCH(QString, pattern);
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        if (tunnel)
            VARNHOLD_REQUIRE_SSHD();
        const SshServer ssh = sshServer();
        ConnectionProfile profile = serverProfile(QStringLiteral("Lost"));
        profile.passwordMode = varnhold::config::Ask;
        // The process id makes the name unique to this run, for example browser-lost-4711, so the
        // termination below reaches only this session's backend and not that of another test run.
        profile.applicationName = QStringLiteral("browser-lost-") + QString::number(QCoreApplication::applicationPid());
        // A key file's passphrase is only given from the store.
        if (tunnel) {
            VARNHOLD_REQUIRE(keyringAvailable(), "the test keyring (scripts/test)");
            withTunnel(profile, SshTunnelSettings::KeyFile, varnhold::config::Save);
        }
        save(profile);
        if (tunnel)
            saveSecret(profile.id, PasswordStore::Ssh, ssh.passphrase);
        // The credential store is used only in the tunnel row, which needs it for the passphrase;
        // the database password is typed in both rows.
        auto *browser = shownBrowser(m_settings.get(), tunnel);
        Prompts prompts;
        prompts.answers[QStringLiteral("Password for Lost:")] = m_target.password;
        {
            const auto watcher = prompts.watch();
            browser->connectProfile(profile.id);
            auto *model = browser->findChild<BrowserModel *>();
            QTRY_VERIFY_WITH_TIMEOUT(model->sessionFor(profile.id)
                                         && model->sessionFor(profile.id)->state() == Session::Connected,
                                     timeout(30000));
            Session *session = model->sessionFor(profile.id);
            if (tunnel) {
                // The session keeps its ssh client as a child process. Killing it cuts the tunnel
                // under a working connection, and the message has to name the tunnel and not just
                // the database connection.
                auto *process = session->findChild<QProcess *>();
                QVERIFY(process);
                process->kill();
            } else {
                // Sent over a separate connection to the server, as an administrator would end a
                // backend; the session learns of it from the server's message.
                QVERIFY(execSql(serverConninfo(),
                                "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '"
                                    + profile.applicationName.toUtf8() + "'"));
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(browser->findChild<QMessageBox *>(), timeout(30000));
        QPointer<QMessageBox> box = browser->findChild<QMessageBox *>();
        QCOMPARE(box->windowTitle(), QStringLiteral("Connection Failed"));
        // The title is the same as for a refused connect; only this sentence tells the two apart.
        // Here the session had been Connected, so it says "Lost the connection" and not "Could not
        // connect".
        QCOMPARE(box->text(), QStringLiteral("Lost the connection to Lost."));
        QVERIFY2(box->informativeText().contains(QRegularExpression(pattern)), qPrintable(box->informativeText()));
        QVERIFY(!box->informativeText().contains(QLatin1Char('\t')));
        box->close();
    }

    // libpq indents its hints with a tab; the box shows them without gaps.
    void refusedConnectShowsLibpqTextWithoutTabs()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        ConnectionProfile profile = serverProfile(QStringLiteral("Refused"));
        // Listening without a port number makes the system pick a free one. Once the probe is
        // closed nobody answers there, so the connect is refused at once.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        profile.host = QStringLiteral("127.0.0.1");
        profile.port = probe.serverPort();
        probe.close();
        // Mode None asks for nothing, so no watcher is needed.
        profile.passwordMode = varnhold::config::None;
        save(profile);
        auto *browser = shownBrowser(m_settings.get(), false);
        browser->connectProfile(profile.id);
        QTRY_VERIFY_WITH_TIMEOUT(browser->findChild<QMessageBox *>(), timeout(30000));
        QMessageBox *box = browser->findChild<QMessageBox *>();
        QCOMPARE(box->text(), QStringLiteral("Could not connect to Refused."));
        Session *session = browser->findChild<BrowserModel *>()->sessionFor(profile.id);
        // The session keeps libpq's text as it came, tab included, while the box shows a cleaned
        // one. Checking the tab here first shows that there was something to remove.
        QVERIFY2(session->errorText().contains(QLatin1Char('\t')), qPrintable(session->errorText()));
        QVERIFY(!session->lostConnection());
        QVERIFY(!box->informativeText().contains(QLatin1Char('\t')));
        // Only the tab goes; the line break before the hint stays, so the hint still starts a line
        // of its own.
        QVERIFY2(box->informativeText().contains(QLatin1String("\nIs the server running")),
                 qPrintable(box->informativeText()));
        box->close();
    }

    // With a theme that lacks the names, or none at all, every action still
    // has an icon, so the toolbar shows icons rather than words.
    void everyActionHasAnIconWithoutATheme()
    {
        // The theme name applies to the whole process, so it is remembered here and put back at
        // the end.
        const QString theme = QIcon::themeName();
        QIcon::setThemeName(QStringLiteral("varnhold-no-such-theme"));
        // Created after the theme was changed, so that its icons are looked up under the name that
        // does not exist.
        auto *browser = shownBrowser(m_settings.get(), false);
        for (QAction *a : browser->actions())
            QVERIFY2(!a->icon().isNull(), qPrintable(a->text()));
        QIcon::setThemeName(theme);
    }
};

int main(int argc, char **argv)
{
    // The test class is run through the shared askpass entry point with a QApplication, which the
    // widgets, dialogs and menus used here require.
    return varnhold::test::askpassTestMain<QApplication, tst_ConnectionBrowser>(argc, argv);
}

#include "tst_connectionbrowser.moc"
