/*
 * Serves the connection tree as a Qt item model whose nodes are owned by their parents, with
 * connection rows kept in step with the profile list. A connection row is filled once its session
 * is Connected; deeper rows are filled on demand by fetchMore, which queues the work and then adds
 * fixed children or runs a catalog query. Deferred work carries a node's id instead of its
 * pointer, and refreshing or removing a node retires that id, so a late answer finds nothing. The
 * loaded and loading flags decide whether a row may fetch again. Sessions are watched through
 * guarded pointers and not owned.
 */
#include "connections/browsermodel.h"

#include "connections/icons.h"
#include "connections/monitorreport.h"
#include "connections/session.h"
#include "pg/queryrunner.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>

#include <algorithm>

namespace varnhold {

namespace {
// The variable exists for its initialiser, which registers the type under its qualified name
// during static initialisation.
const int registeredNodeType = qRegisterMetaType<BrowserModel::NodeType>("varnhold::BrowserModel::NodeType");
} // namespace

BrowserModel::BrowserModel(QObject *parent)
    : QAbstractItemModel(parent)
{ }

BrowserModel::~BrowserModel() = default;

// Null stands for both the invisible root and an index of another model, whose internal pointer
// must not be cast to a Node. Callers that treat these differently check the index as well.
BrowserModel::Node *BrowserModel::nodeOf(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<Node *>(index.internalPointer());
}

// The row number is searched among the siblings instead of stored, so inserting or erasing rows
// needs no renumbering. A null node, or one not yet attached to the tree, gives an invalid index.
QModelIndex BrowserModel::indexOf(const Node *node) const
{
    if (!node)
        return {};
    const std::vector<std::unique_ptr<Node>> &siblings = node->parent ? node->parent->children : m_roots;
    const auto it = std::find_if(siblings.begin(), siblings.end(),
                                 [node](const std::unique_ptr<Node> &n) { return n.get() == node; });
    if (it == siblings.end())
        return {};
    return createIndex(int(it - siblings.begin()), 0, const_cast<Node *>(node));
}

// Climbs to the node without a parent. A connection row returns itself and null returns null.
const BrowserModel::Node *BrowserModel::connectionRowOf(const Node *node) const
{
    while (node && node->parent)
        node = node->parent;
    return node;
}

// The node is in the id table before it is in the tree; the caller fills its fields and hands it
// to a parent or to m_roots. Ids come from a running counter, so a new node does not take over the
// id of a removed one.
std::unique_ptr<BrowserModel::Node> BrowserModel::createNode(NodeType type, Node *parent)
{
    auto node = std::make_unique<Node>();
    node->type = type;
    node->parent = parent;
    node->id = m_nextId++;
    m_nodesById.insert(node->id, node.get());
    return node;
}

// Cuts off queued fetches and running queries that still hold the old id, while the node, its
// address and the indexes to it stay as they are.
void BrowserModel::renewId(Node *node)
{
    m_nodesById.remove(node->id);
    node->id = m_nextId++;
    m_nodesById.insert(node->id, node);
}

// The id table holds plain pointers, so the whole subtree has to leave it before the nodes are
// destroyed.
void BrowserModel::unregister(const Node *node)
{
    m_nodesById.remove(node->id);
    for (const std::unique_ptr<Node> &child : node->children)
        unregister(child.get());
}

std::unique_ptr<BrowserModel::Node> BrowserModel::makeNode(Node *parent, const QString &text, bool isError)
{
    std::unique_ptr<Node> node = createNode(Message, parent);
    node->text = text;
    node->isError = isError;
    return node;
}

void BrowserModel::insertChildren(Node *node, std::vector<std::unique_ptr<Node>> rows)
{
    // An empty batch must not reach beginInsertRows, whose last row would then lie before its
    // first.
    if (rows.empty())
        return;
    // Rows are appended: with 2 children present and 3 new ones, the announced range is 2 to 4.
    const int first = int(node->children.size());
    beginInsertRows(indexOf(node), first, first + int(rows.size()) - 1);
    for (std::unique_ptr<Node> &row : rows) {
        row->parent = node;
        node->children.push_back(std::move(row));
    }
    endInsertRows();
}

void BrowserModel::removeChildren(Node *node)
{
    if (node->children.empty())
        return;
    beginRemoveRows(indexOf(node), 0, int(node->children.size()) - 1);
    // Ids go while the nodes still exist; clearing first would leave dangling pointers in the
    // table.
    for (const std::unique_ptr<Node> &child : node->children)
        unregister(child.get());
    node->children.clear();
    endRemoveRows();
}

void BrowserModel::setProfiles(const std::vector<config::ConnectionProfile> &newProfiles)
{
    // All rows are rebuilt, so a reset replaces separate row signals. The session table is kept
    // and applied to the new rows afterwards.
    beginResetModel();
    for (const std::unique_ptr<Node> &root : m_roots)
        unregister(root.get());
    m_roots.clear();
    m_profiles = newProfiles;
    for (const config::ConnectionProfile &profile : m_profiles) {
        std::unique_ptr<Node> row = createNode(Connection, nullptr);
        row->text = profile.displayName();
        row->profileId = profile.id;
        m_roots.push_back(std::move(row));
    }
    endResetModel();
    // Runs after the reset has ended, because refreshing emits row signals of its own. It walks
    // the argument instead of m_profiles, which a listener to those signals might change.
    for (const config::ConnectionProfile &profile : newProfiles) {
        const auto it = m_sessions.constFind(profile.id);
        if (it == m_sessions.constEnd())
            continue;
        // A null guarded pointer means that the session object has been destroyed, so its entry is
        // dropped.
        if (it.value())
            refreshConnection(profile.id);
        else
            m_sessions.remove(profile.id);
    }
}

void BrowserModel::addConnection(const config::ConnectionProfile &profile)
{
    const QString name = profile.displayName();
    // Finds the first profile whose name sorts after the new one, which assumes that the list is
    // already in that order. "Beta" added to "alpha" and "gamma" lands at 1; an equal name goes
    // behind the existing one.
    const auto it = std::find_if(m_profiles.begin(), m_profiles.end(), [&name](const config::ConnectionProfile &p) {
        return QString::compare(p.displayName(), name, Qt::CaseInsensitive) > 0;
    });
    const int position = int(it - m_profiles.begin());
    beginInsertRows(QModelIndex(), position, position);
    // Profile and row go in at the same position, since other methods use one row number for both
    // vectors.
    m_profiles.insert(m_profiles.begin() + position, profile);
    std::unique_ptr<Node> row = createNode(Connection, nullptr);
    row->text = name;
    row->profileId = profile.id;
    m_roots.insert(m_roots.begin() + position, std::move(row));
    endInsertRows();
}

void BrowserModel::updateProfile(const config::ConnectionProfile &profile)
{
    const QModelIndex index = indexForConnection(profile.id);
    if (!index.isValid())
        return;
    // The row keeps its place, its children and its id; only the profile and the shown text
    // change.
    m_profiles[std::size_t(index.row())] = profile;
    m_roots[std::size_t(index.row())]->text = profile.displayName();
    // An empty role list tells views that any role may have changed.
    Q_EMIT dataChanged(index, index, {});
}

void BrowserModel::removeConnection(const QUuid &profileId)
{
    if (!indexForConnection(profileId).isValid())
        return;
    // Detaching stops the session's signals and takes the children out while the row can still be
    // found.
    setSession(profileId, nullptr);
    // Looked up again: detaching the session may have changed the rows.
    const QModelIndex index = indexForConnection(profileId);
    if (!index.isValid())
        return;
    const int row = index.row();
    beginRemoveRows(QModelIndex(), row, row);
    unregister(m_roots[std::size_t(row)].get());
    m_roots.erase(m_roots.begin() + row);
    m_profiles.erase(m_profiles.begin() + row);
    endRemoveRows();
}

// The pointer leads into m_profiles and holds only until that vector changes.
const config::ConnectionProfile *BrowserModel::profileFor(const QUuid &profileId) const
{
    for (const config::ConnectionProfile &profile : m_profiles) {
        if (profile.id == profileId)
            return &profile;
    }
    return nullptr;
}

// Relies on m_profiles and m_roots having equal length and order.
QModelIndex BrowserModel::indexForConnection(const QUuid &profileId) const
{
    for (std::size_t i = 0; i < m_profiles.size(); ++i) {
        if (m_profiles[i].id == profileId)
            return createIndex(int(i), 0, m_roots[i].get());
    }
    return {};
}

void BrowserModel::setSession(const QUuid &profileId, Session *session)
{
    // Stops the previous session from refreshing this row. Setting the same session again
    // therefore still leaves one connection, not two.
    if (Session *old = sessionFor(profileId))
        QObject::disconnect(old, nullptr, this, nullptr);
    if (session) {
        m_sessions.insert(profileId, QPointer<Session>(session));
        // The profile's identifier is captured, not a node or an index, so the handler still finds
        // the right row after a reset or a move.
        connect(session, &Session::stateChanged, this, [this, profileId] { refreshConnection(profileId); });
    } else {
        m_sessions.remove(profileId);
    }
    // Also runs on detaching: without a Connected session, the refresh leaves the row without
    // children.
    refreshConnection(profileId);
}

Session *BrowserModel::sessionFor(const QUuid &profileId) const
{
    // A missing entry and a destroyed session both give null, so callers need a single check.
    return m_sessions.value(profileId).data();
}

void BrowserModel::setConnecting(const QUuid &profileId, bool pending)
{
    if (pending)
        m_connecting.insert(profileId);
    else
        m_connecting.remove(profileId);
    // Only the row's look depends on the pending state, so its children and its id are left alone.
    const QModelIndex index = indexForConnection(profileId);
    if (index.isValid())
        Q_EMIT dataChanged(index, index, {});
}

Session *BrowserModel::sessionForIndex(const QModelIndex &index) const
{
    const Node *root = connectionRowOf(nodeOf(index));
    return root ? sessionFor(root->profileId) : nullptr;
}

void BrowserModel::refreshConnection(const QUuid &profileId)
{
    const QModelIndex index = indexForConnection(profileId);
    if (!index.isValid())
        return;
    Node *node = nodeOf(index);
    // Old children go and the id is renewed before anything is filled in, so a database list still
    // on its way from an earlier fill cannot add its rows to the new ones.
    removeChildren(node);
    node->loaded = false;
    renewId(node);
    const Session *session = sessionFor(profileId);
    // In any other state the row stays without children, which is how a lost connection empties
    // its branch.
    if (session && session->state() == Session::Connected)
        populateConnection(node);
    Q_EMIT dataChanged(index, index, {});
}

void BrowserModel::populateConnection(Node *node)
{
    const config::ConnectionProfile *profile = profileFor(node->profileId);
    Session *session = sessionFor(node->profileId);
    if (!profile || !session)
        return;
    // A session that is Connected but closing has no runner: its database
    // list cannot be asked for, and the row says so instead of waiting.
    pg::QueryRunner *runner = profile->showAllDatabases ? session->runner(QString()) : nullptr;

    std::vector<std::unique_ptr<Node>> rows;
    // With all databases shown, a message row holds the place of the list. Otherwise the profile's
    // one database is added directly, without a query.
    if (profile->showAllDatabases) {
        rows.push_back(runner ? makeNode(node, tr("Loading…"), false) : makeNode(node, tr("Not connected"), true));
    } else {
        std::unique_ptr<Node> database = createNode(Database, node);
        database->database = profile->database;
        database->text = profile->database;
        database->kind = catalog::ObjectKind::Database;
        rows.push_back(std::move(database));
    }
    // The position in this array is the group number that addStaticChildren compares with each
    // report's group.
    const QString groupTexts[] = { tr("DBA Tools"), tr("System Info") };
    for (int group = 0; group < 2; ++group) {
        std::unique_ptr<Node> row = createNode(Group, node);
        row->group = group;
        row->text = groupTexts[group];
        rows.push_back(std::move(row));
    }
    node->loaded = true;
    // Taken before the insertion, whose listeners may already refresh the row.
    const quintptr id = node->id;
    insertChildren(node, std::move(rows));

    // Also the way out for a profile with a single database, where no runner was requested.
    if (!runner)
        return;
    runner->run(catalog::listQuery(catalog::FolderKind::Databases, 0), this,
                [this, id](const pg::QueryOutcome &outcome) { applyDatabases(id, outcome); });
}

// Replaces the message row alone. Clearing all children, as applyFolderContents does, would take
// the two group rows along.
void BrowserModel::applyDatabases(quintptr id, const pg::QueryOutcome &outcome)
{
    Node *node = m_nodesById.value(id);
    // Null when the connection was refreshed or removed since the query was sent.
    if (!node)
        return;
    const auto loading = std::find_if(node->children.begin(), node->children.end(),
                                      [](const std::unique_ptr<Node> &n) { return n->type == Message; });
    if (loading != node->children.end()) {
        const int row = int(loading - node->children.begin());
        beginRemoveRows(indexOf(node), row, row);
        unregister(loading->get());
        node->children.erase(loading);
        endRemoveRows();
    }

    std::vector<std::unique_ptr<Node>> rows;
    if (outcome.error.isEmpty()) {
        // An answer without error and without results just ends the waiting row. When there are
        // several results, the last one is read.
        if (!outcome.results.empty()) {
            for (const catalog::ListEntry &entry :
                 catalog::parseListRows(catalog::FolderKind::Databases, outcome.results.back())) {
                std::unique_ptr<Node> row = createNode(Database, node);
                row->text = entry.name;
                row->database = entry.name;
                row->kind = catalog::ObjectKind::Database;
                row->oid = entry.oid;
                rows.push_back(std::move(row));
            }
        }
    } else {
        rows.push_back(makeNode(node, outcome.error, true));
    }
    if (rows.empty())
        return;
    // Databases go in front of the groups: three of them take rows 0 to 2 and push the groups to 3
    // and 4.
    beginInsertRows(indexOf(node), 0, int(rows.size()) - 1);
    node->children.insert(node->children.begin(), std::make_move_iterator(rows.begin()),
                          std::make_move_iterator(rows.end()));
    endInsertRows();
}

void BrowserModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    Node *node = nodeOf(parent);
    // Set at once, not in the queued call, so that canFetchMore turns down a repeated request from
    // the view in the meantime.
    node->loading = true;
    const quintptr id = node->id;
    // Queued so that rows are not inserted while the view is still inside its call to fetchMore.
    // With the model as context, the call is dropped if the model is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            Node *row = m_nodesById.value(id);
            // A refresh in between has renewed the id or cleared the flag, and then this request
            // is obsolete.
            if (!row || !row->loading)
                return;
            // Cleared here because static children arrive at once; loadFolder sets it again for
            // the time of its query.
            row->loading = false;
            if (row->type == Folder)
                loadFolder(row);
            else
                addStaticChildren(row);
        },
        Qt::QueuedConnection);
}

