#include "connections/icons.h"

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

#include <algorithm>
#include <array>

namespace varnhold {

namespace {

QPixmap transparentPixmap(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPen outline(const QColor &color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

} // namespace

QIcon themeIcon(const QString &name, QStyle::StandardPixmap fallback)
{
    // The style's icon is made only when the theme has none: making it reads
    // every size of its images at once, a cost every start paid for icons it
    // never showed. Asked every time, so a style change later is followed.
    QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull() && !icon.availableSizes().isEmpty())
        return icon;
    return QApplication::style()->standardIcon(fallback, nullptr, nullptr);
}

QIcon connectionIcon(const QString &color, bool connected)
{
    static QHash<QString, QIcon> cache;
    const QString key = color + (connected ? QLatin1Char('+') : QLatin1Char('-'));
    const auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return found.value();

    QColor base = QColor::fromString(color);
    if (!base.isValid())
        base = QColor(Qt::gray);

    QIcon icon;
    for (const int s : { 16, 22, 32 }) {
        QPixmap pixmap = transparentPixmap(s);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(outline(base.darker(130), s / 8.0));
        painter.setBrush(connected ? QBrush(base) : QBrush(Qt::transparent));
        const qreal m = s / 5.0;
        painter.drawEllipse(QRectF(m, m, s - 2 * m, s - 2 * m));
        painter.end();
        icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    cache.insert(key, icon);
    return icon;
}

QIcon transactionIcon(bool failed)
{
    static std::array<QIcon, 2> painted;
    QIcon &icon = painted[failed ? 1 : 0];
    if (!icon.isNull())
        return icon;

    const QColor base = failed ? QColor(198, 40, 40) : QColor(224, 138, 0);
    for (const int size : { 16, 22, 32, 48 }) {
        const qreal s = size;
        QPixmap pixmap = transparentPixmap(size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPen pen = outline(base.darker(150), std::max(s / 16.0, 1.0));

        const qreal left = 0.18 * s;
        const qreal right = 0.82 * s;
        const qreal w = right - left;
        const qreal top = 0.12 * s;
        const qreal bottom = 0.88 * s;
        const qreal e = 0.22 * s;

        QPainterPath body;
        body.moveTo(left, top + e / 2);
        body.lineTo(left, bottom - e / 2);
        body.arcTo(QRectF(left, bottom - e, w, e), 180, 180);
        body.lineTo(right, top + e / 2);
        body.arcTo(QRectF(left, top, w, e), 0, -180);
        painter.setPen(pen);
        painter.setBrush(base);
        painter.drawPath(body);

        painter.setBrush(base.lighter(140));
        painter.drawEllipse(QRectF(left, top, w, e));

        painter.setBrush(Qt::NoBrush);
        painter.drawArc(QRectF(left, (top + bottom) / 2 - e / 2, w, e), 180 * 16, 180 * 16);
        painter.end();
        icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return icon;
}

QIcon reconnectIcon()
{
    const QIcon base = themeIcon(QStringLiteral("network-connect"), QStyle::SP_DriveNetIcon);
    const QIcon badge = themeIcon(QStringLiteral("view-refresh"), QStyle::SP_BrowserReload);
    QIcon icon;
    for (const int s : { 16, 22, 32 }) {
        QPixmap pixmap = transparentPixmap(s);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawPixmap(0, 0, base.pixmap(s, QIcon::Normal, QIcon::Off));
        const int b = 5 * s / 8;
        const QRect square(s - b, s - b, b, b);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QGuiApplication::palette().color(QPalette::Window));
        painter.drawEllipse(square);
        painter.drawPixmap(square, badge.pixmap(b, QIcon::Normal, QIcon::Off));
        painter.end();
        icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return icon;
}

QIcon disconnectIcon()
{
    return themeIcon(QStringLiteral("network-disconnect"), QStyle::SP_DialogCancelButton);
}

QIcon errorIcon()
{
    return themeIcon(QStringLiteral("dialog-error"), QStyle::SP_MessageBoxCritical);
}

QIcon folderIcon()
{
    return themeIcon(QStringLiteral("folder"), QStyle::SP_DirIcon);
}

QIcon monitoringIcon()
{
    return themeIcon(QStringLiteral("utilities-system-monitor"), QStyle::SP_ComputerIcon);
}

QIcon kindIcon(varnhold::catalog::ObjectKind kind)
{
    using K = varnhold::catalog::ObjectKind;
    switch (kind) {
    case K::Database:
        return themeIcon(QStringLiteral("server-database"), QStyle::SP_DriveHDIcon);
    case K::Schema:
        return themeIcon(QStringLiteral("folder-documents"), QStyle::SP_DirIcon);
    case K::Table:
    case K::PartitionedTable:
    case K::ForeignTable:
        return themeIcon(QStringLiteral("table"), QStyle::SP_FileDialogDetailedView);
    case K::View:
    case K::MaterializedView:
        return themeIcon(QStringLiteral("view-list-details"), QStyle::SP_FileDialogContentsView);
    case K::Function:
    case K::Procedure:
    case K::Aggregate:
    case K::Trigger:
    case K::EventTrigger:
        return themeIcon(QStringLiteral("code-function"), QStyle::SP_CommandLink);
    case K::Extension:
        return themeIcon(QStringLiteral("plugins"), QStyle::SP_FileIcon);
    case K::Role:
        return themeIcon(QStringLiteral("user-identity"), QStyle::SP_DirHomeIcon);
    case K::Tablespace:
        return themeIcon(QStringLiteral("drive-harddisk"), QStyle::SP_DriveHDIcon);
    default:
        return themeIcon(QStringLiteral("text-plain"), QStyle::SP_FileIcon);
    }
}

} // namespace varnhold
