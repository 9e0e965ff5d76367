/*
 * Qt tests that open object pages on live PostgreSQL servers and check their titles, tabs, message
 * line, diagram and tool tips. connectedSession supplies the session, and the fixture database and
 * login role behind it are made on first use, shared by later tests and removed in
 * cleanupTestCase. Pages load asynchronously, so a test looks up an oid over a separate libpq
 * connection, builds the page on the session, then waits in settled or a QTRY macro before it
 * reads the result. The free helpers read tabs and messages from the page's child widgets, as a
 * user would see them.
 */
#include "connections/session.h"
#include "objects/diagramview.h"
#include "objects/objectpage.h"
#include "support/objectsamples.h"
#include "support/serverprofile.h"
#include "support/testsupport.h"
#include "support/tooltiptext.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QUuid>

#include <libpq-fe.h>

#include <memory>

using varnhold::ObjectPage;
using varnhold::Session;
using varnhold::catalog::ObjectKind;
using varnhold::config::ConnectionProfile;
using namespace varnhold::test;

// Lets a Server value pass through the QVariant-based addColumn and QFETCH. The macro specialises
// a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Server)

namespace {

// Runs the query on a short-lived connection of its own, so the session under test takes no part
// in it. A failed connection or query gives 0, which is no valid oid.
uint lookUp(const QByteArray &conninfo, const QByteArray &sql)
{
    PGconn *conn = PQconnectdb(conninfo.constData());
    PGresult *result = PQexec(conn, sql.constData());
    // The text is turned into a number before PQclear, which frees the memory PQgetvalue points
    // into.
    const uint oid = PQresultStatus(result) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(result, 0, 0)).toUInt() : 0;
    PQclear(result);
    PQfinish(conn);
    return oid;
}

// Titles come in tab order, so value(0) is the first tab. A count is part of the title, as in
// "Columns (2)", and has to be included when a title is searched for.
QStringList tabTitles(const ObjectPage &page)
{
    const auto *tabs = page.findChild<QTabWidget *>();
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    return titles;
}

QString currentTab(const ObjectPage &page)
{
    const auto *tabs = page.findChild<QTabWidget *>();
    return tabs->tabText(tabs->currentIndex());
}

// Matches the whole title. When no tab has it, the current tab stays as it is and nothing is
// reported, so a misspelt title shows up only in the checks that follow.
void selectTab(ObjectPage &page, const QString &title)
{
    auto *tabs = page.findChild<QTabWidget *>();
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == title)
            tabs->setCurrentIndex(i);
    }
}

// The message line: its text, and whether it is shown in red.
QString message(const ObjectPage &page, bool *error = nullptr)
{
    for (const QLabel *label : page.findChildren<QLabel *>()) {
        // The message line is recognised as the first label with word wrap, so another wrapping
        // label placed before it in the page would be read instead.
        if (label->wordWrap()) {
            if (error)
                *error = label->styleSheet().contains(QLatin1String("#c62828"));
            // isHidden tells whether the label itself was hidden. isVisible would not do, because
            // most tests never show the page and its children then count as not visible.
            return label->isHidden() ? QString() : label->text();
        }
    }
    // Not empty on purpose: a page without such a label fails the checks for an empty message
    // instead of passing them. The error flag is left untouched in this case.
    return QStringLiteral("(no message line)");
}

} // namespace

// Object pages over the fixture with one object of every kind, against both
// servers, as a superuser and as a role without extra rights.
class tst_ObjectPage : public QObject
{
    Q_OBJECT

private:
    // Index 0 belongs to Server::Main and 1 to Server::Old, here and in m_role. A slot stays null
    // until a test first asks for that server.
    std::unique_ptr<TestDatabase> m_db[2];
    QByteArray m_role[2];
    // Made anew for each run and given to the login roles of both servers.
    const QString m_password = QUuid::createUuid().toString(QUuid::WithoutBraces);

