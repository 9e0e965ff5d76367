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

#include <QAction>
#include <QApplication>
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
using namespace varnhold::test;

// Lets the mode be a column of the test data tables and be read back with QFETCH.
Q_DECLARE_METATYPE(StandInSecretService::Mode)

// The password store and the connect flow when the Secret Service refuses or
// never answers (a dismissed unlock prompt looks like the latter): every way
// ends in the password prompt, and the user hears once that a secret was not
// saved.
class tst_UnansweredKeyring : public QObject
{
    Q_OBJECT

private:
    StandInCase m_case;

private Q_SLOTS:
    void initTestCase() { VARNHOLD_REQUIRE_PRIVATE_BUS(); }

    // Qt Test calls init() and cleanup() around each data row and not just once per function, so a
    // row starts its own service.
    void init() { m_case.begin(); }

    void cleanup() { m_case.end(); }

    void storeAnswersWhateverTheServiceDoes_data()
    {
        QTest::addColumn<StandInSecretService::Mode>("mode");
        QTest::addColumn<bool>("hasCopy");
        QTest::newRow("refusing, no copy") << StandInSecretService::Refuse << false;
        QTest::newRow("refusing, settings copy") << StandInSecretService::Refuse << true;
        QTest::newRow("never answering, no copy") << StandInSecretService::Stall << false;
        QTest::newRow("never answering, settings copy") << StandInSecretService::Stall << true;
    }

    // A read ends with the settings copy or nothing, a write with false, and
    // a job's answer that comes after the bound changes nothing.
    void storeAnswersWhateverTheServiceDoes()
    {
        QFETCH(StandInSecretService::Mode, mode);
        QFETCH(bool, hasCopy);
        QVERIFY(m_case.startService(mode));
        const QUuid id = QUuid::createUuid();
        // Written straight into the settings before the store exists, so the copy is there without
        // any help from the service.
        if (hasCopy)
            m_case.settings()->setValue(settingsCopyKey(id, PasswordStore::Postgres), QStringLiteral("plain"));
        PasswordStore store(m_case.settings(), true);
        // Bounds how long the store waits for the service. The stalling rows can only end through
        // this limit, well inside the 10000 allowed below.
        store.setAnswerTimeout(timeout(500));
        QObject context;
        const auto read = readSecret(store, id, PasswordStore::Postgres, &context);
        QTRY_VERIFY_WITH_TIMEOUT(read->answered, timeout(10000));
        // Without a copy the answer is nullopt, which is different from an empty password.
        QCOMPARE(read->value, hasCopy ? std::optional<QString>(QStringLiteral("plain")) : std::nullopt);
        // Proves that the service was asked. Otherwise the settings copy could have been returned
        // without trying the service at all.
        QVERIFY(m_case.service()->calls() > 0);

        // Uses the Ssh kind, while the copy above is of the Postgres kind, so a settings entry
        // found under this key could only come from this write.
        const auto written = writeSecret(store, id, PasswordStore::Ssh, QStringLiteral("secret"), &context);
        QTRY_VERIFY_WITH_TIMEOUT(written->answered, timeout(10000));
        QVERIFY(!written->stored);
        // A failed write must not fall back to keeping the secret as plain text in the settings.
        QVERIFY(!m_case.settings()->contains(settingsCopyKey(id, PasswordStore::Ssh)));
        // Waits 700 against a bound of 500, so an answer arriving late has time to do its damage
        // before the result is checked again.
        QTest::qWait(timeout(700));
        QVERIFY(written->answered && !written->stored);
    }

    void connectPromptsAndTellsOnceThatNothingWasSaved_data()
    {
        QTest::addColumn<StandInSecretService::Mode>("mode");
        QTest::newRow("refusing") << StandInSecretService::Refuse;
        QTest::newRow("never answering") << StandInSecretService::Stall;
    }

