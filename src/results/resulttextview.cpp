#include "results/resulttextview.h"

#include <QEvent>
#include <QFontDatabase>
#include <QPalette>

namespace varnhold {

ResultTextView::ResultTextView(QWidget *parent)
    : QsciScintilla(parent)
{
    setUtf8(true);
    setReadOnly(true);
    // Without a lexer this becomes the font of Scintilla's default style.
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setWrapMode(QsciScintilla::WrapNone);
    setMarginWidth(0, 0);
    setMarginWidth(1, 0);
    setCaretLineVisible(false);
    setToolTip(tr("Alt+drag selects a block, to copy single columns"));

    // A rectangle may reach past the ends of short lines, so a padded column
    // of a text table copies out as one line per row.
    SendScintilla(SCI_SETMULTIPLESELECTION, 1);
    SendScintilla(SCI_SETRECTANGULARSELECTIONMODIFIER, SCMOD_ALT);
    SendScintilla(SCI_SETMOUSESELECTIONRECTANGULARSWITCH, 1);
    SendScintilla(SCI_SETADDITIONALSELECTIONTYPING, 0);
    SendScintilla(SCI_SETVIRTUALSPACEOPTIONS, SCVS_RECTANGULARSELECTION);

    applyPalette();
}

void ResultTextView::applyPalette()
{
    const QPalette p = palette();
    setColor(p.color(QPalette::Text));
    setPaper(p.color(QPalette::Base));
    setSelectionBackgroundColor(p.color(QPalette::Highlight));
    setSelectionForegroundColor(p.color(QPalette::HighlightedText));
}

void ResultTextView::changeEvent(QEvent *event)
{
    QsciScintilla::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyPalette();
}

} // namespace varnhold
