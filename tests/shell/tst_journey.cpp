/*
 * Drives a whole user session through one MainWindow against a live server: creating a profile,
 * connecting, querying, editing, exporting, browsing and quitting. The steps share the window, the
 * tree, the session and the editor page, so each depends on the state the earlier ones left. Modal
 * dialogs hold up the call that opens them, so an Answers object is set up before such an action
 * and fills the dialog in from a timer. What the server has stored is checked over a separate
 * connection, which sees only committed rows.
 */
#include "connections/browsermodel.h"
#include "connections/connectionbrowser.h"
#include "connections/objectkind.h"
#include "connections/session.h"
#include "editor/editorpage.h"
#include "editor/sqleditor.h"
#include "objects/diagram.h"
#include "objects/diagramview.h"
#include "objects/objectpage.h"
#include "objects/resultpage.h"
#include "pg/connection.h"
#include "results/edittarget.h"
#include "results/resultmodel.h"
#include "results/resultpanel.h"
#include "results/resultview.h"
#include "shell/application.h"
#include "shell/helpwindow.h"
#include "shell/mainwindow.h"
#include "shell/pagetabwidget.h"
#include "shelltest.h"
#include "support/askpassmain.h"
#include "support/pagewait.h"
#include "support/serverprofile.h"
#include "support/testsupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <libpq-fe.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

using varnhold::BrowserModel;
using varnhold::EditorPage;
using varnhold::MainWindow;
using varnhold::ObjectPage;
using varnhold::ResultPage;
using namespace varnhold::test;

namespace {

// Answers the modal dialogs as they come, one answer each, in order; what it
// met is kept as "class: title".
class Answers : public QObject
{
public:
    using Answer = std::function<void(QWidget *)>;

    // Must be built before the action that opens the dialog. A modal dialog keeps that action's
    // call from returning, but its nested event loop still runs this timer.
    explicit Answers(std::deque<Answer> answers)
        : m_answers(std::move(answers))
    {
        // A dialog can stay the active modal one for several ticks. Without m_seen the next tick
        // would spend the following answer on the same dialog.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || m_seen.contains(modal) || m_answers.empty())
                return;
            m_seen << modal;
            met << QString::fromLatin1(modal->metaObject()->className()) + QStringLiteral(": ") + modal->windowTitle();
            // Copied and taken off the queue before it runs, because an answer may itself open a
            // dialog. A tick in that nested loop then finds the next answer at the front.
            const Answer answer = m_answers.front();
            m_answers.pop_front();
            answer(modal);
        });
        m_timer.start(20);
    }

    // Turns true when the last answer is taken off, which is just before it runs. After a call
    // that blocked on the dialog that is enough; where work goes on afterwards, the tests also
    // wait for its effect.
    bool done() const { return m_answers.empty(); }

    // Holds only dialogs that got an answer. One that appears after the answers have run out is
    // neither recorded nor closed.
    QStringList met;

private:
    std::deque<Answer> m_answers;
    // QPointer turns null when a dialog is deleted, so a later dialog at the same address is not
    // taken for one already seen.
    QList<QPointer<QWidget>> m_seen;
    QTimer m_timer;
};

// Does nothing if the modal widget is not a message box or has no such button. The answer is spent
// all the same, and the dialog stays open.
Answers::Answer clickButton(const QString &text)
{
    return [text](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return;
        for (QAbstractButton *button : box->buttons()) {
            // The mnemonic mark is dropped before comparing, so "&Discard" matches "Discard".
            // text() returns a copy, which leaves the button's label alone.
            if (button->text().remove(QLatin1Char('&')) == text) {
                button->click();
                return;
            }
        }
    };
}

Answers::Answer accept()
{
    return [](QWidget *modal) {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->accept();
    };
}

// Searches all descendants for the exact text, including the mnemonic mark and any ellipsis. The
// callers trigger the result unchecked, so the text must match the action's own.
QAction *actionNamed(QWidget *widget, const QString &text)
{
    for (QAction *action : widget->findChildren<QAction *>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Looks only at direct children, in the first column, and returns the first match. An invalid
// parent means the top-level rows.
QModelIndex childByText(const QAbstractItemModel *model, const QModelIndex &parent, const QString &text)
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (index.data().toString() == text)
            return index;
    }
    return {};
}

// Opens the tree row and waits for its child of that text.
QModelIndex expandTo(QTreeView *view, const QModelIndex &parent, const QString &text)
{
    view->expand(parent);
    QModelIndex child;
    // The condition is tried again while events are processed, so rows that arrive after the
    // expansion are found. On a timeout the index stays invalid.
    QTest::qWaitFor(
        [&] {
            child = childByText(view->model(), parent, text);
            return child.isValid();
        },
        timeout(20000));
    return child;
}

