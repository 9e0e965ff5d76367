/*
 * Drives a real FileBrowser through its child widgets and checks what it lists, stores and emits.
 * Before a test or data row runs, init builds a temporary folder of sample files and an ini-backed
 * QSettings inside it. Tests that need a certain start folder or filter write it to those settings
 * first and build the browser afterwards, as the constructor reads them. Results are then read
 * back from the settings, the tree's root index, the folder line's style sheet and the
 * fileActivated signal. The file model reads folders in the background, so listings are compared
 * with the retrying macros.
 */
#include "shell/filebrowser.h"
#include "shelltest.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <functional>
#include <memory>

using varnhold::FileBrowser;

using varnhold::test::runMenu;

namespace {

// The tests seed and read the settings by these two keys, so they must be spelled exactly as the
// browser spells them.
const QString filterKey = QStringLiteral("files/browserFilter");
const QString pathKey = QStringLiteral("files/browserPath");
// Compared as plain text with the folder line's style sheet, so even a changed blank in the
// browser's string fails the test.
const QString red = QStringLiteral("color: #c62828;");

// The names the tree lists at its root, sorted; empty until the model has read the folder.
QStringList listedNames(FileBrowser &browser)
{
    // The root comes from the tree and not from a stored path, so the list follows the browser
    // when it moves to another folder. rowCount covers what the model has loaded so far, which is
    // why callers retry.
    auto *tree = browser.findChild<QTreeView *>();
    auto *model = qobject_cast<QFileSystemModel *>(tree->model());
    QStringList names;
    const QModelIndex root = tree->rootIndex();
    for (int row = 0; row < model->rowCount(root); ++row)
        names << model->fileName(model->index(row, 0, root));
    // Sorting is by character code, so capitals come first: "E.SQL" stands before "a.sql".
    // Expected lists must be written in that order.
    names.sort();
    return names;
}

// Looks the path up in the tree's own model. An index of another model would not compare equal to
// the tree's rootIndex, nor could it be handed to the tree.
QModelIndex indexOf(FileBrowser &browser, const QString &path)
{
    auto *tree = browser.findChild<QTreeView *>();
    return qobject_cast<QFileSystemModel *>(tree->model())->index(path);
}

// Entries of the tree's context menu at the point; the entry named choose is triggered.
QStringList contextMenu(FileBrowser &browser, const QPoint &point, const QString &choose = {})
{
    // The signal is emitted by hand, without a mouse event. The point is in viewport coordinates,
    // as Qt gives them for scroll areas, which is also what visualRect returns.
    return runMenu([&] { Q_EMIT browser.findChild<QTreeView *>()->customContextMenuRequested(point); }, choose);
}

} // namespace

class tst_FileBrowser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void firstStartShowsSqlFilesOfHome();
    void filterPatterns_data();
    void filterPatterns();
    void filterTypedIsAppliedAndStored();
    void storedFolderThatIsGone();
    void folderText_data();
    void folderText();
    void upStopsAtTheTop();
    void activation();
    void contextMenuEntries();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Its ini file lies inside m_dir, so it must go before the folder does; see cleanup.
    std::unique_ptr<QSettings> m_settings;
    QString m_folder;
};

