/*
 * Shows one query result on pages that share a ResultModel: a grid, a text table and a single
 * record, with a message label as a further page. Rows come in by two paths. A caller may feed a
 * run through beginRun, appendResult and finishRun, in that order, or hand SQL to run, whose
 * outcome reaches showOutcome and fills the model through the same beginRun and appendResult. The
 * model's signals drive the rest: they mark the text stale, hold back painting, move the record
 * and refresh the editing tools. m_running and m_generation tell whether a run is open and whether
 * an outcome still belongs to it.
 */
#include "results/resultview_p.h"

#include "connections/icons.h"
#include "connections/messagestyle.h"
#include "results/exportwriter.h"
#include "results/griddelegate.h"
#include "results/resultmodel.h"
#include "results/resulttextview.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace varnhold {

namespace {

// Pixel limits for fitColumns. A long column name may claim more room than long values, since the
// wider of the two capped widths wins.
constexpr int maxHeaderWidth = 600;
constexpr int maxContentWidth = 400;
constexpr int textPageRowLimit = 10000;
// The text table pads every row to its widest cell, so one long value would
// make each of the page's rows as long; longer cells are cut on the Text page.
constexpr int textPageCellWidth = 500;
// Each chunk of a fed run would repaint the whole grid; while rows stream in
// the grid is repainted at most about this often (milliseconds).
constexpr int rowPaintInterval = 50;
// Rows measured per column when fitting: about a screen of them. Qt's default
// of 1000 costs tens of milliseconds on a wide first chunk.
constexpr int fitPrecisionRows = 50;

// The values are the tab indexes of m_pageTabs, so they must keep the order of its addTab calls.
// The message label has no value here because no tab leads to it.
enum Page {
    GridPage = 0,
    TextPage = 1,
    RecordPage = 2,
};

} // namespace

// Turns one source row on its side: each source column becomes a row holding its name and its
// value. The chosen row number outlives a reset of the source and may then lie past its end, which
// data checks for.
RecordModel::RecordModel(ResultModel *source, QObject *parent)
    : QAbstractTableModel(parent)
    , m_source(source)
{
    // A new result may have other columns on the same row number: the rows
    // shown here are the source's columns, so they are reset with it.
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
}

int RecordModel::rowCount(const QModelIndex &parent) const
{
    // A negative m_row means that no row is chosen, and the table is then empty rather than a list
    // of names without values.
    if (parent.isValid() || m_row < 0)
        return 0;
    return m_source->columnCount();
}

int RecordModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant RecordModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || m_row < 0 || m_row >= m_source->rowCount())
        return {};
    if (index.column() == 0) {
        if (role != Qt::DisplayRole)
            return {};
        return m_source->headerData(index.row(), Qt::Horizontal, Qt::DisplayRole);
    }
    // Rows and columns swap here: with m_row at 7, the value cell in row 3 reads column 3 of
    // source row 7. The role is passed through, so the value keeps whatever look the source gives
    // it, while the name column answers the display role only.
    return m_source->data(m_source->index(m_row, index.row()), role);
}

QVariant RecordModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == 0 ? tr("Column") : tr("Value");
}

// A full reset, because another row changes every value and leaving or entering the negative state
// also changes the row count. The number is stored unchecked.
void RecordModel::setRow(int row)
{
    beginResetModel();
    m_row = row;
    endResetModel();
}

