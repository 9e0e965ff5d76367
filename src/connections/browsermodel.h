#pragma once

#include "config/connectionprofile.h"
#include "connections/objectkind.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <memory>
#include <vector>

namespace varnhold {

namespace pg {
struct QueryOutcome;
}

class Session;

// The connection browser's tree: one row per saved profile and, under a
// connected one, its databases, report groups, folders and objects, listed
// lazily through the session's runners. Late answers find their row by its
// identifier, so an answer for a row removed or refreshed since is dropped.
class BrowserModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum NodeType { Connection = 0, Database = 1, Folder = 2, Group = 3, Object = 4, Monitoring = 5, Message = 6 };
    Q_ENUM(NodeType)

    enum Role {
        NodeTypeRole = Qt::UserRole + 1,
        ProfileIdRole,
        DatabaseRole,
        ObjectKindRole,
        OidRole,
        ReportRole,
        DetailRole,
        ErrorRole,
        LoadedRole,
    };

    struct Node
    {
        NodeType type = Message;
        Node *parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
        quintptr id = 0;
        QString text;
        QString detail;
        bool isSystem = false;
        bool isError = false;
        QUuid profileId;
        QString database; // empty: the profile's database
        catalog::FolderKind folder = catalog::FolderKind::Schemas;
        catalog::ObjectKind kind = catalog::ObjectKind::Table;
        uint oid = 0;
        int group = 0; // 0 "DBA Tools", 1 "System Info"
        int report = -1;
        bool loaded = false;
        bool loading = false;
    };

    explicit BrowserModel(QObject *parent = nullptr);
    ~BrowserModel() override;

    void setProfiles(const std::vector<config::ConnectionProfile> &profiles);
    void addConnection(const config::ConnectionProfile &profile);
    void updateProfile(const config::ConnectionProfile &profile);
    void removeConnection(const QUuid &profileId);
    const config::ConnectionProfile *profileFor(const QUuid &profileId) const;
    QModelIndex indexForConnection(const QUuid &profileId) const;

    void setSession(const QUuid &profileId, Session *session);
    Session *sessionFor(const QUuid &profileId) const;
    Session *sessionForIndex(const QModelIndex &index) const;
    // A connect that waits for its secrets (the credential store may take
    // long to answer): the row shows it connecting before any session exists.
    void setConnecting(const QUuid &profileId, bool connecting);
    void refresh(const QModelIndex &index);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    void fetchMore(const QModelIndex &parent) override;
    bool canFetchMore(const QModelIndex &parent) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    Node *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOf(const Node *node) const;
    const Node *connectionRowOf(const Node *node) const;
    std::unique_ptr<Node> createNode(NodeType type, Node *parent);
    void renewId(Node *node);
    void unregister(const Node *node);
    QVariant connectionData(const Node *node, int role) const;

    void populateConnection(Node *node);
    void loadFolder(Node *node);
    void applyDatabases(quintptr id, const pg::QueryOutcome &outcome);
    void applyFolderContents(quintptr id, const pg::QueryOutcome &outcome);
    void addStaticChildren(Node *node);
    void refreshConnection(const QUuid &profileId);
    std::unique_ptr<Node> makeNode(Node *parent, const QString &text, bool isError);
    void insertChildren(Node *node, std::vector<std::unique_ptr<Node>> rows);
    void removeChildren(Node *node);

    std::vector<std::unique_ptr<Node>> m_roots;
    std::vector<config::ConnectionProfile> m_profiles;
    QHash<QUuid, QPointer<Session>> m_sessions;
    QSet<QUuid> m_connecting;
    QHash<quintptr, Node *> m_nodesById;
    quintptr m_nextId = 1;
};

} // namespace varnhold
