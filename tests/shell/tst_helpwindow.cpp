/*
 * Tests the manual window from finding the help file to searching, history and reopening.
 * initTestCase points the XDG data folders into a temporary folder once for the whole run. A test
 * then copies the built manual into one or more of six places with putManual and asks for the
 * window with openManual, which goes through showHelp. cleanup deletes the window first and the
 * placed files after it, but leaves the help collection in the data folder, so later tests meet a
 * collection that is already there. Contents, index and search data arrive in the background and
 * are waited for.
 */
#include "shell/application.h"
#include "shell/helpwindow.h"
#include "shelltest.h"
#include "support/testsupport.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHelpContentModel>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QHelpIndexModel>
#include <QHelpIndexWidget>
#include <QHelpLink>
#include <QHelpSearchEngine>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using varnhold::HelpWindow;
using varnhold::test::builtManual;

namespace {

// The places the manual is looked for, in the order they are tried.
enum Place { ProgramFolder, DataHome, FirstDataDir, SecondDataDir, ShareFolder, ResourcesFolder };

// Must equal the namespace built into the manual: the engine is asked for the file by it, and it
// is the host part of the qthelp addresses below.
const QString manualNamespace = QStringLiteral("org.varnhold.varnhold");

// Takes the links the desktop would open, instead of a web browser.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    // Called by its name, which initTestCase hands over as the text "open". It must remain a slot
    // that takes one QUrl.
    void open(const QUrl &url) { urls << url; }
};

} // namespace

class tst_HelpWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void helpFileFoundInOrder_data();
    void helpFileFoundInOrder();
    void damagedHelpFileMakesShowHelpFalse_data();
    void damagedHelpFileMakesShowHelpFalse();
    void builtManualHasContentsAndIndex();
    void keywordsOpenTheirSections();
    void searchFindsThePageOfAWord_data();
    void searchFindsThePageOfAWord();
    void topicShowsItsPage_data();
    void topicShowsItsPage();
    void oneWindowUntilClosed();
    void toolbarHistoryAndContents();
    void webLinksGoToTheDesktop();
    void movedHelpFileIsRegisteredAgain();

private:
    QString placeFolder(Place place) const;
    QString putManual(Place place, const QByteArray &contents = {});
    // Gives null when showHelp refuses, so a test can check the pointer and stop there.
    HelpWindow *openManual(const QString &topic);

    QTemporaryDir m_data;
    // Paths that putManual has written or tried to write; cleanup removes them.
    QStringList m_placed;
    UrlCatcher m_catcher;
};

void tst_HelpWindow::initTestCase()
{
    // Has to come first, since AppDataLocation is made up from the organization and application
    // names.
    varnhold::setApplicationIdentity();
    QVERIFY(m_data.isValid());
    // The user's own data folders are never touched: the collection and the
    // placed manuals live in this run's folder.
    qputenv("XDG_DATA_HOME", m_data.filePath(QStringLiteral("home")).toUtf8());
    // Entries are divided by a colon and searched from left to right, so "first" ranks before
    // "second".
    qputenv("XDG_DATA_DIRS",
            (m_data.filePath(QStringLiteral("first")) + QLatin1Char(':') + m_data.filePath(QStringLiteral("second")))
                .toUtf8());
    // Proves that the variables took effect and that placeFolder agrees with Qt's order: home,
    // first, second. Without this the tests could write into the user's real folders.
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::AppDataLocation);
    QCOMPARE(locations.size(), 3);
    QCOMPARE(locations.at(0), placeFolder(DataHome));
    QCOMPARE(locations.at(1), placeFolder(FirstDataDir));
    QCOMPARE(locations.at(2), placeFolder(SecondDataDir));
    // Stops the run early, with the path in the message, when the manual has not been built or the
    // build folder's variable is not set.
    QVERIFY2(QFileInfo::exists(builtManual()), qPrintable(builtManual()));
    // Applies to https addresses only; links of other schemes don't reach the catcher.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_catcher, "open");
}

