/*
 * Shows the manual from a compressed help file in a single window with contents, index, search and
 * page. showHelp finds the file, creates the window if none is open, registers the file with the
 * help engine and then asks for a topic. Topics, links and search results all meet in openUrl,
 * which gives manual pages to the browser and other addresses to the desktop. The browser reads
 * page data back through the engine, so registerDocumentation must succeed before showTopic can
 * find anything.
 */
#include "shell/helpwindow.h"

#include "connections/icons.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHelpContentModel>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QHelpIndexWidget>
#include <QHelpLink>
#include <QHelpSearchEngine>
#include <QHelpSearchResultWidget>
#include <QKeySequence>
#include <QLineEdit>
#include <QPointer>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace varnhold {

namespace {

const QString helpFileName = QStringLiteral("varnhold.qch");
const QString helpScheme = QStringLiteral("qthelp");

// The one help window of the process; the window deletes itself on close.
QPointer<HelpWindow> theHelpWindow;

} // namespace

HelpBrowser::HelpBrowser(QHelpEngine *engine, QWidget *parent)
    : QTextBrowser(parent)
    , m_engine(engine)
{
    setOpenExternalLinks(true);
}

// QTextBrowser can't read qthelp addresses itself, so pages, images and style sheets with that
// scheme come from the engine; other schemes keep the default handling.
QVariant HelpBrowser::loadResource(int type, const QUrl &name)
{
    if (name.scheme() == helpScheme)
        return m_engine->fileData(name);
    return QTextBrowser::loadResource(type, name);
}

// Builds the widgets only: the engine has no data until registerDocumentation sets it up, so the
// contents and index fill in later.
HelpWindow::HelpWindow(const QString &collectionFile)
    : QWidget(nullptr, Qt::Window)
    , m_engine(new QHelpEngine(collectionFile, this))
    , m_sideTabs(new QTabWidget)
    , m_searchLine(new QLineEdit)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("%1 Manual").arg(QCoreApplication::applicationName()));
    resize(1000, 700);

    m_browser = new HelpBrowser(m_engine, this);
    // Every link, to a manual page or to the web, goes through openUrl.
    m_browser->setOpenLinks(false);
    connect(m_browser, &QTextBrowser::anchorClicked, this, &HelpWindow::openUrl);

    m_sideTabs->setTabPosition(QTabWidget::West);
    m_sideTabs->setDocumentMode(true);
    QHelpContentWidget *contents = m_engine->contentWidget();
    m_sideTabs->addTab(contents, tr("Contents"));
    // The engine builds the contents in the background, so the tree can be expanded only once this
    // signal says they are there. Using the widget as context ends the connection with it.
    connect(m_engine->contentModel(), &QHelpContentModel::contentsCreated, contents,
            [contents] { contents->expandToDepth(1); });
    connect(contents, &QHelpContentWidget::linkActivated, this, &HelpWindow::openUrl);
    QHelpIndexWidget *index = m_engine->indexWidget();
    m_sideTabs->addTab(index, tr("Index"));
    connect(index, &QHelpIndexWidget::documentActivated, this,
            [this](const QHelpLink &document) { openUrl(document.url); });

    auto *searchPage = new QWidget;
    auto *searchLayout = new QVBoxLayout(searchPage);
    searchLayout->setContentsMargins(4, 4, 4, 4);
    m_searchLine->setPlaceholderText(tr("Search the manual"));
    searchLayout->addWidget(m_searchLine);
    QHelpSearchEngine *search = m_engine->searchEngine();
    searchLayout->addWidget(search->resultWidget());
    connect(m_searchLine, &QLineEdit::returnPressed, this, [this, search] { search->search(m_searchLine->text()); });
    connect(search->resultWidget(), &QHelpSearchResultWidget::requestShowLink, this, &HelpWindow::openUrl);
    m_sideTabs->addTab(searchPage, tr("Search"));

    auto *toolBar = new QToolBar;
    toolBar->setIconSize(QSize(16, 16));
    m_backAction = toolBar->addAction(themeIcon(QStringLiteral("go-previous"), QStyle::SP_ArrowBack), tr("Back"));
    m_backAction->setShortcut(QKeySequence::Back);
    // Starts disabled because there is no history yet; the browser's availability signals switch
    // it from then on.
    m_backAction->setEnabled(false);
    connect(m_backAction, &QAction::triggered, m_browser, &QTextBrowser::backward);
    m_forwardAction = toolBar->addAction(themeIcon(QStringLiteral("go-next"), QStyle::SP_ArrowForward), tr("Forward"));
    m_forwardAction->setShortcut(QKeySequence::Forward);
    m_forwardAction->setEnabled(false);
    connect(m_forwardAction, &QAction::triggered, m_browser, &QTextBrowser::forward);
    m_contentsAction = toolBar->addAction(themeIcon(QStringLiteral("go-home"), QStyle::SP_DirHomeIcon), tr("Contents"));
    connect(m_contentsAction, &QAction::triggered, this, [this] { showTopic(QString()); });
    connect(m_browser, &QTextBrowser::backwardAvailable, m_backAction, &QAction::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, m_forwardAction, &QAction::setEnabled);

    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(m_sideTabs);
    splitter->addWidget(m_browser);
    splitter->setStretchFactor(1, 1);
    // The two widths add up to the window's initial 1000; on resizing, the stretch factor gives
    // the extra width to the page.
    splitter->setSizes({ 280, 720 });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    layout->addWidget(splitter, 1);
}

