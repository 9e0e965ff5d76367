/*
 * Describes one catalog object in tabs, built from the answers to a set of SQL statements.
 * refresh() sends the detail statements, gathers their answers in one shared record and, once the
 * last has arrived, hands them to showDetails(), which rebuilds the tabs, or to showMessage(),
 * which puts a text in their place. The diagram has statements of its own, sent by loadDiagram()
 * when its tab is in front. m_requestId ties both kinds of answers to the request they belong to,
 * and session state changes either start a refresh or show a message.
 */
#include "objects/objectpage.h"

#include "connections/icons.h"
#include "connections/messagestyle.h"
#include "objects/diagramtext.h"
#include "objects/diagramview.h"
#include "pg/queryrunner.h"
#include "results/plaintip.h"
#include "results/resulttextview.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace varnhold {

namespace {

// One detail section as a read-only table.
class DetailModel : public QAbstractTableModel
{
public:
    // The model holds its own copy of the section, so it does not depend on m_details, which the
    // next showDetails() overwrites.
    DetailModel(catalog::DetailSection section, QObject *parent)
        : QAbstractTableModel(parent)
        , m_section(std::move(section))
    { }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // The table is flat: a valid parent is a cell, and cells have no children.
        return parent.isValid() ? 0 : int(m_section.rows.size());
    }

    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_section.headers.size());
    }

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        // value() gives an empty text when a row has fewer cells than there are headers, so short
        // rows need no padding.
        const QString text = m_section.rows[size_t(index.row())].value(index.column());
        return role == Qt::ToolTipRole ? plainToolTip(text) : text;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        if (orientation == Qt::Horizontal)
            return m_section.headers.value(section);
        // Rows count from 1; makeDetailView() hides this header.
        return section + 1;
    }

private:
    catalog::DetailSection m_section;
};

// The answers of one request, shared by the callbacks of its statements.
struct Answers
{
    // Gets one entry per finished statement, an empty one for a failure, so its size tells how
    // many have finished. The entries lie in the order the callbacks ran.
    std::vector<pg::Result> results;
    QString error;
};

} // namespace

