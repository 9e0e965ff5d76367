#include "config/passwordstore.h"
#include "config/profilestore.h"
#include "connections/browsermodel.h"
#include "connections/connectionbrowser.h"
#include "connections/session.h"
#include "support/modalwatcher.h"
#include "support/privatebus.h"
#include "support/secretanswers.h"
#include "support/serverprofile.h"
#include "support/standinsecretservice.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using varnhold::BrowserModel;
using varnhold::ConnectionBrowser;
using varnhold::Session;
using varnhold::config::ConnectionProfile;
using varnhold::config::PasswordStore;
using namespace varnhold::test;

// The credential store going away while it is being read: the read ends at
// once with what the settings hold (or nothing), not at the answer bound, and
// the connect goes on to the password prompt.
class tst_KeyringFaults : public QObject
{
    Q_OBJECT

private:
    StandInCase m_case;

private Q_SLOTS:
    void initTestCase() { VARNHOLD_REQUIRE_PRIVATE_BUS(); }

    void init() { m_case.begin(); }

    void cleanup()
    {
        m_case.stopService();
        // Let the bus see the name go before the next service takes it.
        VARNHOLD_TRY_VERIFY(!secretServiceOwned());
        m_case.end();
    }

    void readEndsWhenTheServiceGoes_data()
    {
        QTest::addColumn<bool>("hasCopy");
        QTest::newRow("no copy") << false;
        QTest::newRow("settings copy") << true;
    }

    void readEndsWhenTheServiceGoes()
    {
        QFETCH(bool, hasCopy);
        QVERIFY(m_case.startService(StandInSecretService::Vanish));
        const QUuid id = QUuid::createUuid();
        if (hasCopy)
            m_case.settings()->setValue(settingsCopyKey(id, PasswordStore::Postgres), QStringLiteral("plain"));
        PasswordStore store(m_case.settings(), true);
        // Far beyond the wait below: only the service's going can end the read.
        store.setAnswerTimeout(timeout(10 * 60 * 1000));
        QObject context;
        const auto read = readSecret(store, id, PasswordStore::Postgres, &context);
        QTRY_VERIFY_WITH_TIMEOUT(m_case.service()->gone(), timeout(10000));
        QVERIFY(m_case.service()->calls() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(read->answered, timeout(15000));
        QCOMPARE(read->value, hasCopy ? std::optional<QString>(QStringLiteral("plain")) : std::nullopt);
    }

    void connectGoesOnToThePrompt()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        QVERIFY(m_case.startService(StandInSecretService::Vanish));
        const ServerProfile target = serverProfile();
        const ConnectionProfile profile
            = savedStoreProfile(m_case.settings(), target.profile, QStringLiteral("Keyring"));

        ConnectionBrowser browser(m_case.settings(), true);
        browser.findChild<PasswordStore *>()->setAnswerTimeout(timeout(10 * 60 * 1000));
        browser.show();
        auto *model = browser.findChild<BrowserModel *>();
        int prompts = 0;
        const auto answer = typePassword(target.password, &prompts);
        browser.connectProfile(profile.id);
        QTRY_VERIFY_WITH_TIMEOUT(m_case.service()->gone(), timeout(10000));
        QTRY_VERIFY_WITH_TIMEOUT(model->sessionFor(profile.id)
                                     && model->sessionFor(profile.id)->state() == Session::Connected,
                                 timeout(30000));
        QCOMPARE(prompts, 1);
        // The typed password could not be kept, and the user is told so.
        QTRY_VERIFY_WITH_TIMEOUT(browser.findChild<QMessageBox *>(), timeout(15000));
        QMessageBox *box = browser.findChild<QMessageBox *>();
        QCOMPARE(box->windowTitle(), QStringLiteral("Password Not Saved"));
        box->close();
        QVERIFY(browser.disconnectProfile(profile.id, false));
    }
};

// The program runs again inside a private session bus of its own, where the
// stand-in service can take the Secret Service's name and nothing else will,
// on a bus that cannot start the real keyring in place of the one that left.
int main(int argc, char **argv)
{
    return privateBusTestMain<tst_KeyringFaults>(argc, argv, fixturePath(QStringLiteral("privatebus.conf")));
}

#include "tst_keyringfaults.moc"
