#pragma once

#include <QModelIndex>
#include <QString>
#include <QWidget>

class QComboBox;
class QFileSystemModel;
class QLineEdit;
class QPoint;
class QSettings;
class QTreeView;

namespace varnhold {

// The "Files" tab: a folder, a file-name filter and the folder's tree.
// Activating a file asks for it to be opened; folder and filter are kept in
// the settings as they change.
class FileBrowser : public QWidget
{
    Q_OBJECT

public:
    // settings stays the caller's.
    explicit FileBrowser(QSettings *settings, QWidget *parent = nullptr);

    // False, with the folder text turned red, for anything but an existing folder.
    bool setRoot(const QString &folder);
    void applyFilter(const QString &text);
    void applyFolderText();
    void goUp();
    void chooseFolder();

Q_SIGNALS:
    void fileActivated(QString path);

private:
    void onActivated(const QModelIndex &index);
    void showContextMenu(const QPoint &pos);

    QSettings *m_settings = nullptr;
    QLineEdit *m_folderLine = nullptr;
    QComboBox *m_filterBox = nullptr;
    QFileSystemModel *m_model = nullptr;
    QTreeView *m_tree = nullptr;
};

} // namespace varnhold
