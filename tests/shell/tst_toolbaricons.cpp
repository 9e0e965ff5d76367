/*
 * Builds the application's widgets once, gathers the icons of their tool buttons into named
 * groups, and checks one group per data row. The data function creates the widgets and fills the
 * shared list of groups; each row carries only a group's name, by which the test function finds
 * its icons again. Icons are judged as rendered pixels, so two different icon objects that draw
 * the same picture count as equal. The widgets stay alive in members until the cleanup step
 * destroys them.
 */
#include "connections/connectionbrowser.h"
#include "editor/editorpage.h"
#include "objects/objectpage.h"
#include "results/resultview.h"
#include "shell/helpwindow.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <memory>

using varnhold::catalog::ObjectKind;

namespace {

const QSize iconSize(16, 16);

// What an icon shows, as the toolbar draws it.
QImage rendered(const QIcon &icon)
{
    // QImage's comparison also looks at the pixel format, so all renderings are brought to one
    // format; otherwise equal pictures could pass as different.
    return icon.pixmap(iconSize).toImage().convertToFormat(QImage::Format_ARGB32);
}

// How many pixels of the icon stand out from a background of that colour.
int visiblePixels(const QImage &image, const QColor &background)
{
    QImage over(image.size(), QImage::Format_ARGB32);
    // The fill is opaque, so transparent parts of the icon keep exactly the background's grey and
    // are not counted.
    over.fill(background);
    QPainter painter(&over);
    painter.drawImage(0, 0, image);
    painter.end();
    const int ground = qGray(background.rgb());
    int count = 0;
    for (int y = 0; y < over.height(); ++y) {
        for (int x = 0; x < over.width(); ++x) {
            // On grey 245 a pixel counts at 184 or darker, on grey 43 at 104 or lighter; a
            // mid-grey of 150 therefore counts on both.
            if (std::abs(qGray(over.pixel(x, y)) - ground) > 60)
                ++count;
        }
    }
    return count;
}

// The icon buttons of a toolbar, or of a row of tool buttons, with their texts.
struct Group
{
    // Doubles as the data row's tag and the key the test looks the group up by, so it must be
    // unique.
    QString name;
    QList<QPair<QString, QIcon>> icons;
};

// Collects in two passes: first the toolbar's actions, then the buttons that were put in as
// widgets, which the first pass skips as widget actions.
Group toolBarGroup(const QString &name, const QToolBar *toolBar)
{
    Group group { name, {} };
    for (QAction *action : toolBar->actions()) {
        if (action->isSeparator() || qobject_cast<QWidgetAction *>(action))
            continue;
        // Text-only buttons (Begin, Commit, Rollback) show no icon by design.
        auto *button = qobject_cast<QToolButton *>(toolBar->widgetForAction(action));
        // An action whose widget is not a tool button is still collected.
        if (button && button->toolButtonStyle() == Qt::ToolButtonTextOnly)
            continue;
        group.icons.append({ action->text(), action->icon() });
    }
    // Buttons the toolbar made for its actions have a default action, so this test keeps them from
    // being added twice. The toolbar's own overflow button is excluded by its object name.
    for (const QToolButton *button : toolBar->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly)) {
        if (!button->defaultAction() && !button->text().isEmpty() && button->toolButtonStyle() != Qt::ToolButtonTextOnly
            && button->objectName() != QLatin1String("qt_toolbar_ext_button"))
            group.icons.append({ button->text(), button->icon() });
    }
    return group;
}

} // namespace

