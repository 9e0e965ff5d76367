#pragma once

#include "connections/objectkind.h"

#include <QIcon>
#include <QString>
#include <QStyle>

// Every icon of the interface but the application's own: theme icons by their
// standard names with a style fallback, and the few painted at run time.
// GUI thread only.
namespace varnhold {

QIcon themeIcon(const QString &name, QStyle::StandardPixmap fallback);
QIcon themeIcon(const QString &name, const QIcon &fallback);

// Drawings of our own, the fallbacks of toolbar actions whose style icons look
// alike side by side (Cancel and Disconnect), look disabled (Run) or fade on
// a light or a dark palette (the zoom icons): filled shapes in mid-tone
// colours with a darker rim, so they show on either.
enum class Drawing {
    Run,
    Stop,
    Explain,
    ExplainAnalyze,
    ZoomIn,
    ZoomOut,
    ZoomFit,
    ZoomActual,
    AddRow,
    DeleteRows,
    SetNull,
    Discard,
};
// Painted once per drawing.
QIcon drawnIcon(Drawing drawing);
// The theme's icon, the drawing painted only when the theme has none.
QIcon themeIcon(const QString &name, Drawing fallback);
// A colour dot, filled when connected, a ring when not; cached per colour text and state.
QIcon connectionIcon(const QString &color, bool connected);
// A cylinder, amber for an open transaction, red for a failed one; painted once per state.
QIcon transactionIcon(bool failed);
QIcon reconnectIcon();
QIcon disconnectIcon();
QIcon errorIcon();
QIcon folderIcon();
QIcon monitoringIcon();
QIcon kindIcon(varnhold::catalog::ObjectKind kind);

} // namespace varnhold
