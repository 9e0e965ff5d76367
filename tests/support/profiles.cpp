/*
 * Builds one filled-in connection profile and turns a profile into "field=value" lines in a fixed
 * order. Two profiles described this way line up index by index, so comparing the lists points at
 * the field that differs.
 */
#include "support/profiles.h"

namespace varnhold::test {

using config::ConnectionProfile;
using config::SshTunnelSettings;

ConnectionProfile fullProfile()
{
    ConnectionProfile p;
    p.name = QStringLiteral("Prod \u00e9");
    p.color = QStringLiteral("#12ab34");
    p.host = QStringLiteral("db");
    p.port = 6543;
    p.database = QStringLiteral("sales");
    p.user = QStringLiteral("o'brien");
    p.passwordMode = config::Ask;
    p.showAllDatabases = true;
    p.sslMode = QStringLiteral("verify-full");
    p.sslRootCert = QStringLiteral("/ca.pem");
    p.sslCert = QStringLiteral("/c.pem");
    // The doubled backslashes are C++ escapes; the value holds single ones, C:\keys\c.key.
    p.sslKey = QStringLiteral("C:\\keys\\c.key");
    p.applicationName = QStringLiteral("app");
    // Zero is a value to keep here, so code that drops a zero as unset shows up as a difference.
    p.connectTimeout = 0;
    p.extraParameters = QStringLiteral("keepalives=0");
    // The values are matched by position, so two swapped strings would still compile.
    p.ssh = { true,
              QStringLiteral("bastion"),
              2222,
              QStringLiteral("me"),
              SshTunnelSettings::KeyFile,
              QStringLiteral("/k/id_ed25519"),
              config::None };
    return p;
}

QStringList describeProfile(const ConnectionProfile &p)
{
    // Flags and enum values print as numbers, so a true flag reads "showAllDatabases=1". A field
    // missing from this list could differ without a comparison noticing, so a new profile field
    // needs a line here.
    return {
        QStringLiteral("id=") + p.id.toString(),
        QStringLiteral("name=") + p.name,
        QStringLiteral("color=") + p.color,
        QStringLiteral("host=") + p.host,
        QStringLiteral("port=%1").arg(p.port),
        QStringLiteral("database=") + p.database,
        QStringLiteral("user=") + p.user,
        QStringLiteral("passwordMode=%1").arg(p.passwordMode),
        QStringLiteral("showAllDatabases=%1").arg(p.showAllDatabases),
        QStringLiteral("sslMode=") + p.sslMode,
        QStringLiteral("sslRootCert=") + p.sslRootCert,
        QStringLiteral("sslCert=") + p.sslCert,
        QStringLiteral("sslKey=") + p.sslKey,
        QStringLiteral("applicationName=") + p.applicationName,
        QStringLiteral("connectTimeout=%1").arg(p.connectTimeout),
        QStringLiteral("extraParameters=") + p.extraParameters,
        QStringLiteral("ssh.enabled=%1").arg(p.ssh.enabled),
        QStringLiteral("ssh.host=") + p.ssh.host,
        QStringLiteral("ssh.port=%1").arg(p.ssh.port),
        QStringLiteral("ssh.user=") + p.ssh.user,
        QStringLiteral("ssh.auth=%1").arg(p.ssh.auth),
        QStringLiteral("ssh.keyFile=") + p.ssh.keyFile,
        QStringLiteral("ssh.passwordMode=%1").arg(p.ssh.passwordMode),
    };
}

} // namespace varnhold::test