ResultView::ResultView(QWidget *parent)
    : QWidget(parent)
{
    // The model comes first: the grid, the record model and the edit state
    // all read it while the rest is built.
    m_model = new ResultModel(this);

    m_titleLabel = plainLabel(this, "title");
    QFont titleFont = m_titleLabel->font();
    titleFont.setWeight(QFont::Bold);
    m_titleLabel->setFont(titleFont);
    m_statusLabel = plainLabel(this, "status");

    m_runAgainButton = new QToolButton(this);
    m_runAgainButton->setObjectName(QStringLiteral("runAgainButton"));
    m_runAgainButton->setIcon(themeIcon(QStringLiteral("view-refresh"), QStyle::SP_BrowserReload));
    m_runAgainButton->setToolTip(tr("Run again"));
    m_runAgainButton->setAutoRaise(true);

    m_runAgain
        = new QAction(themeIcon(QStringLiteral("view-refresh"), QStyle::SP_BrowserReload), tr("Run Again"), this);
    m_runAgain->setShortcuts({ QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R) });
    // The keys work only while the focus is in this view or one of its children, so several result
    // views in one window do not compete for F5.
    m_runAgain->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_runAgain->setEnabled(false);
    addAction(m_runAgain);
    connect(m_runAgain, &QAction::triggered, this, &ResultView::runAgain);
    // The button takes its icon, text and enabled state from the action, so the code below only
    // ever enables or disables m_runAgain.
    m_runAgainButton->setDefaultAction(m_runAgain);

    m_stopButton = new QToolButton(this);
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    m_stopButton->setIcon(themeIcon(QStringLiteral("process-stop"), Drawing::Stop));
    m_stopButton->setText(tr("Stop"));
    m_stopButton->setToolTip(tr("Stop the query"));
    m_stopButton->setAutoRaise(true);
    // Only rerunQuery shows the button, since stop needs a runner to reach the connection; a run
    // fed from outside leaves it hidden.
    m_stopButton->hide();
    connect(m_stopButton, &QToolButton::clicked, this, &ResultView::stop);

    m_editBanner = plainLabel(this, "editBanner");
    m_editMessage = wrappedLabel(this, "editMessage");
    // Apart from the banner beside it.
    m_editMessage->setContentsMargins(8, 0, 0, 0);
    m_editMessage->hide();

    // The grid exists before the edit actions so they can be put on it.
    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("grid"));

    m_editToolBar = new QToolBar(this);
    m_editToolBar->setObjectName(QStringLiteral("editToolBar"));
    m_editToolBar->setIconSize(QSize(16, 16));
    m_editToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Creates an action, puts it on both the toolbar and the grid and connects its handler. Save
    // and Discard pass an empty key sequence and so get no shortcut.
    const auto editAction = [this](const QIcon &icon, const QString &text, const QKeySequence &shortcut,
                                   const std::function<void()> &handler) {
        auto *action = new QAction(icon, text, this);
        if (!shortcut.isEmpty())
            action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        m_editToolBar->addAction(action);
        // On the grid too, so the shortcut works while the toolbar is hidden.
        m_grid->addAction(action);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    m_addRow = editAction(themeIcon(QStringLiteral("list-add"), Drawing::AddRow), tr("Add Row"),
                          QKeySequence(Qt::CTRL | Qt::Key_Insert), [this] { addRow(); });
    m_deleteRows = editAction(themeIcon(QStringLiteral("list-remove"), Drawing::DeleteRows), tr("Delete Rows"),
                              QKeySequence(QKeySequence::Delete), [this] { deleteSelectedRows(); });
    m_setNull = editAction(themeIcon(QStringLiteral("edit-clear"), Drawing::SetNull), tr("Set NULL"),
                           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N),
                           [this] { m_model->setNull(m_grid->selectionModel()->selectedIndexes()); });
    m_save = editAction(themeIcon(QStringLiteral("document-save"), QStyle::SP_DialogSaveButton), tr("Save"), {},
                        [this] { Q_EMIT saveRequested(); });
    m_discard = editAction(themeIcon(QStringLiteral("edit-undo"), Drawing::Discard), tr("Discard"), {},
                           [this] { m_model->discardChanges(); });

    connect(m_model, &ResultModel::changesChanged, this, &ResultView::updateEditState);
    connect(m_model, &ResultModel::editTargetChanged, this, &ResultView::updateEditState);

    m_editButton = new QToolButton(this);
    m_editButton->setObjectName(QStringLiteral("editButton"));
    m_editButton->setIcon(themeIcon(QStringLiteral("document-edit"), QStyle::SP_FileDialogDetailedView));
    m_editButton->setText(tr("Edit"));
    m_editButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_editButton->setToolTip(tr("Show the editing tools"));
    m_editButton->setCheckable(true);
    m_editButton->setAutoRaise(true);
    connect(m_editButton, &QToolButton::toggled, this, &ResultView::updateEditState);

    m_pageTabs = new QTabBar(this);
    m_pageTabs->setObjectName(QStringLiteral("pageTabs"));
    m_pageTabs->setShape(QTabBar::RoundedWest);
    m_pageTabs->setExpanding(false);
    m_pageTabs->setDrawBase(false);
    m_pageTabs->addTab(tr("Grid"));
    m_pageTabs->addTab(tr("Text"));
    m_pageTabs->addTab(tr("Record"));
    m_pageTabs->setTabToolTip(GridPage, tr("The rows in a table, editable"));
    m_pageTabs->setTabToolTip(TextPage, tr("The rows as text, to copy out; Alt+drag selects a block"));
    m_pageTabs->setTabToolTip(RecordPage, tr("One row at a time"));
    connect(m_pageTabs, &QTabBar::currentChanged, this, &ResultView::switchPage);

    m_previousRow = new QAction(themeIcon(QStringLiteral("go-up"), QStyle::SP_ArrowUp), tr("Previous Row"), this);
    connect(m_previousRow, &QAction::triggered, this, [this] { stepRecord(-1); });
    m_nextRow = new QAction(themeIcon(QStringLiteral("go-down"), QStyle::SP_ArrowDown), tr("Next Row"), this);
    connect(m_nextRow, &QAction::triggered, this, [this] { stepRecord(1); });

    m_exportButton = makeExportButton();

    auto *topRow = new QHBoxLayout;
    topRow->setContentsMargins(4, 2, 4, 2);
    topRow->addWidget(m_titleLabel);
    topRow->addStretch();
    topRow->addWidget(m_editButton);
    topRow->addWidget(m_exportButton);
    topRow->addWidget(m_stopButton);
    topRow->addWidget(m_runAgainButton);

    m_grid->setModel(m_model);
    m_grid->setItemDelegate(new GridDelegate(m_grid));
    m_grid->setAlternatingRowColors(true);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_grid->horizontalHeader()->setResizeContentsPrecision(fitPrecisionRows);
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 6);
    // Fitting comes before every other reaction of the view, so the pages
    // and the record see the fitted widths.
    const auto fitOnArrival = [this] {
        // A result with columns but no rows yet is fitted to its headers and stays unfitted in
        // m_fitted, so the first rows cause one more fit. Chunks after that leave the widths
        // alone, including those the user has dragged. beginRun clears the flag for the next
        // result.
        if (m_fitted || m_model->columnCount() == 0)
            return;
        m_fitted = m_model->rowCount() > 0;
        fitColumns();
    };
    // Qt calls slots in the order they were connected. These two must stay below setModel, so that
    // the header already knows the new columns when widths are set, and above the record model and
    // the other reactions to the same signals.
    connect(m_model, &QAbstractItemModel::modelReset, this, fitOnArrival);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, fitOnArrival);

    m_messageLabel = wrappedLabel(this, "message");
    m_messageLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_messageLabel->setMargin(8);

    m_textView = new ResultTextView(this);
    m_textView->setObjectName(QStringLiteral("textView"));

    m_paintThrottle = new QTimer(this);
    m_paintThrottle->setSingleShot(true);
    m_paintThrottle->setInterval(rowPaintInterval);
    connect(m_paintThrottle, &QTimer::timeout, this, &ResultView::resumeGridPaint);

    m_recordModel = new RecordModel(m_model, this);
    m_recordView = new QTableView(this);
    m_recordView->setObjectName(QStringLiteral("recordView"));
    m_recordView->setModel(m_recordModel);
    m_recordView->setAlternatingRowColors(true);
    m_recordView->verticalHeader()->hide();
    m_recordView->horizontalHeader()->setStretchLastSection(true);
    m_recordView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_recordView->verticalHeader()->setDefaultSectionSize(m_recordView->fontMetrics().height() + 6);

    // The selection model was created by setModel above; replacing the grid's model would replace
    // it too and lose this connection. Losing the current cell matters only while the Record page
    // is showing.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
        if (m_pageIndex == RecordPage || current.isValid())
            updateRecord();
    });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_textStale = true;
        showView(false);
    });
    // The Text page is not rendered again for each chunk, which would format the rows so far over
    // and over. The chunk only marks it stale, and the showView call at the end of the run brings
    // it up to date.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] {
        m_textStale = true;
        throttleGridPaint();
    });
    // The grid follows a new row order by itself; the other two pages have to be refreshed.
    connect(m_model, &QAbstractItemModel::layoutChanged, this, [this] {
        m_textStale = true;
        if (m_pageIndex != GridPage)
            showView(false);
    });
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] {
        m_textStale = true;
        if (m_pageIndex == RecordPage)
            updateRecord();
    });

    auto *recordPage = new QWidget(this);
    auto *recordLayout = new QVBoxLayout(recordPage);
    recordLayout->setContentsMargins(0, 0, 0, 0);
    recordLayout->setSpacing(0);
    // The layout makes recordPage the parent of m_recordView, and showView relies on that when it
    // switches the stack to m_recordView's parent widget.
    recordLayout->addWidget(m_recordView);
    auto *recordBar = new QHBoxLayout;
    recordBar->setContentsMargins(4, 0, 4, 2);
    auto *recordTools = new QToolBar(recordPage);
    recordTools->setIconSize(QSize(16, 16));
    recordTools->addAction(m_previousRow);
    recordTools->addAction(m_nextRow);
    recordBar->addWidget(recordTools);
    m_recordPosition = plainLabel(recordPage, "recordPosition");
    recordBar->addWidget(m_recordPosition);
    recordBar->addStretch();
    recordLayout->addLayout(recordBar);

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("pages"));
    m_pages->addWidget(m_grid);
    m_pages->addWidget(m_textView);
    m_pages->addWidget(recordPage);
    m_pages->addWidget(m_messageLabel);

    m_statusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *bottomRow = new QHBoxLayout;
    bottomRow->setContentsMargins(4, 2, 4, 2);
    bottomRow->addWidget(m_editBanner);
    bottomRow->addWidget(m_editMessage, 1);
    bottomRow->addStretch();
    bottomRow->addWidget(m_statusLabel);

    auto *middleRow = new QHBoxLayout;
    middleRow->setContentsMargins(0, 0, 0, 0);
    middleRow->setSpacing(0);
    middleRow->addWidget(m_pageTabs, 0, Qt::AlignTop);
    middleRow->addWidget(m_pages, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(topRow);
    layout->addWidget(m_editToolBar);
    layout->addLayout(middleRow, 1);
    layout->addLayout(bottomRow);

    // Both calls need the page stack and the editing widgets, so they come last. No model signal
    // has arrived yet, hence the direct call that gives the tools their first state.
    showText(tr("Run a statement with Ctrl+Enter, or double-click an item under DBA Tools or System Info."), false);
    updateEditState();
}

