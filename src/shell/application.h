#pragma once

#include <QIcon>
#include <QString>

#include <functional>

class QWidget;

// What the whole program shares: its identity, its icon, and the names that
// more than one window needs.
namespace varnhold {

// The About box links it; the Manual entry opens it when no manual is installed.
extern const QString projectAddress;

// The file browser's filter and folder, in the settings store.
extern const QString defaultFileFilter;
extern const QString fileFilterKey;
extern const QString fileBrowserPathKey;

// Names, version and desktop entry on the application object; they scope the
// settings store, so they are set before any window opens.
void setApplicationIdentity();

// The built-in icon in its nine drawn sizes (the SVG in the bundle is not part
// of it); with a largest size, only the drawn sizes up to it.
QIcon applicationIcon(int largest = 512);

// Calls `work` from the event loop once `window` has painted for the first
// time, for what the first look at the program does not need.
void afterFirstPaint(QWidget *window, std::function<void()> work);

} // namespace varnhold
