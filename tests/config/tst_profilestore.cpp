/*
 * Checks how ProfileStore keeps connection profiles in a settings file: one group per identifier
 * under connections, with the tunnel settings in an ssh group inside it. Some tests write raw keys
 * and look at what load makes of them, others save profiles and look at the raw keys, which pins
 * both directions to one layout. Before their last checks the tests call reopen, so the values
 * pass through the file. A store made before that was given the old settings object, so a new one
 * is made afterwards.
 */
#include "config/profilestore.h"
#include "support/profiles.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using varnhold::config::ConnectionProfile;
using varnhold::config::ProfileStore;
using varnhold::config::SshTunnelSettings;
using varnhold::test::describeProfile;
using varnhold::test::fullProfile;

namespace {

// Builds an expected profile from the defaults plus the given edits, so a data row names only the
// fields its stored keys should affect.
ConnectionProfile changed(const std::function<void(ConnectionProfile &)> &change)
{
    ConnectionProfile profile;
    change(profile);
    return profile;
}

// A fixed identifier with letters among its hex digits, so that its upper-case spelling really
// differs from the lower-case one.
const QUuid someId = QUuid::fromString(QStringLiteral("6f1c2b0e-3d4a-4b5c-9e8f-0a1b2c3d4e5f"));

// The keys directly in a profile's group. They are compared as a list, so the order counts and has
// to stay alphabetical, as childKeys gives it. The identifier is not among them, because the group
// name holds it.
const QStringList tableKeys = {
    QStringLiteral("applicationName"),
    QStringLiteral("color"),
    QStringLiteral("connectTimeout"),
    QStringLiteral("database"),
    QStringLiteral("extraParameters"),
    QStringLiteral("host"),
    QStringLiteral("name"),
    QStringLiteral("passwordMode"),
    QStringLiteral("port"),
    QStringLiteral("showAllDatabases"),
    QStringLiteral("sslCert"),
    QStringLiteral("sslKey"),
    QStringLiteral("sslMode"),
    QStringLiteral("sslRootCert"),
    QStringLiteral("user"),
};
// The keys of the ssh group inside a profile's group, in alphabetical order for the same reason.
const QStringList sshKeys
    = { QStringLiteral("auth"),         QStringLiteral("enabled"), QStringLiteral("host"), QStringLiteral("keyFile"),
        QStringLiteral("passwordMode"), QStringLiteral("port"),    QStringLiteral("user") };

} // namespace

