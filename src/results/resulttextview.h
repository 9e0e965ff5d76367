#pragma once

#include "results/qsci.h"

namespace varnhold {

// A read-only fixed-font pane for text that is read and copied rather than
// edited; a block selection (Alt+drag) copies single columns of a text table.
class ResultTextView : public QsciScintilla
{
    Q_OBJECT

public:
    explicit ResultTextView(QWidget *parent = nullptr);

    // Copies the palette's text, base and highlight colours into the editor,
    // which does not follow the palette by itself.
    void applyPalette();

protected:
    void changeEvent(QEvent *event) override;
};

} // namespace varnhold
