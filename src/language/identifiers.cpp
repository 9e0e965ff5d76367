#include "language/identifiers.h"

#include "language/keywords.h"
#include "language/variables.h"

#include <QByteArray>

namespace varnhold::sql {

bool isNameKind(TokenKind kind)
{
    return kind == TokenKind::Keyword || kind == TokenKind::Identifier || kind == TokenKind::QuotedIdentifier;
}

} // namespace varnhold::sql

namespace varnhold::catalog {

QString normalizeIdentifier(QByteArrayView text, sql::TokenKind kind)
{
    if (kind == sql::TokenKind::QuotedIdentifier) {
        QByteArrayView name = text;
        if (name.size() >= 2 && (name[0] == 'U' || name[0] == 'u') && name[1] == '&')
            name = name.sliced(2);
        if (name.startsWith('"'))
            name = name.sliced(1);
        if (name.endsWith('"'))
            name.chop(1);
        // Escapes of a U& name are left as written.
        return QString::fromUtf8(name).replace(QLatin1String("\"\""), QLatin1String("\""));
    }
    // In a UTF-8 database the server lowers only ASCII letters of an unquoted
    // name; lowering other letters too would miss objects that exist.
    QByteArray folded = text.toByteArray();
    for (char &c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = char(c + ('a' - 'A'));
    }
    return QString::fromUtf8(folded);
}

QString quoteIdentifierIfNeeded(const QString &name)
{
    return sql::identifierNeedsQuoting(name.toUtf8()) ? script::quoteIdentifier(name) : name;
}

} // namespace varnhold::catalog