void tst_FileBrowser::init()
{
    // A new folder and a new ini file for every run, so a filter or folder stored by one data row
    // can't reach the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_settings = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    m_folder = m_dir->filePath(QStringLiteral("scripts"));
    QVERIFY(QDir().mkpath(m_folder + QStringLiteral("/nested")));
    // "E.SQL" tests matching regardless of case, and "b.psql" that "*.sql" does not match a longer
    // suffix. "nested/f.sql" lies one level down and must not turn up among the root's names.
    for (const QString &name : { QStringLiteral("a.sql"), QStringLiteral("b.psql"), QStringLiteral("c.txt"),
                                 QStringLiteral("d.dump"), QStringLiteral("E.SQL"), QStringLiteral("nested/f.sql") }) {
        QFile file(m_folder + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("select 1;\n");
    }
}

void tst_FileBrowser::cleanup()
{
    // QSettings writes its pending changes when it is destroyed, so the folder of its file must
    // still exist at that moment.
    m_settings.reset();
    m_dir.reset();
}

void tst_FileBrowser::firstStartShowsSqlFilesOfHome()
{
    // Home is the test's own folder, so what it lists is known.
    const QByteArray oldHome = qgetenv("HOME");
    // HOME is changed only around the constructor and put back before the first check, since a
    // failing QCOMPARE returns at once and would leave the variable changed for later tests.
    qputenv("HOME", m_folder.toUtf8());
    FileBrowser browser(m_settings.get());
    qputenv("HOME", oldHome);

    QCOMPARE(browser.findChild<QComboBox *>()->currentText(), QStringLiteral("*.sql"));
    QCOMPARE(browser.findChild<QLineEdit *>()->text(), QDir::toNativeSeparators(m_folder));
    // Both defaults are stored by the constructor alone, with no action of the user.
    QCOMPARE(m_settings->value(pathKey).toString(), m_folder);
    QCOMPARE(m_settings->value(filterKey).toString(), QStringLiteral("*.sql"));
    // Patterns match regardless of case on the name, as the file model does.
    VARNHOLD_TRY_COMPARE(listedNames(browser),
                         (QStringList { QStringLiteral("E.SQL"), QStringLiteral("a.sql"), QStringLiteral("nested") }));
}

void tst_FileBrowser::filterPatterns_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("names");
    // The five files and the folder, in the order of listedNames. "nested" is in every row's list,
    // as patterns choose among files and leave folders in.
    const QStringList all { QStringLiteral("E.SQL"), QStringLiteral("a.sql"),  QStringLiteral("b.psql"),
                            QStringLiteral("c.txt"), QStringLiteral("d.dump"), QStringLiteral("nested") };
    // Semicolon with blank and comma both divide: the text yields "*.sql", "*.psql" and "*.txt",
    // which leaves out just "d.dump".
    QTest::newRow("three patterns, mixed separators")
        << QStringLiteral("*.sql; *.psql,*.txt")
        << QStringList { QStringLiteral("E.SQL"), QStringLiteral("a.sql"), QStringLiteral("b.psql"),
                         QStringLiteral("c.txt"), QStringLiteral("nested") };
    QTest::newRow("dump only") << QStringLiteral("*.dump")
                               << QStringList { QStringLiteral("d.dump"), QStringLiteral("nested") };
    // Stored blanks are not the same as a missing key: with nothing stored the browser starts with
    // "*.sql", here it lists all six names.
    QTest::newRow("blanks only") << QStringLiteral("   ") << all;
    QTest::newRow("empty") << QString() << all;
    // One "*.*" lifts the limit for the whole filter, whatever stands beside it.
    QTest::newRow("all files beside another pattern") << QStringLiteral("*.txt *.*") << all;
    QTest::newRow("matching nothing") << QStringLiteral("*.none") << QStringList { QStringLiteral("nested") };
}

void tst_FileBrowser::filterPatterns()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, names);
    m_settings->setValue(filterKey, filter);
    m_settings->setValue(pathKey, m_folder);

    FileBrowser browser(m_settings.get());
    // The stored text is shown as it was written, blanks and separators included, and the last
    // check makes sure it isn't stored back in a tidied form.
    QCOMPARE(browser.findChild<QComboBox *>()->currentText(), filter);
    VARNHOLD_TRY_COMPARE(listedNames(browser), names);
    QCOMPARE(m_settings->value(filterKey).toString(), filter);
}