void tst_HelpWindow::cleanupTestCase()
{
    // The handler is set for the whole process and refers to m_catcher, so it is taken back before
    // that object goes.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void tst_HelpWindow::cleanup()
{
    // Deleted at once and not closed, because a closed window goes only later, from the event
    // loop. Its engine is thereby gone before the manual's file is removed.
    if (HelpWindow *window = varnhold::helpWindow())
        delete window;
    // A path may be gone already, as when a test moves the manual; remove then just returns false.
    for (const QString &path : std::as_const(m_placed))
        QFile::remove(path);
    m_placed.clear();
    m_catcher.urls.clear();
}

QString tst_HelpWindow::placeFolder(Place place) const
{
    const QString program = QCoreApplication::applicationDirPath();
    // Organization and application name, the part that Qt adds to each data folder. initTestCase
    // compares it with Qt's own answer.
    const QString scope = QStringLiteral("/varnhold.org/varnhold");
    switch (place) {
    case ProgramFolder:
        return program;
    case DataHome:
        return m_data.filePath(QStringLiteral("home")) + scope;
    case FirstDataDir:
        return m_data.filePath(QStringLiteral("first")) + scope;
    case SecondDataDir:
        return m_data.filePath(QStringLiteral("second")) + scope;
    case ShareFolder:
        // The two install folders are relative to the program and keep their "..", so callers
        // clean the path before they compare it.
        return program + QStringLiteral("/../share/varnhold");
    case ResourcesFolder:
        return program + QStringLiteral("/../Resources");
    }
    // Reached only with a value that is not in the enum.
    return {};
}

// A copy of the built manual (or the given bytes) as "varnhold.qch" in the place.
QString tst_HelpWindow::putManual(Place place, const QByteArray &contents)
{
    const QString folder = placeFolder(place);
    const QString path = folder + QStringLiteral("/varnhold.qch");
    if (!QDir().mkpath(folder))
        return {};
    // QFile::copy does not overwrite, so a file left in the place would make the copy fail.
    QFile::remove(path);
    // Noted before anything is written, so that a half-written file is removed as well.
    m_placed << path;
    // Null and empty differ here: the default argument is null and means the built manual, while
    // QByteArray("") is empty but not null and makes a file of no bytes.
    if (contents.isNull())
        return QFile::copy(builtManual(), path) ? path : QString();
    QFile file(path);
    // A short write counts as a failure, as it would leave a different kind of damage than the row
    // asks for. The file is closed when the function returns.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return {};
    return path;
}

HelpWindow *tst_HelpWindow::openManual(const QString &topic)
{
    if (!varnhold::showHelp(topic))
        return nullptr;
    return varnhold::helpWindow();
}

void tst_HelpWindow::helpFileFoundInOrder_data()
{
    QTest::addColumn<QList<int>>("places");
    QTest::addColumn<int>("found"); // -1: none
    QTest::newRow("nowhere") << QList<int> {} << -1;
    // The rows place further copies in later places, so a search in the wrong order finds one of
    // those and fails.
    QTest::newRow("program folder before the data folders")
        << QList<int> { ProgramFolder, DataHome, ShareFolder } << int(ProgramFolder);
    QTest::newRow("own data folder before the shared ones")
        << QList<int> { DataHome, FirstDataDir, SecondDataDir } << int(DataHome);
    // Placed in the reverse order on purpose: the search order must decide, not which copy was
    // made first.
    QTest::newRow("shared data folders in their order")
        << QList<int> { SecondDataDir, FirstDataDir } << int(FirstDataDir);
    QTest::newRow("last data folder before the install folders")
        << QList<int> { ResourcesFolder, SecondDataDir } << int(SecondDataDir);
    QTest::newRow("share before resources") << QList<int> { ResourcesFolder, ShareFolder } << int(ShareFolder);
    QTest::newRow("resources alone") << QList<int> { ResourcesFolder } << int(ResourcesFolder);
}

void tst_HelpWindow::helpFileFoundInOrder()
{
    QFETCH(QList<int>, places);
    QFETCH(int, found);
    for (const int place : places)
        QVERIFY(!putManual(Place(place)).isEmpty());

    const QString path = varnhold::findHelpFile();
    // This row places nothing, so it also needs the program's own folder and the install folders
    // beside it to hold no manual.
    if (found < 0) {
        QVERIFY2(path.isEmpty(), qPrintable(path));
        return;
    }
    // For the share row, "bin/../share/varnhold/varnhold.qch" becomes
    // "share/varnhold/varnhold.qch".
    const QString expected = QDir::cleanPath(placeFolder(Place(found)) + QStringLiteral("/varnhold.qch"));
    QCOMPARE(path, expected);
    // Reported without "..", as a path to show and to register.
    QVERIFY(!path.contains(QStringLiteral("..")));
    QVERIFY(QFileInfo(path).isFile());
}

void tst_HelpWindow::damagedHelpFileMakesShowHelpFalse_data()
{
    QFile manual(builtManual());
    QVERIFY(manual.open(QIODevice::ReadOnly));
    // The damaged rows are cut from the real manual, so they change along with it.
    const QByteArray whole = manual.readAll();

    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("empty file") << QByteArray("");
    QTest::newRow("text, not a help file") << QByteArray("<html><body>manual</body></html>\n");
    // The start of the file is genuine and only the rest is missing, so a look at the header alone
    // would take it for a manual.
    QTest::newRow("first page only") << whole.left(512);
    // As long as the real manual, with every byte replaced: a check of the size alone would pass.
    QTest::newRow("bytes overwritten") << QByteArray(whole.size(), 'x');
}

void tst_HelpWindow::damagedHelpFileMakesShowHelpFalse()
{
    QFETCH(QByteArray, contents);
    QVERIFY(!putManual(DataHome, contents).isEmpty());
    // A good manual further down is not taken instead: the first one found is the manual.
    QVERIFY(!putManual(SecondDataDir).isEmpty());

    QVERIFY(!varnhold::showHelp(QStringLiteral("editor")));
    QVERIFY(!varnhold::helpWindow());
    // topLevelWidgets includes hidden windows, so one that was built but never shown is found too.
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY2(!qobject_cast<HelpWindow *>(widget), "a window of a failed request is left over");
}

void tst_HelpWindow::builtManualHasContentsAndIndex()
{
    const QString path = putManual(DataHome);
    HelpWindow *window = openManual(QString());
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("varnhold Manual"));
    QCOMPARE(window->size(), QSize(1000, 700));

    // Registered into the collection under the writable data folder.
    QCOMPARE(window->engine()->collectionFile(),
             QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/help.qhc"));
    QVERIFY(QFileInfo::exists(window->engine()->collectionFile()));
    QVERIFY(window->engine()->registeredDocumentations().contains(manualNamespace));
    // The engine must report the very file placed here, not merely some manual with the same
    // namespace.
    QCOMPARE(window->engine()->documentationFileName(manualNamespace), path);

    QCOMPARE(window->sideTabs()->count(), 3);
    QCOMPARE(window->sideTabs()->tabText(0), QStringLiteral("Contents"));
    QCOMPARE(window->sideTabs()->tabText(1), QStringLiteral("Index"));
    QCOMPARE(window->sideTabs()->tabText(2), QStringLiteral("Search"));
    QCOMPARE(window->searchLine()->placeholderText(), QStringLiteral("Search the manual"));

    // Contents: the manual's title page with its chapters, opened one level.
    QHelpContentModel *contents = window->engine()->contentModel();
    // The content model is filled in the background, so its first row is waited for. The single
    // row is the title page and holds the chapters.
    VARNHOLD_TRY_COMPARE(contents->rowCount(), 1);
    const QModelIndex top = contents->index(0, 0);
    QCOMPARE(contents->data(top, Qt::DisplayRole).toString(), QStringLiteral("Varnhold Manual"));
    // Fixed by the manual's table of contents: a chapter added or taken away changes this number.
    QCOMPARE(contents->rowCount(top), 7);
    // Opening the first level has to wait for the model as well, so this is retried.
    VARNHOLD_TRY_VERIFY(window->engine()->contentWidget()->isExpanded(top));

    // Index: every keyword the pages ask for as a topic.
    QHelpIndexModel *index = window->engine()->indexModel();
    VARNHOLD_TRY_VERIFY(index->rowCount() > 0);
    const QStringList keywords = index->stringList();
    for (const QString &topic : { QStringLiteral("editor"), QStringLiteral("diagrams"), QStringLiteral("results") })
        QVERIFY2(keywords.contains(topic), qPrintable(topic));

    // A page and what it links to come out of the help file.
    QVERIFY(window->browser()->source().path().endsWith(QStringLiteral("/index.html")));
    QVERIFY(window->browser()->toPlainText().contains(QStringLiteral("Varnhold Manual")));
    // A plain QTextBrowser can't load qthelp addresses. Getting the style sheet's bytes shows that
    // the browser asks the help engine for them.
    const QUrl style(QStringLiteral("qthelp://%1/manual/style.css").arg(manualNamespace));
    QVERIFY(window->browser()->loadResource(QTextDocument::StyleSheetResource, style).toByteArray().contains("body"));
}

// Every index entry leads to the section it names, not to the top of a page.
void tst_HelpWindow::keywordsOpenTheirSections()
{
    putManual(DataHome);
    HelpWindow *window = openManual(QString());
    QVERIFY(window);
    QHelpIndexModel *index = window->engine()->indexModel();
    // Without this wait the keyword list could still be empty, and the loop below would pass
    // without checking anything.
    VARNHOLD_TRY_VERIFY(index->rowCount() > 0);
    const QStringList keywords = index->stringList();
    for (const QString &keyword : keywords) {
        // One keyword may lead to several places, and each of them is checked.
        const QList<QHelpLink> links = window->engine()->documentsForKeyword(keyword);
        QVERIFY2(!links.isEmpty(), qPrintable(keyword));
        for (const QHelpLink &link : links) {
            const QString fragment = link.url.fragment();
            QVERIFY2(!fragment.isEmpty(), qPrintable(keyword + QLatin1String(": ") + link.url.toString()));
            // The page is read without the fragment, and the anchor is then looked for in its
            // bytes. For "SSH tunnel" the link ends in ssh.html#ssh, so the page must hold an
            // anchor with the name "ssh". The spelling is matched exactly: an id attribute in its
            // place would not count.
            const QByteArray page = window->engine()->fileData(link.url.adjusted(QUrl::RemoveFragment));
            QVERIFY2(page.contains("<a name=\"" + fragment.toUtf8() + "\">"),
                     qPrintable(keyword + QLatin1String(": ") + link.url.toString()));
        }
    }
}

void tst_HelpWindow::searchFindsThePageOfAWord_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("page");
    // Each word may stand in one page only, since the result is compared with a list of one name.
    // Using "passphrase" in a second chapter would break its row.
    QTest::newRow("editor") << QStringLiteral("autocommit") << QStringLiteral("editor.html");
    QTest::newRow("tunnels") << QStringLiteral("passphrase") << QStringLiteral("ssh.html");
    QTest::newRow("results") << QStringLiteral("clipboard") << QStringLiteral("results.html");
    QTest::newRow("diagrams") << QStringLiteral("Mermaid") << QStringLiteral("objects.html");
    QTest::newRow("monitoring") << QStringLiteral("checkpointer") << QStringLiteral("monitoring.html");
}

