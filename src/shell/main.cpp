#include "pg/sshtunnel.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    // Started by ssh to answer its prompt: no application, window or settings.
    if (varnhold::pg::SshTunnel::askpassMode())
        return 0;

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnhold"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Varnhold"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    QCoreApplication::setOrganizationName(QStringLiteral("varnhold.org"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("varnhold.org"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.varnhold.Varnhold"));

    // Stands in for the main window until the application shell exists.
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Varnhold"));
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
