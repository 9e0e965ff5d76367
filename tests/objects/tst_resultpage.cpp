/*
 * Qt tests for result pages, which send one SQL text to a live server and show its rows or its
 * error. A page runs its query unasked once its session is connected, so most tests count the
 * view's finished signals to learn that a run has ended before they read labels or the model.
 * Sessions from connectedSession carry an application name, by which connectionsNamed counts
 * connections on the server. Two tests build their session themselves, one for a database without
 * the extension and one for a page that is older than the connection.
 */
#include "connections/monitorreport.h"
#include "connections/session.h"
#include "objects/resultpage.h"
#include "pg/connection.h"
#include "results/resultmodel.h"
#include "results/resultview.h"
#include "support/serverprofile.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <libpq-fe.h>

#include <algorithm>
#include <memory>

using varnhold::ResultPage;
using varnhold::Session;
using varnhold::config::ConnectionProfile;
using namespace varnhold::test;

// Needed for the Server column of the data-driven tests, and placed at global scope because it
// specialises a Qt template.
Q_DECLARE_METATYPE(Server)

namespace {

// How many server connections carry this application name.
int connectionsNamed(Server server, const QString &applicationName)
{
    PGconn *conn = PQconnectdb(serverConninfo(server).constData());
    // The counting connection leaves itself out by its backend pid, so the result covers only the
    // connections under test.
    const QByteArray sql = "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + applicationName.toUtf8()
        + "' AND pid <> pg_backend_pid()";
    PGresult *result = PQexec(conn, sql.constData());
    // A failure gives -1 and not 0, so it cannot pass for "all connections closed".
    const int count = PQresultStatus(result) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(result, 0, 0)).toInt() : -1;
    PQclear(result);
    PQfinish(conn);
    return count;
}

// Joins the texts of all labels below the widget, hidden ones included. The bar between them keeps
// a search from matching across two neighbouring labels.
QString labelTexts(const QWidget *widget)
{
    QStringList texts;
    for (const QLabel *label : widget->findChildren<QLabel *>())
        if (!label->text().isEmpty())
            texts << label->text();
    return texts.join(QLatin1Char('|'));
}

} // namespace

// Monitoring pages against the real servers: every report runs, and the
// page's own connection follows its session.
class tst_ResultPage : public QObject
{
    Q_OBJECT

private:
    // The reports read pg_stat_statements, which needs its extension.
    std::unique_ptr<TestDatabase> m_db[2];

    // Opens a session under the given application name, on a database made at the first call for
    // that server and reused later. Null means it was still connecting at the timeout; a failed
    // connection is returned as a session in another state.
    std::unique_ptr<Session> connectedSession(Server server, const QString &applicationName)
    {
        // A reference, so that the assignment below fills the slot in m_db and the database
        // outlives this call.
        std::unique_ptr<TestDatabase> &db = m_db[server == Server::Main ? 0 : 1];
        if (!db)
            db = std::make_unique<TestDatabase>(server, "CREATE EXTENSION pg_stat_statements");
        const ServerProfile target = serverProfile(server, db->name());
        ConnectionProfile profile = target.profile;
        profile.name = QStringLiteral("Monitored");
        profile.color = QStringLiteral("#336699");
        profile.applicationName = applicationName;
        auto session = std::make_unique<Session>(profile, Session::Credentials { target.password, {} }, nullptr);
        session->open();
        if (!QTest::qWaitFor([&] { return session->state() != Session::Connecting; }, timeout(10000)))
            return nullptr;
        return session;
    }

