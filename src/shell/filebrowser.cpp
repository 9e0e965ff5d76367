/*
 * Lets the user pick a folder and a file-name filter, shows the matching files as a tree, and
 * reports an activated file through the fileActivated signal. Typed text, completions, the Up
 * button, the folder dialog and the context menu all end in setRoot, which checks the folder and
 * updates line, tree and settings together. Filter text, typed or restored, goes through
 * applyFilter. The constructor wires the signals first and then restores both values, so a bad
 * stored folder can fall back to the home folder.
 */
#include "shell/filebrowser.h"

#include "connections/icons.h"
#include "connections/messagestyle.h"
#include "shell/application.h"

#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace varnhold {

FileBrowser::FileBrowser(QSettings *settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_folderLine(new QLineEdit(this))
    , m_filterBox(new QComboBox(this))
    , m_model(new QFileSystemModel(this))
    , m_tree(new QTreeView(this))
{
    // The completer gets a model of its own because it offers folders only, from the top of the
    // file system, while the tree's model also lists files and is rooted at the chosen folder.
    auto *folders = new QFileSystemModel(this);
    folders->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
    folders->setRootPath(QString());
    auto *completer = new QCompleter(folders, this);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    m_folderLine->setCompleter(completer);
    m_folderLine->setClearButtonEnabled(true);
    m_folderLine->setPlaceholderText(tr("Folder"));
    connect(m_folderLine, &QLineEdit::returnPressed, this, &FileBrowser::applyFolderText);
    connect(completer, qOverload<const QString &>(&QCompleter::activated), this, &FileBrowser::applyFolderText);

    auto *upButton = new QToolButton(this);
    upButton->setIcon(themeIcon(QStringLiteral("go-up"), QStyle::SP_FileDialogToParent));
    upButton->setText(tr("Up"));
    upButton->setToolTip(tr("Parent folder"));
    upButton->setAutoRaise(true);
    connect(upButton, &QToolButton::clicked, this, &FileBrowser::goUp);

    auto *chooseButton = new QToolButton(this);
    chooseButton->setIcon(themeIcon(QStringLiteral("folder-open"), QStyle::SP_DirOpenIcon));
    chooseButton->setText(QStringLiteral("…"));
    chooseButton->setToolTip(tr("Choose a folder"));
    chooseButton->setAutoRaise(true);
    connect(chooseButton, &QToolButton::clicked, this, &FileBrowser::chooseFolder);

    auto *topRow = new QHBoxLayout;
    topRow->setContentsMargins(0, 0, 0, 0);
    topRow->setSpacing(2);
    topRow->addWidget(m_folderLine, 1);
    topRow->addWidget(upButton);
    topRow->addWidget(chooseButton);

    m_filterBox->setEditable(true);
    m_filterBox->setInsertPolicy(QComboBox::NoInsert);
    m_filterBox->addItems({ QStringLiteral("*.sql"), QStringLiteral("*.dump"), QStringLiteral("*.*") });
    m_filterBox->lineEdit()->setPlaceholderText(tr("Filter, like *.sql *.psql"));
    m_filterBox->lineEdit()->setClearButtonEnabled(true);
    m_filterBox->setToolTip(tr("File name patterns, separated by spaces or semicolons. Empty or *.* shows all files."));
    // Connected after addItems, which already changes the current text; an earlier connection
    // would write that text over the stored filter before it is read below.
    connect(m_filterBox, &QComboBox::currentTextChanged, this, &FileBrowser::applyFilter);

    m_model->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    // Files that don't match the filter are hidden rather than shown greyed out.
    m_model->setNameFilterDisables(false);
    m_model->setReadOnly(true);
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    for (int column = 1; column < m_model->columnCount(); ++column)
        m_tree->hideColumn(column);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this, &FileBrowser::showContextMenu);
    connect(m_tree, &QAbstractItemView::activated, this, &FileBrowser::onActivated);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 0);
    layout->setSpacing(2);
    layout->addLayout(topRow);
    layout->addWidget(m_filterBox);
    layout->addWidget(m_tree);

    applyFilter(m_settings->value(fileFilterKey, defaultFileFilter).toString());
    // An empty or vanished stored folder turns the line red for a moment; the home folder then
    // clears the colour and replaces the stored path.
    if (!setRoot(m_settings->value(fileBrowserPathKey).toString()))
        setRoot(QDir::homePath());
}

bool FileBrowser::setRoot(const QString &folder)
{
    // Surrounding blanks are dropped before the check. A refused folder leaves the tree, the
    // model's root and the stored path as they were, and keeps the typed text for correction.
    const QString path = QDir::fromNativeSeparators(folder.trimmed());
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isDir()) {
        m_folderLine->setStyleSheet(errorStyleSheet());
        return false;
    }
    const QString absolute = info.absoluteFilePath();
    m_folderLine->setStyleSheet(QString());
    m_folderLine->setText(QDir::toNativeSeparators(absolute));
    // setRootPath returns the folder's index; without passing it on, the tree would start at the
    // top of the file system.
    m_tree->setRootIndex(m_model->setRootPath(absolute));
    m_settings->setValue(fileBrowserPathKey, absolute);
    return true;
}

void FileBrowser::applyFilter(const QString &text)
{
    // Setting the text emits currentTextChanged, which calls this method again with the same text;
    // the comparison ends the recursion there.
    if (m_filterBox->currentText() != text)
        m_filterBox->setCurrentText(text);
    static const QRegularExpression separators(QStringLiteral("[\\s;,]+"));
    // Runs of separators count as one, so "*.sql; *.dump" gives two patterns. As a pattern "*.*"
    // would miss names without a dot, such as "Makefile", so it clears the list, which shows every
    // file.
    QStringList patterns = text.split(separators, Qt::SkipEmptyParts);
    if (patterns.contains(QStringLiteral("*.*")))
        patterns.clear();
    m_model->setNameFilters(patterns);
    m_settings->setValue(fileFilterKey, text);
}

void FileBrowser::applyFolderText()
{
    setRoot(m_folderLine->text());
}

void FileBrowser::goUp()
{
    // Starts from the folder shown, not from the text in the line, which may be half typed. At the
    // top cdUp fails and nothing changes.
    QDir dir(m_model->rootPath());
    if (dir.cdUp())
        setRoot(dir.absolutePath());
}

void FileBrowser::chooseFolder()
{
    const QString folder
        = QFileDialog::getExistingDirectory(this, tr("Folder"), m_model->rootPath(), QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        setRoot(folder);
}

void FileBrowser::onActivated(const QModelIndex &index)
{
    // Folders are left to the tree, which expands and collapses them itself.
    if (m_model->isDir(index))
        return;
    Q_EMIT fileActivated(m_model->filePath(index));
}

void FileBrowser::showContextMenu(const QPoint &pos)
{
    const QModelIndex index = m_tree->indexAt(pos);
    if (!index.isValid())
        return;
    QMenu menu(this);
    // The path is taken before the menu opens, since the model can change and make the index stale
    // while the menu waits.
    const QString path = m_model->filePath(index);
    if (m_model->isDir(index)) {
        connect(menu.addAction(tr("Show from Here")), &QAction::triggered, this, [this, path] { setRoot(path); });
    } else {
        connect(menu.addAction(tr("Open")), &QAction::triggered, this, [this, path] { Q_EMIT fileActivated(path); });
    }
    menu.exec(m_tree->viewport()->mapToGlobal(pos));
}

} // namespace varnhold
