#include "connections/connectionbrowser.h"
#include "pg/sshtunnel.h"

#include <QApplication>
#include <QMainWindow>
#include <QSettings>
#include <QSplitter>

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

    // Stands in for the main window until the application shell exists: the
    // connection browser on the left, room for the pages on the right.
    QSettings settings;
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Varnhold"));
    auto *splitter = new QSplitter(&window);
    splitter->addWidget(new varnhold::ConnectionBrowser(&settings, true, splitter));
    splitter->addWidget(new QWidget(splitter));
    splitter->setSizes({ 320, 960 });
    window.setCentralWidget(splitter);
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