// Fills rows whose children are known without asking the server: reports and folders under a
// group, folders under a database or an object.
void BrowserModel::addStaticChildren(Node *node)
{
    std::vector<std::unique_ptr<Node>> rows;
    const auto addFolder = [&](catalog::FolderKind kind) {
        std::unique_ptr<Node> row = createNode(Folder, node);
        row->folder = kind;
        row->text = catalog::folderLabel(kind);
        // Handed down so that loadFolder can later request the runner for the right database.
        row->database = node->database;
        rows.push_back(std::move(row));
    };
    if (node->type == Group) {
        const std::vector<catalog::MonitorReport> &reports = catalog::monitorReports();
        for (std::size_t i = 0; i < reports.size(); ++i) {
            if (reports[i].group != node->group)
                continue;
            std::unique_ptr<Node> row = createNode(Monitoring, node);
            // The index into the full report list, not the position within the group, because the
            // tooltip looks the report up by it.
            row->report = int(i);
            row->text = reports[i].title;
            rows.push_back(std::move(row));
        }
        // Group 0 is "DBA Tools", which lists these two folders after its reports.
        if (node->group == 0) {
            addFolder(catalog::FolderKind::Roles);
            addFolder(catalog::FolderKind::Tablespaces);
        }
    } else {
        for (const catalog::FolderKind kind : catalog::childFolders(node->kind))
            addFolder(kind);
    }
    // Set before the insertion, since a listener may change the tree during it; the node is not
    // touched afterwards. A kind without child folders ends up loaded and empty.
    node->loaded = true;
    insertChildren(node, std::move(rows));
}

