#pragma once

#include "config/passwordstore.h"
#include "config/profilestore.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// Catches the answers of the password store for the tests that use it.
namespace varnhold::test {

struct ReadAnswer
{
    bool answered = false;
    std::optional<QString> value;
};

struct WriteAnswer
{
    bool answered = false;
    bool stored = false;
};

inline std::shared_ptr<ReadAnswer> readSecret(config::PasswordStore &store, const QUuid &id,
                                              config::PasswordStore::Secret secret, QObject *context)
{
    auto answer = std::make_shared<ReadAnswer>();
    store.read(id, secret, context, [answer](std::optional<QString> value) {
        answer->answered = true;
        answer->value = std::move(value);
    });
    return answer;
}

inline std::shared_ptr<WriteAnswer> writeSecret(config::PasswordStore &store, const QUuid &id,
                                                config::PasswordStore::Secret secret, const QString &text,
                                                QObject *context)
{
    auto answer = std::make_shared<WriteAnswer>();
    store.write(id, secret, text, context, [answer](bool stored) {
        answer->answered = true;
        answer->stored = stored;
    });
    return answer;
}

// The settings key of the plain copy of a secret.
inline QString settingsCopyKey(const QUuid &id, config::PasswordStore::Secret secret)
{
    return QStringLiteral("connections/") + id.toString(QUuid::WithoutBraces) + QStringLiteral("/passwords/")
        + (secret == config::PasswordStore::Postgres ? QStringLiteral("postgres") : QStringLiteral("ssh"));
}

// A copy of the server's profile, under a new identifier and the given name,
// saved in settings with its password meant for the store.
inline config::ConnectionProfile savedStoreProfile(QSettings *settings, const config::ConnectionProfile &server,
                                                   const QString &name)
{
    config::ConnectionProfile profile = server;
    profile.id = {};
    profile.name = name;
    profile.passwordMode = config::Save;
    config::ProfileStore(settings).save(profile);
    return profile;
}

} // namespace varnhold::test
