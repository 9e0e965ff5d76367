#pragma once

#include <QPalette>
#include <QSizeF>

// Saving a diagram view (ErdView::saveTo, fileFilters and render live in
// diagramexport.cpp): the fixed colours of picture files and the PNG scale.
namespace varnhold {

// White Base, black Text, rgb(239, 239, 239) Window, rgb(48, 140, 198)
// Highlight, in every colour group, whatever the desktop theme.
QPalette diagramExportPalette();

// Twice the size on screen, but never much more than 64 million pixels.
double diagramPngScale(const QSizeF &source);

} // namespace varnhold
