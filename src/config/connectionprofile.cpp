/*
 * Turns a profile into the two texts others need from it: the connection string for libpq and a
 * label for display. conninfo writes its fields through appendPair, which does the quoting and
 * separating, then adds the free-form extras unquoted. Neither method changes the profile.
 */
#include "config/connectionprofile.h"

namespace varnhold::config {

namespace {

// Appends keyword='value', quoting every value the same way (numbers too) and
// leaving out empty ones, so libpq falls back to its own default for them.
void appendPair(QByteArray &out, const char *keyword, const QString &value)
{
    if (value.isEmpty())
        return;
    if (!out.isEmpty())
        out += ' ';
    out += keyword;
    out += "='";
    // Escaping byte by byte is sound because UTF-8 never uses the quote or backslash byte inside a
    // longer character; it's becomes 'it\'s'.
    const QByteArray bytes = value.toUtf8();
    for (const char c : bytes) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '\'';
}

} // namespace

QByteArray ConnectionProfile::conninfo(const QString &password, const QString &database, const Endpoint &via) const
{
    QByteArray out;
    appendPair(out, "host", host);
    // host is written either way; only the address and port dialled depend on the tunnel.
    if (via.hostAddress.isEmpty()) {
        appendPair(out, "port", QString::number(port));
    } else {
        appendPair(out, "hostaddr", via.hostAddress);
        appendPair(out, "port", QString::number(via.port));
    }
    appendPair(out, "dbname", database.isEmpty() ? this->database : database);
    appendPair(out, "user", user);
    appendPair(out, "password", password);
    appendPair(out, "sslmode", sslMode);
    appendPair(out, "sslrootcert", sslRootCert);
    appendPair(out, "sslcert", sslCert);
    appendPair(out, "sslkey", sslKey);
    appendPair(out, "application_name", applicationName);
    appendPair(out, "connect_timeout", QString::number(connectTimeout));

    const QString extra = extraParameters.trimmed();
    // Comes after the quoted pairs, and libpq keeps the last value of a repeated keyword.
    if (!extra.isEmpty()) {
        out += ' ';
        out += extra.toUtf8();
    }
    return out;
}

QString ConnectionProfile::displayName() const
{
    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    // For example ann@db1:5433/shop, or db1/shop without a user and on port 5432.
    QString text = user.isEmpty() ? host : user + QLatin1Char('@') + host;
    if (port != 5432)
        text += QLatin1Char(':') + QString::number(port);
    text += QLatin1Char('/') + database;
    return text;
}

} // namespace varnhold::config