// Serves clicks on the tab bar as well as calls from code. m_pageIndex is set before the tab bar
// is moved, so the nested call that currentChanged then makes returns at the first test.
void ResultView::switchPage(int index)
{
    if (index == m_pageIndex)
        return;
    m_pageIndex = index;
    if (m_pageTabs->currentIndex() != index)
        m_pageTabs->setCurrentIndex(index);
    showView(false);
}

// Puts the page of the chosen tab in front. Starting a run forces it, to lift a message off the
// page; other callers pass false, so that an error stays readable while the model has no columns.
void ResultView::showView(bool force)
{
    // An idle text, message or error stays until a result with columns comes.
    if (!force && m_pages->currentWidget() == m_messageLabel && m_model->columnCount() == 0)
        return;
    switch (m_pageIndex) {
    case GridPage:
        m_pages->setCurrentWidget(m_grid);
        break;
    case TextPage:
        // Rendering waits until the page is really shown, so changes made while another page is in
        // front cost only the flag.
        if (m_textStale) {
            renderText();
            m_textStale = false;
        }
        m_pages->setCurrentWidget(m_textView);
        break;
    case RecordPage:
        updateRecord();
        m_pages->setCurrentWidget(m_recordView->parentWidget());
        break;
    }
}

// Formats the row store in display order. It does not go through the model's cells, so edits still
// pending in the model are not part of the text.
void ResultView::renderText()
{
    catalog::ExportOptions options;
    options.format = int(catalog::ExportFormat::TextTable);
    options.rowLimit = textPageRowLimit;
    options.maxColumnWidth = textPageCellWidth;
    options.rows = m_model->permutation();
    m_textView->setText(catalog::exportToString(m_model->rowStore(), options));
}

