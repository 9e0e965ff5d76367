#pragma once

#include "config/passwordstore.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace varnhold::test {

// The throwaway Secret Service that scripts/test starts on a private session
// bus, never a desktop's own keyring. Shaped like TestDatabase: check it, then
// look entries up the way another program sees them.
class TestKeyring
{
public:
    TestKeyring();

    // The test keyring is up on the session bus.
    bool isRunning() const { return m_running; }
    // secret-tool is installed, so entries can be read and cleared from outside.
    bool canLookUp() const { return m_tool; }
    QString error() const { return m_error; }

    // The entry of one profile's secret as secret-tool reads it, or nothing.
    std::optional<QString> lookup(const QUuid &id, config::PasswordStore::Secret secret) const;
    // Removes both secrets of the profile behind the store's back.
    void clear(const QUuid &id) const;

private:
    bool m_running = false;
    bool m_tool = false;
    QString m_error;
};

} // namespace varnhold::test

// A test that writes to the keyring: fails under CI, skips otherwise.
#define VARNHOLD_REQUIRE_KEYRING(keyring) VARNHOLD_REQUIRE((keyring).isRunning(), qPrintable((keyring).error()))

// A test that also reads the keyring from outside with secret-tool.
#define VARNHOLD_REQUIRE_KEYRING_LOOKUP(keyring)                \
    do {                                                        \
        VARNHOLD_REQUIRE_KEYRING(keyring);                      \
        VARNHOLD_REQUIRE((keyring).canLookUp(), "secret-tool"); \
    } while (false)