// Builds the widgets once; later refreshes only refill them. An empty name shows a placeholder
// title until showDetails() learns the real one. For kinds without a diagram, m_diagramPage,
// m_erdView and m_exportMenu stay null, which is why other methods test for them.
ObjectPage::ObjectPage(Session *session, const QString &database, catalog::ObjectKind kind, uint oid,
                       const QString &name, QWidget *parent)
    : WorkspacePage(parent)
    , m_session(session)
    , m_database(database)
    , m_kind(kind)
    , m_oid(oid)
    , m_title(name.isEmpty() ? tr("Loading…") : name)
{
    m_headerLabel = plainLabel(this);
    QFont bold = m_headerLabel->font();
    bold.setWeight(QFont::Bold);
    m_headerLabel->setFont(bold);
    m_headerLabel->setMargin(4);
    m_headerLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_messageLabel = wrappedLabel(this);
    m_messageLabel->setMargin(8);
    m_messageLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(true);
    m_definitionView = new ResultTextView(this);
    // The view is a child of the page but in no layout yet, so if it were visible it would lie on
    // top of the other widgets. showDetails() puts it into a tab when there is a definition.
    m_definitionView->hide();

    if (catalog::hasDiagram(kind)) {
        m_diagramPage = new QWidget(this);
        auto *diagramLayout = new QVBoxLayout(m_diagramPage);
        diagramLayout->setContentsMargins(0, 0, 0, 0);
        diagramLayout->setSpacing(0);
        auto *toolBar = new QToolBar(m_diagramPage);
        toolBar->setIconSize(QSize(16, 16));
        m_erdView = new ErdView(m_diagramPage);
        toolBar->addAction(themeIcon(QStringLiteral("zoom-fit-best"), Drawing::ZoomFit), tr("Fit"), m_erdView,
                           [this] { m_erdView->fitToWindow(); });
        toolBar->addAction(themeIcon(QStringLiteral("zoom-in"), Drawing::ZoomIn), tr("Zoom In"), m_erdView,
                           [this] { m_erdView->zoomBy(1.25); });
        // The two zoom factors are reciprocals, 1.25 * 0.8 = 1, so one step in and one step out
        // cancel each other.
        toolBar->addAction(themeIcon(QStringLiteral("zoom-out"), Drawing::ZoomOut), tr("Zoom Out"), m_erdView,
                           [this] { m_erdView->zoomBy(0.8); });
        toolBar->addAction(themeIcon(QStringLiteral("zoom-original"), Drawing::ZoomActual), tr("Actual Size"),
                           m_erdView, [this] { m_erdView->actualSize(); });
        toolBar->addSeparator();

        m_exportMenu = new QMenu(m_diagramPage);
        m_exportMenu->setObjectName(QStringLiteral("diagramExportMenu"));
        QAction *copyMermaid = m_exportMenu->addAction(tr("Copy as Mermaid"), this, [this] { copyDiagram(true); });
        copyMermaid->setObjectName(QStringLiteral("copyMermaid"));
        QAction *copyGraphviz = m_exportMenu->addAction(tr("Copy as Graphviz"), this, [this] { copyDiagram(false); });
        copyGraphviz->setObjectName(QStringLiteral("copyGraphviz"));
        m_exportMenu->addSeparator();
        const QStringList filters = m_erdView->fileFilters();
        // Labels are paired with the view's filters by position, so this list must keep the order
        // of fileFilters(). A filter beyond the last label shows its own text instead.
        const QStringList labels { tr("Save as SVG…"), tr("Save as PNG…"), tr("Save as PDF…"), tr("Save as Graphviz…"),
                                   tr("Save as Mermaid…") };
        for (int i = 0; i < filters.size(); ++i) {
            const QString filter = filters[i];
            m_exportMenu->addAction(labels.value(i, filter), this, [this, filter] { exportDiagram(filter); });
        }
        // The actions are enabled or disabled as the menu opens, so nothing has to follow the
        // diagram's changes in between.
        connect(m_exportMenu, &QMenu::aboutToShow, this, [this] { updateDiagramActions(); });

        auto *exportButton = new QToolButton(toolBar);
        exportButton->setIcon(themeIcon(QStringLiteral("document-export"),
                                        themeIcon(QStringLiteral("document-save-as"), QStyle::SP_DialogSaveButton)));
        exportButton->setText(tr("Export"));
        exportButton->setToolTip(tr("Copy the diagram as Mermaid or Graphviz, or save it to a file"));
        exportButton->setMenu(m_exportMenu);
        exportButton->setPopupMode(QToolButton::InstantPopup);
        // A tool button added as a widget does not take over the toolbar's style the way its own
        // actions do, so the style is copied here.
        exportButton->setToolButtonStyle(toolBar->toolButtonStyle());
        toolBar->addWidget(exportButton);
        auto *hint
            = new QLabel(tr("Drag to move a table, Ctrl+wheel to zoom, double-click a neighbour to open it."), toolBar);
        hint->setEnabled(false);
        toolBar->addWidget(hint);

        diagramLayout->addWidget(toolBar);
        diagramLayout->addWidget(m_erdView, 1);
        connect(m_tabs, &QTabWidget::currentChanged, this, [this] { onTabChanged(); });
        connect(m_erdView, &ErdView::tableActivated, this, [this](uint table) { onTableActivated(table); });
        m_diagramPage->hide();
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(m_headerLabel, 1);
    auto *headerBar = new QToolBar(this);
    headerBar->setIconSize(QSize(16, 16));
    m_reconnectAction = headerBar->addAction(reconnectIcon(), tr("Reconnect"), this, [this] {
        // m_session is a QPointer and turns null when the session is deleted, which can happen
        // while the page is still open.
        if (m_session)
            Q_EMIT reconnectRequested(m_session);
    });
    m_reconnectAction->setToolTip(
        tr("Close the connection to this server and open it again, e.g. when the network left it hanging"));
    m_disconnectAction = headerBar->addAction(disconnectIcon(), tr("Disconnect"), this, [this] {
        if (m_session)
            Q_EMIT disconnectRequested(m_session);
    });
    m_disconnectAction->setToolTip(tr("Disconnect from this server"));
    header->addWidget(headerBar);
    layout->addLayout(header);
    layout->addWidget(m_messageLabel);
    layout->addWidget(m_tabs, 1);

    auto *refreshAction
        = new QAction(themeIcon(QStringLiteral("view-refresh"), QStyle::SP_BrowserReload), tr("Refresh"), this);
    refreshAction->setShortcuts({ QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R) });
    // The shortcut works only while the focus is on this page or a child of it, so several open
    // pages do not compete for F5. It also needs the addAction() below, which ties the action to
    // the page.
    refreshAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(refreshAction, &QAction::triggered, this, [this] { refresh(); });
    addAction(refreshAction);

    if (m_session)
        connect(m_session, &Session::stateChanged, this, [this] { onSessionStateChanged(); });
    m_reconnectAction->setEnabled(m_session);
    m_disconnectAction->setEnabled(m_session);
    // Comes last because refresh() can call showMessage() straight away, which uses the tabs, the
    // labels and the definition view.
    refresh();
}

