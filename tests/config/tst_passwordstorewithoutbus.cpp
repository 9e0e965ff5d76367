/*
 * Checks that PasswordStore still answers when the session bus is cut off: reads give the settings
 * copy, writes report failure and keep nothing. main changes the environment before anything
 * connects, and initTestCase confirms that it worked, since the other tests would prove little
 * with a bus at hand. The data rows run with the keychain asked for and not asked for, and expect
 * the same of both. Each test makes its own store on a fresh settings file, starts a call and lets
 * the event loop deliver the answer.
 */
#include "config/passwordstore.h"
#include "support/secretanswers.h"
#include "support/timeouts.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using varnhold::config::PasswordStore;
using namespace varnhold::test;

Q_DECLARE_METATYPE(PasswordStore::Secret)

// The password store where no credential store can be reached: this program
// runs without a session bus (see main), so every answer comes from the
// settings copy, whether or not the keychain was asked for.
class tst_PasswordStoreWithoutBus : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;

private Q_SLOTS:
    // QDBusConnection::sessionBus connects on first use, so this has to come after the changes
    // made in main.
    void initTestCase() { QVERIFY(!QDBusConnection::sessionBus().isConnected()); }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_settings = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("varnhold.ini")), QSettings::IniFormat);
    }

    void cleanup()
    {
        // Destroying the settings may still write to the file, so the folder goes last.
        m_settings.reset();
        m_dir.reset();
    }

    void readAnswersTheCopyFromTheEventLoop_data()
    {
        QTest::addColumn<bool>("askKeychain");
        QTest::addColumn<PasswordStore::Secret>("secret");
        QTest::addColumn<bool>("hasCopy");
        QTest::newRow("keychain asked, database password") << true << PasswordStore::Postgres << true;
        QTest::newRow("keychain asked, ssh secret") << true << PasswordStore::Ssh << true;
        QTest::newRow("keychain asked, no copy") << true << PasswordStore::Ssh << false;
        QTest::newRow("keychain not asked") << false << PasswordStore::Postgres << true;
        QTest::newRow("keychain not asked, no copy") << false << PasswordStore::Postgres << false;
    }

    void readAnswersTheCopyFromTheEventLoop()
    {
        QFETCH(bool, askKeychain);
        QFETCH(PasswordStore::Secret, secret);
        QFETCH(bool, hasCopy);
        const QUuid id = QUuid::createUuid();
        if (hasCopy)
            m_settings->setValue(settingsCopyKey(id, secret), QStringLiteral("plain"));
        PasswordStore store(m_settings.get(), askKeychain);
        QObject context;
        const auto read = readSecret(store, id, secret, &context);
        // Even a copy that is at hand at once is answered later, so callers see the same order of
        // events with and without a keychain.
        QVERIFY(!read->answered);
        VARNHOLD_TRY_VERIFY(read->answered);
        // Without a copy the answer is an empty optional, which is not the same as an empty text.
        QCOMPARE(read->value, hasCopy ? std::optional<QString>(QStringLiteral("plain")) : std::nullopt);
        QCOMPARE(m_settings->contains(settingsCopyKey(id, secret)), hasCopy);
    }

    // A secret that cannot be stored safely is kept nowhere, not even as the
    // older plain copy.
    void writeAnswersFalseAndKeepsNothing_data()
    {
        QTest::addColumn<bool>("askKeychain");
        QTest::newRow("keychain asked") << true;
        QTest::newRow("keychain not asked") << false;
    }

    void writeAnswersFalseAndKeepsNothing()
    {
        QFETCH(bool, askKeychain);
        const QUuid id = QUuid::createUuid();
        // Both secrets get a copy, so the test can tell dropping the written one from dropping
        // both.
        m_settings->setValue(settingsCopyKey(id, PasswordStore::Postgres), QStringLiteral("old"));
        m_settings->setValue(settingsCopyKey(id, PasswordStore::Ssh), QStringLiteral("other"));
        PasswordStore store(m_settings.get(), askKeychain);
        QObject context;
        const auto written = writeSecret(store, id, PasswordStore::Postgres, QStringLiteral("new"), &context);
        QVERIFY(!written->answered);
        // Looked at before the event loop runs: the copy is gone by the time write returns, not
        // just by the time it answers.
        QVERIFY(!m_settings->contains(settingsCopyKey(id, PasswordStore::Postgres)));
        VARNHOLD_TRY_VERIFY(written->answered);
        QVERIFY(!written->stored);
        QCOMPARE(m_settings->value(settingsCopyKey(id, PasswordStore::Ssh)).toString(), QStringLiteral("other"));

        const auto read = readSecret(store, id, PasswordStore::Postgres, &context);
        VARNHOLD_TRY_VERIFY(read->answered);
        // Neither "old" nor "new" may come back after the failed write.
        QCOMPARE(read->value, std::nullopt);

        // Without a done callback the copy goes all the same.
        store.write(id, PasswordStore::Ssh, QStringLiteral("x"), &context, {});
        QVERIFY(!m_settings->contains(settingsCopyKey(id, PasswordStore::Ssh)));
    }

    void removeDropsTheCopy()
    {
        const QUuid id = QUuid::createUuid();
        m_settings->setValue(settingsCopyKey(id, PasswordStore::Ssh), QStringLiteral("old"));
        m_settings->setValue(settingsCopyKey(id, PasswordStore::Postgres), QStringLiteral("kept"));
        PasswordStore store(m_settings.get(), true);
        store.remove(id, PasswordStore::Ssh);
        // An identifier without a copy; removing it must leave the other entries as they are.
        store.remove(QUuid::createUuid(), PasswordStore::Ssh);
        QVERIFY(!m_settings->contains(settingsCopyKey(id, PasswordStore::Ssh)));
        QCOMPARE(m_settings->value(settingsCopyKey(id, PasswordStore::Postgres)).toString(), QStringLiteral("kept"));
    }

    void goneContextGetsNoAnswer()
    {
        const QUuid id = QUuid::createUuid();
        m_settings->setValue(settingsCopyKey(id, PasswordStore::Postgres), QStringLiteral("copy"));
        PasswordStore store(m_settings.get(), true);
        auto *gone = new QObject;
        const auto lostRead = readSecret(store, id, PasswordStore::Postgres, gone);
        // Writes the other kind of secret, so the copy that the reads look up stays out of it.
        const auto lostWrite = writeSecret(store, id, PasswordStore::Ssh, QStringLiteral("x"), gone);
        delete gone;
        // Queued answers come in order: once this one is in, the others would be.
        QObject context;
        const auto read = readSecret(store, id, PasswordStore::Postgres, &context);
        VARNHOLD_TRY_VERIFY(read->answered);
        QVERIFY(!lostRead->answered);
        QVERIFY(!lostWrite->answered);
    }
};

// The bus is cut off before anything can connect to it: no address, and no
// runtime folder or display through which libdbus could find or start one.
int main(int argc, char **argv)
{
    // An empty folder that lives until main returns, so the path stays valid for the whole run.
    QTemporaryDir runtime;
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    // Comes after the environment changes, which have to be in place before any code looks for the
    // bus. That is why this program has a main of its own.
    QCoreApplication app(argc, argv);
    tst_PasswordStoreWithoutBus test;
    // The QTEST main macros do this as well; it records the source path that QTest uses to find
    // test data.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_passwordstorewithoutbus.moc"
