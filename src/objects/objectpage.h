#pragma once

#include "connections/objectkind.h"
#include "connections/session.h"
#include "objects/detailqueries.h"
#include "objects/diagram.h"
#include "shell/workspacepage.h"

#include <QPointer>
#include <QString>

class QAction;
class QLabel;
class QMenu;
class QTabWidget;
class QTableView;

namespace varnhold {

class ErdView;
class ResultTextView;

// A work page that describes one catalog object: its overview, detail
// sections, definition and, for databases, schemas and tables, its diagram.
// It owns no connection: every statement goes through the session's runner
// for the page's database, and answers of an older request are dropped.
class ObjectPage : public WorkspacePage
{
    Q_OBJECT

public:
    ObjectPage(Session *session, const QString &database, catalog::ObjectKind kind, uint oid, const QString &name,
               QWidget *parent = nullptr);

    // Runs the detail statements again (F5, Ctrl+R).
    void refresh();

    Session *session() const { return m_session; }
    const QString &database() const { return m_database; }
    catalog::ObjectKind kind() const { return m_kind; }
    uint oid() const { return m_oid; }
    const catalog::ObjectDetails &details() const { return m_details; }
    ErdView *erdView() const { return m_erdView; }

    QString title() const override { return m_title; }
    QColor tabColor() const override;
    bool canClose() override { return true; }

Q_SIGNALS:
    void objectRequested(varnhold::Session *session, QString database, varnhold::catalog::ObjectKind kind, uint oid);
    void reconnectRequested(varnhold::Session *session);
    void disconnectRequested(varnhold::Session *session);

private:
    void loadDiagram();
    void showDetails(const catalog::ObjectDetails &details);
    void showMessage(const QString &text, bool error);
    QTableView *makeDetailView(const catalog::DetailSection &section, QWidget *parent);
    void takeBackTabs();
    void exportDiagram(const QString &filter);
    void copyDiagram(bool mermaid);
    void updateDiagramActions();
    void onTabChanged();
    void onTableActivated(uint oid);
    void onSessionStateChanged();

    QPointer<Session> m_session;
    QString m_database;
    catalog::ObjectKind m_kind;
    uint m_oid;
    QString m_title;
    catalog::ObjectDetails m_details;
    QLabel *m_headerLabel = nullptr;
    QAction *m_reconnectAction = nullptr;
    QAction *m_disconnectAction = nullptr;
    QLabel *m_messageLabel = nullptr;
    QTabWidget *m_tabs = nullptr;
    ResultTextView *m_definitionView = nullptr;
    ErdView *m_erdView = nullptr;
    QWidget *m_diagramPage = nullptr;
    QMenu *m_exportMenu = nullptr;
    bool m_diagramLoaded = false;
    catalog::Diagram m_diagram;
    quint64 m_requestId = 0;
};

} // namespace varnhold
