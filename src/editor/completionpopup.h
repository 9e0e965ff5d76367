#pragma once

#include "language/completion.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QPoint>
#include <QString>

#include <vector>

class QKeyEvent;
class QListView;

namespace varnhold {

// The rows of the completion list; the typed word travels along for the
// delegate, which emphasises the characters it matched.
class CompletionModel : public QAbstractListModel
{
public:
    enum Role {
        DetailRole = Qt::UserRole + 1,
        PrefixRole = Qt::UserRole + 2,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void setItems(std::vector<catalog::CompletionItem> newItems, const QString &newPrefix);

    std::vector<catalog::CompletionItem> items;
    QString prefix;
};

// The list of candidates under the word being typed. It never takes the
// keyboard focus: the editor keeps it and hands navigation keys over first.
class CompletionPopup : public QFrame
{
    Q_OBJECT

public:
    explicit CompletionPopup(QWidget *parent = nullptr);

    // The point is the bottom-left corner of the replaced word, in global
    // coordinates.
    void showItems(std::vector<catalog::CompletionItem> items, const QString &prefix, QPoint globalPosition);
    // The editor's key hook: true when the popup used the key.
    bool handleKey(QKeyEvent *event);
    void moveSelection(int delta);
    void acceptCurrent();

    QListView *listView() const { return m_view; }
    const CompletionModel *model() const { return m_model; }

Q_SIGNALS:
    void accepted(varnhold::catalog::CompletionItem item);

private:
    QListView *m_view = nullptr;
    CompletionModel *m_model = nullptr;
};

} // namespace varnhold