void BrowserModel::loadFolder(Node *node)
{
    const Node *root = connectionRowOf(node);
    Session *session = root ? sessionFor(root->profileId) : nullptr;
    pg::QueryRunner *runner = session ? session->runner(node->database) : nullptr;
    std::vector<std::unique_ptr<Node>> rows;
    if (!runner) {
        // Counts as loaded so that the view does not keep asking. A refresh of the folder tries
        // again.
        node->loaded = true;
        rows.push_back(makeNode(node, tr("Not connected"), true));
        insertChildren(node, std::move(rows));
        return;
    }
    // Stays set until the answer arrives, which keeps the folder from starting a second query.
    node->loading = true;
    // Taken before the insertion, whose listeners may already change the tree.
    const quintptr id = node->id;
    // A folder below an object lists what belongs to that object, found by its oid; below a
    // database or a group there is no such owner and 0 is passed.
    const uint parentOid = node->parent && node->parent->type == Object ? node->parent->oid : 0;
    // Built before the rows go in, because it reads the node, which may be gone after the
    // insertion.
    const QByteArray sql = catalog::listQuery(node->folder, parentOid);
    rows.push_back(makeNode(node, tr("Loading…"), false));
    insertChildren(node, std::move(rows));
    runner->run(sql, this, [this, id](const pg::QueryOutcome &outcome) { applyFolderContents(id, outcome); });
}