// The record follows the grid's current cell. Without one it falls back to the first row, so a
// result of 20 rows opens as "Row 1 of 20"; an empty result gives -1, which empties the table and
// disables both step actions.
void ResultView::updateRecord()
{
    const QModelIndex current = m_grid->currentIndex();
    const int row = current.isValid() ? current.row() : (m_model->rowCount() > 0 ? 0 : -1);
    // setRow resets the record table and so drops its selection; skipping it for an unchanged row
    // keeps that in place.
    if (row != m_recordModel->row())
        m_recordModel->setRow(row);
    m_recordView->resizeColumnToContents(0);
    m_previousRow->setEnabled(row > 0);
    m_nextRow->setEnabled(row >= 0 && row + 1 < m_model->rowCount());
    m_recordPosition->setText(row < 0 ? QString() : tr("Row %1 of %2").arg(row + 1).arg(m_model->rowCount()));
}

// Steps by moving the grid's current cell, so grid and record stay on the same row when the user
// changes pages. The column is kept; with no current cell it is -1 and becomes 0.
void ResultView::stepRecord(int delta)
{
    const int target = m_recordModel->row() + delta;
    if (target < 0 || target >= m_model->rowCount())
        return;
    const int column = std::max(m_grid->currentIndex().column(), 0);
    m_grid->setCurrentIndex(m_model->index(target, column));
    updateRecord();
}

