#pragma once

#include "language/scopeentry.h"

#include <QString>
#include <QStringList>

#include <vector>

// Scope entries as one line each, so that test tables read as what the
// language services see: "name = [derived ][schema.]relation[ (columns)] @location[+length]".
// Header-only: only programs that link the language library include it.
namespace varnhold::test {

inline QString describeScopeEntry(const catalog::ScopeEntry &entry)
{
    QString text = entry.name + QLatin1String(" =");
    if (entry.derived)
        text += QLatin1String(" derived");
    if (!entry.relation.isEmpty())
        text += QLatin1Char(' ') + (entry.schema.isEmpty() ? QString() : entry.schema + QLatin1Char('.'))
            + entry.relation;
    if (!entry.columns.isEmpty())
        text += QLatin1String(" (") + entry.columns.join(QLatin1String(", ")) + QLatin1Char(')');
    text += QLatin1String(" @") + QString::number(entry.location);
    if (entry.length)
        text += QLatin1Char('+') + QString::number(entry.length);
    return text;
}

inline QStringList describeScope(const std::vector<catalog::ScopeEntry> &entries)
{
    QStringList lines;
    for (const catalog::ScopeEntry &entry : entries)
        lines << describeScopeEntry(entry);
    return lines;
}

} // namespace varnhold::test
