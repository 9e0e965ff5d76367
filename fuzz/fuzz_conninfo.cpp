// The connection string of a profile read back by libpq's own parser: every
// field arrives as the exact value, whatever quotes, backslashes, blanks or
// equals signs it holds, and extra parameters set only what they name.
#include "fuzzsupport.h"

#include "config/connectionprofile.h"

#include <libpq-fe.h>

#include <map>
#include <string>

using varnhold::config::ConnectionProfile;
using varnhold::config::Endpoint;
using Options = std::map<std::string, std::string>;

namespace {

// libpq's reading of a connection string; false when it refuses it.
bool parseConninfo(const QByteArray &conninfo, Options *options, QString *error)
{
    char *message = nullptr;
    PQconninfoOption *parsed = PQconninfoParse(conninfo.constData(), &message);
    if (!parsed) {
        *error = QString::fromUtf8(message);
        PQfreemem(message);
        return false;
    }
    for (PQconninfoOption *o = parsed; o->keyword; ++o) {
        if (o->val)
            (*options)[o->keyword] = o->val;
    }
    PQconninfoFree(parsed);
    return true;
}

void expect(Options &options, const char *keyword, const QString &value)
{
    if (!value.isEmpty())
        options[keyword] = value.toStdString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    varnhold::fuzz::Input in(data, size);
    ConnectionProfile profile;
    profile.port = int(qint8(in.byte())) * 1000 + in.byte();
    profile.connectTimeout = int(qint8(in.byte()));
    const bool tunnel = in.flag();
    const auto field = [&in] {
        return QString::fromUtf8(in.field('\x01'));
    };
    profile.host = field();
    profile.database = field();
    profile.user = field();
    profile.sslMode = field();
    profile.sslRootCert = field();
    profile.sslCert = field();
    profile.sslKey = field();
    profile.applicationName = field();
    const QString password = field();
    const QString database = field();
    Endpoint via;
    if (tunnel) {
        via.hostAddress = field();
        via.port = int(in.byte()) * 256 + in.byte();
    }
    profile.extraParameters = QString::fromUtf8(in.rest());
    const QByteArray conninfo = profile.conninfo(password, database, via);
    profile.displayName();

    Options expected;
    expect(expected, "host", profile.host);
    if (via.hostAddress.isEmpty()) {
        expect(expected, "port", QString::number(profile.port));
    } else {
        expect(expected, "hostaddr", via.hostAddress);
        expect(expected, "port", QString::number(via.port));
    }
    expect(expected, "dbname", database.isEmpty() ? profile.database : database);
    expect(expected, "user", profile.user);
    expect(expected, "password", password);
    expect(expected, "sslmode", profile.sslMode);
    expect(expected, "sslrootcert", profile.sslRootCert);
    expect(expected, "sslcert", profile.sslCert);
    expect(expected, "sslkey", profile.sslKey);
    expect(expected, "application_name", profile.applicationName);
    expect(expected, "connect_timeout", QString::number(profile.connectTimeout));

    // libpq reads C strings: a value holding a NUL byte cuts the text inside
    // its quotes, which libpq must then refuse rather than read a part of it.
    bool nul = false;
    for (const auto &[keyword, value] : expected)
        nul = nul || value.find('\0') != std::string::npos;

    Options extra;
    QString error;
    const QByteArray extraText = profile.extraParameters.trimmed().toUtf8();
    // A malformed extra text is libpq's to report; so is a URI, which libpq
    // reads only as a whole connection string.
    if (extraText.startsWith("postgresql://") || extraText.startsWith("postgres://"))
        return 0;
    if (!extraText.isEmpty() && !parseConninfo(extraText, &extra, &error))
        return 0;
    for (const auto &[keyword, value] : extra)
        expected[keyword] = value;

    Options actual;
    const bool ok = parseConninfo(conninfo, &actual, &error);
    if (nul) {
        FUZZ_CHECK(!ok, QStringLiteral("a value with a NUL byte was read in part"));
        return 0;
    }
    FUZZ_CHECK(ok, QStringLiteral("libpq refuses %1: %2").arg(QString::fromUtf8(conninfo), error));
    for (const auto &[keyword, value] : expected) {
        const auto it = actual.find(keyword);
        FUZZ_CHECK(it != actual.end() && it->second == value,
                   QStringLiteral("%1 reads as '%2', not '%3' in %4")
                       .arg(QString::fromStdString(keyword),
                            it == actual.end() ? QStringLiteral("(unset)") : QString::fromStdString(it->second),
                            QString::fromStdString(value), QString::fromUtf8(conninfo)));
    }
    for (const auto &[keyword, value] : actual)
        FUZZ_CHECK(expected.count(keyword), QStringLiteral("%1 set by nobody").arg(QString::fromStdString(keyword)));
    return 0;
}