void tst_HelpWindow::searchFindsThePageOfAWord()
{
    QFETCH(QString, word);
    QFETCH(QString, page);
    putManual(DataHome);
    HelpWindow *window = openManual(QString());
    QVERIFY(window);
    QHelpSearchEngine *search = window->engine()->searchEngine();
    // Set before the test waits for anything: starts and ends are compared by number below, and a
    // missed start would leave the two counts unequal.
    QSignalSpy started(search, &QHelpSearchEngine::indexingStarted);
    QSignalSpy indexed(search, &QHelpSearchEngine::indexingFinished);
    QSignalSpy searched(search, &QHelpSearchEngine::searchingFinished);
    // Tab 2 is the search, after contents and index.
    window->sideTabs()->setCurrentIndex(2);
    window->searchLine()->setText(word);

    // The engine may index more than once after opening (its own set-up and
    // the rebuild); an answer counts only when no indexing began meanwhile.
    QStringList pages;
    for (int attempt = 0; attempt < 10; ++attempt) {
        // At rest means that at least one run has begun and as many have ended as began.
        QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty() && indexed.size() == started.size(),
                                 varnhold::test::timeout(20000));
        // Say one run has begun and ended, so runs is 1. If a second begins while the search is
        // under way, started grows to 2, the answer may come from a half-built index, and the loop
        // waits and asks again.
        const qsizetype runs = started.size();
        searched.clear();
        QTest::keyClick(window->searchLine(), Qt::Key_Return);
        QVERIFY(searched.wait(varnhold::test::timeout(10000)));
        // Drops the pages of an attempt that didn't count, which would otherwise show up twice.
        pages.clear();
        for (const QHelpSearchResult &result : search->searchResults(0, search->searchResultCount()))
            pages << result.url().fileName();
        if (started.size() == runs)
            break;
    }
    // After ten disturbed attempts the last answer is compared all the same.
    QCOMPARE(pages, QStringList { page });
}

