#pragma once

#include "config/profilestore.h"
#include "connections/connectionbrowser.h"
#include "connections/session.h"
#include "editor/editorpage.h"
#include "editor/sqleditor.h"
#include "pg/connection.h"
#include "results/resultpanel.h"
#include "support/pagewait.h"
#include "support/serverprofile.h"
#include "support/testsupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <libpq-fe.h>

#include <memory>
#include <optional>

namespace varnhold::test {

// A test database, a connection browser with one saved profile on it, and
// that profile connected, so pages can be bound to a real session.
class PageFixture
{
public:
    bool start(const QByteArray &setupSql, QString *error)
    {
        target = serverProfile();
        db = std::make_unique<TestDatabase>(Server::Main, setupSql);
        if (!db->isValid()) {
            *error = db->error();
            return false;
        }
        if (!dir.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("varnhold.ini")), QSettings::IniFormat);
        config::ConnectionProfile profile = target.profile;
        profile.id = {};
        profile.name = QStringLiteral("Pages");
        profile.color = QStringLiteral("#2060c0");
        profile.database = db->name();
        profile.passwordMode = config::Save;
        config::ProfileStore(settings.get()).save(profile);
        id = profile.id;
        // Without the credential store the password is read from the settings.
        settings->setValue(QStringLiteral("connections/%1/passwords/postgres").arg(id.toString(QUuid::WithoutBraces)),
                           target.password);
        settings->sync();
        browser = std::make_unique<ConnectionBrowser>(settings.get(), false);
        browser->connectProfile(id);
        if (!QTest::qWaitFor([&] { return session() && session()->state() == Session::Connected; },
                             varnhold::test::timeout(20000))) {
            *error = QStringLiteral("the profile did not connect");
            return false;
        }
        return true;
    }

    Session *session() const
    {
        const std::vector<Session *> sessions = browser->connectedSessions();
        if (!sessions.empty())
            return sessions.front();
        return browser->findChild<Session *>();
    }

    // A page bound to the session, its connection Ready.
    std::unique_ptr<EditorPage> newPage(const QString &database = {})
    {
        auto page = std::make_unique<EditorPage>(browser.get(), QStringLiteral("Script 1"));
        page->resize(900, 700);
        page->bindSession(session(), database);
        if (!QTest::qWaitFor([&] { return connectionOf(page.get())->state() == pg::Connection::State::Ready; },
                             varnhold::test::timeout(10000)))
            return nullptr;
        return page;
    }

    // Closes a page without asking about the text it was given.
    static void closePage(std::unique_ptr<EditorPage> &page)
    {
        if (page)
            page->editor()->setModified(false);
        page.reset();
    }

    static pg::Connection *connectionOf(EditorPage *page) { return page->findChild<pg::Connection *>(); }

    // One value read on a connection of the test's own.
    std::optional<QByteArray> value(const QByteArray &sql) const
    {
        PGconn *conn = PQconnectdb(db->conninfo().constData());
        std::optional<QByteArray> answer;
        if (PQstatus(conn) == CONNECTION_OK) {
            PGresult *result = PQexec(conn, sql.constData());
            if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0 && PQnfields(result) > 0)
                answer = QByteArray(PQgetvalue(result, 0, 0));
            PQclear(result);
        }
        PQfinish(conn);
        return answer;
    }

    ServerProfile target;
    std::unique_ptr<TestDatabase> db;
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<ConnectionBrowser> browser;
    QUuid id;
};

inline QString logText(EditorPage *page)
{
    return page->resultPanel()->findChild<QPlainTextEdit *>()->toPlainText();
}

inline QAction *pageAction(QWidget *widget, const QString &text)
{
    for (QAction *action : widget->findChildren<QAction *>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Puts the script into the editor, selects [from, to) of its bytes (or puts
// the caret at `from` when to < 0) and triggers Run.
inline void runScript(EditorPage *page, const QByteArray &script, qint64 from = 0, qint64 to = -1,
                      const QString &action = QStringLiteral("&Run Statement"))
{
    SqlEditor *editor = page->editor();
    editor->setText(QString::fromUtf8(script));
    if (to < 0)
        editor->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(from));
    else
        editor->SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(from), static_cast<long>(to));
    pageAction(page, action)->trigger();
}

// Answers the next message boxes, in order, by the text of a button each; the
// texts of the boxes it met are kept.
class BoxAnswers : public QObject
{
public:
    explicit BoxAnswers(QStringList buttons)
        : m_buttons(std::move(buttons))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { answer(); });
        m_timer.start(20);
    }

    QStringList seen;

private:
    void answer()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || m_answered.contains(box) || m_buttons.isEmpty())
            return;
        m_answered << box;
        seen << box->windowTitle() + QStringLiteral(": ") + box->text();
        const QString wanted = m_buttons.takeFirst();
        for (QAbstractButton *button : box->buttons()) {
            if (QString(button->text()).remove(QLatin1Char('&')) == QString(wanted).remove(QLatin1Char('&'))) {
                button->click();
                return;
            }
        }
        box->reject();
    }

    QStringList m_buttons;
    QList<QPointer<QMessageBox>> m_answered;
    QTimer m_timer;
};

} // namespace varnhold::test