// Profiles in a settings file of the test's own, never the user's settings.
class tst_ProfileStore : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;

    QString settingsPath() const { return m_dir->filePath(QStringLiteral("varnhold.ini")); }

    // Writes the settings to disk and reads them back through a new object,
    // so the tests see what the next program start sees.
    void reopen()
    {
        // sync has to come before the status check, as errors in writing the file show up only
        // then.
        m_settings->sync();
        QCOMPARE(m_settings->status(), QSettings::NoError);
        m_settings = std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat);
    }

    // The names of the groups under connections as stored, whether or not they are identifiers.
    // They are sorted so that tests can compare them with a fixed list.
    QStringList groupNames()
    {
        m_settings->beginGroup(QStringLiteral("connections"));
        QStringList names = m_settings->childGroups();
        // Must match the beginGroup above, or the keys used afterwards would be looked up under
        // connections.
        m_settings->endGroup();
        names.sort();
        return names;
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_settings = std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat);
    }

    void cleanup()
    {
        // The settings go before the folder, since destroying them may still write to the file.
        m_settings.reset();
        m_dir.reset();
    }

    void emptyStoreLoadsNothing()
    {
        QVERIFY(ProfileStore(m_settings.get()).load().empty());
        // A group under connections counts as a profile only if its name is an identifier, and
        // keys outside connections do not count at all.
        m_settings->setValue(QStringLiteral("connections/profile1/name"), QStringLiteral("not a profile"));
        m_settings->setValue(QStringLiteral("window/geometry"), QByteArray("x"));
        reopen();
        QVERIFY(ProfileStore(m_settings.get()).load().empty());
    }

    void readsEachKeyWithItsFallback_data()
    {
        // The stored keys are relative to the profile's group, so "ssh/auth" ends up in the ssh
        // group inside it.
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<ConnectionProfile>("expected");

        // load takes the identifier from the group name, so the expected profile needs it although
        // no row stores it.
        const auto withId = [](ConnectionProfile p) {
            p.id = someId;
            return p;
        };
        // With a single key stored, the other fields have to come out as in a default
        // ConnectionProfile.
        QTest::newRow("only a name") << QVariantMap { { QStringLiteral("name"), QStringLiteral("Only") } }
                                     << withId(changed([](ConnectionProfile &p) { p.name = QStringLiteral("Only"); }));
        QTest::newRow("mode words") << QVariantMap { { QStringLiteral("passwordMode"), QStringLiteral("none") },
                                                     { QStringLiteral("ssh/passwordMode"), QStringLiteral("ask") },
                                                     { QStringLiteral("ssh/auth"), QStringLiteral("password") } }
                                    << withId(changed([](ConnectionProfile &p) {
                                           p.passwordMode = varnhold::config::None;
                                           p.ssh.passwordMode = varnhold::config::Ask;
                                           p.ssh.auth = SshTunnelSettings::Password;
                                       }));
        QTest::newRow("key word") << QVariantMap { { QStringLiteral("ssh/auth"), QStringLiteral("key") },
                                                   { QStringLiteral("passwordMode"), QStringLiteral("ask") } }
                                  << withId(changed([](ConnectionProfile &p) {
                                         p.ssh.auth = SshTunnelSettings::KeyFile;
                                         p.passwordMode = varnhold::config::Ask;
                                     }));
        // "ASK", "None" and "Key" differ from the known words only in case, and still count as
        // unknown: the result is the default profile.
        QTest::newRow("words compared with their case")
            << QVariantMap { { QStringLiteral("passwordMode"), QStringLiteral("ASK") },
                             { QStringLiteral("ssh/passwordMode"), QStringLiteral("None") },
                             { QStringLiteral("ssh/auth"), QStringLiteral("Key") } }
            << withId(ConnectionProfile {});
        QTest::newRow("unknown words fall back")
            << QVariantMap { { QStringLiteral("passwordMode"), QStringLiteral("Save") },
                             { QStringLiteral("ssh/passwordMode"), QStringLiteral("never") },
                             { QStringLiteral("ssh/auth"), QString() } }
            << withId(ConnectionProfile {});
        // A port that is there but is no number becomes 0. The default port applies only when the
        // key is missing, as in the first row.
        QTest::newRow("port that is not a number")
            << QVariantMap { { QStringLiteral("port"), QStringLiteral("abc") },
                             { QStringLiteral("ssh/port"), QStringLiteral("x") } }
            << withId(changed([](ConnectionProfile &p) {
                   p.port = 0;
                   p.ssh.port = 0;
               }));
        // The blanks around the host must survive. The comma matters because an unquoted one in an
        // INI file splits a value into a list, while "a=1, b=2" has to come back as one text.
        QTest::newRow("texts kept as typed")
            << QVariantMap { { QStringLiteral("host"), QStringLiteral(" db.example.org ") },
                             { QStringLiteral("showAllDatabases"), QStringLiteral("true") },
                             { QStringLiteral("extraParameters"), QStringLiteral("a=1, b=2") } }
            << withId(changed([](ConnectionProfile &p) {
                   p.host = QStringLiteral(" db.example.org ");
                   p.showAllDatabases = true;
                   p.extraParameters = QStringLiteral("a=1, b=2");
               }));
    }

    void readsEachKeyWithItsFallback()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(ConnectionProfile, expected);
        // Gives "connections/6f1c2b0e-3d4a-4b5c-9e8f-0a1b2c3d4e5f/", to which each stored key is
        // added.
        const QString group = QStringLiteral("connections/") + someId.toString(QUuid::WithoutBraces) + QLatin1Char('/');
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            m_settings->setValue(group + it.key(), it.value());
        reopen();
        const auto profiles = ProfileStore(m_settings.get()).load();
        // Has to hold before front is called, as front on an empty container is undefined.
        QCOMPARE(profiles.size(), 1u);
        QCOMPARE(describeProfile(profiles.front()), describeProfile(expected));
    }

    void savedProfileLoadsUnchanged()
    {
        ConnectionProfile p = fullProfile();
        // save takes the profile by reference and leaves the identifier in it, which the group
        // name below relies on.
        ProfileStore(m_settings.get()).save(p);
        QVERIFY(!p.id.isNull());
        reopen();

        const auto profiles = ProfileStore(m_settings.get()).load();
        QCOMPARE(profiles.size(), 1u);
        QCOMPARE(describeProfile(profiles.front()), describeProfile(p));

        // The layout other versions of the program read.
        m_settings->beginGroup(QStringLiteral("connections/") + p.id.toString(QUuid::WithoutBraces));
        // Comparing the whole list catches a key that was added as well as one that was dropped or
        // renamed.
        QCOMPARE(m_settings->childKeys(), tableKeys);
        // Saving a profile creates no group for passwords.
        QCOMPARE(m_settings->childGroups(), QStringList { QStringLiteral("ssh") });
        // The modes are stored as words, not as the numbers of the enum values, so reordering an
        // enum does not change the file's meaning.
        QCOMPARE(m_settings->value(QStringLiteral("passwordMode")).toString(), QStringLiteral("ask"));
        QCOMPARE(m_settings->value(QStringLiteral("ssh/auth")).toString(), QStringLiteral("key"));
        QCOMPARE(m_settings->value(QStringLiteral("ssh/passwordMode")).toString(), QStringLiteral("none"));
        m_settings->beginGroup(QStringLiteral("ssh"));
        QCOMPARE(m_settings->childKeys(), sshKeys);
        m_settings->endGroup();
        m_settings->endGroup();
    }

    void saveAssignsOneIdentifierAndUpdatesItsGroup()
    {
        ProfileStore store(m_settings.get());
        ConnectionProfile p;
        store.save(p);
        const QUuid id = p.id;
        QVERIFY(!id.isNull());
        // DCE and Random together mean a version 4 identifier, made from random numbers.
        QCOMPARE(id.variant(), QUuid::DCE);
        QCOMPARE(id.version(), QUuid::Random);
        p.name = QStringLiteral("renamed");
        // p now carries the identifier from the first save, so this one has to update that group
        // and not add a second.
        store.save(p);
        QCOMPARE(p.id, id);
        QCOMPARE(groupNames(), QStringList { id.toString(QUuid::WithoutBraces) });
        reopen();
        const auto profiles = ProfileStore(m_settings.get()).load();
        QCOMPARE(profiles.size(), 1u);
        QCOMPARE(profiles.front().name, QStringLiteral("renamed"));
    }

    void saveRewritesKeysButKeepsOtherSubgroups()
    {
        const QString group = QStringLiteral("connections/") + someId.toString(QUuid::WithoutBraces) + QLatin1Char('/');
        // Four keys the profile does not know. The two directly in the group and in ssh belong to
        // what save rewrites and must go; the ones under passwords and other must stay.
        m_settings->setValue(group + QStringLiteral("stray"), 1);
        m_settings->setValue(group + QStringLiteral("ssh/stray"), 2);
        m_settings->setValue(group + QStringLiteral("passwords/postgres"), QStringLiteral("old"));
        m_settings->setValue(group + QStringLiteral("other/key"), 3);
        ConnectionProfile p;
        p.id = someId;
        ProfileStore(m_settings.get()).save(p);
        reopen();
        QVERIFY(!m_settings->contains(group + QStringLiteral("stray")));
        QVERIFY(!m_settings->contains(group + QStringLiteral("ssh/stray")));
        QCOMPARE(m_settings->value(group + QStringLiteral("passwords/postgres")).toString(), QStringLiteral("old"));
        QCOMPARE(m_settings->value(group + QStringLiteral("other/key")).toInt(), 3);
        // Fields left at their defaults are written too, so the host appears although the test did
        // not set it.
        QCOMPARE(m_settings->value(group + QStringLiteral("host")).toString(), QStringLiteral("localhost"));
    }

    void groupsThatAreNoIdentifierStayUntouched()
    {
        m_settings->setValue(QStringLiteral("connections/profile1/name"), QStringLiteral("kept"));
        // This name parses as an identifier, but as the null one, which stands for no profile.
        m_settings->setValue(QStringLiteral("connections/00000000-0000-0000-0000-000000000000/name"),
                             QStringLiteral("null"));
        ConnectionProfile p;
        ProfileStore store(m_settings.get());
        store.save(p);
        // Three groups are stored by now, yet only the one just saved is a profile.
        QCOMPARE(store.load().size(), 1u);
        store.remove(p.id);
        // Must not match the group of zeros, which is checked to be there still at the end.
        store.remove(QUuid());
        reopen();
        QVERIFY(ProfileStore(m_settings.get()).load().empty());
        QCOMPARE(m_settings->value(QStringLiteral("connections/profile1/name")).toString(), QStringLiteral("kept"));
        QCOMPARE(groupNames(),
                 (QStringList { QStringLiteral("00000000-0000-0000-0000-000000000000"), QStringLiteral("profile1") }));
    }

    void sortedByDisplayNameIgnoringCase()
    {
        ProfileStore store(m_settings.get());
        // The last name is empty, so its displayName falls back to "localhost/postgres" and sorts
        // by that.
        for (const QString &name : { QStringLiteral("prod"), QStringLiteral("Beta"), QStringLiteral("Prod"),
                                     QStringLiteral("alpha"), QString() }) {
            ConnectionProfile p;
            p.name = name;
            store.save(p);
        }
        reopen();
        QStringList names;
        for (const ConnectionProfile &p : ProfileStore(m_settings.get()).load())
            names << p.displayName();
        // With case ignored, alpha comes before Beta, and the nameless profile sorts between Beta
        // and the two prods. A comparison by case would put Beta and Prod in front of alpha.
        QCOMPARE(
            names.mid(0, 3),
            (QStringList { QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("localhost/postgres") }));
        // Equal names come in either order.
        QCOMPARE(names.mid(3).join(QLatin1Char(' ')).toLower(), QStringLiteral("prod prod"));
        // The check above lowers the case, so it would also pass with the same name twice; this
        // one shows that both profiles are there.
        QVERIFY(names.contains(QStringLiteral("Prod")) && names.contains(QStringLiteral("prod")));
    }

    void removeDeletesTheWholeGroup()
    {
        ProfileStore store(m_settings.get());
        ConnectionProfile kept;
        kept.name = QStringLiteral("kept");
        store.save(kept);
        ConnectionProfile gone;
        store.save(gone);
        const QString group = QStringLiteral("connections/") + gone.id.toString(QUuid::WithoutBraces);
        // Stored next to the profile's own keys, as save does not write them; remove has to take
        // them along.
        m_settings->setValue(group + QStringLiteral("/passwords/postgres"), QStringLiteral("secret"));
        m_settings->setValue(group + QStringLiteral("/passwords/ssh"), QStringLiteral("secret"));
        store.remove(gone.id);
        // Removing an identifier that has no group must leave the kept profile alone.
        store.remove(QUuid::createUuid());
        reopen();
        const auto profiles = ProfileStore(m_settings.get()).load();
        QCOMPARE(profiles.size(), 1u);
        QCOMPARE(profiles.front().id, kept.id);
        QCOMPARE(groupNames(), QStringList { kept.id.toString(QUuid::WithoutBraces) });
        QVERIFY(!m_settings->contains(group + QStringLiteral("/passwords/postgres")));
    }

    // A group named by hand in braces or upper case is still the profile's
    // only group: saving must not add a second one, removing must not leave
    // it to come back.
    void handNamedGroupRoundTrips_data()
    {
        // The spelling of the group name in the file; every row stands for the same identifier.
        QTest::addColumn<QString>("groupName");
        const QString plain = someId.toString(QUuid::WithoutBraces);
        QTest::newRow("braced") << someId.toString(QUuid::WithBraces);
        QTest::newRow("upper case") << plain.toUpper();
        QTest::newRow("braced upper case") << QLatin1Char('{') + plain.toUpper() + QLatin1Char('}');
    }

    void handNamedGroupRoundTrips()
    {
        QFETCH(QString, groupName);
        const QString group = QStringLiteral("connections/") + groupName + QLatin1Char('/');
        m_settings->setValue(group + QStringLiteral("name"), QStringLiteral("hand made"));
        m_settings->setValue(group + QStringLiteral("passwords/postgres"), QStringLiteral("old"));
        reopen();

        auto profiles = ProfileStore(m_settings.get()).load();
        QCOMPARE(profiles.size(), 1u);
        // The identifier is parsed from the name, so braces and case make no difference to it.
        QCOMPARE(profiles.front().id, someId);
        profiles.front().port = 7000;
        ProfileStore(m_settings.get()).save(profiles.front());
        reopen();

        profiles = ProfileStore(m_settings.get()).load();
        QCOMPARE(profiles.size(), 1u);
        QCOMPARE(profiles.front().name, QStringLiteral("hand made"));
        QCOMPARE(profiles.front().port, 7000);
        // save has written to the group under the name it found, without renaming it to the plain
        // lower-case form.
        QCOMPARE(groupNames(), QStringList { groupName });
        // The password copy is in the same group and has to survive the save as well.
        QCOMPARE(m_settings->value(group + QStringLiteral("passwords/postgres")).toString(), QStringLiteral("old"));

        // Only the identifier is passed, so remove has to find the group whatever its spelling.
        ProfileStore(m_settings.get()).remove(someId);
        reopen();
        QVERIFY(ProfileStore(m_settings.get()).load().empty());
        QVERIFY(groupNames().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_ProfileStore)
#include "tst_profilestore.moc"
