#include "shell/application.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSize>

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

QIcon applicationIcon()
{
    QIcon icon;
    for (const int size : { 16, 22, 24, 32, 48, 64, 128, 256, 512 })
        icon.addFile(QStringLiteral(":/icons/varnhold-%1.png").arg(size), QSize(size, size), QIcon::Normal, QIcon::Off);
    return icon;
}

} // namespace varnhold