// The grid's own fit covers cells and header together, so the header is measured again to give
// each its own limit. Cells 900 pixels wide under a header of 120 end at 400; cells of 120 under a
// header of 500 end at 500, because only the fitted width is cut to 400.
void ResultView::fitColumns()
{
    m_grid->resizeColumnsToContents();
    QHeaderView *header = m_grid->horizontalHeader();
    const QFontMetrics metrics = header->fontMetrics();
    for (int i = 0; i < m_model->columnCount(); ++i) {
        QStyleOptionHeader option;
        option.initFrom(header);
        option.section = i;
        option.orientation = Qt::Horizontal;
        option.text = m_model->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
        const QSize textSize = metrics.size(0, option.text);
        const int headerWidth
            = std::min(header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, textSize, header).width(),
                       maxHeaderWidth);
        const int contentWidth = std::min(m_grid->columnWidth(i), maxContentWidth);
        m_grid->setColumnWidth(i, std::max(headerWidth, contentWidth));
    }
}

// With chunks at 0, 20, 40 and 70 ms, the first is painted and starts the timer, the next two find
// it active and switch painting off, the timeout at 50 ms paints them together, and the last
// starts a new round. The timer is not restarted by later chunks, so a steady stream cannot put
// off the repaint.
void ResultView::throttleGridPaint()
{
    // Rows the user adds, and the first chunk after a pause, show at once.
    if (!m_running)
        return;
    if (m_paintThrottle->isActive())
        m_grid->setUpdatesEnabled(false);
    else
        m_paintThrottle->start();
}