void tst_FileBrowser::filterTypedIsAppliedAndStored()
{
    m_settings->setValue(pathKey, m_folder);
    FileBrowser browser(m_settings.get());
    auto *box = browser.findChild<QComboBox *>();
    // With no filter stored "*.sql" applies, so the three names are "E.SQL", "a.sql" and "nested".
    // Waiting for them makes sure that the later changes come from typing.
    VARNHOLD_TRY_COMPARE(listedNames(browser).size(), 3);

    // With the old text selected, the first key replaces it instead of adding to it.
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), QStringLiteral("*.t"));
    // No Return is pressed: the unfinished "*.t" is already stored and applied. It matches no
    // file, so only the folder is left until "xt" completes it to "*.txt".
    QCOMPARE(m_settings->value(filterKey).toString(), QStringLiteral("*.t"));
    VARNHOLD_TRY_COMPARE(listedNames(browser), QStringList { QStringLiteral("nested") });
    QTest::keyClicks(box->lineEdit(), QStringLiteral("xt"));
    QCOMPARE(m_settings->value(filterKey).toString(), QStringLiteral("*.txt"));
    VARNHOLD_TRY_COMPARE(listedNames(browser), (QStringList { QStringLiteral("c.txt"), QStringLiteral("nested") }));
    // Typed text is never added to the offered filters.
    QCOMPARE(box->count(), 3);
}

void tst_FileBrowser::storedFolderThatIsGone()
{
    m_settings->setValue(pathKey, m_dir->filePath(QStringLiteral("deleted since")));
    FileBrowser browser(m_settings.get());
    // A stored folder that no longer exists is replaced by home, in the settings too, and without
    // the red of a refused entry: the user typed nothing wrong.
    QCOMPARE(m_settings->value(pathKey).toString(), QDir::homePath());
    QCOMPARE(browser.findChild<QLineEdit *>()->styleSheet(), QString());
    QCOMPARE(browser.findChild<QLineEdit *>()->text(), QDir::toNativeSeparators(QDir::homePath()));
}

void tst_FileBrowser::folderText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("root");
    QTest::newRow("missing folder") << QStringLiteral("scripts/missing") << false << QString();
    QTest::newRow("a file") << QStringLiteral("scripts/a.sql") << false << QString();
    QTest::newRow("blanks") << QStringLiteral("   ") << false << QString();
    QTest::newRow("sub folder with blanks around")
        << QStringLiteral("  scripts/nested  ") << true << QStringLiteral("scripts/nested");
    QTest::newRow("dot segments") << QStringLiteral("scripts/nested/..") << true << QStringLiteral("scripts");
}

void tst_FileBrowser::folderText()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QString, root);
    m_settings->setValue(pathKey, m_folder);
    FileBrowser browser(m_settings.get());
    auto *line = browser.findChild<QLineEdit *>();
    // Relative rows are below the test folder; the blanks around them stay.
    const int lead = int(typed.size() - QString(typed).remove(QRegularExpression(QStringLiteral("^\\s+"))).size());
    // "  scripts/nested  " has 18 characters and 16 without the leading blanks, so lead is 2 and
    // the test folder's path goes in after those two. A row of blanks alone is left as it is; with
    // the path added it would name the test folder, which exists and would be accepted.
    const QString text
        = typed.trimmed().isEmpty() ? typed : typed.left(lead) + m_dir->path() + QLatin1Char('/') + typed.mid(lead);
    line->setText(text);
    QTest::keyClick(line, Qt::Key_Return);
    if (!accepted) {
        QCOMPARE(line->styleSheet(), red);
        // A refused entry stays in the line for correction, while the stored folder and the tree
        // keep the last good one.
        QCOMPARE(line->text(), text);
        QCOMPARE(m_settings->value(pathKey).toString(), m_folder);
        QCOMPARE(browser.findChild<QTreeView *>()->rootIndex(), indexOf(browser, m_folder));
        // A good folder afterwards brings the normal colour back.
        QVERIFY(browser.setRoot(m_folder));
        QCOMPARE(line->styleSheet(), QString());
        return;
    }
    // Both sides are cleaned before comparing, so "scripts/nested/.." and "scripts" count as the
    // same folder.
    const QString expected = QDir::cleanPath(m_dir->path() + QLatin1Char('/') + root);
    QCOMPARE(line->styleSheet(), QString());
    QCOMPARE(QDir::cleanPath(QDir::fromNativeSeparators(line->text())), expected);
    QCOMPARE(QDir::cleanPath(m_settings->value(pathKey).toString()), expected);
    QCOMPARE(browser.findChild<QTreeView *>()->rootIndex(), indexOf(browser, expected));
}

