#pragma once

#include "config/connectionprofile.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <vector>

class QSettings;

namespace varnhold::config {

// Keeps the connection profiles in the application's settings store, one
// group per profile under "connections". Does not own the settings object.
class ProfileStore
{
public:
    explicit ProfileStore(QSettings *settings);

    // Every stored profile, by display name, case folded.
    std::vector<ConnectionProfile> load() const;
    // Gives a new profile its identifier (written back into the argument), then
    // rewrites the profile's keys; other subgroups such as "passwords" stay.
    void save(ConnectionProfile &profile);
    // Deletes the profile's whole group, settings copies of secrets included.
    void remove(const QUuid &id);

private:
    QSettings *m_settings;
};

// The groups under "connections" that hold the profile with this identifier,
// as paths ("connections/<name>"), the canonical lower-case unbraced name
// first. A group written by hand may be named in braces or in upper case; it
// still belongs to the same profile and must be addressed by that name.
QStringList profileGroups(QSettings *settings, const QUuid &id);

} // namespace varnhold::config