// Gives an invalid colour once the session is gone.
QColor ObjectPage::tabColor() const
{
    return m_session ? QColor::fromString(m_session->profile().color) : QColor();
}

// Sends all detail statements at once and lets their callbacks share one Answers record. The
// callback that brings the count to the expected number does the showing: with three statements,
// the first two return at sizes 1 and 2 and the third goes on. Without a runner or without
// statements a message appears and nothing is sent.
void ObjectPage::refresh()
{
    pg::QueryRunner *runner = m_session ? m_session->runner(m_database) : nullptr;
    const std::vector<QByteArray> texts = catalog::detailQueryTexts(m_kind, m_oid);
    if (!runner) {
        showMessage(tr("Not connected."), false);
        return;
    }
    if (texts.empty()) {
        showMessage(tr("Nothing is shown for this kind of object."), false);
        return;
    }
    const quint64 id = ++m_requestId;
    const auto answers = std::make_shared<Answers>();
    const size_t expected = texts.size();
    for (const QByteArray &sql : texts) {
        runner->run(sql, this, [this, id, answers, expected](const pg::QueryOutcome &outcome) {
            // A later refresh or a reconnect has raised the counter, so this answer belongs to a
            // request nobody waits for.
            if (id != m_requestId)
                return;
            // Only the first error is kept, and it is shown after the remaining statements have
            // answered too.
            if (!outcome.error.isEmpty() && answers->error.isEmpty())
                answers->error = outcome.error;
            // A failed statement must add an entry as well, or the count would never reach the
            // expected number and the page would keep its old content. Of several results the last
            // one counts.
            answers->results.push_back(outcome.results.empty() ? pg::Result() : outcome.results.back());
            if (answers->results.size() < expected)
                return;
            if (!answers->error.isEmpty()) {
                showMessage(answers->error, true);
                return;
            }
            showDetails(catalog::objectDetails(m_kind, answers->results));
            // showDetails() blocks the tab signals, so onTabChanged() does not run for the
            // restored tab and the load has to start here. It ignores m_diagramLoaded, so
            // refreshing with the diagram in front queries it again.
            if (m_diagramPage && m_tabs->currentWidget() == m_diagramPage)
                loadDiagram();
        });
    }
}

// Empties the tab widget without losing the two reusable pages: the detail tables are deleted,
// while the definition view and the diagram page become hidden children of this page again. Both
// showDetails() and showMessage() start from this state.
void ObjectPage::takeBackTabs()
{
    // Collected before clear(), which removes the pages from the tab widget but does not delete
    // them; afterwards they could no longer be reached by index.
    std::vector<QWidget *> detailViews;
    for (int i = 0; i < m_tabs->count(); ++i) {
        QWidget *page = m_tabs->widget(i);
        if (page != m_definitionView && page != m_diagramPage)
            detailViews.push_back(page);
    }
    // Removing tabs changes the current one, and onTabChanged() could then load a diagram in the
    // middle of the teardown.
    const QSignalBlocker blocker(m_tabs);
    m_tabs->clear();
    // Deletion waits for the event loop, so a call that came in through one of these views can
    // still return into it.
    for (QWidget *view : detailViews)
        view->deleteLater();
    // Reused for every showing, never deleted with the tabs.
    m_definitionView->setParent(this);
    m_definitionView->hide();
    if (m_diagramPage) {
        m_diagramPage->setParent(this);
        m_diagramPage->hide();
    }
}