void tst_HelpWindow::topicShowsItsPage_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("fragment");
    // A topic that is a keyword of the index opens its section, so the fragment is expected along
    // with the page.
    QTest::newRow("editor page") << QStringLiteral("editor") << QStringLiteral("editor.html")
                                 << QStringLiteral("editor");
    QTest::newRow("monitoring page") << QStringLiteral("results") << QStringLiteral("results.html")
                                     << QStringLiteral("results");
    QTest::newRow("object page") << QStringLiteral("diagrams") << QStringLiteral("objects.html")
                                 << QStringLiteral("diagrams");
    QTest::newRow("no page") << QString() << QStringLiteral("index.html") << QString();
    QTest::newRow("keyword of several words")
        << QStringLiteral("SSH tunnel") << QStringLiteral("ssh.html") << QStringLiteral("ssh");
    // "explain" is not in the index but "explain.html" is in the manual, so the page opens at its
    // top, without a fragment.
    QTest::newRow("page name, no keyword") << QStringLiteral("explain") << QStringLiteral("explain.html") << QString();
    // Neither a keyword nor a page: the title page is shown, and showHelp still counts as
    // successful.
    QTest::newRow("unknown topic") << QStringLiteral("nothing of the kind") << QStringLiteral("index.html")
                                   << QString();
}