// Runs on the timeout and at the end of a run. Stopping the timer matters in the second case: left
// active, it could hold back the first chunk of a run that follows at once.
void ResultView::resumeGridPaint()
{
    m_paintThrottle->stop();
    // Enabling updates again repaints the grid.
    if (!m_grid->updatesEnabled())
        m_grid->setUpdatesEnabled(true);
}

// Opens a run and drops the old rows together with any unsaved changes, without asking; the
// question is put in runAgain. Raising the generation makes an outcome still on its way from an
// earlier run count as outdated.
void ResultView::beginRun(const QString &title)
{
    ++m_generation;
    m_titleLabel->setText(title);
    showEditMessage(QString(), false);
    m_model->clear();
    m_running = true;
    m_fitted = false;
    m_runAgain->setEnabled(false);
    m_statusLabel->setText(tr("Running…"));
    m_textStale = true;
    showView(true);
}

void ResultView::appendResult(const pg::Result &result)
{
    m_model->appendResult(result);
}

// Painting is resumed before the page is shown, so the last chunks appear even if the timer has
// not fired. showView then renders stale text, or leaves a message standing if the run brought no
// columns.
void ResultView::finishRun(const QString &status)
{
    m_running = false;
    resumeGridPaint();
    m_stopButton->hide();
    showView(false);
    m_runAgain->setEnabled(bool(m_rerun));
    m_statusLabel->setText(status);
    Q_EMIT finished();
}

void ResultView::setComplete(bool complete)
{
    m_complete = complete;
}

// During a run the action stays disabled; finishRun and showOutcome enable it once the run is
// over, provided there is a callback.
void ResultView::setRerunCallback(std::function<void()> callback)
{
    m_rerun = std::move(callback);
    m_runAgain->setEnabled(m_rerun && !m_running);
}

void ResultView::setSortingEnabled(bool enabled)
{
    QHeaderView *header = m_grid->horizontalHeader();
    header->setSortIndicatorClearable(true);
    // Enabling sorting makes the view sort at once by the header's current indicator. Clearing it
    // first keeps the rows in the order they arrived until the user clicks a header.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    m_grid->setSortingEnabled(enabled);
}

// Does not end the run: m_running stays as it is, and a fed run still needs its finishRun.
void ResultView::showError(const QString &text)
{
    m_stopButton->hide();
    showText(text, true);
}

void ResultView::showMessage(const QString &text)
{
    showText(text, false);
}

void ResultView::showEditMessage(const QString &text, bool error)
{
    m_editMessage->setText(text);
    m_editMessage->setStyleSheet(error ? errorStyleSheet() : QString());
    m_editMessage->setVisible(!text.isEmpty());
    // Remembered so that updateEditState can remove an outdated error while leaving plain messages
    // alone. An empty text hides the label and never counts as an error.
    m_editMessageIsError = error && !text.isEmpty();
}

// Keeps the runner and the SQL so that Run Again can repeat them. The first run calls rerunQuery
// directly and so skips the question about unsaved changes.
void ResultView::run(pg::QueryRunner *runner, const QString &title, const QByteArray &sql)
{
    m_runner = runner;
    m_sql = sql;
    m_titleLabel->setText(title);
    m_rerun = [this] {
        rerunQuery();
    };
    m_runAgain->setEnabled(m_rerun && !m_running);
    rerunQuery();
}

// The note is added to errors whose SQLSTATE equals sqlState and stays in force for later runs
// until it is replaced.
void ResultView::setErrorNote(const QByteArray &sqlState, const QString &note)
{
    m_noteState = sqlState;
    m_errorNote = note;
}

