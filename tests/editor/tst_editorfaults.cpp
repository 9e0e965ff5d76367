/*
 * Breaks something under a working editor page (the server, one backend, an SSH tunnel, a disk) or
 * floods it with huge results, and checks what the page leaves behind. A typical case starts a
 * statement, waits for proof that it is under way, causes the fault, waits for the page to stop
 * running and then reads its log, script and files. Most cases share the fixture's session and
 * database; those that break the server or the tunnel build a session of their own, so the shared
 * one stays usable. Statements that sleep, in queries or in triggers, hold the moment open in
 * which the fault must fall.
 */
#include "connections/session.h"
#include "editor/editorpage.h"
#include "editor/sqleditor.h"
#include "pagefixture.h"
#include "pg/rowstore.h"
#include "results/exportwriter.h"
#include "results/resultmodel.h"
#include "results/resultpanel.h"
#include "results/resulttextview.h"
#include "results/resultview.h"
#include "shell/mainwindow.h"
#include "shell/pagetabwidget.h"
#include "support/askpassmain.h"
#include "support/filesizelimit.h"
#include "support/sshserver.h"
#include "support/throwawaycluster.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

using varnhold::EditorPage;
using varnhold::MainWindow;
using varnhold::Session;
using varnhold::pg::Connection;
using namespace varnhold::test;