void BrowserModel::applyFolderContents(quintptr id, const pg::QueryOutcome &outcome)
{
    Node *node = m_nodesById.value(id);
    if (!node)
        return;
    // Takes out the waiting row before the result or the error is shown in its place.
    removeChildren(node);
    node->loaded = true;
    node->loading = false;
    std::vector<std::unique_ptr<Node>> rows;
    if (outcome.error.isEmpty()) {
        if (!outcome.results.empty()) {
            for (const catalog::ListEntry &entry : catalog::parseListRows(node->folder, outcome.results.back())) {
                std::unique_ptr<Node> row = createNode(Object, node);
                row->kind = entry.kind;
                row->oid = entry.oid;
                row->text = entry.name;
                row->detail = entry.detail;
                row->isSystem = entry.isSystem;
                // Objects may have folders of their own, and those copy the database from here.
                row->database = node->database;
                rows.push_back(std::move(row));
            }
        }
    } else {
        rows.push_back(makeNode(node, outcome.error, true));
    }
    insertChildren(node, std::move(rows));
    const QModelIndex index = indexOf(node);
    // An empty answer inserts no rows, yet LoadedRole and the folder's expandability have changed,
    // so views are told in each case.
    Q_EMIT dataChanged(index, index, {});
}

// Clears a row and starts it afresh. Reports and messages have no children to fetch and are left
// alone.
void BrowserModel::refresh(const QModelIndex &index)
{
    Node *node = nodeOf(index);
    if (!node)
        return;
    if (node->type == Connection) {
        refreshConnection(node->profileId);
        return;
    }
    if (node->type == Monitoring || node->type == Message)
        return;
    // Only a row that was listed, or was being listed, is fetched again; one that was never opened
    // stays unfetched until the view asks.
    const bool wasListed = node->loaded || node->loading;
    removeChildren(node);
    node->loaded = false;
    node->loading = false;
    // Has to precede fetchMore, which captures the id for its queued call; the old id stops an
    // earlier answer.
    renewId(node);
    if (wasListed)
        fetchMore(index);
}