// Rebuilds every tab from fresh details and keeps the chosen tab and the keyboard focus where it
// can. An empty title means that the object was not found; the message then uses the last known
// name.
void ObjectPage::showDetails(const catalog::ObjectDetails &details)
{
    m_details = details;
    if (details.title.isEmpty()) {
        showMessage(tr("%1 is not there any more.").arg(m_title), true);
        return;
    }
    // Must be read before takeBackTabs(), which removes the tabs.
    const QString currentTab = m_tabs->count() > 0 ? m_tabs->tabText(m_tabs->currentIndex()) : QString();
    // The focused table goes with the rebuild; without a focus inside the
    // page its F5 and Ctrl+R would not reach it again.
    QWidget *focus = QApplication::focusWidget();
    const bool hadFocus = focus && (focus == this || isAncestorOf(focus));
    takeBackTabs();
    m_headerLabel->setText(details.title + QStringLiteral("  \u00b7  ") + details.kindName);
    m_messageLabel->hide();
    m_tabs->show();

    // Adding the first tab and restoring the old one both change the current tab. Unblocked, that
    // could start a diagram load here in addition to the one refresh() starts after this method.
    const QSignalBlocker blocker(m_tabs);
    m_tabs->addTab(makeDetailView(details.overview, m_tabs), details.overview.title);
    for (const catalog::DetailSection &section : details.sections) {
        // A section called Columns with 12 rows gets the tab "Columns (12)"; an empty one stays
        // "Columns".
        const QString tabTitle = section.rows.empty()
            ? section.title
            : QStringLiteral("%1 (%2)").arg(section.title).arg(section.rows.size());
        m_tabs->addTab(makeDetailView(section, m_tabs), tabTitle);
    }
    if (!details.definition.isEmpty()) {
        m_definitionView->setText(details.definition);
        m_tabs->addTab(m_definitionView, tr("Definition"));
    }
    if (m_diagramPage)
        m_tabs->addTab(m_diagramPage, tr("Diagram"));
    // If no label matches, the overview stays in front, because the first tab added becomes the
    // current one.
    for (int i = 0; i < m_tabs->count(); ++i) {
        if (m_tabs->tabText(i) == currentTab) {
            m_tabs->setCurrentIndex(i);
            break;
        }
    }
    if (hadFocus) {
        // The diagram page is just a container for the toolbar and the view, so the focus goes to
        // the view inside it.
        QWidget *shown = m_tabs->currentWidget();
        (shown == m_diagramPage ? m_erdView : shown)->setFocus(Qt::OtherFocusReason);
    }
    // Signalled only on a real change, such as the first answer replacing the placeholder or the
    // object having been renamed.
    if (details.title != m_title) {
        m_title = details.title;
        Q_EMIT titleChanged();
    }
}

// Replaces the tabs with a single text and drops what belonged to them, the diagram included.
// Clearing m_diagramLoaded makes the next visit to the diagram tab query it again. The tab widget
// stays hidden until showDetails() shows it.
void ObjectPage::showMessage(const QString &text, bool error)
{
    takeBackTabs();
    if (m_erdView)
        m_erdView->clear();
    m_diagram = {};
    m_diagramLoaded = false;
    m_tabs->hide();
    m_definitionView->setText(QString());
    // The empty style sheet matters too: it removes the error look that an earlier message may
    // have left.
    m_messageLabel->setStyleSheet(error ? errorStyleSheet() : QString());
    m_messageLabel->setText(text);
    m_messageLabel->show();
}

QTableView *ObjectPage::makeDetailView(const catalog::DetailSection &section, QWidget *parent)
{
    auto *view = new QTableView(parent);
    // setModel() does not take ownership, so the view is made the model's parent and takes the
    // model along when takeBackTabs() deletes it.
    view->setModel(new DetailModel(section, view));
    view->setAlternatingRowColors(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().lineSpacing() + 6);
    view->horizontalHeader()->setStretchLastSection(true);
    // Measures the cells, so it has to come after setModel().
    view->resizeColumnsToContents();
    return view;
}

// Loads the diagram on the first visit to its tab; later visits reuse it until showMessage()
// clears the flag.
void ObjectPage::onTabChanged()
{
    if (m_diagramPage && m_tabs->currentWidget() == m_diagramPage && !m_diagramLoaded)
        loadDiagram();
}

// Queries the diagram and passes it to the view when every statement has succeeded. Does nothing
// without a diagram view, a session or a runner.
void ObjectPage::loadDiagram()
{
    if (!m_erdView || !m_session)
        return;
    pg::QueryRunner *runner = m_session->runner(m_database);
    if (!runner)
        return;
    // Set before the answers arrive, so that leaving the tab and coming back meanwhile does not
    // send the statements twice.
    m_diagramLoaded = true;
    const catalog::DiagramScope scope = m_kind == catalog::ObjectKind::Database ? catalog::DiagramScope::Database
        : m_kind == catalog::ObjectKind::Schema                                 ? catalog::DiagramScope::Schema
                                                                                : catalog::DiagramScope::Table;
    const std::vector<QByteArray> texts = catalog::diagramQuery(scope, m_oid);
    // Takes the current number without raising it: the diagram belongs to the details on show, and
    // the next refresh or reconnect makes its answers stale as well.
    const quint64 id = m_requestId;
    const auto results = std::make_shared<std::vector<pg::Result>>();
    const size_t expected = texts.size();
    // Only a table page has a table to focus on; 0 stands for none.
    const uint focus = m_kind == catalog::ObjectKind::Table ? m_oid : 0;
    for (const QByteArray &sql : texts) {
        runner->run(sql, this, [this, id, results, expected, focus](const pg::QueryOutcome &outcome) {
            // A failed statement leaves the diagram as it was: the details
            // above say what the server said about the object.
            if (id != m_requestId || !outcome.error.isEmpty())
                return;
            results->push_back(outcome.results.empty() ? pg::Result() : outcome.results.back());
            // A failed statement adds nothing, so the count falls short for good: with three
            // statements and one failure it ends at 2, and setDiagram() is not called.
            if (results->size() != expected)
                return;
            m_diagram = catalog::parseDiagram(focus, *results);
            m_erdView->setDiagram(m_diagram);
        });
    }
}

