#pragma once

#include "connections/session.h"
#include "shell/workspacepage.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

namespace varnhold {

class ResultView;

namespace pg {
class Connection;
class QueryRunner;
} // namespace pg

// A work page that runs one fixed query, a monitoring report, over a
// connection of its own and shows the answer. It follows its session: the
// connection closes when the session leaves Connected and comes back, with
// the report run again, when the session is Connected once more.
class ResultPage : public WorkspacePage
{
    Q_OBJECT

public:
    ResultPage(Session *session, const QString &title, const QByteArray &sql, QWidget *parent = nullptr);

    // Hands the query to the view again.
    void run();

    Session *session() const { return m_session; }
    const QByteArray &sql() const { return m_sql; }
    ResultView *view() const { return m_view; }

    QString title() const override { return m_title; }
    QColor tabColor() const override;
    bool canClose() override { return true; }

private:
    void connectAndRun();
    void onSessionStateChanged(int state);

    QPointer<Session> m_session;
    QString m_title;
    QByteArray m_sql;
    ResultView *m_view = nullptr;
    pg::Connection *m_connection = nullptr;
    pg::QueryRunner *m_runner = nullptr;
};

} // namespace varnhold