void ResultView::rerunQuery()
{
    if (!m_runner) {
        m_stopButton->hide();
        showText(tr("Not connected"), true);
        return;
    }
    // The callback carries its own number. If one run gets 4 and another starts as 5 before the
    // first has answered, the late outcome finds 5, is dropped and cannot mark the newer run as
    // finished.
    const qint64 generation = ++m_generation;
    m_running = true;
    m_runAgain->setEnabled(false);
    m_statusLabel->setText(tr("Running…"));
    m_stopButton->show();
    // The previous rows are not cleared yet; they stay in the grid until the outcome arrives.
    showView(true);
    QElapsedTimer timer;
    timer.start();
    m_runner->run(m_sql, this, [this, generation, timer](const pg::QueryOutcome &outcome) {
        if (m_generation == generation)
            showOutcome(outcome, timer.elapsed());
    });
}

// Success goes through beginRun, which clears the old rows and allows a new fit of the columns.
// That raises the generation again, which does no harm because the callback has already compared
// it. The closing steps match those of finishRun.
void ResultView::showOutcome(const pg::QueryOutcome &outcome, qint64 elapsedMs)
{
    QString status;
    if (outcome.error.isEmpty()) {
        beginRun(m_titleLabel->text());
        // Only the last statement of a text of several is shown.
        if (!outcome.results.empty())
            appendResult(outcome.results.back());
        const int rows = m_model->rowCount();
        status = rows == 1 ? tr("1 row, %1 ms").arg(elapsedMs) : tr("%1 rows, %2 ms").arg(rows).arg(elapsedMs);
    } else {
        // The model must be empty before the error is shown: the showView call below leaves the
        // message in front only while there are no columns.
        m_model->clear();
        m_stopButton->hide();
        QString error = outcome.error;
        // Leaves one blank line before the note: an error that already ends in a line break gets
        // one more, any other gets two.
        if (!m_errorNote.isEmpty() && outcome.sqlState == m_noteState)
            error += (error.endsWith(QLatin1Char('\n')) ? QStringLiteral("\n") : QStringLiteral("\n\n")) + m_errorNote;
        showText(error, true);
        status = tr("%1 ms").arg(elapsedMs);
    }
    m_running = false;
    resumeGridPaint();
    m_stopButton->hide();
    showView(false);
    m_runAgain->setEnabled(bool(m_rerun));
    m_statusLabel->setText(status);
    Q_EMIT finished();
}

// Anything but Discard, closing the dialog included, leaves the rows and the pending changes as
// they are.
void ResultView::runAgain()
{
    if (!m_rerun || m_running)
        return;
    if (m_model->hasChanges()) {
        const auto answer = QMessageBox::question(this, tr("Run Again"),
                                                  tr("Running the query again discards the changes not saved yet."),
                                                  QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::NoButton);
        if (answer != QMessageBox::Discard)
            return;
    }
    m_rerun();
}

// Only asks the connection to cancel. The view stays in its running state until the runner
// delivers an outcome, which then resets the buttons and the status.
void ResultView::stop()
{
    if (!m_running || !m_runner)
        return;
    if (pg::Connection *connection = m_runner->connection())
        connection->cancel();
}

void ResultView::showText(const QString &text, bool error)
{
    m_messageLabel->setText(text);
    m_messageLabel->setStyleSheet(error ? errorStyleSheet() : QString());
    // The server marks the place of an error with a caret under a copy of the
    // line; only a fixed-pitch font keeps the caret under that character.
    m_messageLabel->setFont(error ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : font());
    // m_pageIndex is left alone, so the next showView that gets past the message returns to the
    // tab the user had chosen.
    m_pages->setCurrentWidget(m_messageLabel);
}