// The key press acts on the current row, so the row is made current first.
void activate(QTreeView *view, const QModelIndex &index)
{
    view->setCurrentIndex(index);
    QTest::keyClick(view, Qt::Key_Return);
}

// Uses a connection of its own, so changes that the program has not committed are invisible here.
// A failed connection or query, or any row count but one, gives no value, while an SQL NULL comes
// back as an empty string.
std::optional<QByteArray> valueOf(const QByteArray &conninfo, const QByteArray &sql)
{
    PGconn *conn = PQconnectdb(conninfo.constData());
    std::optional<QByteArray> answer;
    PGresult *result = PQexec(conn, sql.constData());
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1)
        answer = QByteArray(PQgetvalue(result, 0, 0));
    // The value was copied into the QByteArray above, because PQgetvalue() points into the result
    // that is freed here.
    PQclear(result);
    PQfinish(conn);
    return answer;
}

// Replaces the whole script and returns without waiting for the server; the callers wait with
// waitIdle() before they look at the outcome.
void run(EditorPage *page, const QString &sql)
{
    page->editor()->setText(sql);
    actionNamed(page, QStringLiteral("&Run Statement"))->trigger();
}

} // namespace

// One user's session with the program, from a new profile to quitting with a
// transaction open, on the real server and through the real dialogs.
class tst_Journey : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void fromNewProfileToQuit();

private:
    // A member and not a local, because the environment variables set in initTestCase() point into
    // this folder for as long as the test runs.
    QTemporaryDir m_data;
};

