/*
 * Runs one fixed SQL text and shows its result, over a connection of the page's own that is opened
 * with the session's profile and credentials. connectAndRun() opens that connection and run()
 * hands the statement to the view, in that order. The session's state changes repeat both steps or
 * close the connection.
 */
#include "objects/resultpage.h"

#include "connections/monitorreport.h"
#include "connections/session.h"
#include "pg/connection.h"
#include "pg/queryrunner.h"
#include "results/resultview.h"

#include <QVBoxLayout>

namespace varnhold {

ResultPage::ResultPage(Session *session, const QString &title, const QByteArray &sql, QWidget *parent)
    : WorkspacePage(parent)
    , m_session(session)
    , m_title(title)
    , m_sql(sql)
{
    m_view = new ResultView(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_view->setSortingEnabled(true);
    // Without its extension the report's view is simply missing: say which.
    for (const catalog::MonitorReport &report : catalog::monitorReports()) {
        // The report is recognised by its title, so the title passed in must equal the one in
        // monitorReports(). The single arg() fills both %1 places.
        if (report.title == title && !report.extension.isEmpty()) {
            m_view->setErrorNote("42P01",
                                 tr("The report needs the extension %1, which is not installed in this "
                                    "database: CREATE EXTENSION %1 installs it.")
                                     .arg(report.extension));
        }
    }
    if (m_session) {
        setToolTip(m_session->profile().displayName());
        connect(m_session, &Session::stateChanged, this,
                [this](Session::State state) { onSessionStateChanged(int(state)); });
        if (m_session->state() == Session::Connected)
            connectAndRun();
    }
    // Runs even without a connection; the view then gets a null runner.
    run();
}

QColor ResultPage::tabColor() const
{
    return m_session ? QColor::fromString(m_session->profile().color) : QColor();
}

// Opens the connection but starts no statement, so callers follow it with run(). The connection
// and its runner are created once and used again for later reconnects.
void ResultPage::connectAndRun()
{
    if (!m_session)
        return;
    if (!m_connection) {
        m_connection = new pg::Connection(this);
        m_runner = new pg::QueryRunner(m_connection, this);
    }
    // Read from the session each time, so a reconnect uses its current password and endpoint.
    m_connection->connectToServer(
        m_session->profile().conninfo(m_session->credentials().password, QString(), m_session->endpoint()));
}

void ResultPage::run()
{
    pg::QueryRunner *runner = nullptr;
    // A connection that is still being set up passes this test, which lets run() directly follow
    // connectAndRun().
    if (m_session && m_connection && m_connection->state() != pg::Connection::State::Disconnected
        && m_connection->state() != pg::Connection::State::Failed)
        runner = m_runner;
    const QString runTitle = m_session ? m_session->profile().displayName() + QStringLiteral(": ") + m_title : m_title;
    m_view->run(runner, runTitle, m_sql);
}

// Any state but Connected closes the page's own connection, if one was ever made.
void ResultPage::onSessionStateChanged(int state)
{
    if (Session::State(state) == Session::Connected) {
        connectAndRun();
        run();
    } else if (m_connection) {
        m_connection->disconnectFromServer();
    }
    Q_EMIT titleChanged();
}

} // namespace varnhold
