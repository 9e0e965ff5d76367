/*
 * Compares what the varnhold icon functions paint, pixel by pixel, with pictures computed here.
 * initTestCase() writes two themes into a temporary folder and points QIcon's process-wide lookup
 * at it alone; the tests that depend on a theme then choose one with useTheme() before they call
 * an icon function. Data slots pair a function or kind with the theme name it asks for and the
 * style picture it falls back to. The dot and cylinder tests need no theme: they check painted
 * colours, transparent spots and, through cacheKey(), which calls share one icon.
 */
#include "connections/icons.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPalette>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using varnhold::catalog::ObjectKind;

namespace {

// The theme names this program asks for; the test theme holds one plain
// square of its own colour for each, so a picture tells which name was used.
const QStringList themeNames = { "server-database",
                                 "folder-documents",
                                 "table",
                                 "view-list-details",
                                 "code-function",
                                 "plugins",
                                 "user-identity",
                                 "drive-harddisk",
                                 "text-plain",
                                 "network-disconnect",
                                 "dialog-error",
                                 "folder",
                                 "utilities-system-monitor",
                                 "network-connect",
                                 "view-refresh" };

// QColor compares its colour model and 16-bit channels; pictures hold 8 bits.
QColor rgb(const QColor &color)
{
    // Going through rgba() drops an HSV model and the low bits of each channel, so the result
    // equals what pixelColor() reads from an ARGB32 picture.
    return QColor::fromRgba(color.rgba());
}

QColor themeColor(const QString &name)
{
    // Spreads the hues evenly: 15 names give steps of 24 degrees, so "table", at index 2, gets hue
    // 48 and "view-refresh", at index 14, gets 336. Multiplying first keeps the integer division
    // from cutting the fraction to 0.
    return rgb(QColor::fromHsv(int(themeNames.indexOf(name)) * 360 / int(themeNames.size()), 255, 220));
}

QImage picture(const QIcon &icon, int size)
{
    // One fixed format, because QImage's == also compares formats and a pixmap may come back
    // premultiplied or without alpha.
    return icon.pixmap(size, QIcon::Normal, QIcon::Off).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage stylePicture(QStyle::StandardPixmap pixmap, int size)
{
    return picture(QApplication::style()->standardIcon(pixmap), size);
}

// Returns false at the first folder or file that cannot be made, which initTestCase() turns into a
// failure. The theme without icons still gets its index file, so it exists but finds nothing.
bool writeTheme(const QString &root, const QString &theme, bool withIcons)
{
    const QString dir = root + QLatin1Char('/') + theme;
    if (!QDir().mkpath(dir + QStringLiteral("/16x16")))
        return false;
    QFile index(dir + QStringLiteral("/index.theme"));
    if (!index.open(QIODevice::WriteOnly))
        return false;
    // A single directory serves every size: as Scalable from 8 to 64 it covers both the 10 pixel
    // badge and the 32 pixel icon.
    index.write("[Icon Theme]\nName=" + theme.toUtf8()
                + "\nDirectories=16x16\n\n[16x16]\nSize=16\nType=Scalable\nMinSize=8\nMaxSize=64\n");
    if (!withIcons)
        return true;
    for (const QString &name : themeNames) {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(themeColor(name));
        if (!image.save(dir + QStringLiteral("/16x16/") + name + QStringLiteral(".png")))
            return false;
    }
    // The index file is closed, and so fully written, when the function returns; a theme is
    // selected only after that.
    return true;
}

using IconFunction = QIcon (*)();

} // namespace

// Lets a test table column hold the function pointer. The macro specialises a Qt template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(IconFunction)

// The icon functions with a theme that has every name and with one that has
// none, the state of a machine without an icon theme.
class tst_Icons : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_themes;