QModelIndex BrowserModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    const Node *parentNode = nodeOf(parent);
    // An index of another model also yields a null node and would otherwise be answered with
    // connection rows.
    if (parent.isValid() && !parentNode)
        return {};
    const std::vector<std::unique_ptr<Node>> &candidates = parentNode ? parentNode->children : m_roots;
    if (row >= int(candidates.size()))
        return {};
    return createIndex(row, 0, candidates[std::size_t(row)].get());
}

QModelIndex BrowserModel::parent(const QModelIndex &index) const
{
    const Node *node = nodeOf(index);
    if (!node || !node->parent)
        return {};
    // The result is the parent's own index, with its row found among the grandparent's children or
    // the connections.
    return indexOf(node->parent);
}

int BrowserModel::rowCount(const QModelIndex &parent) const
{
    // By the usual convention for item models, only the first column has children.
    if (parent.column() > 0)
        return 0;
    if (!parent.isValid())
        return int(m_roots.size());
    const Node *node = nodeOf(parent);
    return node ? int(node->children.size()) : 0;
}

int BrowserModel::columnCount(const QModelIndex &) const
{
    return 1;
}

// Answers before anything is fetched, so that a view can offer to expand a row. An unopened folder
// says yes; once loaded without entries, it says no.
bool BrowserModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return !m_roots.empty();
    const Node *node = nodeOf(parent);
    if (!node)
        return false;
    if (!node->children.empty())
        return true;
    switch (node->type) {
    case Database:
    case Folder:
    case Group:
        return !node->loaded;
    case Object:
        // An object whose kind has no folders is a leaf from the start.
        return !node->loaded && !catalog::childFolders(node->kind).empty();
    // Connections are filled by their session's state, not on demand, so they can be expanded only
    // while they have rows.
    case Connection:
    case Monitoring:
    case Message:
        return false;
    }
    return false;
}

