#pragma once

#include <QString>
#include <QTextDocument>

namespace varnhold::test {

// The text a tool tip shows for its string: Qt renders it as rich text when
// it looks like markup, as it is otherwise.
inline QString shownToolTip(const QString &tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

} // namespace varnhold::test
