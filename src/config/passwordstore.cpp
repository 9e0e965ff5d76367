#include "config/passwordstore.h"
#include "config/profilestore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QMetaObject>
#include <QPointer>
#include <QSettings>
#include <QStringList>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>

namespace varnhold::config {

namespace {

const QString serviceName = QStringLiteral("varnhold");

// Jobs get no parent: deleting a job whose credential-store call is still in
// flight crashes inside QtKeychain, so a job always runs to its end and then
// deletes itself, even when the store has gone meanwhile.
template<typename Job> Job *newJob()
{
    return new Job(serviceName);
}

QString secretName(PasswordStore::Secret secret)
{
    return secret == PasswordStore::Postgres ? QStringLiteral("postgres") : QStringLiteral("ssh");
}

QString keychainKey(const QUuid &id, PasswordStore::Secret secret)
{
    return id.toString(QUuid::WithoutBraces) + QLatin1Char('/') + secretName(secret);
}

// This QtKeychain has no availability call of its own. On Windows and macOS
// the store is part of the system; elsewhere a backend must be on the session
// bus, running or activatable: a Secret Service, or KWallet, which QtKeychain
// prefers on Plasma.
bool credentialStoreAvailable()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return true;
#else
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusConnectionInterface *busInterface = bus.interface();
    if (!busInterface)
        return false;
    const QStringList backends = { QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
                                   QStringLiteral("org.kde.kwalletd5") };
    for (const QString &name : backends) {
        const QDBusReply<bool> registered = busInterface->isServiceRegistered(name);
        if (registered.isValid() && registered.value())
            return true;
    }
    const QDBusReply<QStringList> activatable = busInterface->call(QStringLiteral("ListActivatableNames"));
    if (!activatable.isValid())
        return false;
    for (const QString &name : backends) {
        if (activatable.value().contains(name))
            return true;
    }
    return false;
#endif
}

// Runs f from the event loop, and not at all once context is gone.
void answerLater(QObject *context, std::function<void()> f)
{
    QMetaObject::invokeMethod(context, std::move(f), Qt::QueuedConnection);
}

// One answer per request: whichever comes first of the job's end and the
// time-out gives it; the other finds it given and does nothing.
struct Pending
{
    bool answered = false;
};

// Gives the timed-out answer if the job has not answered within the bound.
// The job itself cannot be stopped (see newJob): it runs on and is ignored.
void boundAnswer(QObject *context, int timeoutMs, const std::shared_ptr<Pending> &pending, std::function<void()> f)
{
    if (timeoutMs < 0)
        return;
    QTimer::singleShot(timeoutMs, context, [pending, f = std::move(f)] {
        if (pending->answered)
            return;
        pending->answered = true;
        f();
    });
}

} // namespace

PasswordStore::PasswordStore(QSettings *settings, bool useKeychain, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_useKeychain(useKeychain && credentialStoreAvailable())
{ }

std::optional<QString> PasswordStore::settingsCopy(const QUuid &id, Secret secret) const
{
    const QString key = QStringLiteral("/passwords/") + secretName(secret);
    for (const QString &group : profileGroups(m_settings, id)) {
        if (m_settings->contains(group + key))
            return m_settings->value(group + key).toString();
    }
    return std::nullopt;
}

void PasswordStore::removeSettingsCopy(const QUuid &id, Secret secret)
{
    const QString key = QStringLiteral("/passwords/") + secretName(secret);
    for (const QString &group : profileGroups(m_settings, id))
        m_settings->remove(group + key);
}

void PasswordStore::read(const QUuid &id, Secret secret, QObject *context,
                         std::function<void(std::optional<QString>)> callback)
{
    if (!context || !callback)
        return;
    if (!m_useKeychain) {
        answerLater(context, [callback, value = settingsCopy(id, secret)] { callback(value); });
        return;
    }
    auto *job = newJob<QKeychain::ReadPasswordJob>();
    job->setKey(keychainKey(id, secret));
    const auto pending = std::make_shared<Pending>();
    // A store that never answers (a prompt dismissed, a service hanging)
    // falls back to the settings copy, so the caller can ask the user.
    boundAnswer(context, m_answerTimeoutMs, pending, [self = QPointer<PasswordStore>(this), id, secret, callback] {
        callback(self ? self->settingsCopy(id, secret) : std::nullopt);
    });
    // The connection goes with context, so a late answer to a closed dialog is
    // dropped. The answer is posted once more because a job may finish inside
    // start(), and the caller is promised an answer only after read returns.
    connect(
        job, &QKeychain::Job::finished, context,
        [this, self = QPointer<PasswordStore>(this), id, secret, context, callback, pending](QKeychain::Job *finished) {
            if (!self || pending->answered)
                return;
            pending->answered = true;
            std::optional<QString> value;
            if (finished->error() == QKeychain::NoError)
                value = static_cast<QKeychain::ReadPasswordJob *>(finished)->textData();
            else
                value = settingsCopy(id, secret);
            answerLater(context, [callback, value] { callback(value); });
        });
    job->start();
}

void PasswordStore::write(const QUuid &id, Secret secret, const QString &text, QObject *context,
                          std::function<void(bool)> done)
{
    // The plain copy goes first, whatever follows: a secret that cannot reach
    // the credential store is not kept, and a store destroyed while the job
    // runs must not leave the copy behind either.
    removeSettingsCopy(id, secret);
    if (!m_useKeychain) {
        if (done && context)
            answerLater(context, [done] { done(false); });
        return;
    }
    auto *job = newJob<QKeychain::WritePasswordJob>();
    job->setKey(keychainKey(id, secret));
    job->setTextData(text);
    const auto pending = std::make_shared<Pending>();
    if (done && context)
        boundAnswer(context, m_answerTimeoutMs, pending, [done] { done(false); });
    connect(job, &QKeychain::Job::finished, this,
            [this, id, secret, guard = QPointer<QObject>(context), done, pending](QKeychain::Job *finished) {
                const bool stored = finished->error() == QKeychain::NoError;
                removeSettingsCopy(id, secret);
                if (pending->answered)
                    return;
                pending->answered = true;
                if (done && guard)
                    answerLater(guard, [done, stored] { done(stored); });
            });
    job->start();
}

void PasswordStore::remove(const QUuid &id, Secret secret)
{
    removeSettingsCopy(id, secret);
    if (!m_useKeychain)
        return;
    auto *job = newJob<QKeychain::DeletePasswordJob>();
    job->setKey(keychainKey(id, secret));
    job->start();
}

} // namespace varnhold::config