    void connectPromptsAndTellsOnceThatNothingWasSaved()
    {
        QFETCH(StandInSecretService::Mode, mode);
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        QVERIFY(m_case.startService(mode));
        const ServerProfile target = serverProfile();
        const ConnectionProfile profile
            = savedStoreProfile(m_case.settings(), target.profile, QStringLiteral("Keyring"));
        ConnectionBrowser browser(m_case.settings(), true);
        // The store belongs to the browser and is reached as its child; the limit has to be set
        // before the first connect uses it.
        browser.findChild<PasswordStore *>()->setAnswerTimeout(timeout(500));
        browser.show();
        auto *model = browser.findChild<BrowserModel *>();
        for (int round = 1; round <= 2; ++round) {
            int prompts = 0;
            // Set up before connecting so that the prompt finds its answer. prompts is declared
            // first and therefore outlives the helper that counts into it.
            const auto answer = typePassword(target.password, &prompts);
            browser.connectProfile(profile.id);
            // sessionFor() gives null until the flow has created a session, so the pointer is
            // tested before the state on each retry.
            QTRY_VERIFY_WITH_TIMEOUT(model->sessionFor(profile.id)
                                         && model->sessionFor(profile.id)->state() == Session::Connected,
                                     timeout(30000));
            // Holds in both rounds: since nothing was saved in the first, the second has to ask
            // again, and must not ask twice.
            QCOMPARE(prompts, 1);
            // The typed password could not be kept: said once, not on every connect.
            if (round == 1) {
                QTRY_VERIFY_WITH_TIMEOUT(browser.findChild<QMessageBox *>(), timeout(10000));
                QMessageBox *box = browser.findChild<QMessageBox *>();
                QCOMPARE(box->windowTitle(), QStringLiteral("Password Not Saved"));
                QCOMPARE(box->text(),
                         QStringLiteral("The password for Keyring could not be saved to the credential store."));
                box->close();
                // A closed box may still exist for a moment. It has to be gone before round 2,
                // which looks for any QMessageBox under the browser.
                VARNHOLD_TRY_VERIFY(!browser.findChild<QMessageBox *>());
            } else {
                // That no box appears can only be shown by waiting, so a late one gets a second to
                // turn up.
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
        QVERIFY(m_case.startService(StandInSecretService::Stall));
        const ServerProfile target = serverProfile();
        const ConnectionProfile profile
            = savedStoreProfile(m_case.settings(), target.profile, QStringLiteral("Silent"));
        ConnectionBrowser browser(m_case.settings(), true);
        browser.findChild<PasswordStore *>()->setAnswerTimeout(500);
        browser.show();
        auto *model = browser.findChild<BrowserModel *>();
        // A persistent index follows its row when the model changes; a plain one could go stale
        // while the flow runs.
        const QPersistentModelIndex row = model->indexForConnection(profile.id);
        // Connect acts on the current row, so the row has to be selected before the action is
        // expected to be enabled.
        browser.findChild<QTreeView *>()->setCurrentIndex(row);
        QAction *connect = nullptr;
        for (QAction *action : browser.findChildren<QAction *>()) {
            if (action->text() == QStringLiteral("&Connect"))
                connect = action;
        }
        QVERIFY(connect && connect->isEnabled());
        QVERIFY(row.data(BrowserModel::DetailRole).toString().isEmpty());

        bool prompted = false;
        // Must exist before the action is triggered. Modal widgets other than the input dialog are
        // ignored, and the same watcher serves both rows.
        ModalWatcher answer([&](QWidget *modal) {
            auto *prompt = qobject_cast<QInputDialog *>(modal);
            if (!prompt)
                return;
            // Still connecting while the user is asked.
            prompted = row.data(BrowserModel::DetailRole).toString() == QStringLiteral("connecting…");
            // Filled in for both rows, so the cancelled one also shows that a text already typed
            // is not used.
            prompt->setTextValue(target.password);
            if (typed)
                prompt->accept();
            else
                prompt->reject();
        });
        connect->trigger();
        // No session exists yet, so the "connecting…" text must come from the pending flow and not
        // from a session's state.
        QVERIFY(!model->sessionFor(profile.id));
        QCOMPARE(row.data(BrowserModel::DetailRole).toString(), QStringLiteral("connecting…"));
        QVERIFY(!connect->isEnabled());

        if (typed) {
            QTRY_VERIFY_WITH_TIMEOUT(
                model->sessionFor(profile.id) && model->sessionFor(profile.id)->state() == Session::Connected, 30000);
            QVERIFY(prompted);
            QVERIFY(row.data(BrowserModel::DetailRole).toString().isEmpty());
            // Connect stays off because the session is now open; it comes back only after the
            // disconnect below.
            QVERIFY(!connect->isEnabled());
            QVERIFY(browser.disconnectProfile(profile.id, false));
        } else {
            // Waits for both conditions, because the detail text must clear after the prompt was
            // seen and not merely be empty.
            QTRY_VERIFY_WITH_TIMEOUT(prompted && row.data(BrowserModel::DetailRole).toString().isEmpty(),
                                     timeout(30000));
            QVERIFY(!model->sessionFor(profile.id));
        }
        // Reached by both rows: after a disconnect and after a cancelled prompt the profile can be
        // connected again.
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
