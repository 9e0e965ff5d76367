#pragma once

#include "support/privatebus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace varnhold::test {

// A stand-in Secret Service on a test's private session bus, for what the
// real one cannot be made to do on cue: refuse every call, never answer, or
// leave the bus in the middle of a call without taking the shared keyring
// along.
class StandInSecretService : public QDBusVirtualObject
{
public:
    enum Mode {
        Refuse, // answers every call with an error
        Stall, // keeps every call without ever replying
        Vanish, // keeps the first call and then leaves the bus, name and all
    };

    explicit StandInSecretService(Mode mode);
    ~StandInSecretService() override;

    // Serves on a connection of its own and takes the Secret Service's name.
    bool offer();
    // Releases the name and leaves the bus; the calls it kept go unanswered.
    void vanish();

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &) const override { return {}; }

    int calls() const { return m_calls; }
    bool gone() const { return m_gone; }

private:
    Mode m_mode;
    QString m_connectionName;
    int m_calls = 0;
    bool m_offered = false;
    bool m_gone = false;
    QList<QDBusMessage> m_held;
};

// The ground of one case of a test against the stand-in: settings of its own
// in a temporary folder, and the stand-in once started. Begun in init(),
// ended in cleanup().
class StandInCase
{
public:
    void begin()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_settings = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("varnhold.ini")), QSettings::IniFormat);
    }

    bool startService(StandInSecretService::Mode mode)
    {
        m_service = std::make_unique<StandInSecretService>(mode);
        return m_service->offer();
    }

    void stopService()
    {
        if (m_service)
            m_service->vanish();
    }

    void end()
    {
        stopService();
        m_service.reset();
        m_settings.reset();
        m_dir.reset();
    }

    QSettings *settings() const { return m_settings.get(); }
    StandInSecretService *service() const { return m_service.get(); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<StandInSecretService> m_service;
};

inline StandInSecretService::StandInSecretService(Mode mode)
    : m_mode(mode)
{
    // A connection of its own, apart from an earlier stand-in's.
    static int count = 0;
    m_connectionName = QStringLiteral("standin-secrets-%1").arg(++count);
}

inline StandInSecretService::~StandInSecretService()
{
    vanish();
}

inline bool StandInSecretService::offer()
{
    m_offered = true;
    return offerSecretService(m_connectionName, this);
}

inline void StandInSecretService::vanish()
{
    if (!m_offered || m_gone)
        return;
    m_gone = true;
    QDBusConnection bus(m_connectionName);
    bus.unregisterService(secretServiceName());
    bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

inline bool StandInSecretService::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    ++m_calls;
    if (m_mode == Refuse) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                                 QStringLiteral("refused by the test")));
        return true;
    }
    message.setDelayedReply(true);
    m_held << message;
    // Leaves once this call is on its way back through the event loop.
    if (m_mode == Vanish)
        QTimer::singleShot(0, this, [this] { vanish(); });
    return true;
}

} // namespace varnhold::test