// Key columns decide, because a changed row can be told apart from the others only by its key
// values.
bool ResultView::isEditable() const
{
    return !m_model->editTarget().keyColumns.empty();
}

// Works out the state of the editing tools afresh from the model and the Edit button, so it may be
// called at any time and in any order with other changes.
void ResultView::updateEditState()
{
    const bool editable = isEditable();
    const bool changes = m_model->hasChanges();
    const catalog::EditTarget &target = m_model->editTarget();
    m_editButton->setEnabled(editable);
    // The toolbar's row stays reserved while the result is editable, so that
    // showing the tools does not push the grid down under the pointer.
    QSizePolicy policy = m_editToolBar->sizePolicy();
    if (policy.retainSizeWhenHidden() != editable) {
        policy.setRetainSizeWhenHidden(editable);
        m_editToolBar->setSizePolicy(policy);
    }
    // A failed save is told until nothing of it is pending any more.
    if (m_editMessageIsError && !changes)
        showEditMessage(QString(), false);
    if (!editable) {
        // setChecked emits toggled when the state changes and so enters this method again. The
        // inner call finds the button already as wanted and ends without another signal.
        m_editButton->setChecked(false);
        m_editToolBar->hide();
    } else {
        // Pending changes keep the tools in sight; switching the button off
        // lands here and switches it on again.
        if (changes)
            m_editButton->setChecked(true);
        m_editToolBar->setVisible(m_editButton->isChecked());
    }
    // The banner needs a result with columns. A read-only result shows it only when the target
    // gives a reason, which becomes the tooltip.
    m_editBanner->setVisible(m_model->columnCount() > 0 && (editable || !target.error.isEmpty()));
    if (editable) {
        m_editBanner->setText(tr("Editing %1.%2").arg(target.schema, target.table));
        m_editBanner->setToolTip(tr("Double-click a cell to change it. Changes are saved with Save."));
    } else {
        m_editBanner->setText(tr("Read-only"));
        m_editBanner->setToolTip(target.error);
    }
    m_save->setEnabled(changes);
    m_discard->setEnabled(changes);
    m_grid->setEditTriggers(editable ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                    | QAbstractItemView::AnyKeyPressed
                                     : QAbstractItemView::NoEditTriggers);
}

void ResultView::addRow()
{
    // Add Row and Delete Rows are not disabled for a read-only result, so their handlers test for
    // it themselves.
    if (!isEditable())
        return;
    const int row = m_model->appendNewRow();
    m_grid->setCurrentIndex(m_model->index(row, 0));
    m_grid->scrollToBottom();
}

// The grid selects cells, so three selected cells of row 4 name that row three times, while
// toggleDeleteRows expects distinct rows. Using it again on marked rows takes the marks off.
void ResultView::deleteSelectedRows()
{
    if (!isEditable())
        return;
    QList<int> rows;
    QSet<int> seen;
    for (const QModelIndex &index : m_grid->selectionModel()->selectedIndexes()) {
        if (!seen.contains(index.row())) {
            seen.insert(index.row());
            rows << index.row();
        }
    }
    m_model->toggleDeleteRows(rows);
}

// Returns store rows in the order the grid shows them, which is why sorting comes before the
// mapping. With the permutation {2, 0, 1} and display rows 2 and 0 selected, the sorted list 0, 2
// becomes 2, 1.
std::vector<int> ResultView::selectedRows() const
{
    QSet<int> seen;
    for (const QModelIndex &index : m_grid->selectionModel()->selectedIndexes())
        seen.insert(index.row());
    std::vector<int> rows(seen.begin(), seen.end());
    std::sort(rows.begin(), rows.end());
    const std::vector<int> &permutation = m_model->permutation();
    for (int &row : rows) {
        // An empty permutation means store order, so the numbers already fit; a row past its end
        // keeps its number as well.
        if (row < int(permutation.size()))
            row = permutation[row];
    }
    return rows;
}

} // namespace varnhold
