#include "shell/application.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QSize>
#include <QTimer>
#include <QWidget>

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

QIcon applicationIcon(int largest)
{
    QIcon icon;
    for (const int size : { 16, 22, 24, 32, 48, 64, 128, 256, 512 }) {
        if (size > largest)
            break;
        icon.addFile(QStringLiteral(":/icons/varnhold-%1.png").arg(size), QSize(size, size), QIcon::Normal, QIcon::Off);
    }
    return icon;
}

} // namespace varnhold