// Follows the types in hasChildren but also refuses while a fetch is running; the two must stay in
// agreement, or a row could look expandable and never fill.
bool BrowserModel::canFetchMore(const QModelIndex &parent) const
{
    const Node *node = nodeOf(parent);
    if (!node || node->loaded || node->loading)
        return false;
    switch (node->type) {
    case Database:
    case Folder:
    case Group:
        return true;
    case Object:
        return !catalog::childFolders(node->kind).empty();
    case Connection:
    case Monitoring:
    case Message:
        return false;
    }
    return false;
}

Qt::ItemFlags BrowserModel::flags(const QModelIndex &index) const
{
    const Node *node = nodeOf(index);
    if (!node)
        return Qt::NoItemFlags;
    // Messages can be read but not selected, so "Loading…" or an error does not become the current
    // choice.
    if (node->type == Message)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

QVariant BrowserModel::data(const QModelIndex &index, int role) const
{
    const Node *node = nodeOf(index);
    if (!node)
        return {};

    // The model's own roles read the row's fields alike for every type.
    switch (role) {
    case NodeTypeRole:
        return QVariant::fromValue(node->type);
    case ProfileIdRole:
        return connectionRowOf(node)->profileId;
    case DatabaseRole:
        return node->database;
    case ObjectKindRole:
        // The kind is filled in for these two types only; the others answer with an empty value.
        if (node->type == Database || node->type == Object)
            return QVariant::fromValue(node->kind);
        return {};
    case OidRole:
        return node->oid;
    case ReportRole:
        return node->report;
    case ErrorRole:
        return node->isError;
    case LoadedRole:
        // False during a reload too, so a caller can wait for it before it reads the children.
        return node->loaded && !node->loading;
    default:
        break;
    }

    // Connection rows depend on the session's state as well as on their fields, so they leave
    // before the shared display roles.
    if (node->type == Connection)
        return connectionData(node, role);

    switch (role) {
    case Qt::DisplayRole:
        return node->text;
    case Qt::DecorationRole:
        switch (node->type) {
        case Database:
            return kindIcon(catalog::ObjectKind::Database);
        case Folder:
        case Group:
            return folderIcon();
        case Object:
            return kindIcon(node->kind);
        case Monitoring:
            return monitoringIcon();
        case Message:
            return node->isError ? QVariant(errorIcon()) : QVariant();
        case Connection:
            break;
        }
        return {};
    case Qt::ToolTipRole:
        switch (node->type) {
        case Object: {
            const QString name = catalog::objectKindName(node->kind);
            return node->detail.isEmpty() ? name : name + QStringLiteral(": ") + node->detail;
        }
        case Monitoring: {
            const std::vector<catalog::MonitorReport> &reports = catalog::monitorReports();
            // Guards the lookup, because the index is stored in the node and the list is fetched
            // anew.
            if (node->report < 0 || node->report >= int(reports.size()))
                return {};
            return reports[std::size_t(node->report)].description;
        }
        case Message:
            return node->text;
        default:
            return {};
        }
    case Qt::FontRole:
        // Italics mark a passing state such as "Loading…"; errors keep the upright font and are
        // told apart by colour.
        if (node->type == Message && !node->isError) {
            QFont font;
            font.setItalic(true);
            return font;
        }
        return {};
    case Qt::ForegroundRole:
        // Tested first, since an error is also a message and would otherwise come out grey.
        if (node->isError)
            return QColor(Qt::red);
        // System objects and plain messages take the palette's disabled text colour, read on each
        // call so that it follows a palette change.
        if (node->isSystem || node->type == Message)
            return QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
        return {};
    case DetailRole:
        return node->detail;
    default:
        return {};
    }
}

// A connection row shows its profile and the state of its session, where
// no session counts as Disconnected and a connect waiting for its secrets
// as Connecting.
QVariant BrowserModel::connectionData(const Node *node, int role) const
{
    const config::ConnectionProfile *profile = profileFor(node->profileId);
    const Session *session = sessionFor(node->profileId);
    Session::State state = session ? session->state() : Session::Disconnected;
    // A pending connect hides Disconnected and Failed but not Connected: a retry after a failure
    // shows "connecting…" without the red, and an open session stays bold.
    if (m_connecting.contains(node->profileId) && state != Session::Connected)
        state = Session::Connecting;

    switch (role) {
    case Qt::DisplayRole:
        return node->text;
    case Qt::DecorationRole:
        return connectionIcon(profile ? profile->color : QString(), state == Session::Connected);
    case Qt::ToolTipRole: {
        QString tip;
        if (profile) {
            // The four texts go in through one arg call, so a "%1" inside a user or host name is
            // not replaced again. The result looks like "ann@db1:5432/shop".
            tip = QStringLiteral("%1@%2:%3/%4")
                      .arg(profile->user, profile->host, QString::number(profile->port), profile->database);
            if (profile->ssh.enabled)
                tip += tr("\nvia SSH %1").arg(profile->ssh.host);
        }
        // Connected and Failed can only have come from a session, so it is not null in these two
        // branches.
        if (state == Session::Connected)
            tip += tr("\nConnected, server version %1").arg(QString::number(session->serverVersion()));
        else if (state == Session::Failed)
            tip += QLatin1Char('\n') + session->errorText();
        return tip;
    }
    case Qt::FontRole:
        if (state == Session::Connected) {
            QFont font;
            font.setWeight(QFont::Bold);
            return font;
        }
        return {};
    case Qt::ForegroundRole:
        if (state == Session::Failed)
            return QColor(Qt::red);
        return {};
    // BrowserDelegate paints this text dimmed behind the name; with an empty answer the row is
    // drawn the standard way.
    case DetailRole:
        if (state == Session::Connecting)
            return tr("connecting…");
        if (state == Session::Failed)
            return tr("failed");
        return {};
    default:
        return {};
    }
}

} // namespace varnhold