void tst_HelpWindow::topicShowsItsPage()
{
    QFETCH(QString, topic);
    QFETCH(QString, page);
    QFETCH(QString, fragment);
    putManual(ProgramFolder);
    HelpWindow *window = openManual(topic);
    QVERIFY(window);
    const QUrl shown = window->browser()->source();
    QCOMPARE(shown.scheme(), QStringLiteral("qthelp"));
    QCOMPARE(shown.fileName(), page);
    // Compared even where it should be empty, so a fragment left over from another lookup is
    // noticed.
    QCOMPARE(shown.fragment(), fragment);
    // The address alone would look right for a page that could not be loaded; the text shows that
    // it was.
    QVERIFY(!window->browser()->toPlainText().isEmpty());
}

void tst_HelpWindow::oneWindowUntilClosed()
{
    putManual(FirstDataDir);
    // A QPointer turns null when the window is destroyed, which is how the test sees it go.
    QPointer<HelpWindow> first = openManual(QStringLiteral("editor"));
    QVERIFY(first);
    QSignalSpy indexedFirst(first->engine()->searchEngine(), &QHelpSearchEngine::indexingFinished);
    // Lets an indexing run of the first window end before that window is closed.
    QVERIFY(indexedFirst.wait(varnhold::test::timeout(20000)));

    // The second request only changes the page.
    QCOMPARE(openManual(QStringLiteral("diagrams")), first.data());
    QCOMPARE(first->browser()->source().fileName(), QStringLiteral("objects.html"));
    QCOMPARE(first->browser()->source().fragment(), QStringLiteral("diagrams"));

    // Closed, the window goes; the next request builds one and indexes again.
    QVERIFY(first->close());
    // Closing destroys the window from the event loop and not at once, so the pointer is watched
    // with retries.
    VARNHOLD_TRY_VERIFY(first.isNull());
    QVERIFY(!varnhold::helpWindow());
    QPointer<HelpWindow> second = openManual(QStringLiteral("results"));
    QVERIFY(second);
    // Bound to the second window's engine, so a signal of the first can't satisfy the wait.
    QSignalSpy indexed(second->engine()->searchEngine(), &QHelpSearchEngine::indexingFinished);
    QVERIFY(indexed.wait(varnhold::test::timeout(20000)));
    QCOMPARE(second->browser()->source().fileName(), QStringLiteral("results.html"));
}

