#pragma once

#include <QFuture>
#include <QIcon>
#include <QImage>
#include <QList>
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

// What the first window needs but does not itself make, read on worker
// threads while the display opens and the window is built: the system's font
// configuration and font list, and the icon's images up to 128 px; the icon
// theme is read on this thread meanwhile. Waits for the workers when it goes.
class StartupWork
{
public:
    // Made before the application: reading the font configuration takes
    // about as long as opening the display.
    StartupWork();
    ~StartupWork();
    StartupWork(const StartupWork &) = delete;
    StartupWork &operator=(const StartupWork &) = delete;

    // The rest, once the application exists.
    void applicationReady();
    // The icon's sizes up to 128, as applicationIcon(128) gives them.
    QIcon windowIcon();

private:
    QFuture<void> m_fontConfiguration;
    QFuture<void> m_fonts;
    QFuture<void> m_sessionBus;
    QFuture<QList<QImage>> m_iconImages;
};

// Calls `work` from the event loop once `window` has painted for the first
// time, for what the first look at the program does not need.
void afterFirstPaint(QWidget *window, std::function<void()> work);

} // namespace varnhold