// Every icon button of every toolbar shows an icon of its own: visible on a
// light and on a dark palette, and never the same picture as a neighbour's,
// also where the desktop's icon theme lacks the names and the fallbacks show.
class tst_ToolBarIcons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A theme that has none of the names: the fallbacks are what shows.
        QIcon::setThemeName(QStringLiteral("varnhold-test-no-theme"));
        QIcon::setFallbackThemeName(QString());
        QVERIFY(m_dir.isValid());
    }

    void iconsAreVisibleAndDistinct_data()
    {
        QTest::addColumn<QString>("group");
        // Settings, browser and editor are created in this order because each is handed a pointer
        // to the one before.
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        m_browser = std::make_unique<varnhold::ConnectionBrowser>(m_settings.get(), false);
        m_editor = std::make_unique<varnhold::EditorPage>(m_browser.get(), QStringLiteral("Script 1"));
        m_result = std::make_unique<varnhold::ResultView>();
        m_object = std::make_unique<varnhold::ObjectPage>(nullptr, QString(), ObjectKind::Table, 1,
                                                          QStringLiteral("people"));
        m_help = std::make_unique<varnhold::HelpWindow>(m_dir.filePath(QStringLiteral("help.qhc")));

        // Numbers the bars from 1, so the first one found in the browser becomes "connections 1"
        // and names stay distinct within a widget.
        const auto add = [this](const QString &name, const QList<QToolBar *> &bars) {
            for (int i = 0; i < bars.size(); ++i)
                m_groups.append(toolBarGroup(QStringLiteral("%1 %2").arg(name).arg(i + 1), bars[i]));
        };
        add(QStringLiteral("connections"), m_browser->findChildren<QToolBar *>());
        // Only bars directly under the page are taken here; the other searches go through the
        // whole widget tree.
        add(QStringLiteral("editor"), m_editor->findChildren<QToolBar *>(Qt::FindDirectChildrenOnly));
        add(QStringLiteral("result edit"), m_result->findChildren<QToolBar *>());
        add(QStringLiteral("object page"), m_object->findChildren<QToolBar *>());
        add(QStringLiteral("help"), m_help->findChildren<QToolBar *>());
        // The result view's own row of buttons above the grid.
        Group row { QStringLiteral("result view"), {} };
        // Buttons inside the view's toolbars are children of those bars, not of the view, so they
        // stay out of this row. The object name serves as the label in failure messages.
        for (const QToolButton *button : m_result->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly))
            row.icons.append({ button->objectName(), button->icon() });
        m_groups.append(row);

        for (const Group &group : std::as_const(m_groups))
            QTest::newRow(qPrintable(group.name)) << group.name;
    }

    void iconsAreVisibleAndDistinct()
    {
        QFETCH(QString, group);
        const Group *found = nullptr;
        // The loop does not stop at a match, so with duplicate names the last group would win and
        // the others would go unchecked.
        for (const Group &g : std::as_const(m_groups)) {
            if (g.name == group)
                found = &g;
        }
        QVERIFY(found);
        // With fewer than two icons there would be nothing to compare, and an empty group would
        // pass unnoticed.
        QVERIFY2(found->icons.size() >= 2, qPrintable(QString::number(found->icons.size())));
        QList<QImage> images;
        for (const auto &[text, icon] : found->icons) {
            const QImage image = rendered(icon);
            QVERIFY2(!icon.isNull() && !image.isNull(), qPrintable(text + QStringLiteral(": no icon")));
            for (const QColor &background : { QColor(245, 245, 245), QColor(43, 43, 43) }) {
                QVERIFY2(visiblePixels(image, background) >= 12,
                         qPrintable(QStringLiteral("%1 fades on %2").arg(text, background.name())));
            }
            // images[i] belongs to icons[i], since each turn appends one image and a failed check
            // leaves the function. The third icon is compared with the first two, so each pair is
            // checked once.
            for (int i = 0; i < images.size(); ++i) {
                QVERIFY2(images[i] != image,
                         qPrintable(QStringLiteral("%1 looks like %2").arg(text, found->icons[i].first)));
            }
            images.append(image);
        }
    }

    void cleanupTestCase()
    {
        // Reverse order of creation: the editor was given the browser, and the browser the
        // settings.
        m_help.reset();
        m_object.reset();
        m_result.reset();
        m_editor.reset();
        m_browser.reset();
        m_settings.reset();
    }

private:
    // Declared first and so destroyed last: the folder is removed only after the objects with
    // files in it are gone.
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<varnhold::ConnectionBrowser> m_browser;
    std::unique_ptr<varnhold::EditorPage> m_editor;
    std::unique_ptr<varnhold::ResultView> m_result;
    std::unique_ptr<varnhold::ObjectPage> m_object;
    std::unique_ptr<varnhold::HelpWindow> m_help;
    QList<Group> m_groups;
};

QTEST_MAIN(tst_ToolBarIcons)

#include "tst_toolbaricons.moc"