void tst_HelpWindow::toolbarHistoryAndContents()
{
    putManual(DataHome);
    HelpWindow *window = openManual(QStringLiteral("editor"));
    QVERIFY(window);
    // The page a window opens with is the start of its history, so there is nothing to go back to.
    QVERIFY(!window->backAction()->isEnabled());
    QVERIFY(!window->forwardAction()->isEnabled());

    // The history is now editor, index. Back returns to the editor page and leaves the index page
    // ahead, so the two buttons swap their states; forward ends on the index page again.
    window->contentsAction()->trigger();
    QCOMPARE(window->browser()->source().fileName(), QStringLiteral("index.html"));
    QVERIFY(window->backAction()->isEnabled());
    window->backAction()->trigger();
    QCOMPARE(window->browser()->source().fileName(), QStringLiteral("editor.html"));
    QVERIFY(window->forwardAction()->isEnabled());
    QVERIFY(!window->backAction()->isEnabled());
    window->forwardAction()->trigger();
    QCOMPARE(window->browser()->source().fileName(), QStringLiteral("index.html"));

    // A link of the contents opens its page.
    const QUrl ssh(QStringLiteral("qthelp://%1/manual/ssh.html").arg(manualNamespace));
    // Emitted by hand in place of a click in the contents tree. The whole address is compared
    // afterwards, not only the file name.
    Q_EMIT window->engine()->contentWidget()->linkActivated(ssh);
    QCOMPARE(window->browser()->source(), ssh);
}

void tst_HelpWindow::webLinksGoToTheDesktop()
{
    putManual(DataHome);
    HelpWindow *window = openManual(QString());
    QVERIFY(window);
    const QUrl before = window->browser()->source();

    // The web address on the title page, clicked.
    const QUrl web(QStringLiteral("https://varnhold.org"));
    // The click below is only a signal, so this makes sure that the title page really has such a
    // link.
    QVERIFY(window->browser()->toHtml().contains(web.toString()));
    // The signal skips QTextBrowser's own handling of a click, so what follows is the window's
    // doing alone.
    Q_EMIT window->browser()->anchorClicked(web);
    QCOMPARE(m_catcher.urls, QList<QUrl> { web });
    // The manual stays on its page, and the web link leaves no entry in the history.
    QCOMPARE(window->browser()->source(), before);
    QVERIFY(!window->backAction()->isEnabled());
}

void tst_HelpWindow::movedHelpFileIsRegisteredAgain()
{
    const QString oldPath = putManual(SecondDataDir);
    QPointer<HelpWindow> window = openManual(QString());
    QVERIFY(window);
    QCOMPARE(window->engine()->documentationFileName(manualNamespace), oldPath);
    window->close();
    // The first window and its engine must be gone before the file is taken away and a new window
    // opens the same collection.
    VARNHOLD_TRY_VERIFY(window.isNull());

    QVERIFY(QFile::remove(oldPath));
    // The collection still knows the namespace under the old path, where there is no file any
    // more. Opening the manual has to replace that entry, or the engine would go on naming the old
    // file.
    const QString newPath = putManual(DataHome);
    window = openManual(QStringLiteral("editor"));
    QVERIFY(window);
    QCOMPARE(window->engine()->documentationFileName(manualNamespace), newPath);
    QCOMPARE(window->browser()->source().fileName(), QStringLiteral("editor.html"));
    // The text can only come from the new copy, as the old one was removed.
    QVERIFY(!window->browser()->toPlainText().isEmpty());
}

// Makes a QApplication, which the windows and widgets of these tests need, and runs the slots in
// the order of their declaration.
QTEST_MAIN(tst_HelpWindow)

#include "tst_helpwindow.moc"