// Called only from the export menu's own signal, so m_exportMenu is not null here.
void ObjectPage::updateDiagramActions()
{
    const bool hasTables = m_erdView && !m_erdView->diagram().tables.empty();
    for (QAction *action : m_exportMenu->actions())
        action->setEnabled(hasTables);
}

// Takes the diagram from the view, the same one that the emptiness check and
// updateDiagramActions() look at.
void ObjectPage::copyDiagram(bool mermaid)
{
    if (!m_erdView || m_erdView->diagram().tables.empty())
        return;
    const catalog::Diagram &diagram = m_erdView->diagram();
    QApplication::clipboard()->setText(mermaid ? erd::toMermaid(diagram) : erd::toGraphviz(diagram));
}

// Asks for a file name and lets the view write the diagram there. Cancelling the dialog leaves the
// settings untouched.
void ObjectPage::exportDiagram(const QString &filter)
{
    if (!m_erdView || m_erdView->diagram().tables.empty())
        return;
    // Takes the first suffix out of a filter: "Image (*.svg)" would give ".svg".
    static const QRegularExpression suffixPattern(QStringLiteral("\\*(\\.\\w+)"));
    const QString extension = suffixPattern.match(filter).captured(1);
    QString baseName = m_title;
    // These characters are not allowed in Windows file names, and the slash would be read as a
    // folder: "a/b" becomes "a_b".
    for (const QChar c : QStringLiteral("\\/:*?\"<>|"))
        baseName.replace(c, QLatin1Char('_'));
    QSettings settings;
    const QString folder = settings.value(QStringLiteral("files/lastDirectory")).toString();
    const QString suggested = folder.isEmpty() ? baseName + extension : QDir(folder).filePath(baseName + extension);
    QString file = QFileDialog::getSaveFileName(this, tr("Export Diagram"), suggested, filter);
    if (file.isEmpty())
        return;
    // saveTo() receives the file name but not the chosen filter, so a bare "orders" is completed,
    // for example to "orders.svg".
    if (QFileInfo(file).suffix().isEmpty())
        file += extension;
    // Stored before saving, so the folder is remembered even if the save fails.
    settings.setValue(QStringLiteral("files/lastDirectory"), QFileInfo(file).absolutePath());
    QString error;
    if (!m_erdView->saveTo(file, &error))
        QMessageBox::warning(this, tr("Export Diagram"), tr("Could not save %1:\n%2").arg(file, error),
                             QMessageBox::Ok);
}

// Opens nothing itself: it passes the table's oid on with this page's session and database, and
// the receiver of the signal decides.
void ObjectPage::onTableActivated(uint oid)
{
    Q_EMIT objectRequested(m_session, m_database, catalog::ObjectKind::Table, oid);
}

// Keeps the page in step with its session. A deleted session counts as disconnected. Both buttons
// stay usable while connecting and after a failure, so a stuck attempt can be ended or repeated.
void ObjectPage::onSessionStateChanged()
{
    const Session::State state = m_session ? m_session->state() : Session::Disconnected;
    m_reconnectAction->setEnabled(m_session && state != Session::Disconnected);
    m_disconnectAction->setEnabled(m_session && state != Session::Disconnected);
    switch (state) {
    case Session::Disconnected:
        showMessage(tr("Not connected."), false);
        break;
    case Session::Connecting:
        // Makes answers still under way stale, so they cannot replace the message below.
        ++m_requestId;
        showMessage(tr("Reconnecting…"), false);
        break;
    case Session::Connected:
        refresh();
        break;
    case Session::Failed:
        // m_session is not null here, since a null session was mapped to Disconnected above.
        showMessage(tr("Could not reconnect: %1").arg(m_session->errorText()), true);
        break;
    }
}

} // namespace varnhold
