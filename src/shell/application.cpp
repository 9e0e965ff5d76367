#include "shell/application.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPixmap>
#include <QSize>
#include <QTimer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <fontconfig/fontconfig.h>

#include <array>
#include <vector>

namespace varnhold {

const QString projectAddress = QStringLiteral("https://varnhold.org");
const QString defaultFileFilter = QStringLiteral("*.sql");
const QString fileFilterKey = QStringLiteral("files/browserFilter");
const QString fileBrowserPathKey = QStringLiteral("files/browserPath");

void setApplicationIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("varnhold"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Varnhold"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    QCoreApplication::setOrganizationName(QStringLiteral("varnhold.org"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("varnhold.org"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.varnhold.Varnhold"));
}

namespace {

// Waits for the window's first paint event, then leaves the rest to a zero
// timer, so that the work runs after the painted frame has gone out.
class FirstPaintWatcher : public QObject
{
public:
    FirstPaintWatcher(QWidget *window, std::function<void()> work)
        : QObject(window)
        , m_work(std::move(work))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                m_work();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> m_work;
};

} // namespace

void afterFirstPaint(QWidget *window, std::function<void()> work)
{
    new FirstPaintWatcher(window, std::move(work));
}

namespace {

constexpr std::array iconSizes { 16, 22, 24, 32, 48, 64, 128, 256, 512 };
// Qt hands an X window manager only the sizes up to this one.
constexpr int firstWindowIconSize = 128;

QString iconFile(int size)
{
    return QStringLiteral(":/icons/varnhold-%1.png").arg(size);
}

std::vector<int> iconSizesUpTo(int largest)
{
    std::vector<int> sizes;
    for (const int size : iconSizes) {
        if (size <= largest)
            sizes.push_back(size);
    }
    return sizes;
}

} // namespace

QIcon applicationIcon(int largest)
{
    QIcon icon;
    for (const int size : iconSizesUpTo(largest))
        icon.addFile(iconFile(size), QSize(size, size), QIcon::Normal, QIcon::Off);
    return icon;
}

StartupWork::StartupWork()
    : m_fontConfiguration(QtConcurrent::run([] { FcInit(); }))
{ }

void StartupWork::applicationReady()
{
    // The font database locks itself, so text laid out meanwhile waits only
    // for what is left. It also keeps which fonts stand in for missing
    // characters of a family, shared by every thread: found here for the
    // window's two fonts.
    m_fonts = QtConcurrent::run([configuration = m_fontConfiguration]() mutable {
        configuration.waitForFinished();
        QFontDatabase::families();
        for (const QFont &font : { QGuiApplication::font(), QFontDatabase::systemFont(QFontDatabase::FixedFont) })
            QFontMetrics(font).height();
    });
    // The session bus, which the accessibility bridge of the first widgets
    // and the credential store speak on: connecting may start the bus.
    m_sessionBus = QtConcurrent::run([] { QDBusConnection::sessionBus().isConnected(); });
    m_iconImages = QtConcurrent::run([] {
        QList<QImage> images;
        for (const int size : iconSizesUpTo(firstWindowIconSize))
            images.append(QImage(iconFile(size)));
        return images;
    });
    // Meanwhile this thread reads the icon theme's index, which the window's
    // first icon would read anyway, and later than its first text, which
    // waits for the fonts.
    QIcon::fromTheme(QStringLiteral("document-new")).isNull();
}

StartupWork::~StartupWork()
{
    m_fontConfiguration.waitForFinished();
    m_fonts.waitForFinished();
    m_sessionBus.waitForFinished();
    m_iconImages.waitForFinished();
}

QIcon StartupWork::windowIcon()
{
    QIcon icon;
    for (const QImage &image : m_iconImages.result())
        icon.addPixmap(QPixmap::fromImage(image), QIcon::Normal, QIcon::Off);
    return icon;
}

} // namespace varnhold