    // Creates the fixture database and the plain role on the first call for a server, and returns
    // the same database afterwards. The test class keeps ownership of it.
    TestDatabase *database(Server server)
    {
        const int i = server == Server::Main ? 0 : 1;
        if (!m_db[i]) {
            m_db[i] = std::make_unique<TestDatabase>(server, readFixture(QStringLiteral("objectkinds.sql")));
            // Roles belong to the whole server and not to one database, so the process id keeps
            // runs side by side apart: process 4242 uses object_page_reader_4242.
            m_role[i] = "object_page_reader_" + QByteArray::number(QCoreApplication::applicationPid());
            m_db[i]->exec("CREATE ROLE " + m_role[i] + " LOGIN PASSWORD '" + m_password.toUtf8() + "'");
        }
        return m_db[i].get();
    }

    // Opens a session on the fixture database, as the profile's own user or, with plain set, as
    // the role without extra rights. It returns null only when the session is still connecting at
    // the timeout. A refused connection comes back as a session in another state, so a caller that
    // needs a connection checks state() too.
    std::unique_ptr<Session> connectedSession(Server server, bool plain)
    {
        // Has to come before m_role is read below, because database() fills in the role name.
        TestDatabase *db = database(server);
        const ServerProfile target = serverProfile(server, db->name());
        ConnectionProfile profile = target.profile;
        profile.color = QStringLiteral("#aa3300");
        QString password = target.password;
        if (plain) {
            profile.user = QString::fromUtf8(m_role[server == Server::Main ? 0 : 1]);
            password = m_password;
        }
        auto session = std::make_unique<Session>(profile, Session::Credentials { password, {} }, nullptr);
        session->open();
        if (!QTest::qWaitFor([&] { return session->state() != Session::Connecting; }, timeout(10000)))
            return nullptr;
        return session;
    }

    // Waits until the page shows its details or a message.
    static bool settled(const ObjectPage &page)
    {
        // page.title() would not serve here, as it already holds a placeholder or the given name
        // while loading. True can also mean that an error message came, so callers check message()
        // or the details as well.
        return QTest::qWaitFor([&] { return !page.details().title.isEmpty() || !message(page).isEmpty(); },
                               timeout(15000));
    }

private Q_SLOTS:
    void cleanupTestCase()
    {
        for (int i = 0; i < 2; ++i) {
            // A server that no test used has neither database nor role, and is not contacted here.
            if (!m_db[i])
                continue;
            // The test database is let go first, since PostgreSQL refuses to drop a role while
            // anything in a database still depends on it. The role is then dropped over the
            // server's own connection string.
            m_db[i].reset();
            execSql(serverConninfo(i == 0 ? Server::Main : Server::Old), "DROP ROLE IF EXISTS " + m_role[i]);
        }
    }

