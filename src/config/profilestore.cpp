/*
 * Turns connection profiles into settings keys and back, with the profile's identifier held in the
 * group name instead of in a key. Loading parses each child group's name and reads its keys over a
 * default profile. Saving and removing first ask profileGroups which groups already carry the
 * identifier, so a group named by hand is rewritten or deleted where it is. Choices are stored as
 * words, and a word that is not recognised falls back to one fixed choice. The group paths are
 * relative to the group the settings object is in on entry, so each lookup ends its own scope
 * before a path is used.
 */
#include "config/profilestore.h"

#include <QSettings>

#include <algorithm>

namespace varnhold::config {

namespace {

const QString connectionsGroup = QStringLiteral("connections");

// Save leaves the switch and shares the final return, so a value outside the enumeration is stored
// as "save" too.
QString passwordModeWord(PasswordMode mode)
{
    switch (mode) {
    case Ask:
        return QStringLiteral("ask");
    case None:
        return QStringLiteral("none");
    case Save:
        break;
    }
    return QStringLiteral("save");
}

// The comparison is exact: "Ask" or an absent key, which reads as an empty word, gives Save.
PasswordMode passwordModeFromWord(const QString &word)
{
    if (word == QLatin1String("ask"))
        return Ask;
    if (word == QLatin1String("none"))
        return None;
    return Save;
}

QString authWord(SshTunnelSettings::Auth auth)
{
    switch (auth) {
    case SshTunnelSettings::KeyFile:
        return QStringLiteral("key");
    case SshTunnelSettings::Password:
        return QStringLiteral("password");
    case SshTunnelSettings::Agent:
        break;
    }
    return QStringLiteral("agent");
}

// Mirrors authWord. An empty or unknown word gives Agent, the same choice authWord falls back to.
SshTunnelSettings::Auth authFromWord(const QString &word)
{
    if (word == QLatin1String("key"))
        return SshTunnelSettings::KeyFile;
    if (word == QLatin1String("password"))
        return SshTunnelSettings::Password;
    return SshTunnelSettings::Agent;
}

// Reads the keys of the current group over a default profile.
ConnectionProfile readProfile(const QSettings &s, const QUuid &id)
{
    // The default profile supplies the value for each absent key, so a group with only "host"
    // still gives a complete profile.
    ConnectionProfile p;
    p.id = id;
    p.name = s.value(QStringLiteral("name"), p.name).toString();
    p.color = s.value(QStringLiteral("color"), p.color).toString();
    p.host = s.value(QStringLiteral("host"), p.host).toString();
    // The default covers an absent key only; a stored text that is not a number converts to 0.
    p.port = s.value(QStringLiteral("port"), p.port).toInt();
    p.database = s.value(QStringLiteral("database"), p.database).toString();
    p.user = s.value(QStringLiteral("user"), p.user).toString();
    // Read without a default: an absent mode becomes Save through the word conversion, whatever
    // the default profile holds.
    p.passwordMode = passwordModeFromWord(s.value(QStringLiteral("passwordMode")).toString());
    p.showAllDatabases = s.value(QStringLiteral("showAllDatabases"), p.showAllDatabases).toBool();
    p.sslMode = s.value(QStringLiteral("sslMode"), p.sslMode).toString();
    p.sslRootCert = s.value(QStringLiteral("sslRootCert"), p.sslRootCert).toString();
    p.sslCert = s.value(QStringLiteral("sslCert"), p.sslCert).toString();
    p.sslKey = s.value(QStringLiteral("sslKey"), p.sslKey).toString();
    p.applicationName = s.value(QStringLiteral("applicationName"), p.applicationName).toString();
    p.connectTimeout = s.value(QStringLiteral("connectTimeout"), p.connectTimeout).toInt();
    p.extraParameters = s.value(QStringLiteral("extraParameters"), p.extraParameters).toString();
    // The slash places these keys in a subgroup "ssh", which save has to clear separately from the
    // direct keys.
    p.ssh.enabled = s.value(QStringLiteral("ssh/enabled"), p.ssh.enabled).toBool();
    p.ssh.host = s.value(QStringLiteral("ssh/host"), p.ssh.host).toString();
    p.ssh.port = s.value(QStringLiteral("ssh/port"), p.ssh.port).toInt();
    p.ssh.user = s.value(QStringLiteral("ssh/user"), p.ssh.user).toString();
    p.ssh.auth = authFromWord(s.value(QStringLiteral("ssh/auth")).toString());
    p.ssh.keyFile = s.value(QStringLiteral("ssh/keyFile"), p.ssh.keyFile).toString();
    p.ssh.passwordMode = passwordModeFromWord(s.value(QStringLiteral("ssh/passwordMode")).toString());
    return p;
}

// Writes each setting even when it equals the default, so a stored profile does not shift if a
// default changes later. Key names must match those in readProfile. The identifier and the secrets
// are not among them.
void writeProfile(QSettings &s, const ConnectionProfile &p)
{
    s.setValue(QStringLiteral("name"), p.name);
    s.setValue(QStringLiteral("color"), p.color);
    s.setValue(QStringLiteral("host"), p.host);
    s.setValue(QStringLiteral("port"), p.port);
    s.setValue(QStringLiteral("database"), p.database);
    s.setValue(QStringLiteral("user"), p.user);
    s.setValue(QStringLiteral("passwordMode"), passwordModeWord(p.passwordMode));
    s.setValue(QStringLiteral("showAllDatabases"), p.showAllDatabases);
    s.setValue(QStringLiteral("sslMode"), p.sslMode);
    s.setValue(QStringLiteral("sslRootCert"), p.sslRootCert);
    s.setValue(QStringLiteral("sslCert"), p.sslCert);
    s.setValue(QStringLiteral("sslKey"), p.sslKey);
    s.setValue(QStringLiteral("applicationName"), p.applicationName);
    s.setValue(QStringLiteral("connectTimeout"), p.connectTimeout);
    s.setValue(QStringLiteral("extraParameters"), p.extraParameters);
    s.setValue(QStringLiteral("ssh/enabled"), p.ssh.enabled);
    s.setValue(QStringLiteral("ssh/host"), p.ssh.host);
    s.setValue(QStringLiteral("ssh/port"), p.ssh.port);
    s.setValue(QStringLiteral("ssh/user"), p.ssh.user);
    s.setValue(QStringLiteral("ssh/auth"), authWord(p.ssh.auth));
    s.setValue(QStringLiteral("ssh/keyFile"), p.ssh.keyFile);
    s.setValue(QStringLiteral("ssh/passwordMode"), passwordModeWord(p.ssh.passwordMode));
}

// The settings object's current group, restored on scope exit, so that the
// store leaves the caller's group as it found it.
class GroupScope
{
public:
    // beginGroup nests: opened with "connections" and then with a child name, two scopes address
    // "connections/<name>", and they unwind in reverse order.
    GroupScope(QSettings &settings, const QString &group)
        : m_settings(settings)
    {
        m_settings.beginGroup(group);
    }
    ~GroupScope() { m_settings.endGroup(); }
    // A copy would call endGroup a second time and leave a group that it did not enter.
    GroupScope(const GroupScope &) = delete;
    GroupScope &operator=(const GroupScope &) = delete;

private:
    QSettings &m_settings;
};

} // namespace

QStringList profileGroups(QSettings *settings, const QUuid &id)
{
    QStringList groups;
    // Names that are not identifiers also parse to a null one, so without this exit a null id
    // would match each of those groups.
    if (id.isNull())
        return groups;
    const QString canonical = id.toString(QUuid::WithoutBraces);
    GroupScope scope(*settings, connectionsGroup);
    for (const QString &name : settings->childGroups()) {
        // Prepending keeps the canonical name first wherever childGroups lists it, and save relies
        // on that when it takes the first entry. With "{ID}" and then "id" in the store, the
        // result is "connections/id", "connections/{ID}".
        if (name == canonical)
            groups.prepend(connectionsGroup + QLatin1Char('/') + name);
        else if (QUuid::fromString(name) == id)
            groups.append(connectionsGroup + QLatin1Char('/') + name);
    }
    return groups;
}

ProfileStore::ProfileStore(QSettings *settings)
    : m_settings(settings)
{ }

std::vector<ConnectionProfile> ProfileStore::load() const
{
    std::vector<ConnectionProfile> profiles;
    GroupScope scope(*m_settings, connectionsGroup);
    for (const QString &name : m_settings->childGroups()) {
        const QUuid id = QUuid::fromString(name);
        // Groups whose names are not identifiers are passed over and left untouched in the store.
        if (id.isNull())
            continue;
        // Ends with each round, so the next name is again resolved directly below "connections".
        GroupScope profileScope(*m_settings, name);
        profiles.push_back(readProfile(*m_settings, id));
    }
    // Compares display names, not stored names. Profiles whose names differ only in case count as
    // equal, and their order among themselves is unspecified.
    std::sort(profiles.begin(), profiles.end(), [](const ConnectionProfile &a, const ConnectionProfile &b) {
        return QString::compare(a.displayName(), b.displayName(), Qt::CaseInsensitive) < 0;
    });
    return profiles;
}

void ProfileStore::save(ConnectionProfile &profile)
{
    // Must come before the lookup, because profileGroups finds nothing for a null identifier and
    // the new group is named after it.
    if (profile.id.isNull())
        profile.id = QUuid::createUuid();
    // A profile loaded from a hand-named group is written back to that group;
    // a canonical group of its own would load as a second copy.
    const QStringList existing = profileGroups(m_settings, profile.id);
    const QString group = existing.isEmpty()
        ? connectionsGroup + QLatin1Char('/') + profile.id.toString(QUuid::WithoutBraces)
        : existing.constFirst();
    GroupScope scope(*m_settings, group);
    // childKeys lists direct keys only, so stale settings go while subgroups stay.
    for (const QString &key : m_settings->childKeys())
        m_settings->remove(key);
    // Not covered by the loop above, since "ssh" is a subgroup; removing it by name takes its keys
    // along.
    m_settings->remove(QStringLiteral("ssh"));
    writeProfile(*m_settings, profile);
}

// The list is complete before the first deletion and its scope has ended, so the full paths
// resolve from the caller's group. A null identifier gives an empty list and deletes nothing.
void ProfileStore::remove(const QUuid &id)
{
    // Every group of this identity goes, or a hand-named copy would bring the
    // profile back on the next load.
    for (const QString &group : profileGroups(m_settings, id))
        m_settings->remove(group);
}

} // namespace varnhold::config
