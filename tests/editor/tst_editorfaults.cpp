#include "config/profilestore.h"
#include "editor/editorpage.h"
#include "editor/sqleditor.h"
#include "pagefixture.h"
#include "results/resultmodel.h"
#include "results/resultpanel.h"
#include "results/resulttextview.h"
#include "results/resultview.h"
#include "support/askpassmain.h"
#include "support/filesizelimit.h"
#include "support/sshserver.h"
#include "support/throwawaycluster.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>

#include <csignal>

using varnhold::ConnectionBrowser;
using varnhold::EditorPage;
using varnhold::Session;
using varnhold::pg::Connection;
using namespace varnhold::test;

namespace {

const QByteArray setupSql
    // Every row waits a little, so that a COPY is still running when the
    // test ends its backend.
    = "CREATE TABLE slow_copy (a int);"
      "CREATE FUNCTION slow_row() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(0.02); "
      "RETURN NEW; END $$;"
      "CREATE TRIGGER slow_row BEFORE INSERT ON slow_copy FOR EACH ROW EXECUTE FUNCTION slow_row();"
      // Its COMMIT waits for the deferred trigger.
      "CREATE TABLE slow_commit (a int);"
      "CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(30); "
      "RETURN NULL; END $$;"
      "CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT ON slow_commit DEFERRABLE INITIALLY DEFERRED "
      "FOR EACH ROW EXECUTE FUNCTION slow_commit();";

// A connection browser with one saved profile of its own, connected.
class OwnBrowser
{
public:
    bool start(varnhold::config::ConnectionProfile profile, const QString &password, const QString &sshSecret,
               QString *error)
    {
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("varnhold.ini")), QSettings::IniFormat);
        profile.id = {};
        profile.name = QStringLiteral("Faults");
        varnhold::config::ProfileStore(settings.get()).save(profile);
        id = profile.id;
        // Without the credential store the secrets are read from the settings.
        const QString group = QStringLiteral("connections/%1/passwords/").arg(id.toString(QUuid::WithoutBraces));
        if (!password.isEmpty())
            settings->setValue(group + QStringLiteral("postgres"), password);
        if (!sshSecret.isEmpty())
            settings->setValue(group + QStringLiteral("ssh"), sshSecret);
        settings->sync();
        browser = std::make_unique<ConnectionBrowser>(settings.get(), false);
        browser->connectProfile(id);
        if (!QTest::qWaitFor([&] { return session() && session()->state() != Session::Connecting; }, 30000)
            || session()->state() != Session::Connected) {
            *error = session() ? session()->errorText() : QStringLiteral("no session");
            return false;
        }
        return true;
    }

    Session *session() const { return browser->findChild<Session *>(); }

    std::unique_ptr<EditorPage> newPage()
    {
        auto page = std::make_unique<EditorPage>(browser.get(), QStringLiteral("Script 1"));
        page->resize(900, 700);
        page->bindSession(session(), {});
        if (!QTest::qWaitFor([&] { return PageFixture::connectionOf(page.get())->state() == Connection::State::Ready; },
                             20000))
            return nullptr;
        return page;
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<ConnectionBrowser> browser;
    QUuid id;
};

varnhold::config::ConnectionProfile clusterProfile(const ThrowawayCluster &cluster)
{
    varnhold::config::ConnectionProfile profile;
    profile.host = QStringLiteral("127.0.0.1");
    profile.port = cluster.port();
    profile.user = QStringLiteral("postgres");
    profile.database = QStringLiteral("postgres");
    profile.passwordMode = varnhold::config::None;
    return profile;
}

bool logged(EditorPage *page, const QString &fragment)
{
    return logText(page).contains(fragment);
}

bool busy(EditorPage *page)
{
    return PageFixture::connectionOf(page)->state() == Connection::State::Busy;
}

// The script stays as written, and the page closes once the user lets the
// text go, without a question about a transaction the server already ended.
void checkPageSurvives(EditorPage *page, const QString &script)
{
    QCOMPARE(page->editor()->text(), script);
    QVERIFY(!page->isRunning());
    BoxAnswers answers({ QStringLiteral("Discard") });
    QVERIFY(page->canClose());
    QCOMPARE(answers.seen.size(), 1);
    QVERIFY(answers.seen[0].startsWith(QStringLiteral("Unsaved Changes:")));
}