    // The theme name is global to the process and outlasts the slot that set it, so a test must
    // not rely on what an earlier one left.
    static void useTheme(bool withIcons)
    {
        QIcon::setThemeName(withIcons ? QStringLiteral("varnhold-full") : QStringLiteral("varnhold-empty"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_themes.isValid());
        QVERIFY(writeTheme(m_themes.path(), QStringLiteral("varnhold-full"), true));
        QVERIFY(writeTheme(m_themes.path(), QStringLiteral("varnhold-empty"), false));
        // Replaces the system's search paths, so icon themes installed on the machine cannot
        // supply a name.
        QIcon::setThemeSearchPaths({ m_themes.path() });
        // Names missing from the current theme are looked up in the fallback theme next; the empty
        // one keeps that step from finding a picture.
        QIcon::setFallbackThemeName(QStringLiteral("varnhold-empty"));
        QIcon::setFallbackSearchPaths({});
    }

    void themeIcons_data()
    {
        QTest::addColumn<IconFunction>("function");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStyle::StandardPixmap>("fallback");
        QTest::newRow("disconnect") << IconFunction(varnhold::disconnectIcon) << "network-disconnect"
                                    << QStyle::SP_DialogCancelButton;
        QTest::newRow("error") << IconFunction(varnhold::errorIcon) << "dialog-error" << QStyle::SP_MessageBoxCritical;
        QTest::newRow("folder") << IconFunction(varnhold::folderIcon) << "folder" << QStyle::SP_DirIcon;
        QTest::newRow("monitoring") << IconFunction(varnhold::monitoringIcon) << "utilities-system-monitor"
                                    << QStyle::SP_ComputerIcon;
    }

    void themeIcons()
    {
        QFETCH(IconFunction, function);
        QFETCH(QString, name);
        QFETCH(QStyle::StandardPixmap, fallback);
        useTheme(true);
        QCOMPARE(picture(function(), 16).pixelColor(8, 8), themeColor(name));
        useTheme(false);
        // Called again after the switch: an icon kept from the themed call would not match the
        // style's picture.
        const QIcon icon = function();
        QVERIFY(!icon.isNull());
        // Two null images compare equal, so without this check a style lacking the picture could
        // pass unnoticed.
        QVERIFY(!stylePicture(fallback, 16).isNull());
        QCOMPARE(picture(icon, 16), stylePicture(fallback, 16));
    }

    // Several kinds share a name or a fallback: Database and Tablespace both fall back to
    // SP_DriveHDIcon, and only the themed half of the test tells them apart.
    void kindIcons_data()
    {
        QTest::addColumn<ObjectKind>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStyle::StandardPixmap>("fallback");
        QTest::newRow("database") << ObjectKind::Database << "server-database" << QStyle::SP_DriveHDIcon;
        QTest::newRow("schema") << ObjectKind::Schema << "folder-documents" << QStyle::SP_DirIcon;
        QTest::newRow("table") << ObjectKind::Table << "table" << QStyle::SP_FileDialogDetailedView;
        QTest::newRow("partitioned table")
            << ObjectKind::PartitionedTable << "table" << QStyle::SP_FileDialogDetailedView;
        QTest::newRow("foreign table") << ObjectKind::ForeignTable << "table" << QStyle::SP_FileDialogDetailedView;
        QTest::newRow("view") << ObjectKind::View << "view-list-details" << QStyle::SP_FileDialogContentsView;
        QTest::newRow("materialized view")
            << ObjectKind::MaterializedView << "view-list-details" << QStyle::SP_FileDialogContentsView;
        QTest::newRow("function") << ObjectKind::Function << "code-function" << QStyle::SP_CommandLink;
        QTest::newRow("procedure") << ObjectKind::Procedure << "code-function" << QStyle::SP_CommandLink;
        QTest::newRow("aggregate") << ObjectKind::Aggregate << "code-function" << QStyle::SP_CommandLink;
        QTest::newRow("trigger") << ObjectKind::Trigger << "code-function" << QStyle::SP_CommandLink;
        QTest::newRow("event trigger") << ObjectKind::EventTrigger << "code-function" << QStyle::SP_CommandLink;
        QTest::newRow("extension") << ObjectKind::Extension << "plugins" << QStyle::SP_FileIcon;
        QTest::newRow("role") << ObjectKind::Role << "user-identity" << QStyle::SP_DirHomeIcon;
        QTest::newRow("tablespace") << ObjectKind::Tablespace << "drive-harddisk" << QStyle::SP_DriveHDIcon;
        QTest::newRow("sequence") << ObjectKind::Sequence << "text-plain" << QStyle::SP_FileIcon;
        QTest::newRow("column") << ObjectKind::Column << "text-plain" << QStyle::SP_FileIcon;
        QTest::newRow("publication") << ObjectKind::Publication << "text-plain" << QStyle::SP_FileIcon;
        // A value outside the enumeration must still get the generic text picture rather than a
        // null icon.
        QTest::newRow("outside the enumeration") << ObjectKind(99) << "text-plain" << QStyle::SP_FileIcon;
    }

    void kindIcons()
    {
        QFETCH(ObjectKind, kind);
        QFETCH(QString, name);
        QFETCH(QStyle::StandardPixmap, fallback);
        useTheme(true);
        QCOMPARE(picture(varnhold::kindIcon(kind), 16).pixelColor(8, 8), themeColor(name));
        useTheme(false);
        const QIcon icon = varnhold::kindIcon(kind);
        QVERIFY(!icon.isNull());
        QVERIFY(!stylePicture(fallback, 16).isNull());
        QCOMPARE(picture(icon, 16), stylePicture(fallback, 16));
    }

    void connectionDot_data()
    {
        QTest::addColumn<QString>("color");
        QTest::addColumn<QColor>("fill");
        QTest::newRow("named hex") << "#1e88e5" << QColor(0x1e, 0x88, 0xe5);
        QTest::newRow("svg name") << "darkgreen" << QColor(0x00, 0x64, 0x00);
        QTest::newRow("empty is gray") << "" << rgb(Qt::gray);
        QTest::newRow("unknown is gray") << "not a colour" << rgb(Qt::gray);
    }

    void connectionDot()
    {
        QFETCH(QString, color);
        QFETCH(QColor, fill);
        const QIcon on = varnhold::connectionIcon(color, true);
        const QIcon off = varnhold::connectionIcon(color, false);
        QCOMPARE(on.availableSizes(), (QList<QSize> { QSize(16, 16), QSize(22, 22), QSize(32, 32) }));
        QCOMPARE(off.availableSizes(), on.availableSizes());
        QVERIFY(on.cacheKey() != off.cacheKey());
        const QImage filled = picture(on, 32);
        const QImage ring = picture(off, 32);
        QCOMPARE(filled.size(), QSize(32, 32));
        // The centre tells the states apart: filled for true, fully transparent for false, while
        // the ring checked below is the same in both.
        QCOMPARE(filled.pixelColor(16, 16), fill);
        QCOMPARE(ring.pixelColor(16, 16).alpha(), 0);
        // The ring, 4 pixels wide around the circle inset by 6.4, in the darker colour.
        QCOMPARE(filled.pixelColor(6, 16), rgb(fill.darker(130)));
        // Pixel 6 lies within the band from 4.4 to 8.4. For #1e88e5, darker(130) takes the
        // strongest channel from 229 to 229 / 1.3 = 176.
        QCOMPARE(ring.pixelColor(6, 16), rgb(fill.darker(130)));
        QCOMPARE(ring.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(filled.pixelColor(0, 0).alpha(), 0);
    }

    void connectionDotIsCachedPerTextAndState()
    {
        const QIcon first = varnhold::connectionIcon(QStringLiteral("#AB47BC"), true);
        QCOMPARE(varnhold::connectionIcon(QStringLiteral("#AB47BC"), true).cacheKey(), first.cacheKey());
        // The cache goes by the text as written, not by the colour it means: another case of the
        // same hex digits is a new entry with an equal picture.
        const QIcon lower = varnhold::connectionIcon(QStringLiteral("#ab47bc"), true);
        QVERIFY(lower.cacheKey() != first.cacheKey());
        QCOMPARE(picture(lower, 22), picture(first, 22));
        QVERIFY(varnhold::connectionIcon(QStringLiteral("#AB47BC"), false).cacheKey() != first.cacheKey());
        // "+" and "-" alone are the keys of the empty text; they stay apart
        // from any real colour text.
        QVERIFY(varnhold::connectionIcon(QString(), true).cacheKey()
                == varnhold::connectionIcon(QString(), true).cacheKey());
    }

    void transactionCylinder_data()
    {
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QColor>("base");
        QTest::newRow("open") << false << QColor(224, 138, 0);
        QTest::newRow("failed") << true << QColor(198, 40, 40);
    }

    void transactionCylinder()
    {
        QFETCH(bool, failed);
        QFETCH(QColor, base);
        const QIcon icon = varnhold::transactionIcon(failed);
        QCOMPARE(icon.availableSizes(), (QList<QSize> { QSize(16, 16), QSize(22, 22), QSize(32, 32), QSize(48, 48) }));
        // Painted once: every later call hands out the same icon.
        QCOMPARE(varnhold::transactionIcon(failed).cacheKey(), icon.cacheKey());
        QVERIFY(varnhold::transactionIcon(!failed).cacheKey() != icon.cacheKey());
        const QImage image = picture(icon, 48);
        QCOMPARE(image.pixelColor(24, 22), base); // body
        // For the open state 224 * 1.4 is 313, past 255, so lighter() stops the value at 255 and
        // lowers the saturation instead.
        QCOMPARE(image.pixelColor(24, 11), rgb(base.lighter(140))); // top cap
        QCOMPARE(image.pixelColor(24, 0).alpha(), 0); // above it
        QCOMPARE(image.pixelColor(2, 24).alpha(), 0); // left of it
    }

    // Each badge is five eighths of the icon, rounded down: 22 * 5 / 8 = 13.75 gives 13.
    void reconnectBadge_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("badge");
        QTest::newRow("16") << 16 << 10;
        QTest::newRow("22") << 22 << 13;
        QTest::newRow("32") << 32 << 20;
    }

    void reconnectBadge()
    {
        QFETCH(int, size);
        QFETCH(int, badge);
        useTheme(true);
        QIcon icon = varnhold::reconnectIcon();
        QCOMPARE(icon.availableSizes(), (QList<QSize> { QSize(16, 16), QSize(22, 22), QSize(32, 32) }));
        QImage image = picture(icon, size);
        QCOMPARE(image.size(), QSize(size, size));
        QCOMPARE(image.pixelColor(1, 1), themeColor(QStringLiteral("network-connect")));
        // The badge fills the bottom right square from here on: with 22 and 13 it starts at 9, so
        // pixel 8 must still be the base picture, and 9 + 6 = 15 is the badge's middle.
        const int corner = size - badge;
        QCOMPARE(image.pixelColor(corner - 1, corner - 1), themeColor(QStringLiteral("network-connect")));
        QCOMPARE(image.pixelColor(corner + badge / 2, corner + badge / 2), themeColor(QStringLiteral("view-refresh")));

        // Without the names both pictures come from the style.
        useTheme(false);
        icon = varnhold::reconnectIcon();
        QVERIFY(!icon.isNull());
        image = picture(icon, size);
        const QImage base = stylePicture(QStyle::SP_DriveNetIcon, size);
        QVERIFY(!base.isNull());
        QCOMPARE(image.copy(0, 0, corner, corner), base.copy(0, 0, corner, corner));
        QVERIFY(image.copy(corner, corner, badge, badge) != base.copy(corner, corner, badge, badge));
    }

    void reconnectBadgeSitsOnTheWindowColour()
    {
        // A transparent badge picture leaves the disc of the palette's Window colour.
        useTheme(false);
        const QColor window(10, 200, 30);
        QPalette palette = QGuiApplication::palette();
        palette.setColor(QPalette::Window, window);
        QGuiApplication::setPalette(palette);
        const QImage image = picture(varnhold::reconnectIcon(), 32);
        // Restored before the checks, because a failing QVERIFY returns at once and would leave
        // the colour to later tests.
        QGuiApplication::setPalette(QPalette());
        const QImage badge = stylePicture(QStyle::SP_BrowserReload, 20);
        // Find a pixel inside the disc that the badge leaves transparent.
        bool seen = false;
        // Searches the middle 12 by 12 pixels of the badge; their corners are about 8.5 from its
        // centre, inside a circle of radius 10. One match ends both loops, and a badge with no
        // clear pixel here fails the test.
        for (int y = 4; y < 16 && !seen; ++y) {
            for (int x = 4; x < 16 && !seen; ++x) {
                // Adding 12 = 32 - 20 moves badge coordinates to the icon. Only fully clear pixels
                // count, as a half clear one would blend two colours.
                if (badge.pixelColor(x, y).alpha() == 0)
                    seen = image.pixelColor(12 + x, 12 + y) == window;
            }
        }
        QVERIFY(seen);
    }
};

QTEST_MAIN(tst_Icons)
#include "tst_icons.moc"
