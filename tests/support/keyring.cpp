/*
 * Checks that the test keyring is there and reads or clears its entries by running secret-tool as
 * a separate process. The constructor records what is available; lookups and clearing build the
 * same attributes, so both address the same entry for a given profile and secret.
 */
#include "support/keyring.h"
#include "support/testsupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>

namespace varnhold::test {

namespace {

using config::PasswordStore;

// The account name the password store gives a secret on the Secret Service.
QString keychainKey(const QUuid &id, PasswordStore::Secret secret)
{
    // The identifier without braces, then a suffix, so one profile's two secrets have separate
    // entries.
    return id.toString(QUuid::WithoutBraces)
        + (secret == PasswordStore::Postgres ? QStringLiteral("/postgres") : QStringLiteral("/ssh"));
}

QStringList toolArguments(const char *command, const QUuid &id, PasswordStore::Secret secret)
{
    return { QString::fromLatin1(command), QStringLiteral("server"), QStringLiteral("varnhold"), QStringLiteral("user"),
             keychainKey(id, secret) };
}

} // namespace

TestKeyring::TestKeyring()
{
    // Looked up before the early return, so canLookUp() is right even without a keyring.
    m_tool = !QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty();
    if (!qEnvironmentVariableIsSet("VARNHOLD_TEST_KEYRING")) {
        m_error = QStringLiteral("the test keyring (scripts/test)");
        return;
    }
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // The order matters: the bus interface is null when there is no connection.
    m_running = bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
    if (!m_running)
        m_error = QStringLiteral("a Secret Service on the session bus");
}

std::optional<QString> TestKeyring::lookup(const QUuid &id, PasswordStore::Secret secret) const
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), toolArguments("lookup", id, secret));
    // A timeout, a crash and a non-zero exit all give nothing, so callers cannot tell them apart.
    if (!tool.waitForFinished(varnhold::test::timeout(30000)) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

void TestKeyring::clear(const QUuid &id) const
{
    // Exit codes are ignored, so a failed removal goes unreported.
    for (const PasswordStore::Secret secret : { PasswordStore::Postgres, PasswordStore::Ssh })
        QProcess::execute(QStringLiteral("secret-tool"), toolArguments("clear", id, secret));
}

} // namespace varnhold::test