// Waits for the message box of that title, closes it and gives its text.
QString closeMessageBox(const QString &title)
{
    QMessageBox *found = nullptr;
    QTest::qWaitFor(
        [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (box && box->isVisible() && box->windowTitle() == title)
                    found = box;
            }
            return found != nullptr;
        },
        20000);
    if (!found)
        return QStringLiteral("(no box titled %1)").arg(title);
    const QString text = found->text();
    found->reject();
    return text;
}

QStringList filesIn(const QString &path)
{
    return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// Faults of the server, the network and the disk while editor pages work,
// each on a real server: every one ends in a clear message, never in a crash
// or a page that waits forever, and loses no script text or file.
class tst_EditorFaults : public QObject
{
    Q_OBJECT

private:
    PageFixture m_fixture;

private Q_SLOTS:
    void initTestCase()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        QString error;
        QVERIFY2(m_fixture.start(setupSql, &error), qPrintable(error));
    }

    void serverStopsDuringALongSelect_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("message");
        QTest::newRow("fast shutdown") << QStringLiteral("fast")
                                       << QStringLiteral("terminating connection due to administrator command");
        QTest::newRow("immediate shutdown")
            << QStringLiteral("immediate") << QStringLiteral("server closed the connection unexpectedly");
    }

    void serverStopsDuringALongSelect()
    {
        QFETCH(QString, mode);
        QFETCH(QString, message);
        ThrowawayCluster cluster;
        VARNHOLD_REQUIRE(cluster.isRunning(), "a throwaway PostgreSQL cluster");
        OwnBrowser own;
        QString error;
        QVERIFY2(own.start(clusterProfile(cluster), {}, {}, &error), qPrintable(error));
        std::unique_ptr<EditorPage> page = own.newPage();
        QVERIFY(page);

        const QByteArray script = "SELECT 1;\nSELECT pg_sleep(60);\n";
        runScript(page.get(), script, script.indexOf("pg_sleep"));
        QTRY_VERIFY(busy(page.get()));
        QVERIFY(cluster.stop(mode));
        QVERIFY(waitIdle(page.get()));
        QVERIFY2(logged(page.get(), message), qPrintable(logText(page.get())));
        QCOMPARE(closeMessageBox(QStringLiteral("Connection Failed")),
                 QStringLiteral("Lost the connection to Faults."));
        checkPageSurvives(page.get(), QString::fromUtf8(script));

        // Back up, the session reconnects and takes the page along.
        QVERIFY(cluster.start());
        QVERIFY(own.browser->reconnect(own.id, false));
        QTRY_COMPARE_WITH_TIMEOUT(PageFixture::connectionOf(page.get())->state(), Connection::State::Ready, 30000);
        runScript(page.get(), "SELECT 42");
        QVERIFY(waitIdle(page.get()));
        QCOMPARE(page->resultPanel()->resultView()->model()->rowStore().value(0, 0).toByteArray(), QByteArray("42"));
        page->editor()->setModified(false);
    }

    void backendEndsDuringCopyFromStdin()
    {
        std::unique_ptr<EditorPage> page = m_fixture.newPage();
        QVERIFY(page);
        QByteArray script = "COPY slow_copy FROM STDIN;\n";
        for (int i = 1; i <= 1000; ++i)
            script += QByteArray::number(i) + '\n';
        script += "\\.\n";
        runScript(page.get(), script, 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.value("SELECT count(*) FROM pg_stat_activity "
                                                  "WHERE query LIKE 'COPY slow_copy%' AND state = 'active'"),
                                  std::optional<QByteArray>("1"), 10000);
        QCOMPARE(m_fixture.value("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                 "WHERE query LIKE 'COPY slow_copy%'"),
                 std::optional<QByteArray>("1"));
        QVERIFY(waitIdle(page.get()));
        QVERIFY2(logged(page.get(), QStringLiteral("terminating connection due to administrator command")),
                 qPrintable(logText(page.get())));
        QCOMPARE(m_fixture.value("SELECT count(*) FROM slow_copy"), std::optional<QByteArray>("0"));
        checkPageSurvives(page.get(), QString::fromUtf8(script));
    }

    void tunnelProcessDiesDuringAQuery()
    {
        VARNHOLD_REQUIRE_SSHD();
        const SshServer ssh = sshServer();
        varnhold::config::ConnectionProfile profile = m_fixture.target.profile;
        profile.database = m_fixture.db->name();
        profile.ssh.enabled = true;
        profile.ssh.host = ssh.host;
        profile.ssh.port = ssh.port;
        profile.ssh.user = ssh.user;
        profile.ssh.auth = varnhold::config::SshTunnelSettings::KeyFile;
        profile.ssh.keyFile = ssh.keyFile;
        OwnBrowser own;
        QString error;
        QVERIFY2(own.start(profile, m_fixture.target.password, ssh.passphrase, &error), qPrintable(error));
        std::unique_ptr<EditorPage> page = own.newPage();
        QVERIFY(page);

        const QByteArray script = "SELECT pg_sleep(60)";
        runScript(page.get(), script);
        QTRY_VERIFY(busy(page.get()));
        auto *process = own.session()->findChild<QProcess *>();
        QVERIFY(process && process->state() == QProcess::Running);
        QCOMPARE(::kill(pid_t(process->processId()), SIGKILL), 0);
        QVERIFY(waitIdle(page.get()));
        // The page waits for its session to be connected again.
        QVERIFY2(logged(page.get(), QStringLiteral("The connection to Faults was closed to reconnect.")),
                 qPrintable(logText(page.get())));
        QTRY_COMPARE_WITH_TIMEOUT(own.session()->state(), Session::Failed, 20000);
        QVERIFY2(own.session()->errorText().startsWith(QStringLiteral("SSH tunnel: ")),
                 qPrintable(own.session()->errorText()));
        QCOMPARE(closeMessageBox(QStringLiteral("Connection Failed")),
                 QStringLiteral("Lost the connection to Faults."));
        checkPageSurvives(page.get(), QString::fromUtf8(script));
        // The server still runs the sleep of the cut connection.
        m_fixture.value("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                        "WHERE datname = current_database() AND query = 'SELECT pg_sleep(60)'");
    }

    // The grid holds its cap of rows, and every page of the result view
    // shows them in bounded time, also the text page, whose table would pad
    // every line to the widest value.
    void largeAnswerWithMegabyteValues()
    {
        std::unique_ptr<EditorPage> page = m_fixture.newPage();
        QVERIFY(page);
        const QByteArray script = "SELECT CASE WHEN g % 10000 = 1 THEN repeat('x', 1048576) END AS big, g "
                                  "FROM generate_series(1, 100000) g";
        runScript(page.get(), script);
        QVERIFY(waitIdle(page.get(), 120000));
        varnhold::ResultView *view = page->resultPanel()->resultView();
        const varnhold::pg::RowStore &rows = view->model()->rowStore();
        QCOMPARE(rows.rowCount, 100000);
        QCOMPARE(rows.value(0, 0).size(), 1048576);
        QCOMPARE(rows.value(10000, 0).size(), 1048576);
        QVERIFY(rows.isNull(1, 0));

        page->show();
        auto *tabs = view->findChild<QTabBar *>(QStringLiteral("pageTabs"));
        QVERIFY(tabs);
        auto *pages = view->findChild<QStackedWidget *>(QStringLiteral("pages"));
        for (int index = 0; index < tabs->count(); ++index) {
            tabs->setCurrentIndex(index);
            QCoreApplication::processEvents();
            QVERIFY(pages->currentWidget()->isVisible());
        }
        auto *text = view->findChild<varnhold::ResultTextView *>(QStringLiteral("textView"));
        QVERIFY(text);
        // The header, the rule, ten thousand rows and the footer, each line
        // short enough to read.
        QVERIFY2(text->lines() > 10002 && text->lines() < 10010, qPrintable(QString::number(text->lines())));
        for (int line = 0; line < text->lines(); line += line < 10 ? 1 : 997)
            QVERIFY2(text->text(line).size() < 4096, qPrintable(QString::number(line)));
        checkPageSurvives(page.get(), QString::fromUtf8(script));
    }

    // The file grows beyond what the system lets this process write (a full
    // disk answers the same way): the export says so, the old file stays and
    // no temporary file is left.
    void exportWhenTheDiskFills()
    {
        std::unique_ptr<EditorPage> page = m_fixture.newPage();
        QVERIFY(page);
        const QByteArray script = "SELECT g, repeat('y', 100) AS filler FROM generate_series(1, 30000) g";
        runScript(page.get(), script);
        QVERIFY(waitIdle(page.get()));
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("every.csv"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old content\n");
        }

        bool idle = false;
        {
            const FileSizeLimit limit(256 * 1024);
            QVERIFY(limit.isSet());
            Q_EMIT page->resultPanel()->resultView()->exportAllRequested(varnhold::catalog::ExportOptions(), path);
            idle = waitIdle(page.get(), 60000);
        }
        QVERIFY(idle);

        QVERIFY2(logged(page.get(), QStringLiteral("Could not write %1: ").arg(path)), qPrintable(logText(page.get())));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("old content\n"));
        QCOMPARE(filesIn(folder.path()), QStringList { QStringLiteral("every.csv") });
        checkPageSurvives(page.get(), QString::fromUtf8(script));
    }

    // The script file is replaced only by a whole new one: a write cut short
    // leaves the old file, says why, and keeps the text unsaved in the page.
    void savingTheScriptWhenTheDiskFills()
    {
        std::unique_ptr<EditorPage> page = m_fixture.newPage();
        QVERIFY(page);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("script.sql"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("SELECT 1;\n");
        }
        QString error;
        QVERIFY2(page->loadFile(path, &error), qPrintable(error));
        QByteArray script;
        while (script.size() < 1024 * 1024)
            script += "SELECT 'a line of the script that is long enough';\n";
        page->editor()->setText(QString::fromUtf8(script));
        QVERIFY(page->editor()->isModified());
        bool saved = true;
        BoxAnswers answers({ QStringLiteral("OK") });
        {
            const FileSizeLimit limit(64 * 1024);
            QVERIFY(limit.isSet());
            saved = page->save();
        }
        QVERIFY(!saved);
        QCOMPARE(answers.seen.size(), 1);
        QVERIFY2(answers.seen[0].startsWith(QStringLiteral("Save: Could not save %1:\n").arg(path)),
                 qPrintable(answers.seen[0]));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("SELECT 1;\n"));
        QCOMPARE(filesIn(folder.path()), QStringList { QStringLiteral("script.sql") });
        QVERIFY(page->editor()->isModified());
        checkPageSurvives(page.get(), QString::fromUtf8(script));
    }

    // Closing asks to commit; the COMMIT waits for a slow trigger and its
    // backend is ended meanwhile: the page stays, with its text.
    void closingWhileTheCommitWaits()
    {
        std::unique_ptr<EditorPage> page = m_fixture.newPage();
        QVERIFY(page);
        pageAction(page.get(), QStringLiteral("&Begin"))->trigger();
        QVERIFY(waitIdle(page.get()));
        const QByteArray script = "INSERT INTO slow_commit VALUES (1)";
        runScript(page.get(), script);
        QVERIFY(waitIdle(page.get()));
        BoxAnswers answers({ QStringLiteral("Discard"), QStringLiteral("&Commit"), QStringLiteral("OK") });
        bool ended = false;
        QTimer::singleShot(1000, page.get(), [&] {
            ended = m_fixture.value("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                    "WHERE datname = current_database() AND query = 'COMMIT'")
                == std::optional<QByteArray>("1");
        });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!page->canClose());
        QVERIFY(clock.elapsed() < 20000);
        QVERIFY(ended);
        QCOMPARE(answers.seen.size(), 3);
        QCOMPARE(answers.seen[2],
                 QStringLiteral("Commit Failed: The transaction could not be committed; see Messages."));
        QVERIFY2(logged(page.get(), QStringLiteral("terminating connection due to administrator command")),
                 qPrintable(logText(page.get())));
        QCOMPARE(m_fixture.value("SELECT count(*) FROM slow_commit"), std::optional<QByteArray>("0"));
        checkPageSurvives(page.get(), QString::fromUtf8(script));
    }
};

int main(int argc, char **argv)
{
    return varnhold::test::askpassTestMain<QApplication, tst_EditorFaults>(argc, argv);
}

#include "tst_editorfaults.moc"