    // For "follow" in process 4242 this gives page-follow-4242. The process id keeps the
    // connections of another run on the same server out of the count.
    static QString uniqueName(const char *what)
    {
        return QStringLiteral("page-%1-%2").arg(QLatin1String(what)).arg(QCoreApplication::applicationPid());
    }

private Q_SLOTS:
    // One row for each server and report, named like "18 top-statements". The row carries the
    // index into monitorReports(), from which the test fetches the report again.
    void everyReportRuns_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<int>("report");
        const auto &reports = varnhold::catalog::monitorReports();
        for (const Server server : { Server::Main, Server::Old }) {
            for (size_t i = 0; i < reports.size(); ++i)
                QTest::addRow("%s %s", server == Server::Main ? "18" : "15", qPrintable(reports[i].id))
                    << server << int(i);
        }
    }

    void everyReportRuns()
    {
        QFETCH(Server, server);
        QFETCH(int, report);
        VARNHOLD_REQUIRE_SERVER(server);
        auto session = connectedSession(server, uniqueName("reports"));
        QVERIFY(session && session->state() == Session::Connected);
        const varnhold::catalog::MonitorReport &r = varnhold::catalog::monitorReports()[size_t(report)];
        // The SQL is made for the version of the connected server, so the session must be
        // connected before the report is asked for its text.
        ResultPage page(session.get(), r.title, r.sql(session->serverVersion()));
        QSignalSpy finished(page.view(), &varnhold::ResultView::finished);
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 1, timeout(20000));
        // A run that fails emits finished as well, so the signal alone proves nothing and the
        // labels are searched for an error.
        QVERIFY2(!labelTexts(&page).contains(QLatin1String("ERROR")), qPrintable(labelTexts(&page)));
        // Columns are checked and not rows, because a report may rightly find nothing to list.
        QVERIFY(page.view()->model()->columnCount() > 0);
        QCOMPARE(page.title(), r.title);
        QVERIFY(page.canClose());
    }

    void reportSaysWhichExtensionItNeeds_data()
    {
        QTest::addColumn<Server>("server");
        QTest::newRow("18") << Server::Main;
        QTest::newRow("15") << Server::Old;
    }

    // A fresh database has no pg_stat_statements, though the server loads it:
    // the error names the extension; once created, the report runs. Other
    // pages keep the server's words alone.
    void reportSaysWhichExtensionItNeeds()
    {
        QFETCH(Server, server);
        VARNHOLD_REQUIRE_SERVER(server);
        // A database of its own, since those in m_db are created with the extension already in
        // place.
        TestDatabase db(server);
        QVERIFY2(db.isValid(), qPrintable(db.error()));
        const ServerProfile target = serverProfile(server, db.name());
        Session session(target.profile, Session::Credentials { target.password, {} }, nullptr);
        session.open();
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), Session::Connected, timeout(10000));
        const auto &reports = varnhold::catalog::monitorReports();
        const auto top = std::find_if(reports.begin(), reports.end(),
                                      [](const auto &r) { return r.id == QLatin1String("top-statements"); });
        QVERIFY(top != reports.end());
        ResultPage page(&session, top->title, top->sql(session.serverVersion()));
        QSignalSpy finished(page.view(), &varnhold::ResultView::finished);
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 1, timeout(20000));
        const QString note = QStringLiteral("The report needs the extension pg_stat_statements, which is not "
                                            "installed in this database: CREATE EXTENSION pg_stat_statements "
                                            "installs it.");
        // The server's own error must stay visible beside the note, not be replaced by it.
        QVERIFY2(labelTexts(&page).contains(QLatin1String("relation \"pg_stat_statements\" does not exist")),
                 qPrintable(labelTexts(&page)));
        QVERIFY2(labelTexts(&page).contains(note), qPrintable(labelTexts(&page)));

        // Created over the test database's connection and not the page's. The page has to find it
        // on its next run without being opened again.
        QVERIFY(db.exec("CREATE EXTENSION pg_stat_statements"));
        page.run();
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() >= 2, timeout(20000));
        // Accepts "1 row, " and "12 rows, ". The word boundary stops the singular from matching
        // inside a wrong "21 row, ".
        QVERIFY2(labelTexts(&page).contains(QRegularExpression(QStringLiteral("\\b(1 row|[0-9]+ rows), "))),
                 qPrintable(labelTexts(&page)));
        QVERIFY(page.view()->model()->columnCount() > 1);

        // Another missing relation on the same session, but one that belongs to no extension, so
        // the note must not appear.
        ResultPage other(&session, QStringLiteral("Numbers"), "SELECT * FROM no_such_table");
        QSignalSpy otherFinished(other.view(), &varnhold::ResultView::finished);
        QTRY_VERIFY_WITH_TIMEOUT(otherFinished.size() >= 1, timeout(20000));
        QVERIFY2(labelTexts(&other).contains(QLatin1String("\"no_such_table\" does not exist")),
                 qPrintable(labelTexts(&other)));
        QVERIFY(!labelTexts(&other).contains(QLatin1String("extension")));
    }

    // The page connects a second connection of its own, closes it when the
    // session goes and comes back, running the report again, on its own.
    void pageFollowsItsSession()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        const QString name = uniqueName("follow");
        auto session = connectedSession(Server::Main, name);
        QVERIFY(session && session->state() == Session::Connected);
        ResultPage page(session.get(), QStringLiteral("Numbers"), "SELECT g AS n FROM generate_series(1, 5) g");
        QSignalSpy finished(page.view(), &varnhold::ResultView::finished);
        QSignalSpy titles(&page, &varnhold::WorkspacePage::titleChanged);
        // Exactly one run, started by the page itself, as the test has not called run() yet.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, timeout(10000));
        QCOMPARE(page.view()->model()->rowCount(), 5);
        QCOMPARE(page.tabColor(), QColor(QStringLiteral("#336699")));
        QCOMPARE(page.toolTip(), session->profile().displayName());
        QVERIFY2(labelTexts(&page).contains(session->profile().displayName() + QStringLiteral(": Numbers")),
                 qPrintable(labelTexts(&page)));
        // Two are the session's own connection and the page's. The server's view is polled because
        // it may lag behind the client.
        VARNHOLD_TRY_COMPARE(connectionsNamed(Server::Main, name), 2);

        // The rows sort in the client, without fetching again.
        page.view()->findChild<QTableView *>()->sortByColumn(0, Qt::DescendingOrder);
        // The query yields 1 to 5, so 5 comes first in descending order. The finished count below
        // stays at 1, which shows that the query was not sent again.
        QCOMPARE(page.view()->model()->index(0, 0).data().toString(), QStringLiteral("5"));
        QCOMPARE(finished.size(), 1);

        session->disconnectFromServer();
        QVERIFY(titles.size() >= 1);
        // Both connections must go, the page's too. A backend ends a little after its client
        // closes, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(connectionsNamed(Server::Main, name), 0, timeout(10000));

        // Run while disconnected: nothing is sent, the view says why.
        page.run();
        VARNHOLD_TRY_VERIFY(labelTexts(&page).contains(QLatin1String("Not connected")));

        // Taken after the run without a connection, so that a finished signal from that attempt is
        // not mistaken for the run after reconnecting.
        const int whileDisconnected = finished.size();
        session->open();
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), Session::Connected, timeout(10000));
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() > whileDisconnected, timeout(10000));
        VARNHOLD_TRY_COMPARE(page.view()->model()->rowCount(), 5);
        VARNHOLD_TRY_COMPARE(connectionsNamed(Server::Main, name), 2);

        // Opened again: the same page runs once more.
        const int before = finished.size();
        // Compared with before + 1, so one call must lead to one run; a second one, for instance
        // from a connection hooked up twice after reopening, would fail if it had finished by
        // then.
        page.run();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), before + 1, timeout(10000));

        // A deleted session leaves no colour and no runner.
        session.reset();
        QVERIFY(!page.tabColor().isValid());
        page.run();
        VARNHOLD_TRY_VERIFY(labelTexts(&page).contains(QLatin1String("Not connected")));
    }

    // The page is built on a session that has not been opened. It first says that it is not
    // connected, then has to run its query when the session connects, without a call to run().
    void pageOpenedBeforeTheSessionConnectsRunsOnceItDoes()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        const ServerProfile target = serverProfile();
        Session session(target.profile, Session::Credentials { target.password, {} }, nullptr);
        ResultPage page(&session, QStringLiteral("One"), "SELECT 1 AS one");
        VARNHOLD_TRY_VERIFY(labelTexts(&page).contains(QLatin1String("Not connected")));
        QSignalSpy finished(page.view(), &varnhold::ResultView::finished);
        session.open();
        // Waits for the row itself, so it does not matter how many runs were finished on the way.
        QTRY_VERIFY_WITH_TIMEOUT(page.view()->model()->rowCount() == 1, timeout(10000));
        QCOMPARE(page.view()->model()->index(0, 0).data().toString(), QStringLiteral("1"));
    }
};

// Supplies main() with a QApplication for the widgets; the moc output is included below because
// the test class is defined in this source file.
QTEST_MAIN(tst_ResultPage)
#include "tst_resultpage.moc"