    // One row for each mix of server, role and sample, named like "18 plain" plus the sample's
    // name. With 10 samples that makes 2 * 2 * 10 = 40 rows. The row carries the sample's index,
    // so ObjectSample needs no metatype.
    void everyKindOpens_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<int>("sample");
        for (const Server server : { Server::Main, Server::Old }) {
            for (const bool plain : { false, true }) {
                for (size_t i = 0; i < objectSamples().size(); ++i)
                    QTest::addRow("%s %s %s", server == Server::Main ? "18" : "15", plain ? "plain" : "superuser",
                                  objectSamples()[i].name)
                        << server << plain << int(i);
            }
        }
    }

    // Opens one sample as one role and expects the details without any message, so reading an
    // object's page must not need extra rights.
    void everyKindOpens()
    {
        QFETCH(Server, server);
        QFETCH(bool, plain);
        QFETCH(int, sample);
        VARNHOLD_REQUIRE_SERVER(server);
        auto session = connectedSession(server, plain);
        QVERIFY(session && session->state() == Session::Connected);
        const ObjectSample &s = objectSamples()[size_t(sample)];
        // The oid is looked up over the test database's own connection string in the plain rows
        // too, so only the page works with the role's rights.
        const uint oid = lookUp(database(server)->conninfo(), s.oidSql);
        ObjectPage page(session.get(), {}, s.kind, oid, QString());
        // An empty name was passed, so the page shows its placeholder. No events have been
        // processed since the constructor, so no answer can have replaced it yet.
        QCOMPARE(page.title(), QStringLiteral("Loading…"));
        QVERIFY(settled(page));
        bool error = false;
        // settled() is also content with a message, so an error has to be ruled out before the
        // details are checked.
        QVERIFY2(message(page, &error).isEmpty(), qPrintable(message(page)));
        QVERIFY(!page.details().title.isEmpty());
        QCOMPARE(page.title(), page.details().title);
        QCOMPARE(tabTitles(page).value(0), QStringLiteral("Overview"));
        // The tab must be there exactly when the catalog says the kind has a diagram; a missing
        // tab and a surplus one both fail.
        QCOMPARE(tabTitles(page).contains(QStringLiteral("Diagram")), varnhold::catalog::hasDiagram(s.kind));
        QCOMPARE(page.tabColor(), QColor(QStringLiteral("#aa3300")));
    }

    void tabsFollowTheObject()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        auto session = connectedSession(Server::Main, false);
        QVERIFY(session);
        const QByteArray conninfo = database(Server::Main)->conninfo();

        // A name given at once, the qualified title once the details come.
        ObjectPage table(session.get(), {}, ObjectKind::Table,
                         lookUp(conninfo, "SELECT 'kinds.customers'::regclass::oid"), QStringLiteral("customers"));
        // Attached before events are processed, so it catches the one change from "customers" to
        // "kinds.customers".
        QSignalSpy titles(&table, &varnhold::WorkspacePage::titleChanged);
        QCOMPARE(table.title(), QStringLiteral("customers"));
        QVERIFY(settled(table));
        QCOMPARE(table.title(), QStringLiteral("kinds.customers"));
        QCOMPARE(titles.size(), 1);
        // No triggers: a tab without a count; no policies: no tab.
        const QStringList tabs = tabTitles(table);
        QVERIFY2(tabs.contains(QStringLiteral("Triggers")), qPrintable(tabs.join(u',')));
        QVERIFY(!tabs.contains(QStringLiteral("Policies")));
        QVERIFY(tabs.contains(QStringLiteral("Columns (2)")));

        // Refreshing with the Diagram tab current keeps it and loads it again.
        selectTab(table, QStringLiteral("Diagram"));
        QTRY_VERIFY_WITH_TIMEOUT(!table.erdView()->diagram().tables.empty(), timeout(10000));
        table.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(currentTab(table) == QStringLiteral("Diagram"), timeout(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!table.erdView()->diagram().tables.empty(), timeout(10000));
        // A table's diagram is centred on the table itself. The schema's diagram further down has
        // no such table and reports 0.
        QCOMPARE(table.erdView()->diagram().focusOid, table.oid());

        // A view keeps its Definition tab current over a refresh, has no diagram.
        ObjectPage view(session.get(), {}, ObjectKind::View,
                        lookUp(conninfo, "SELECT 'kinds.big_orders'::regclass::oid"), QString());
        QVERIFY(settled(view));
        QVERIFY(!tabTitles(view).contains(QStringLiteral("Diagram")));
        selectTab(view, QStringLiteral("Definition"));
        view.refresh();
        view.refresh(); // the first request's answers are dropped
        // Gives the answers time to arrive. Without the pause the check below could pass on the
        // tabs that were there before the refresh.
        QTest::qWait(timeout(200));
        VARNHOLD_TRY_COMPARE(currentTab(view), QStringLiteral("Definition"));

        // A schema's diagram covers its tables.
        ObjectPage schema(session.get(), {}, ObjectKind::Schema, lookUp(conninfo, "SELECT 'kinds'::regnamespace::oid"),
                          QString());
        QVERIFY(settled(schema));
        selectTab(schema, QStringLiteral("Diagram"));
        QTRY_VERIFY_WITH_TIMEOUT(schema.erdView()->diagram().tables.size() >= 3, timeout(10000));
        QCOMPARE(schema.erdView()->diagram().focusOid, 0u);

        // Copy as Mermaid puts the writer's text on the clipboard.
        auto *menu = schema.findChild<QMenu *>(QStringLiteral("diagramExportMenu"));
        QVERIFY(menu);
        // The menu is never popped up here, so its signal is sent by hand to let the page update
        // the actions before their state is read.
        Q_EMIT menu->aboutToShow();
        auto *copy = schema.findChild<QAction *>(QStringLiteral("copyMermaid"));
        QVERIFY(copy->isEnabled());
        copy->trigger();
        QVERIFY(QApplication::clipboard()->text().startsWith(QLatin1String("erDiagram")));
    }

    // The focused section table is rebuilt by a refresh; the keys must still
    // reach the page afterwards, every time.
    void refreshKeysWorkAgainAndAgain()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        auto session = connectedSession(Server::Main, false);
        QVERIFY(session);
        TestDatabase *db = database(Server::Main);
        QVERIFY(db->exec("CREATE TABLE kinds.growing (c1 int)"));
        ObjectPage page(session.get(), {}, ObjectKind::Table,
                        lookUp(db->conninfo(), "SELECT 'kinds.growing'::regclass::oid"), QString());
        // Key presses reach shortcuts only in an active window, and focusWidget() is null without
        // one, so this page is really shown, unlike those of the other tests.
        page.show();
        page.activateWindow();
        VARNHOLD_TRY_VERIFY(page.isActiveWindow());
        QTRY_VERIFY_WITH_TIMEOUT(tabTitles(page).contains(QStringLiteral("Columns (1)")), timeout(15000));
        selectTab(page, QStringLiteral("Columns (1)"));
        page.findChild<QTabWidget *>()->currentWidget()->setFocus(Qt::OtherFocusReason);

        const QList<QKeySequence> keys { QKeySequence(Qt::Key_F5), QKeySequence(Qt::Key_F5),
                                         QKeySequence(Qt::CTRL | Qt::Key_R) };
        for (int i = 0; i < int(keys.size()); ++i) {
            // The table starts with c1 alone, so the first round (i = 0) adds c2 and waits for
            // "Columns (2)", and the last (i = 2) adds c4 and waits for "Columns (4)". The new
            // title proves that the key caused a reload.
            const int columns = i + 2;
            QVERIFY(db->exec("ALTER TABLE kinds.growing ADD COLUMN c" + QByteArray::number(columns) + " int"));
            // Asked for afresh in each round, because the refresh replaces the widget that had the
            // focus and an older pointer may be dangling.
            QWidget *focus = QApplication::focusWidget();
            QVERIFY2(focus && page.isAncestorOf(focus), qPrintable(QStringLiteral("before key %1").arg(i + 1)));
            QTest::keySequence(focus, keys[i]);
            QTRY_VERIFY_WITH_TIMEOUT(tabTitles(page).contains(QStringLiteral("Columns (%1)").arg(columns)),
                                     timeout(15000));
        }
        // The database is shared with the other tests, so the extra table must not stay in it.
        QVERIFY(db->exec("DROP TABLE kinds.growing"));
    }

    void pageFollowsItsSession()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        auto session = connectedSession(Server::Main, false);
        QVERIFY(session);
        const uint oid = lookUp(database(Server::Main)->conninfo(), "SELECT 'kinds.orders'::regclass::oid");
        ObjectPage page(session.get(), {}, ObjectKind::Table, oid, QString());
        QVERIFY(settled(page));

        session->disconnectFromServer();
        // Compared without waiting: the page has to show the message by the time
        // disconnectFromServer() returns.
        QCOMPARE(message(page), QStringLiteral("Not connected."));
        page.refresh();
        QCOMPARE(message(page), QStringLiteral("Not connected."));
        // The diagram is empty after a message; the export menu is off.
        auto *menu = page.findChild<QMenu *>(QStringLiteral("diagramExportMenu"));
        Q_EMIT menu->aboutToShow();
        // Separators are exempt because they count as enabled although they cannot be triggered.
        for (QAction *action : menu->actions())
            QVERIFY(!action->isEnabled() || action->isSeparator());

        session->open();
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), Session::Connected, timeout(10000));
        // Nobody calls refresh() here; the page has to load again by itself once the session is
        // back.
        QTRY_VERIFY_WITH_TIMEOUT(message(page).isEmpty() && !page.details().title.isEmpty(), timeout(10000));

        // Dropped meanwhile: said in red on the next refresh.
        QVERIFY(database(Server::Main)->exec("CREATE TABLE kinds.short_lived (id int)"));
        // The oid must be fetched while the table exists. The page keeps it, and the refresh after
        // the drop then finds nothing under it.
        const uint gone = lookUp(database(Server::Main)->conninfo(), "SELECT 'kinds.short_lived'::regclass::oid");
        ObjectPage dropped(session.get(), {}, ObjectKind::Table, gone, QString());
        QVERIFY(settled(dropped));
        QVERIFY(database(Server::Main)->exec("DROP TABLE kinds.short_lived"));
        dropped.refresh();
        bool error = false;
        // Each try calls message() again, so error belongs to the same reading as the text that
        // finally matches.
        QTRY_COMPARE_WITH_TIMEOUT(message(dropped, &error), QStringLiteral("kinds.short_lived is not there any more."),
                                  timeout(10000));
        QVERIFY(error);

        // Without a session: not connected, no colour.
        session.reset();
        QVERIFY(!page.tabColor().isValid());
        page.refresh();
        QCOMPARE(message(page), QStringLiteral("Not connected."));
    }

    // Names and comments that look like markup: every cell, its tool tip and
    // the diagram's tool tip show them as the server spells them.
    void serverTextShownAsText()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        TestDatabase *db = database(Server::Main);
        QVERIFY(db->exec("CREATE SCHEMA marked; CREATE TABLE marked.\"<i>x</i>\" (\"<u>id</u>\" int PRIMARY KEY);"
                         "COMMENT ON TABLE marked.\"<i>x</i>\" IS '<b>c</b>'"));
        auto session = connectedSession(Server::Main, false);
        QVERIFY(session);
        ObjectPage page(session.get(), {}, ObjectKind::Table,
                        lookUp(db->conninfo(), "SELECT 'marked.\"<i>x</i>\"'::regclass::oid"), QString());
        QVERIFY(settled(page));
        QSet<QString> found;
        // Goes through every table in the page, whichever tab it is on. shownToolTip gives the tip
        // as the user would read it, which must equal the cell's text, tags included.
        for (const QTableView *view : page.findChildren<QTableView *>()) {
            const QAbstractItemModel *model = view->model();
            for (int row = 0; row < model->rowCount(); ++row) {
                for (int column = 0; column < model->columnCount(); ++column) {
                    const QModelIndex index = model->index(row, column);
                    const QString text = index.data().toString();
                    QCOMPARE(shownToolTip(index.data(Qt::ToolTipRole).toString()), text);
                    found << text;
                }
            }
        }
        // Makes sure the marked-up comment and column name were among the cells; the loop above
        // would also pass on empty tables.
        for (const char *text : { "<b>c</b>", "<u>id</u>" })
            QVERIFY2(found.contains(QLatin1String(text)), text);

        selectTab(page, QStringLiteral("Diagram"));
        QTRY_VERIFY_WITH_TIMEOUT(!page.erdView()->diagram().tables.empty(), timeout(10000));
        const varnhold::ErdTableItem *item = page.erdView()->tableItem(page.oid());
        QVERIFY(item);
        // The first line is the qualified table name, the next the column, two spaces and its
        // type. The tags must appear as literal characters in both.
        QVERIFY2(shownToolTip(item->toolTip()).startsWith(QLatin1String("marked.<i>x</i>\n<u>id</u>  integer")),
                 qPrintable(item->toolTip()));
        QVERIFY(db->exec("DROP SCHEMA marked CASCADE"));
    }
};

// Supplies main() with a QApplication, which the widgets and the clipboard need. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_ObjectPage)
#include "tst_objectpage.moc"
