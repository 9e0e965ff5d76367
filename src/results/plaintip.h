#pragma once

#include <QString>

namespace varnhold {

// A tool tip reads text that looks like markup as rich text. Names and values
// from the server are shown as they are spelled instead: escaped, with their
// spaces and line breaks kept, still wrapped where a line is too long.
inline QString plainToolTip(const QString &text)
{
    if (text.isEmpty())
        return text; // no tool tip at all
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace varnhold
