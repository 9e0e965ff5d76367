#include "pg/sshtunnel.h"
#include "shell/application.h"
#include "shell/mainwindow.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char **argv)
{
    // Started by ssh to answer its prompt: no application, window or settings.
    if (varnhold::pg::SshTunnel::askpassMode())
        return 0;

    varnhold::StartupWork startup;
    QApplication app(argc, argv);
    varnhold::setApplicationIdentity();
    // Outside a desktop session no icon theme is chosen, and the named icons
    // of the menus and toolbars would be blank; the common one stands in.
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    startup.applicationReady();

    // Qt ends the loop when the last window closes; the window then goes
    // before the icon and the application.
    varnhold::MainWindow window;
    // The first window opens with the icon's sizes up to 128, all that Qt
    // hands an X window manager; reading the two larger ones was most of the
    // icon's cost and waits until the window has been painted.
    QGuiApplication::setWindowIcon(startup.windowIcon());
    varnhold::afterFirstPaint(&window, [] { QGuiApplication::setWindowIcon(varnhold::applicationIcon()); });
    window.show();
    return app.exec();
}
