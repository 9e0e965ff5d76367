#include "config/passwordstore.h"
#include "config/profilestore.h"
#include "connections/browsermodel.h"
#include "connections/connectionbrowser.h"
#include "connections/session.h"
#include "support/modalwatcher.h"
#include "support/privatebus.h"
#include "support/secretanswers.h"
#include "support/serverprofile.h"
#include "support/testsupport.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

using varnhold::BrowserModel;
using varnhold::ConnectionBrowser;
using varnhold::Session;
using varnhold::config::ConnectionProfile;
using varnhold::config::PasswordStore;
using varnhold::config::ProfileStore;
using namespace varnhold::test;

namespace {

// A stand-in Secret Service on the private bus, since the real one can be made
// neither to refuse every call nor to never answer: it either answers every
// call with an error, or keeps every call without ever replying.
class FakeSecretService : public QDBusVirtualObject
{
public:
    enum Mode { Refuse, Stall };

    explicit FakeSecretService(Mode mode)
        : m_mode(mode)
    { }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        ++m_calls;
        if (m_mode == Refuse) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                                     QStringLiteral("refused by the test")));
            return true;
        }
        message.setDelayedReply(true);
        m_held << message;
        return true;
    }

    QString introspect(const QString &) const override { return {}; }
    int calls() const { return m_calls; }

private:
    Mode m_mode;
    int m_calls = 0;
    QList<QDBusMessage> m_held;
};

} // namespace

Q_DECLARE_METATYPE(FakeSecretService::Mode)

// The password store and the connect flow when the Secret Service refuses or
// never answers (a dismissed unlock prompt looks like the latter): every way
// ends in the password prompt, and the user hears once that a secret was not
// saved.
class tst_UnansweredKeyring : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<FakeSecretService> m_service;
    int m_count = 0;

    bool startService(FakeSecretService::Mode mode)
    {
        m_service = std::make_unique<FakeSecretService>(mode);
        return offerSecretService(QStringLiteral("fake-secrets-%1").arg(++m_count), m_service.get());
    }

    // A saved profile of the test server whose password is kept in the store.
    ConnectionProfile savedProfile(const ServerProfile &target, const QString &name)
    {
        ConnectionProfile profile = target.profile;
        profile.id = {};
        profile.name = name;
        profile.passwordMode = varnhold::config::Save;
        ProfileStore(m_settings.get()).save(profile);
        return profile;
    }

    void stopService()
    {
        QDBusConnection bus(QStringLiteral("fake-secrets-%1").arg(m_count));
        bus.unregisterService(secretServiceName());
        bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(bus.name());
    }