bool HelpWindow::registerDocumentation(const QString &documentationFile)
{
    // Must come before setupData: a collection opened read-only could not take the registration
    // below.
    m_engine->setReadOnly(false);
    if (!m_engine->setupData())
        return false;
    // The namespace is read from the file itself; an empty one means that it is no readable help
    // file.
    const QString name = QHelpEngineCore::namespaceName(documentationFile);
    if (name.isEmpty())
        return false;
    // A namespace not yet registered has an empty file name and so differs as well. Unregistering
    // then fails without harm, so its result is not checked; for a moved manual it makes room for
    // the new path.
    if (m_engine->documentationFileName(name) != documentationFile) {
        m_engine->unregisterDocumentation(name);
        if (!m_engine->registerDocumentation(documentationFile))
            return false;
    }
    m_engine->searchEngine()->reindexDocumentation();
    return true;
}

void HelpWindow::showTopic(const QString &keyword)
{
    if (!keyword.isEmpty()) {
        // Identifiers come before keywords because only the first document is opened, so an exact
        // help ID wins over an index entry.
        QList<QHelpLink> documents = m_engine->documentsForIdentifier(keyword);
        documents.append(m_engine->documentsForKeyword(keyword));
        if (!documents.isEmpty()) {
            openUrl(documents.first().url);
            return;
        }
    }
    // If even the "index" page is missing, the browser keeps the page it had.
    if (keyword.isEmpty() || !showPage(keyword))
        showPage(QStringLiteral("index"));
}

bool HelpWindow::showPage(const QString &name)
{
    // The leading slash makes the whole file name match: "index" looks for "/index.html" and so
    // does not stop at "reindex.html". The first match in registration order is opened.
    const QString ending = QLatin1Char('/') + name + QStringLiteral(".html");
    for (const QString &space : m_engine->registeredDocumentations()) {
        for (const QUrl &url : m_engine->files(space, QString())) {
            if (url.path(QUrl::FullyDecoded).endsWith(ending)) {
                openUrl(url);
                return true;
            }
        }
    }
    return false;
}

void HelpWindow::openUrl(const QUrl &url)
{
    if (url.scheme() == helpScheme)
        m_browser->setSource(url);
    else
        QDesktopServices::openUrl(url);
}

QString findHelpFile()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    QStringList candidates { programFolder + QLatin1Char('/') + helpFileName };
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::AppDataLocation))
        candidates << folder + QLatin1Char('/') + helpFileName;
    candidates << programFolder + QStringLiteral("/../share/varnhold/") + helpFileName;
    candidates << programFolder + QStringLiteral("/../Resources/") + helpFileName;
    // Order decides: a manual beside the program wins over one in the data folders, and those over
    // the install places.
    for (const QString &candidate : std::as_const(candidates)) {
        if (QFileInfo::exists(candidate))
            return QDir::cleanPath(candidate);
    }
    return {};
}

bool showHelp(const QString &topic)
{
    const QString file = findHelpFile();
    if (file.isEmpty())
        return false;
    if (!theHelpWindow) {
        // The engine writes its collection, so that goes into the user's data folder, which may
        // not exist yet; the manual itself can lie in a read-only place.
        const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir().mkpath(dataFolder);
        auto *window = new HelpWindow(dataFolder + QStringLiteral("/help.qhc"));
        if (!window->registerDocumentation(file)) {
            // Never shown, so it would not delete itself through WA_DeleteOnClose. The shared
            // pointer is set only after success, and a later call tries again.
            delete window;
            return false;
        }
        theHelpWindow = window;
    }
    theHelpWindow->showTopic(topic);
    theHelpWindow->show();
    theHelpWindow->raise();
    theHelpWindow->activateWindow();
    return true;
}

HelpWindow *helpWindow()
{
    // The pointer clears itself when the window is destroyed, which happens from the event loop
    // shortly after closing.
    return theHelpWindow;
}

} // namespace varnhold
