/*
 * Checks what PasswordStore does with secrets when a keyring is at hand, and what becomes of their
 * plain copies in the settings. Secrets go in through the store, while TestKeyring looks into the
 * keyring directly, so a test can tell a stored entry from an answer that came from the settings
 * copy. Answers arrive through the event loop: a test starts a call, waits for answered and then
 * looks at the result. Each test function and data row gets its own folder, settings file and
 * store, but the keyring outlives them, so written identifiers are tracked and cleared.
 */
#include "config/passwordstore.h"
#include "support/keyring.h"
#include "support/secretanswers.h"
#include "support/testsupport.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using varnhold::config::PasswordStore;
using namespace varnhold::test;

// Lets QTest carry the enum in a data column, as addColumn and QFETCH need a known meta type.
Q_DECLARE_METATYPE(PasswordStore::Secret)

// The password store over the Secret Service that scripts/test starts on a
// private session bus, with a settings file of the test's own.
class tst_PasswordStore : public QObject
{
    Q_OBJECT

private:
    TestKeyring m_keyring;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    // Is given a plain pointer to m_settings, so it must go before the settings do.
    std::unique_ptr<PasswordStore> m_store;
    QList<QUuid> m_written;

    // Entries of this test, removed again afterwards.
    QUuid track(const QUuid &id)
    {
        // Registers the identifier before anything is written under it, so a test that fails
        // halfway is still cleaned up.
        m_written << id;
        return id;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Only the throwaway keyring of scripts/test, never a desktop's own.
        VARNHOLD_REQUIRE_KEYRING_LOOKUP(m_keyring);
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_settings = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("varnhold.ini")), QSettings::IniFormat);
        m_store = std::make_unique<PasswordStore>(m_settings.get(), true);
    }

    void cleanup()
    {
        // QTest calls cleanup after a failed test too, so no entry is carried into the next one.
        for (const QUuid &id : std::as_const(m_written))
            m_keyring.clear(id);
        m_written.clear();
        // The order matters: the store points to the settings, and the settings may still write to
        // their file when destroyed, so the folder goes last.
        m_store.reset();
        m_settings.reset();
        m_dir.reset();
    }

    void writeKeepsTheSecretInTheKeychainOnly_data()
    {
        QTest::addColumn<PasswordStore::Secret>("secret");
        QTest::addColumn<QString>("text");
        // The quote, the backslash, the accented letter and the blank at the end would show it if
        // the text were escaped, converted or trimmed on the way.
        QTest::newRow("database password") << PasswordStore::Postgres << QStringLiteral("s3cr'et \\ \u00e9 ");
        QTest::newRow("ssh secret") << PasswordStore::Ssh << QStringLiteral("key passphrase");
        // Goes in as a null QString. Null and empty strings compare equal, so the checks hold
        // whichever of the two comes back.
        QTest::newRow("empty secret") << PasswordStore::Postgres << QString();
    }

    void writeKeepsTheSecretInTheKeychainOnly()
    {
        QFETCH(PasswordStore::Secret, secret);
        QFETCH(QString, text);
        const QUuid id = track(QUuid::createUuid());
        const PasswordStore::Secret other
            = secret == PasswordStore::Postgres ? PasswordStore::Ssh : PasswordStore::Postgres;
        // Both kinds of secret get a copy first: the write has to drop its own and leave the other
        // one alone.
        m_settings->setValue(settingsCopyKey(id, secret), QStringLiteral("old copy"));
        m_settings->setValue(settingsCopyKey(id, other), QStringLiteral("other copy"));

        QObject context;
        const auto written = writeSecret(*m_store, id, secret, text, &context);
        // Nothing may be answered from inside the call itself; the event loop has to run first.
        QVERIFY(!written->answered);
        VARNHOLD_TRY_VERIFY(written->answered);
        QVERIFY(written->stored);
        QVERIFY(!m_settings->contains(settingsCopyKey(id, secret)));
        QCOMPARE(m_settings->value(settingsCopyKey(id, other)).toString(), QStringLiteral("other copy"));
        QCOMPARE(m_keyring.lookup(id, secret), std::optional<QString>(text));
        QCOMPARE(m_keyring.lookup(id, other), std::nullopt);

        // An empty secret is a secret: engaged, not "none found".
        const auto read = readSecret(*m_store, id, secret, &context);
        QVERIFY(!read->answered);
        VARNHOLD_TRY_VERIFY(read->answered);
        QCOMPARE(read->value, std::optional<QString>(text));
    }

    void missingEntryReadsTheSettingsCopy_data()
    {
        QTest::addColumn<PasswordStore::Secret>("secret");
        QTest::addColumn<bool>("hasCopy");
        QTest::newRow("database password with copy") << PasswordStore::Postgres << true;
        QTest::newRow("ssh secret with copy") << PasswordStore::Ssh << true;
        QTest::newRow("no copy") << PasswordStore::Postgres << false;
    }

    void missingEntryReadsTheSettingsCopy()
    {
        QFETCH(PasswordStore::Secret, secret);
        QFETCH(bool, hasCopy);
        const QUuid id = QUuid::createUuid();
        if (hasCopy)
            m_settings->setValue(settingsCopyKey(id, secret), QStringLiteral("from settings"));
        QObject context;
        const auto read = readSecret(*m_store, id, secret, &context);
        QVERIFY(!read->answered);
        VARNHOLD_TRY_VERIFY(read->answered);
        QCOMPARE(read->value, hasCopy ? std::optional<QString>(QStringLiteral("from settings")) : std::nullopt);
        // Reading never moves or drops the copy.
        QCOMPARE(m_settings->contains(settingsCopyKey(id, secret)), hasCopy);
    }

    void removeDeletesTheEntryAndTheCopy()
    {
        const QUuid id = track(QUuid::createUuid());
        QObject context;
        const auto written = writeSecret(*m_store, id, PasswordStore::Ssh, QStringLiteral("gone"), &context);
        VARNHOLD_TRY_VERIFY(written->answered);
        QVERIFY(written->stored);
        // Set only after the write has answered, because a write drops the copy of its secret.
        m_settings->setValue(settingsCopyKey(id, PasswordStore::Ssh), QStringLiteral("copy"));

        m_store->remove(id, PasswordStore::Ssh);
        // Checked before the event loop runs again, so the copy has to go within the call.
        QVERIFY(!m_settings->contains(settingsCopyKey(id, PasswordStore::Ssh)));
        // The delete is not awaited by the store; a later read is queued
        // behind it and must find nothing.
        const auto read = readSecret(*m_store, id, PasswordStore::Ssh, &context);
        VARNHOLD_TRY_VERIFY(read->answered);
        QCOMPARE(read->value, std::nullopt);
        QCOMPARE(m_keyring.lookup(id, PasswordStore::Ssh), std::nullopt);

        // Nothing to remove: nothing happens, nothing is answered.
        m_store->remove(QUuid::createUuid(), PasswordStore::Postgres);
        const auto after = readSecret(*m_store, id, PasswordStore::Postgres, &context);
        VARNHOLD_TRY_VERIFY(after->answered);
        QCOMPARE(after->value, std::nullopt);
    }

    void writeWithoutDoneStillStores()
    {
        const QUuid id = track(QUuid::createUuid());
        QObject context;
        // The empty last argument means no callback. With no answer to wait for, the read queued
        // behind it shows when the write is through.
        m_store->write(id, PasswordStore::Postgres, QStringLiteral("quiet"), &context, {});
        const auto read = readSecret(*m_store, id, PasswordStore::Postgres, &context);
        VARNHOLD_TRY_VERIFY(read->answered);
        QCOMPARE(read->value, std::optional<QString>(QStringLiteral("quiet")));
        QCOMPARE(m_keyring.lookup(id, PasswordStore::Postgres), std::optional<QString>(QStringLiteral("quiet")));
    }

    // A closed dialog gets no late answers; the write itself still happens.
    // The jobs run in order, so once a later read has answered, the earlier
    // answers would have come.
    void goneContextGetsNoAnswer()
    {
        const QUuid id = track(QUuid::createUuid());
        m_settings->setValue(settingsCopyKey(id, PasswordStore::Postgres), QStringLiteral("copy"));
        // A bare pointer, so the context can be destroyed while both calls are still pending.
        auto *gone = new QObject;
        const auto lostRead = readSecret(*m_store, id, PasswordStore::Postgres, gone);
        const auto lostWrite = writeSecret(*m_store, id, PasswordStore::Postgres, QStringLiteral("new"), gone);
        delete gone;

        QObject context;
        const auto read = readSecret(*m_store, id, PasswordStore::Postgres, &context);
        VARNHOLD_TRY_VERIFY(read->answered);
        // A write lost together with its context would leave no "new" in the keyring, and this
        // would fail.
        QCOMPARE(read->value, std::optional<QString>(QStringLiteral("new")));
        QVERIFY(!lostRead->answered);
        QVERIFY(!lostWrite->answered);
        QVERIFY(!m_settings->contains(settingsCopyKey(id, PasswordStore::Postgres)));
    }

    // A destroyed store's jobs run to their end, but their answers never come.
    void destroyedStoreAnswersNothing()
    {
        const QUuid id = track(QUuid::createUuid());
        m_settings->setValue(settingsCopyKey(id, PasswordStore::Ssh), QStringLiteral("copy"));
        QObject context;
        // A second store on the same settings, so that it can be destroyed while m_store stays
        // usable for the wait below.
        auto store = std::make_unique<PasswordStore>(m_settings.get(), true);
        const auto lostRead = readSecret(*store, id, PasswordStore::Ssh, &context);
        const auto lostWrite = writeSecret(*store, id, PasswordStore::Ssh, QStringLiteral("new"), &context);
        store.reset();
        // A copy must not outlive a write even when its job never finishes.
        QVERIFY(!m_settings->contains(settingsCopyKey(id, PasswordStore::Ssh)));

        // m_store is still alive and can answer. Waiting for it keeps the event loop running,
        // which gives a stray answer of the destroyed store the chance to show up.
        const auto read = readSecret(*m_store, QUuid::createUuid(), PasswordStore::Ssh, &context);
        VARNHOLD_TRY_VERIFY(read->answered);
        QVERIFY(!lostRead->answered);
        QVERIFY(!lostWrite->answered);
    }

    void keychainTurnedOffUsesNoKeychain()
    {
        const QUuid id = track(QUuid::createUuid());
        PasswordStore store(m_settings.get(), false);
        m_settings->setValue(settingsCopyKey(id, PasswordStore::Postgres), QStringLiteral("copy"));
        QObject context;
        const auto read = readSecret(store, id, PasswordStore::Postgres, &context);
        QVERIFY(!read->answered);
        VARNHOLD_TRY_VERIFY(read->answered);
        QCOMPARE(read->value, std::optional<QString>(QStringLiteral("copy")));

        const auto written = writeSecret(store, id, PasswordStore::Postgres, QStringLiteral("new"), &context);
        QVERIFY(!written->answered);
        VARNHOLD_TRY_VERIFY(written->answered);
        // stored is false because the new text went nowhere: the old copy is dropped rather than
        // replaced, and the keyring has no entry.
        QVERIFY(!written->stored);
        QVERIFY(!m_settings->contains(settingsCopyKey(id, PasswordStore::Postgres)));
        QCOMPARE(m_keyring.lookup(id, PasswordStore::Postgres), std::nullopt);
    }

    // A profile group named in braces is the profile's group: its copy is
    // read there and does not survive a write.
    void handNamedGroupHoldsTheCopy()
    {
        const QUuid id = track(QUuid::createUuid());
        // Built by hand to spell the group unlike the plain lower-case form: an identifier
        // starting with 6f1c gives connections/{6F1C...}/passwords/postgres. The store has to
        // match the group by identifier, not by its text.
        const QString key = QStringLiteral("connections/") + id.toString(QUuid::WithBraces).toUpper()
            + QStringLiteral("/passwords/postgres");
        m_settings->setValue(key, QStringLiteral("braced copy"));
        QObject context;
        const auto read = readSecret(*m_store, id, PasswordStore::Postgres, &context);
        VARNHOLD_TRY_VERIFY(read->answered);
        QCOMPARE(read->value, std::optional<QString>(QStringLiteral("braced copy")));
        const auto written = writeSecret(*m_store, id, PasswordStore::Postgres, QStringLiteral("new"), &context);
        VARNHOLD_TRY_VERIFY(written->answered);
        QVERIFY(written->stored);
        QVERIFY(!m_settings->contains(key));
    }
};

// The tests need no display, but the answers need an event loop, which the QCoreApplication made
// here allows.
QTEST_GUILESS_MAIN(tst_PasswordStore)
#include "tst_passwordstore.moc"
