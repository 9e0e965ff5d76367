#include "config/passwordstore.h"
#include "config/profilestore.h"
#include "connections/browsermodel.h"
#include "connections/connectionbrowser.h"
#include "connections/session.h"
#include "support/privatebus.h"
#include "support/secretanswers.h"
#include "support/serverprofile.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <unistd.h>

using varnhold::BrowserModel;
using varnhold::ConnectionBrowser;
using varnhold::Session;
using varnhold::config::ConnectionProfile;
using varnhold::config::PasswordStore;
using varnhold::config::ProfileStore;
using namespace varnhold::test;

namespace {

// The real Secret Service, gnome-keyring-daemon, on this program's private
// bus, with a throwaway keyring of its own; the test can freeze and kill it.
class OwnKeyring
{
public:
    bool start(QString *error)
    {
        if (!m_dir.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        m_daemon.setProcessEnvironment(environment);
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(
            QStringLiteral("gnome-keyring-daemon"),
            { QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets") });
        if (!m_daemon.waitForStarted(timeout(10000))) {
            *error = QStringLiteral("gnome-keyring-daemon did not start: ") + m_daemon.errorString();
            return false;
        }
        // The keyring's password, made up here, on the daemon's standard input.
        m_daemon.write(QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + '\n');
        m_daemon.closeWriteChannel();
        if (!QTest::qWaitFor(secretServiceOwned, timeout(10000))) {
            *error = QStringLiteral("the Secret Service did not come up on the private bus");
            return false;
        }
        return true;
    }

    void freeze() { ::kill(pid_t(m_daemon.processId()), SIGSTOP); }
    void kill()
    {
        m_daemon.kill();
        m_daemon.waitForFinished(timeout(5000));
    }

    ~OwnKeyring()
    {
        if (m_daemon.state() != QProcess::NotRunning)
            kill();
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
};

} // namespace

// The connect flow when the real Secret Service goes away in the middle of a
// read: the read ends at once in the password prompt, and the profile
// connects with the typed password.
class tst_KeyringGone : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        VARNHOLD_REQUIRE_PRIVATE_BUS();
        VARNHOLD_REQUIRE(!QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty(),
                         "gnome-keyring-daemon");
        VARNHOLD_REQUIRE_SERVER(Server::Main);
    }

    // One case per run of the program: once its service has gone, the
    // credential store library of this process keeps talking to the old one,
    // so a second keyring started here would not be reached.
    void readEndsWhenTheServiceGoes()
    {
        OwnKeyring keyring;
        QString error;
        QVERIFY2(keyring.start(&error), qPrintable(error));

        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("varnhold.ini")), QSettings::IniFormat);
        const ServerProfile target = serverProfile();
        const ConnectionProfile profile = savedStoreProfile(&settings, target.profile, QStringLiteral("Keyring"));

        ConnectionBrowser browser(&settings, true);
        auto *store = browser.findChild<PasswordStore *>();
        QVERIFY(store);
        // Long enough that only the service's going can end the read in time.
        store->setAnswerTimeout(timeout(60000));
        QObject context;
        const auto written = writeSecret(*store, profile.id, PasswordStore::Postgres, target.password, &context);
        QTRY_VERIFY_WITH_TIMEOUT(written->answered, timeout(10000));
        QVERIFY(written->stored);

        int prompts = 0;
        QStringList boxes;
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, &browser, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *prompt = qobject_cast<QInputDialog *>(modal)) {
                ++prompts;
                prompt->setTextValue(target.password);
                prompt->accept();
            }
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (box && box->isVisible()) {
                    boxes << box->windowTitle();
                    box->close();
                }
            }
        });
        answer.start();

        keyring.freeze();
        browser.connectProfile(profile.id);
        QTest::qWait(timeout(300));
        QCOMPARE(prompts, 0); // the read is still waiting
        keyring.kill();
        QElapsedTimer clock;
        clock.start();
        auto *model = browser.findChild<BrowserModel *>();
        QTRY_VERIFY_WITH_TIMEOUT(model->sessionFor(profile.id)
                                     && model->sessionFor(profile.id)->state() == Session::Connected,
                                 timeout(30000));
        QVERIFY2(clock.elapsed() < timeout(15000), qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(prompts, 1);
        // The typed password could not be kept, and the user is told so.
        QTRY_COMPARE_WITH_TIMEOUT(boxes, QStringList { QStringLiteral("Password Not Saved") }, timeout(10000));
        const std::vector<ConnectionProfile> kept = ProfileStore(&settings).load();
        QVERIFY(kept.size() == 1 && kept.front().id == profile.id);
        QVERIFY(browser.disconnectProfile(profile.id, false));
    }
};

// The program runs again inside a private session bus of its own, where its
// own Secret Service can come and go without touching the other tests'.
int main(int argc, char **argv)
{
    return varnhold::test::privateBusTestMain<tst_KeyringGone>(argc, argv);
}

#include "tst_keyringgone.moc"