private Q_SLOTS:
    void initTestCase()
    {
        VARNHOLD_REQUIRE(qEnvironmentVariableIsSet(privateBusMarker), "dbus-run-session");
        // Nothing else may own the name on this private bus.
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(secretServiceName()).value());
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_settings = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("varnhold.ini")), QSettings::IniFormat);
    }

    void cleanup()
    {
        m_settings.reset();
        m_dir.reset();
        stopService();
        m_service.reset();
    }

    void storeAnswersWhateverTheServiceDoes_data()
    {
        QTest::addColumn<FakeSecretService::Mode>("mode");
        QTest::addColumn<bool>("hasCopy");
        QTest::newRow("refusing, no copy") << FakeSecretService::Refuse << false;
        QTest::newRow("refusing, settings copy") << FakeSecretService::Refuse << true;
        QTest::newRow("never answering, no copy") << FakeSecretService::Stall << false;
        QTest::newRow("never answering, settings copy") << FakeSecretService::Stall << true;
    }

    // A read ends with the settings copy or nothing, a write with false, and
    // a job's answer that comes after the bound changes nothing.
    void storeAnswersWhateverTheServiceDoes()
    {
        QFETCH(FakeSecretService::Mode, mode);
        QFETCH(bool, hasCopy);
        QVERIFY(startService(mode));
        const QUuid id = QUuid::createUuid();
        if (hasCopy)
            m_settings->setValue(settingsCopyKey(id, PasswordStore::Postgres), QStringLiteral("plain"));
        PasswordStore store(m_settings.get(), true);
        store.setAnswerTimeout(timeout(500));
        QObject context;
        const auto read = readSecret(store, id, PasswordStore::Postgres, &context);
        QTRY_VERIFY_WITH_TIMEOUT(read->answered, timeout(10000));
        QCOMPARE(read->value, hasCopy ? std::optional<QString>(QStringLiteral("plain")) : std::nullopt);
        QVERIFY(m_service->calls() > 0);

        const auto written = writeSecret(store, id, PasswordStore::Ssh, QStringLiteral("secret"), &context);
        QTRY_VERIFY_WITH_TIMEOUT(written->answered, timeout(10000));
        QVERIFY(!written->stored);
        QVERIFY(!m_settings->contains(settingsCopyKey(id, PasswordStore::Ssh)));
        QTest::qWait(timeout(700));
        QVERIFY(written->answered && !written->stored);
    }

    void connectPromptsAndTellsOnceThatNothingWasSaved_data()
    {
        QTest::addColumn<FakeSecretService::Mode>("mode");
        QTest::newRow("refusing") << FakeSecretService::Refuse;
        QTest::newRow("never answering") << FakeSecretService::Stall;
    }

    void connectPromptsAndTellsOnceThatNothingWasSaved()
    {
        QFETCH(FakeSecretService::Mode, mode);
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        QVERIFY(startService(mode));
        const ServerProfile target = serverProfile();
        const ConnectionProfile profile = savedProfile(target, QStringLiteral("Keyring"));
        ConnectionBrowser browser(m_settings.get(), true);
        browser.findChild<PasswordStore *>()->setAnswerTimeout(timeout(500));
        browser.show();
        auto *model = browser.findChild<BrowserModel *>();
        for (int round = 1; round <= 2; ++round) {
            int prompts = 0;
            const auto answer = typePassword(target.password, &prompts);
            browser.connectProfile(profile.id);
            QTRY_VERIFY_WITH_TIMEOUT(model->sessionFor(profile.id)
                                         && model->sessionFor(profile.id)->state() == Session::Connected,
                                     timeout(30000));
            QCOMPARE(prompts, 1);
            // The typed password could not be kept: said once, not on every connect.
            if (round == 1) {
                QTRY_VERIFY_WITH_TIMEOUT(browser.findChild<QMessageBox *>(), timeout(10000));
                QMessageBox *box = browser.findChild<QMessageBox *>();
                QCOMPARE(box->windowTitle(), QStringLiteral("Password Not Saved"));
                QCOMPARE(box->text(),
                         QStringLiteral("The password for Keyring could not be saved to the credential store."));
                box->close();
                VARNHOLD_TRY_VERIFY(!browser.findChild<QMessageBox *>());
            } else {
                QTest::qWait(timeout(1000));
                QVERIFY(!browser.findChild<QMessageBox *>());
            }
            QVERIFY(browser.disconnectProfile(profile.id, false));
        }
    }

    void connectShowsItselfWhileTheStoreIsSilent_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::newRow("password typed") << true;
        QTest::newRow("prompt cancelled") << false;
    }

    // From the moment Connect is pressed the row says it connects, and Connect
    // is off, however long the store takes; the end of the flow ends both.
    void connectShowsItselfWhileTheStoreIsSilent()
    {
        QFETCH(bool, typed);
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        QVERIFY(startService(FakeSecretService::Stall));
        const ServerProfile target = serverProfile();
        const ConnectionProfile profile = savedProfile(target, QStringLiteral("Silent"));
        ConnectionBrowser browser(m_settings.get(), true);
        browser.findChild<PasswordStore *>()->setAnswerTimeout(500);
        browser.show();
        auto *model = browser.findChild<BrowserModel *>();
        const QPersistentModelIndex row = model->indexForConnection(profile.id);
        browser.findChild<QTreeView *>()->setCurrentIndex(row);
        QAction *connect = nullptr;
        for (QAction *action : browser.findChildren<QAction *>()) {
            if (action->text() == QStringLiteral("&Connect"))
                connect = action;
        }
        QVERIFY(connect && connect->isEnabled());
        QVERIFY(row.data(BrowserModel::DetailRole).toString().isEmpty());

        bool prompted = false;
        ModalWatcher answer([&](QWidget *modal) {
            auto *prompt = qobject_cast<QInputDialog *>(modal);
            if (!prompt)
                return;
            // Still connecting while the user is asked.
            prompted = row.data(BrowserModel::DetailRole).toString() == QStringLiteral("connecting…");
            prompt->setTextValue(target.password);
            if (typed)
                prompt->accept();
            else
                prompt->reject();
        });
        connect->trigger();
        QVERIFY(!model->sessionFor(profile.id));
        QCOMPARE(row.data(BrowserModel::DetailRole).toString(), QStringLiteral("connecting…"));
        QVERIFY(!connect->isEnabled());

        if (typed) {
            QTRY_VERIFY_WITH_TIMEOUT(
                model->sessionFor(profile.id) && model->sessionFor(profile.id)->state() == Session::Connected, 30000);
            QVERIFY(prompted);
            QVERIFY(row.data(BrowserModel::DetailRole).toString().isEmpty());
            QVERIFY(!connect->isEnabled());
            QVERIFY(browser.disconnectProfile(profile.id, false));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(prompted && row.data(BrowserModel::DetailRole).toString().isEmpty(), timeout(30000));
            QVERIFY(!model->sessionFor(profile.id));
        }
        QVERIFY(connect->isEnabled());
    }
};

// The program runs again inside a private session bus of its own, where the
// stand-in service can take the Secret Service's name.
int main(int argc, char **argv)
{
    return privateBusTestMain<tst_UnansweredKeyring>(argc, argv);
}

#include "tst_unansweredkeyring.moc"
