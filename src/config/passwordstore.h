#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class QSettings;

namespace varnhold::config {

// The database password and SSH secret of each profile, kept in the operating
// system's credential store. A plain copy in the settings store is only read,
// as a fallback, and removed whenever that secret is written or removed. Every
// answer comes later from the event loop, and only while its context lives.
class PasswordStore : public QObject
{
    Q_OBJECT

public:
    enum Secret {
        Postgres = 0,
        Ssh = 1,
    };

    // useKeychain is honoured only when the credential store is reachable.
    PasswordStore(QSettings *settings, bool useKeychain, QObject *parent = nullptr);

    // Answers the secret, or an empty optional when none is found.
    void read(const QUuid &id, Secret secret, QObject *context, std::function<void(std::optional<QString>)> callback);
    // Answers true when the secret is now in the credential store. done may be
    // empty.
    void write(const QUuid &id, Secret secret, const QString &text, QObject *context, std::function<void(bool)> done);
    // Answers nothing; a failure to delete is not reported.
    void remove(const QUuid &id, Secret secret);

    // How long a read or write may wait for the credential store (which may
    // be showing a prompt of its own, or not answer at all) before it is
    // answered as not found or not stored. A later answer is ignored.
    void setAnswerTimeout(int milliseconds) { m_answerTimeoutMs = milliseconds; }
    int answerTimeout() const { return m_answerTimeoutMs; }

private:
    std::optional<QString> settingsCopy(const QUuid &id, Secret secret) const;
    void removeSettingsCopy(const QUuid &id, Secret secret);

    QSettings *m_settings;
    bool m_useKeychain;
    int m_answerTimeoutMs = 20000;
};

} // namespace varnhold::config