void tst_FileBrowser::upStopsAtTheTop()
{
    m_settings->setValue(pathKey, m_folder + QStringLiteral("/nested"));
    FileBrowser browser(m_settings.get());
    QToolButton *up = nullptr;
    for (QToolButton *button : browser.findChildren<QToolButton *>()) {
        if (button->text() == QStringLiteral("Up"))
            up = button;
    }
    QVERIFY(up);
    up->click();
    QCOMPARE(m_settings->value(pathKey).toString(), m_folder);

    // The top folder has no parent, so the click must leave the folder as it is and must not mark
    // the line as wrong.
    QVERIFY(browser.setRoot(QDir::rootPath()));
    up->click();
    QCOMPARE(m_settings->value(pathKey).toString(), QDir::rootPath());
    QCOMPARE(browser.findChild<QLineEdit *>()->styleSheet(), QString());
}

void tst_FileBrowser::activation()
{
    m_settings->setValue(pathKey, m_folder);
    FileBrowser browser(m_settings.get());
    browser.resize(300, 400);
    browser.show();
    // Focus and key handling need a window that is really on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(&browser));
    VARNHOLD_TRY_COMPARE(listedNames(browser).size(), 3);
    auto *tree = browser.findChild<QTreeView *>();
    QSignalSpy activated(&browser, &FileBrowser::fileActivated);

    tree->setFocus();
    tree->setCurrentIndex(indexOf(browser, m_folder + QStringLiteral("/a.sql")));
    QTest::keyClick(tree->viewport(), Qt::Key_Return);
    QCOMPARE(activated.size(), 1);
    // takeFirst also empties the spy, so the later count of 0 speaks for the folder alone.
    QCOMPARE(activated.takeFirst().at(0).toString(), m_folder + QStringLiteral("/a.sql"));

    // Activating a folder is the tree's own business (it expands); nothing is asked for.
    tree->setCurrentIndex(indexOf(browser, m_folder + QStringLiteral("/nested")));
    QTest::keyClick(tree->viewport(), Qt::Key_Return);
    QCOMPARE(activated.size(), 0);
}

void tst_FileBrowser::contextMenuEntries()
{
    m_settings->setValue(pathKey, m_folder);
    FileBrowser browser(m_settings.get());
    browser.resize(300, 400);
    browser.show();
    QVERIFY(QTest::qWaitForWindowExposed(&browser));
    VARNHOLD_TRY_COMPARE(listedNames(browser).size(), 3);
    auto *tree = browser.findChild<QTreeView *>();
    QSignalSpy activated(&browser, &FileBrowser::fileActivated);

    // visualRect gives a usable place only when the window is laid out and the row is loaded,
    // hence the two waits above.
    const QPoint file = tree->visualRect(indexOf(browser, m_folder + QStringLiteral("/a.sql"))).center();
    QCOMPARE(contextMenu(browser, file, QStringLiteral("Open")), QStringList { QStringLiteral("Open") });
    QCOMPARE(activated.size(), 1);
    QCOMPARE(activated.takeFirst().at(0).toString(), m_folder + QStringLiteral("/a.sql"));

    // Five pixels above the lower edge lies below the three rows, on no entry. No menu opens
    // there, and runMenu returns its empty list after its wait.
    QCOMPARE(contextMenu(browser, QPoint(5, tree->viewport()->height() - 5)), QStringList());

    const QPoint folder = tree->visualRect(indexOf(browser, m_folder + QStringLiteral("/nested"))).center();
    QCOMPARE(contextMenu(browser, folder, QStringLiteral("Show from Here")),
             QStringList { QStringLiteral("Show from Here") });
    // The chosen folder becomes the root and is stored like a typed one, but it is not reported as
    // an activated file.
    QCOMPARE(m_settings->value(pathKey).toString(), m_folder + QStringLiteral("/nested"));
    QCOMPARE(tree->rootIndex(), indexOf(browser, m_folder + QStringLiteral("/nested")));
    QCOMPARE(activated.size(), 0);
}

QTEST_MAIN(tst_FileBrowser)

#include "tst_filebrowser.moc"