namespace {

// The trigger on slow is deferred, so an INSERT returns at once and the waiting happens at COMMIT.
// The inserted value picks the outcome: -1 sleeps 30 seconds, 1 sleeps 1.5 seconds and commits, 0
// sleeps 1.5 seconds and then raises the error that refuses the commit.
const QByteArray setupSql = "CREATE TABLE t (a int);"
                            "CREATE TABLE copied (n int);"
                            // The COPY stops to sleep at row 1000, so that it can be cut off mid-way.
                            "CREATE FUNCTION stall_at_thousand() RETURNS trigger LANGUAGE plpgsql AS "
                            "$$BEGIN IF NEW.n = 1000 THEN PERFORM pg_sleep(60); END IF; RETURN NEW; END$$;"
                            "CREATE TRIGGER stall BEFORE INSERT ON copied FOR EACH ROW EXECUTE FUNCTION "
                            "stall_at_thousand();"
                            "CREATE TABLE slow (a int);"
                            "CREATE FUNCTION sleep_a_while() RETURNS trigger LANGUAGE plpgsql AS "
                            "$$BEGIN PERFORM pg_sleep(CASE WHEN NEW.a < 0 THEN 30 ELSE 1.5 END); "
                            "IF NEW.a = 0 THEN RAISE EXCEPTION 'slow commit refused'; END IF; RETURN NULL; END$$;"
                            "CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT ON slow DEFERRABLE INITIALLY DEFERRED "
                            "FOR EACH ROW EXECUTE FUNCTION sleep_a_while();";

// Resident memory of this process in bytes, or -1.
qint64 residentBytes()
{
    // Takes the figure from a line such as "VmRSS:   2048 kB": mid(6) drops the label, the first
    // word of the rest is 2048, and times 1024 that gives 2097152 bytes.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Files under /proc report a size of zero, so the text is read in one go and split, not read
    // by a loop that relies on the size.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// A page bound to a session of the test's own (a server or tunnel the test
// may break), its connection Ready.
std::unique_ptr<EditorPage> pageOn(Session *session)
{
    // The session should be connected before this is called. A page that isn't Ready in time comes
    // back as null, so callers check the pointer before they use it. They also declare the session
    // before the page, which makes the page go first at the end of the test.
    auto page = std::make_unique<EditorPage>(nullptr, QStringLiteral("Script 1"));
    page->resize(900, 700);
    page->bindSession(session, QString());
    if (!QTest::qWaitFor([&] { return PageFixture::connectionOf(page.get())->state() == Connection::State::Ready; },
                         timeout(20000)))
        return nullptr;
    return page;
}

// The connection comes up through the event loop, which qWaitFor() keeps running. The wait looks
// for Connected alone, so a session that fails is reported as false only once the time is up.
bool openSession(Session &session)
{
    session.open();
    return QTest::qWaitFor([&] { return session.state() == Session::Connected; }, timeout(30000));
}

// Runs a command and answers whether it ended well.
bool runTool(const QString &program, const QStringList &arguments)
{
    // waitForFinished() blocks without running this thread's event loop, so work of the page that
    // depends on that loop stands still while the tool runs. It also returns false for a program
    // that could not be started. The exit status is tested before the exit code because the code
    // means nothing after a crash.
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(timeout(30000)) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// A file that is missing or can't be read gives an empty array, which then fails the comparison
// with the expected text.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The script the page holds must come out of a fault as it went in.
void checkScriptKept(EditorPage *page, const QByteArray &script)
{
    // The modified flag counts as much as the text: a fault must not make the page believe that
    // the script was saved. A failed check here leaves this helper only; the calling test is
    // marked as failed but runs on.
    QCOMPARE(page->editor()->utf8Text(), script);
    QVERIFY(page->editor()->isModified());
}

} // namespace

// Faults from outside while the page works: the server, the backend, the
// tunnel or the disk going away. Each ends with the page saying what
// happened, idle again, with the script and the files it had.
class tst_EditorFaults : public QObject
{
    Q_OBJECT

private:
    // Started once for the whole class, so tables and their rows outlive a single test. A test
    // that counts rows has to know what earlier ones left, which is why
    // closingWhileTheCommitWaits() empties its table first.
    PageFixture m_fixture;

private Q_SLOTS:
    void initTestCase()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        QString error;
        QVERIFY2(m_fixture.start(setupSql, &error), qPrintable(error));
    }

    void serverStoppedDuringALongSelect()
    {
        // Stopping the server needs one that nothing else uses. The cluster, the session and the
        // page are declared in this order so that they are destroyed in reverse, the page before
        // its session and the session before its server.
        ThrowawayCluster cluster;
        VARNHOLD_REQUIRE(cluster.isRunning(), "a throwaway PostgreSQL cluster");
        varnhold::config::ConnectionProfile profile;
        profile.id = QUuid::createUuid();
        profile.name = QStringLiteral("Doomed");
        profile.host = QStringLiteral("127.0.0.1");
        profile.port = cluster.port();
        profile.user = QStringLiteral("postgres");
        profile.database = QStringLiteral("postgres");
        profile.sslMode = QStringLiteral("disable");
        profile.connectTimeout = timeoutSeconds(5);
        profile.passwordMode = varnhold::config::None;
        Session session(profile, {}, nullptr);
        QVERIFY(openSession(session));
        std::unique_ptr<EditorPage> page = pageOn(&session);
        QVERIFY(page);

        // The sleep of 60 seconds is longer than the 20 seconds allowed below for the page to
        // stop, so a page that merely waited for the query to end would fail.
        const QByteArray script = "SELECT count(*) FROM generate_series(1, 10) g, pg_sleep(60);\nSELECT 2;\n";
        runScript(page.get(), script);
        // Stopping the server before the connection is Busy would test the loss of an idle
        // connection, not of a running statement.
        VARNHOLD_TRY_COMPARE(PageFixture::connectionOf(page.get())->state(), Connection::State::Busy);
        QVERIFY(cluster.stop());
        QTRY_VERIFY_WITH_TIMEOUT(!page->isRunning(), timeout(20000));
        const QString log = logText(page.get());
        QVERIFY2(log.contains(QStringLiteral("terminating connection due to administrator command")), qPrintable(log));
        checkScriptKept(page.get(), script);
        // Nothing claims a reconnect that nobody asked for.
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), Session::Failed, timeout(20000));
        // The log is fetched again because the wait for Failed runs the event loop, and more lines
        // may have arrived since the copy above was taken.
        QVERIFY2(!logText(page.get()).contains(QStringLiteral("closed to reconnect")), qPrintable(logText(page.get())));
        QVERIFY(!pageAction(page.get(), QStringLiteral("&Run Statement"))->isEnabled());
        page->editor()->setModified(false);
    }

    void backendTerminatedDuringCopyFromStdin()
    {
        // Only the page's own backend is cut off here. The fixture asks its questions over a
        // different connection, which is why it can still count the rows afterwards.
        std::unique_ptr<EditorPage> page = m_fixture.newPage();
        QVERIFY(page);
        QByteArray script = "COPY copied (n) FROM STDIN;\n";
        for (int n = 1; n <= 5000; ++n)
            script += QByteArray::number(n) + '\n';
        // The line with backslash and dot ends the inline data, as in psql. With 5000 rows before
        // it, the stall at row 1000 falls well inside the data.
        script += "\\.\n";
        runScript(page.get(), script);
        // The COPY sleeps at row 1000: the backend is cut off there.
        const QByteArray stalled = "SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                                   "AND query LIKE 'COPY copied%' AND wait_event = 'PgSleep'";
        // This query finds a row only while the COPY is inside pg_sleep(), so the termination
        // can't come before the data has begun to flow.
        QTRY_VERIFY_WITH_TIMEOUT(m_fixture.value(stalled).has_value(), timeout(20000));
        // The pattern is anchored at the start of the query text. These monitoring statements
        // contain the words "COPY copied" too, but begin with SELECT, so they don't match
        // themselves.
        QVERIFY(m_fixture.value("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                                "current_database() AND query LIKE 'COPY copied%'"));
        QTRY_VERIFY_WITH_TIMEOUT(!page->isRunning(), timeout(20000));
        const QString log = logText(page.get());
        QVERIFY2(log.contains(QStringLiteral("terminating connection due to administrator command")), qPrintable(log));
        QCOMPARE(PageFixture::connectionOf(page.get())->state(), Connection::State::Failed);
        checkScriptKept(page.get(), script);
        // One COPY is one statement and is undone as a whole: the 999 rows that passed the trigger
        // before the stall are gone as well.
        QCOMPARE(m_fixture.value("SELECT count(*) FROM copied"), std::optional<QByteArray>("0"));
        page->editor()->setModified(false);
    }

    void tunnelKilledWhileAQueryRuns()
    {
        VARNHOLD_REQUIRE_SSHD();
        const SshServer ssh = sshServer();
        // The tunnelled session uses the fixture's own database. That lets the fixture find the
        // orphaned statement at the end by current_database().
        ServerProfile target = serverProfile(Server::Main, m_fixture.db->name());
        varnhold::config::ConnectionProfile profile = target.profile;
        profile.name = QStringLiteral("Tunnelled");
        profile.passwordMode = varnhold::config::Save;
        profile.ssh.enabled = true;
        profile.ssh.host = ssh.host;
        profile.ssh.port = ssh.port;
        profile.ssh.user = ssh.user;
        profile.ssh.auth = varnhold::config::SshTunnelSettings::KeyFile;
        profile.ssh.keyFile = ssh.keyFile;
        profile.ssh.passwordMode = varnhold::config::Save;
        // The two secrets go in together, first the database password, then the passphrase of the
        // key file.
        Session session(profile, { target.password, ssh.passphrase }, nullptr);
        QVERIFY(openSession(session));
        std::unique_ptr<EditorPage> page = pageOn(&session);
        QVERIFY(page);

        const QByteArray script = "SELECT pg_sleep(60);\n";
        runScript(page.get(), script);
        VARNHOLD_TRY_COMPARE(PageFixture::connectionOf(page.get())->state(), Connection::State::Busy);
        // The tunnel is a QProcess child of the session, so it can be found without an accessor. A
        // null pointer here would mean that the session runs no such child.
        auto *process = session.findChild<QProcess *>();
        QVERIFY(process);
        // kill() sends SIGKILL on Unix, so the tunnel gets no chance to close its connections in
        // an orderly way.
        process->kill();
        QTRY_VERIFY_WITH_TIMEOUT(!page->isRunning(), timeout(20000));
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), Session::Failed, timeout(20000));
        const QString log = logText(page.get());
        QVERIFY2(log.contains(QStringLiteral("Lost the connection to Tunnelled: SSH tunnel")), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("Reconnecting")));
        QVERIFY2(!log.contains(QStringLiteral("closed to reconnect")), qPrintable(log));
        checkScriptKept(page.get(), script);
        page->editor()->setModified(false);
        // The statement is left on the server with nobody to answer; end it.
        m_fixture.value("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                        "WHERE datname = current_database() AND query = 'SELECT pg_sleep(60);'");
    }

    // Every row a megabyte: the grid must stop long before the row limit,
    // and the page must keep answering meanwhile.
    void aHundredThousandRowsOfAMegabyte()
    {
        std::unique_ptr<EditorPage> page = m_fixture.newPage();
        QVERIFY(page);
        page->show();
        qint64 peak = residentBytes();
        int ticks = 0;
        QTimer sampler;
        // The timer fires only while the event loop runs. Its ticks therefore serve two ends: they
        // sample the memory, and they show that the page lets the loop go on while rows pour in.
        connect(&sampler, &QTimer::timeout, &sampler, [&] {
            ++ticks;
            peak = std::max(peak, residentBytes());
        });
        sampler.start(20);
        // md5() gives 32 characters, and 32 times 31250 is 1000000 bytes a value. All 100000 rows
        // would come to about 100 GB, so the grid has to stop by size.
        const QByteArray script = "SELECT g, repeat(md5(g::text), 31250) AS v FROM generate_series(1, 100000) g";
        runScript(page.get(), script);
        // The ticks are noted only once the statement is running, so that those counted afterwards
        // belong to the time of the load.
        VARNHOLD_TRY_COMPARE(page->isRunning(), true);
        const int ticksAtStart = ticks;
        QTRY_VERIFY_WITH_TIMEOUT(!page->isRunning(), timeout(50000));
        sampler.stop();
        QVERIFY(ticks > ticksAtStart);
        qInfo("peak resident memory %lld MB", peak / (1024 * 1024));
        // The LL suffix makes the product 64 bits wide; 4 GiB doesn't fit in an int.
        QVERIFY2(peak < 4LL * 1024 * 1024 * 1024, qPrintable(QString::number(peak)));
        const QString log = logText(page.get());
        QVERIFY2(log.contains(QStringLiteral("stopped after")), qPrintable(log));
        const varnhold::pg::RowStore &rows = page->resultPanel()->resultView()->model()->rowStore();
        QVERIFY(rows.rowCount > 0 && rows.rowCount < 100000);
        // The rows that were kept must be whole. A store that saved memory by cutting values short
        // would pass the checks above but fail here.
        QCOMPARE(rows.value(0, 1).size(), 1000000);
        // The page takes the next statement.
        runScript(page.get(), "SELECT 1");
        QVERIFY(waitIdle(page.get()));
        QCOMPARE(page->resultPanel()->resultView()->model()->rowStore().rowCount, 1);
        page->editor()->setModified(false);
    }

    void exportWhenTheDiskGoes_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("file system full") << true;
        QTest::newRow("folder closed") << false;
    }

    // The old file stays as it was and the page says why nothing was written.
    void exportWhenTheDiskGoes()
    {
        QFETCH(bool, full);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(folder));
        bool mounted = false;
        bool closed = false;
        // Runs on an early return from a failed check too, and reads both flags by reference
        // because they are set later. Its place matters: the page is declared after it and so is
        // gone before the unmount, while the temporary folder is declared before it and is removed
        // last, when the folder is open and unmounted again.
        const auto release = qScopeGuard([&] {
            if (closed)
                runTool(QStringLiteral("chattr"), { QStringLiteral("-i"), folder });
            if (mounted)
                runTool(QStringLiteral("umount"), { folder });
        });
        if (full) {
            mounted = runTool(QStringLiteral("mount"),
                              { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                QStringLiteral("size=4m"), QStringLiteral("tmpfs"), folder });
            VARNHOLD_REQUIRE(mounted, "a small file system of the test's own (mount, as root)");
        }
        const QString path = QDir(folder).filePath(QStringLiteral("rows.csv"));
        {
            // The inner block closes the file, which puts the old contents on the disk before the
            // export starts.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old contents\n");
        }

        std::unique_ptr<EditorPage> page = m_fixture.newPage();
        QVERIFY(page);
        // 20000 rows of 1000 bytes make some 20 MB, five times what the 4 MB file system holds, so
        // the full disk is hit during the writing.
        const QByteArray script = "SELECT g, repeat('y', 1000) AS v FROM generate_series(1, 20000) g";
        runScript(page.get(), script);
        QVERIFY(waitIdle(page.get()));
        varnhold::ResultView *view = page->resultPanel()->resultView();
        QCOMPARE(view->model()->rowStore().rowCount, 20000);

        varnhold::catalog::ExportOptions options;
        // Emitting the view's signal starts the export with a path of the test's choice. The check
        // that follows doesn't wait, so the export must be under way by the time the emit returns.
        Q_EMIT view->exportAllRequested(options, path);
        QVERIFY(page->isRunning());
        // The export has its file open and its rows on the way: the folder
        // closes under it.
        if (!full) {
            // The immutable flag on a folder forbids creating, renaming and removing entries in
            // it, while a file already open there can still be written. The failure thus comes
            // when the new file is to take the old one's place.
            closed = runTool(QStringLiteral("chattr"), { QStringLiteral("+i"), folder });
            VARNHOLD_REQUIRE(closed, "a file system that can close a folder (chattr)");
        }
        QTRY_VERIFY_WITH_TIMEOUT(!page->isRunning(), timeout(30000));
        const QString log = logText(page.get());
        QVERIFY2(log.contains(QStringLiteral("Could not write %1: ").arg(path)), qPrintable(log));
        if (full)
            QVERIFY2(log.contains(QStringLiteral("No space left on device")), qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("Exported ")), qPrintable(log));
        QCOMPARE(contents(path), QByteArray("old contents\n"));
        // Resetting closed tells the guard above that the flag is already off.
        if (closed) {
            QVERIFY(runTool(QStringLiteral("chattr"), { QStringLiteral("-i"), folder }));
            closed = false;
        }
        // No half-written copy is left beside it.
        QCOMPARE(filesIn(folder), QStringList { QStringLiteral("rows.csv") });
        // The page goes on: the next statement runs.
        runScript(page.get(), "SELECT 1");
        QVERIFY(waitIdle(page.get()));
        QCOMPARE(view->model()->rowStore().rowCount, 1);
        page->editor()->setModified(false);
    }

    // The text page pads every row to its column's widest cell: a megabyte
    // value among ten thousand rows must not make each of them as long.
    void textPageOfMegabyteValues()
    {
        std::unique_ptr<EditorPage> page = m_fixture.newPage();
        QVERIFY(page);
        page->show();
        // The big value appears where g is 1, 10001, 20001 and so on up to 90001, ten in all and
        // one for each ten thousand rows. The other cells of the column are NULL.
        const QByteArray script = "SELECT CASE WHEN g % 10000 = 1 THEN repeat('x', 1048576) END AS big, g "
                                  "FROM generate_series(1, 100000) g";
        runScript(page.get(), script);
        QVERIFY(waitIdle(page.get(), 60000));
        varnhold::ResultView *view = page->resultPanel()->resultView();
        const varnhold::pg::RowStore &rows = view->model()->rowStore();
        QCOMPARE(rows.rowCount, 100000);
        // Rows count from zero, so row 10000 is the one with g = 10001, the second big value. The
        // store has to hold it at full length although the text page shows less.
        QCOMPARE(rows.value(10000, 0).size(), 1048576);
        view->findChild<QTabBar *>(QStringLiteral("pageTabs"))->setCurrentIndex(1);
        auto *text = view->findChild<varnhold::ResultTextView *>(QStringLiteral("textView"));
        QVERIFY(text && text->isVisible());
        // The header, the rule, ten thousand rows and the footer.
        QVERIFY2(text->lines() > 10002 && text->lines() < 10010, qPrintable(QString::number(text->lines())));
        for (int line = 0; line < text->lines(); line += line < 10 ? 1 : 997)
            QVERIFY2(text->text(line).size() < 4096, qPrintable(QString::number(line)));
        checkScriptKept(page.get(), script);
        page->editor()->setModified(false);
    }

    void savingTheScriptWhenTheDiskFills_data()
    {
        QTest::addColumn<bool>("oneByteShort"); // else the disk fills at 64 KiB
        QTest::newRow("far from the end") << false;
        QTest::newRow("one byte short") << true;
    }

    // The script file is replaced only by a whole new one: a write cut short
    // by a full disk keeps the old file, says why and leaves the text unsaved.
    void savingTheScriptWhenTheDiskFills()
    {
        // The two limits fail at different moments: 64 KiB is passed early in a script of more
        // than 1 MiB, while one byte short lets everything through but the very last byte, an
        // error that a writer may meet only when it flushes or closes.
        QFETCH(bool, oneByteShort);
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
        // Loading gives the page the path that save() then writes to.
        QVERIFY2(page->loadFile(path, &error), qPrintable(error));
        QByteArray script;
        while (script.size() < 1024 * 1024)
            script += "SELECT 'a line of the script that is long enough';\n";
        page->editor()->setText(QString::fromUtf8(script));
        bool saved = true;
        // The answers are set up before save(), since the message box opens inside that call and
        // would otherwise wait for somebody to press OK.
        BoxAnswers answers({ QStringLiteral("OK") });
        {
            // The limit is kept to this block, so that it is lifted again before the checks that
            // follow.
            const FileSizeLimit limit(oneByteShort ? script.size() - 1 : 64 * 1024);
            QVERIFY(limit.isSet());
            saved = page->save();
        }
        QVERIFY(!saved);
        QCOMPARE(answers.seen.size(), 1);
        const QString prefix = QStringLiteral("Save: Could not save %1:\n").arg(path);
        QVERIFY2(answers.seen[0].startsWith(prefix) && answers.seen[0].size() > prefix.size(),
                 qPrintable(answers.seen[0]));
        // The exact text is compared last; the looser check before it prints the whole message
        // when even its beginning is wrong.
        QCOMPARE(answers.seen[0], prefix + fileTooLarge());
        QCOMPARE(contents(path), QByteArray("SELECT 1;\n"));
        QCOMPARE(filesIn(folder.path()), QStringList { QStringLiteral("script.sql") });
        checkScriptKept(page.get(), script);
        page->editor()->setModified(false);
    }

    void closingWhileTheCommitWaits_data()
    {
        // Each row names the value that steers the trigger, whether the commit is already running
        // when the close begins, the buttons pressed in order, whether the page closes, the rows
        // left in the table and a line the log must have.
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("commitFirst");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QByteArray>("kept");
        QTest::addColumn<QString>("said");
        QTest::newRow("commit asked by the close") << 1 << false << QStringList { QStringLiteral("&Commit") } << true
                                                   << QByteArray("1") << QStringLiteral("Committed before closing it.");
        QTest::newRow("commit refused at its end")
            << 0 << false << QStringList { QStringLiteral("&Commit"), QStringLiteral("OK") } << false << QByteArray("0")
            << QStringLiteral("slow commit refused");
        QTest::newRow("commit running, stopped by the close")
            << -1 << true << QStringList { QStringLiteral("&Stop and Roll Back") } << true << QByteArray("0")
            << QStringLiteral("Rolled back before closing it.");
    }

    // The close ends with the outcome, and the window keeps its other pages
    // and their scripts, also when it is asked to close meanwhile.
    void closingWhileTheCommitWaits()
    {
        QFETCH(int, value);
        QFETCH(bool, commitFirst);
        QFETCH(QStringList, answers);
        QFETCH(bool, closes);
        QFETCH(QByteArray, kept);
        QFETCH(QString, said);
        // The data rows share one table, and the row committed by the first would spoil the count
        // of the next.
        QVERIFY(m_fixture.db->exec("TRUNCATE slow"));
        MainWindow window;
        window.show();
        EditorPage *other = window.newEditor(m_fixture.session(), QString());
        other->editor()->setText(QStringLiteral("SELECT 'kept';\n"));
        other->editor()->setModified(false);
        EditorPage *page = window.newEditor(m_fixture.session(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(PageFixture::connectionOf(page)->state(), Connection::State::Ready, timeout(20000));
        pageAction(page, QStringLiteral("&Begin"))->trigger();
        QVERIFY(waitIdle(page));
        // The INSERT is quick, as its trigger waits for the COMMIT. The page is then idle within
        // an open transaction, which is what the close has to ask about.
        runScript(page, "INSERT INTO slow VALUES (" + QByteArray::number(value) + ")");
        QVERIFY(waitIdle(page));
        // With the script unmodified, the close has no unsaved text to ask about, and the boxes
        // seen are those of the transaction.
        page->editor()->setModified(false);
        if (commitFirst) {
            pageAction(page, QStringLiteral("C&ommit"))->trigger();
            VARNHOLD_TRY_VERIFY(page->isRunning());
        }
        // Becomes null once the page is deleted. After a close that succeeds, page itself must not
        // be touched, so the later uses depend on closes or on this pointer.
        const QPointer<EditorPage> watched(page);
        // The log as it was last, also after the page has gone.
        QString lastLog;
        auto *logView = page->resultPanel()->findChild<QPlainTextEdit *>();
        // The text is copied at each change because the log widget goes away with its page, and
        // the last line is often written just before that.
        connect(logView, &QPlainTextEdit::textChanged, &window, [&, logView] { lastLog = logView->toPlainText(); });
        const int pagesBefore = int(window.allPages().size());
        // Asked to close the window while the page's close waits: refused,
        // nothing closed.
        std::optional<bool> windowClosed;
        QTimer closer;
        closer.setSingleShot(true);
        connect(&closer, &QTimer::timeout, &window, [&] { windowClosed = window.close(); });
        // 600 milliseconds fall within the 1.5 seconds that the commit sleeps, so the request to
        // close the window arrives while closePage() is still waiting. If the page's close is over
        // sooner, the timer is stopped unfired and windowClosed stays empty, which counts as not
        // closed.
        closer.start(600);
        BoxAnswers boxes(answers);
        QCOMPARE(window.closePage(page), closes);
        closer.stop();
        QCOMPARE(windowClosed.value_or(false), false);
        QVERIFY(window.isVisible());
        QCOMPARE(bool(watched), !closes);
        QVERIFY2(boxes.seen.size() == answers.size(), qPrintable(boxes.seen.join(QLatin1Char('\n'))));
        QVERIFY2(lastLog.contains(said), qPrintable(lastLog));
        if (!closes) {
            QVERIFY(boxes.seen.last().startsWith(QStringLiteral("Commit Failed: ")));
            QVERIFY(!page->isRunning());
        }
        QCOMPARE(int(window.allPages().size()), pagesBefore - (closes ? 1 : 0));
        QVERIFY(window.allPages().contains(other));
        QCOMPARE(other->editor()->utf8Text(), QByteArray("SELECT 'kept';\n"));
        // Polled, because the server may need a moment to end the transaction after the page has
        // gone.
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture.value("SELECT count(*) FROM slow"), std::optional<QByteArray>(kept),
                                  timeout(20000));
        if (watched) {
            pageAction(watched, QStringLiteral("Ro&llback"))->trigger();
            QVERIFY(waitIdle(watched));
        }
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output is included at its
// end, where the class is known.
int main(int argc, char **argv)
{
    return askpassTestMain<QApplication, tst_EditorFaults>(argc, argv);
}

#include "tst_editorfaults.moc"