void tst_Journey::initTestCase()
{
    varnhold::setApplicationIdentity();
    QVERIFY(m_data.isValid());
    // Set before the manual is installed and before any window exists, so lookups of the data
    // folders go to the temporary one. The second variable names a folder that is not created
    // here, which keeps system-wide data out.
    qputenv("XDG_DATA_HOME", m_data.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_DATA_DIRS", m_data.filePath(QStringLiteral("none")).toUtf8());
    // The built manual, installed where the program looks for it.
    QVERIFY(installBuiltManual());
}

void tst_Journey::fromNewProfileToQuit()
{
    VARNHOLD_REQUIRE_SERVER(Server::Main);
    // The later steps count on these rows and keys: Ann is edited in the grid, Bob in the open
    // transaction, and the foreign key from pets gives the diagram its second table and its one
    // relation.
    TestDatabase db(Server::Main,
                    "CREATE TABLE people (id int PRIMARY KEY, name text);"
                    "INSERT INTO people VALUES (1, 'Ann'), (2, 'Bob');"
                    "CREATE TABLE pets (id int PRIMARY KEY, owner int NOT NULL REFERENCES people, name text)");
    VARNHOLD_REQUIRE_DATABASE(db);
    const ServerProfile server = serverProfile(Server::Main);
    QTemporaryDir files;
    QVERIFY(files.isValid());

    auto window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    varnhold::ConnectionBrowser *browser = window->connectionBrowser();
    auto *tree = browser->findChild<QTreeView *>();
    QAbstractItemModel *model = tree->model();

    // A new profile through File > New Connection…, asking for the password.
    {
        Answers answers({ [&](QWidget *modal) {
            auto field = [modal](const char *name) {
                return modal->findChild<QLineEdit *>(QLatin1String(name));
            };
            field("name")->setText(QStringLiteral("Journey"));
            field("host")->setText(server.profile.host);
            modal->findChild<QSpinBox *>(QStringLiteral("port"))->setValue(server.profile.port);
            field("database")->setText(db.name());
            field("user")->setText(server.profile.user);
            // The combo box index is taken to equal the enum value. With this mode no password is
            // stored here, and the connect step below has to answer a prompt.
            modal->findChild<QComboBox *>(QStringLiteral("passwordMode"))->setCurrentIndex(int(varnhold::config::Ask));
            modal->findChild<QDialogButtonBox *>(QStringLiteral("buttons"))->button(QDialogButtonBox::Ok)->click();
        } });
        // Reached by position, so New Connection must stay the first entry of the first menu. The
        // call returns once the dialog is closed, so the answers can be checked right away.
        window->menuBar()->actions().first()->menu()->actions().first()->trigger();
        QVERIFY(answers.done());
        QCOMPARE(answers.met, QStringList { QStringLiteral("varnhold::ConnectionDialog: New Connection") });
    }
    QCOMPARE(model->rowCount(), 1);
    const QModelIndex profileRow = model->index(0, 0);
    QCOMPARE(profileRow.data().toString(), QStringLiteral("Journey"));

    // Connect: the password is asked for and the profile's tree opens.
    {
        Answers answers({ [&](QWidget *modal) {
            auto *prompt = qobject_cast<QInputDialog *>(modal);
            prompt->setTextValue(server.password);
            prompt->accept();
        } });
        activate(tree, profileRow);
        // The session may appear only after the prompt has closed, so the test waits for it and
        // not just for the answer.
        QTRY_VERIFY_WITH_TIMEOUT(!browser->connectedSessions().empty(), timeout(20000));
        QCOMPARE(answers.met, QStringList { QStringLiteral("QInputDialog: Password") });
    }
    varnhold::Session *session = browser->connectedSessions().front();

    // An editor on the profile's database, and a query into the grid.
    const QModelIndex databaseRow = expandTo(tree, profileRow, db.name());
    QVERIFY(databaseRow.isValid());
    tree->setCurrentIndex(databaseRow);
    actionNamed(browser, QStringLiteral("Open SQL &Editor"))->trigger();
    auto *editor = qobject_cast<EditorPage *>(window->pageTabs()->currentPage());
    QVERIFY(editor);
    QCOMPARE(editor->session(), session);
    // The window opened with Script 1 of its own, so this editor gets the next number.
    QCOMPARE(editor->title(), QStringLiteral("Script 2 · Journey"));
    QVERIFY(waitIdle(editor, 20000, IdleConnection::Ready));
    run(editor, QStringLiteral("SELECT id, name FROM people ORDER BY id"));
    QVERIFY(waitIdle(editor, 20000, IdleConnection::Ready));
    varnhold::ResultView *view = editor->resultPanel()->resultView();
    QCOMPARE(view->model()->rowCount(), 2);
    // The key columns can become known later than the rows. The edit below waits for them, and
    // then for the connection to be idle again.
    QTRY_VERIFY_WITH_TIMEOUT(!view->model()->editTarget().keyColumns.empty(), timeout(20000));
    QVERIFY(waitIdle(editor, 20000, IdleConnection::Ready));

    // A row edited in the grid and saved with File > Save, after the confirmation.
    QVERIFY(view->model()->setData(view->model()->index(0, 1), QStringLiteral("Anna")));
    // A widget gets the keyboard focus only in an active window, so the window is activated first.
    // With the focus in the grid, Save leads to the dialog for changed rows.
    auto *grid = view->findChild<QTableView *>();
    window->activateWindow();
    VARNHOLD_TRY_VERIFY(window->isActiveWindow());
    grid->setFocus(Qt::OtherFocusReason);
    VARNHOLD_TRY_COMPARE(QApplication::focusWidget(), grid);
    {
        Answers answers({ accept() });
        window->saveAction()->trigger();
        // The answer counts as done before the rows are written, so the end of the save is seen by
        // the model having no changes left.
        QTRY_VERIFY_WITH_TIMEOUT(answers.done() && !view->model()->hasChanges(), timeout(20000));
        QCOMPARE(answers.met, QStringList { QStringLiteral("varnhold::SaveChangesDialog: Save Changes") });
    }
    QVERIFY(waitIdle(editor, 20000, IdleConnection::Ready));
    QCOMPARE(valueOf(db.conninfo(), "SELECT name FROM people WHERE id = 1"), std::optional<QByteArray>("Anna"));

    // The rows exported to a CSV file through the export dialog.
    const QString csv = files.filePath(QStringLiteral("people.csv"));
    {
        Answers answers({ [&](QWidget *modal) {
            auto *format = modal->findChild<QComboBox *>(QStringLiteral("format"));
            format->setCurrentIndex(format->findText(QStringLiteral("CSV")));
            modal->findChild<QLineEdit *>(QStringLiteral("path"))->setText(csv);
            modal->findChild<QDialogButtonBox *>(QStringLiteral("buttons"))->button(QDialogButtonBox::Ok)->click();
        } });
        actionNamed(view, QStringLiteral("&Export…"))->trigger();
        QVERIFY(answers.done());
    }
    // The export may end after its dialog has closed, hence the wait. Row 1 reads Anna, as saved
    // in the step before.
    VARNHOLD_TRY_COMPARE(readFile(csv), QByteArray("id,name\n1,Anna\n2,Bob\n"));

    // The table's object page from the tree, and its diagram.
    const QModelIndex schemas
        = expandTo(tree, databaseRow, varnhold::catalog::folderLabel(varnhold::catalog::FolderKind::Schemas));
    // Each level is looked up below the one found before it, so the whole chain depends on every
    // expansion. Only the last index is checked.
    const QModelIndex publicRow = expandTo(tree, schemas, QStringLiteral("public"));
    const QModelIndex tables
        = expandTo(tree, publicRow, varnhold::catalog::folderLabel(varnhold::catalog::FolderKind::Tables));
    const QModelIndex peopleRow = expandTo(tree, tables, QStringLiteral("people"));
    QVERIFY(peopleRow.isValid());
    activate(tree, peopleRow);
    auto *object = qobject_cast<ObjectPage *>(window->pageTabs()->currentPage());
    QVERIFY(object);
    QTRY_COMPARE_WITH_TIMEOUT(object->title(), QStringLiteral("public.people"), timeout(20000));
    auto *objectTabs = object->findChild<QTabWidget *>();
    int diagramTab = -1;
    for (int i = 0; i < objectTabs->count(); ++i) {
        if (objectTabs->tabText(i) == QStringLiteral("Diagram"))
            diagramTab = i;
    }
    QVERIFY(diagramTab >= 0);
    objectTabs->setCurrentIndex(diagramTab);
    // people and pets make two tables, and the owner column's reference makes one relation.
    QTRY_COMPARE_WITH_TIMEOUT(object->erdView()->diagram().tables.size(), size_t(2), timeout(20000));
    QCOMPARE(object->erdView()->diagram().relations.size(), size_t(1));
    // Again from the tree: the same page, not a second one.
    activate(tree, peopleRow);
    // The three are Script 1, Script 2 and the object page; a second object page would make four.
    QCOMPARE(window->allPages().size(), 3);

    // A monitoring report from the tree.
    const QModelIndex tools = expandTo(tree, profileRow, QStringLiteral("DBA Tools"));
    const QModelIndex sessionsRow = expandTo(tree, tools, QStringLiteral("Sessions"));
    QVERIFY(sessionsRow.isValid());
    activate(tree, sessionsRow);
    auto *report = qobject_cast<ResultPage *>(window->pageTabs()->currentPage());
    QVERIFY(report);
    QCOMPARE(report->title(), QStringLiteral("Sessions"));
    // The editor's own connection is among the sessions listed.
    QTRY_VERIFY_WITH_TIMEOUT(report->view()->model()->rowCount() >= 1, timeout(20000));

    // The manual, on the page of the object page's topic.
    window->pageTabs()->setCurrentWidget(object);
    actionNamed(window.get(), QStringLiteral("&Manual"))->trigger();
    // Held in a QPointer so that the end of the test can see the window being deleted.
    QPointer<varnhold::HelpWindow> help = varnhold::helpWindow();
    QVERIFY(help);
    QCOMPARE(help->browser()->source().fileName(), QStringLiteral("objects.html"));

    // A transaction left open, then File > Quit: the unsaved script and the
    // transaction are asked about, and the transaction is committed.
    window->pageTabs()->setCurrentWidget(editor);
    actionNamed(editor, QStringLiteral("&Begin"))->trigger();
    QVERIFY(waitIdle(editor, 20000, IdleConnection::Ready));
    run(editor, QStringLiteral("UPDATE people SET name = 'Bobby' WHERE id = 2"));
    QVERIFY(waitIdle(editor, 20000, IdleConnection::Ready));
    // The update is still uncommitted, so the separate connection reads the old name.
    QCOMPARE(valueOf(db.conninfo(), "SELECT name FROM people WHERE id = 2"), std::optional<QByteArray>("Bob"));
    {
        // The order matters: the first answer goes to the question about the script, the second to
        // the one about the transaction.
        Answers answers({ clickButton(QStringLiteral("Discard")), clickButton(QStringLiteral("Commit")) });
        actionNamed(window.get(), QStringLiteral("&Quit"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), timeout(20000));
        QCOMPARE(answers.met,
                 (QStringList { QStringLiteral("QMessageBox: Unsaved Changes"),
                                QStringLiteral("QMessageBox: Open Transaction") }));
    }
    QCOMPARE(valueOf(db.conninfo(), "SELECT name FROM people WHERE id = 2"), std::optional<QByteArray>("Bobby"));

    // Quit ends the program: the manual's window goes with the main window.
    VARNHOLD_TRY_VERIFY(help.isNull());
    // Destroyed only now, so the check above shows that quitting removed the manual's window while
    // the main window object still existed.
    window.reset();
}

int main(int argc, char **argv)
{
    return varnhold::test::askpassTestMain<QApplication, tst_Journey>(argc, argv);
}

#include "tst_journey.moc"
