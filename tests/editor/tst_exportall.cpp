#include "config/profilestore.h"
#include "editor/editorpage.h"
#include "pagefixture.h"
#include "results/exportwriter.h"
#include "results/resultmodel.h"
#include "results/resultpanel.h"
#include "results/resultview.h"
#include "support/askpassmain.h"
#include "support/copyout.h"
#include "support/filesizelimit.h"
#include "support/throwawaycluster.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using varnhold::EditorPage;
using namespace varnhold::test;

namespace {

// A million rows with the values CSV has to take care of: separators, quotes,
// every kind of line break, NULL beside the empty string, text beyond ASCII.
const QByteArray millionRows = "SELECT g, md5(g::text) AS hash, "
                               "CASE g % 7 WHEN 0 THEN NULL WHEN 1 THEN '' WHEN 2 THEN E'a,b\\r\\nc' "
                               "WHEN 3 THEN E'say \"hi\"\\n' WHEN 4 THEN E'x\\ry' WHEN 5 THEN 'Grüße ✓' "
                               "ELSE 'row ' || g END AS note "
                               "FROM generate_series(1, 1000000) g";

// Slow enough to be stopped while its rows are being written: 10 ms a chunk.
const QByteArray slowRows = "SELECT g, CASE WHEN g % 1000 = 0 THEN pg_sleep(0.01)::text END AS pause "
                            "FROM generate_series(1, 1000000) g";

const QByteArray oldContent = "old content\r\nkept\n";

// Files in the folder other than the target: the save file's temporary one
// while the export runs.
QFileInfoList othersIn(const QString &folder, const QString &target)
{
    QFileInfoList others;
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        if (info.fileName() != QFileInfo(target).fileName())
            others << info;
    }
    return others;
}

QStringList namesOfOthersIn(const QString &folder, const QString &target)
{
    QStringList names;
    for (const QFileInfo &info : othersIn(folder, target))
        names << info.fileName();
    return names;
}

// The save file may have no name until it is committed (an unnamed
// temporary file on Linux), so the files this process holds open in the
// folder are found through its descriptors, with their sizes.
QList<qint64> openFilesIn(const QString &folder)
{
    QList<qint64> sizes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString link = fds.filePath(fd);
        if (QFile::symLinkTarget(link).startsWith(folder + QLatin1Char('/')))
            sizes << QFileInfo(link).size();
    }
    return sizes;
}

bool writingHasBegun(const QString &folder)
{
    const QList<qint64> sizes = openFilesIn(folder);
    return !sizes.isEmpty() && sizes.first() > 0;
}

// Until the page's run has ended. QTest::qWaitFor sleeps 10 ms between its
// turns of the event loop, which would make a million rows take a minute; a
// signal spy's wait runs the loop without pauses.
bool runEnds(EditorPage *page, int ms = 60000)
{
    const QDeadlineTimer deadline(timeout(ms));
    QSignalSpy running(page, &EditorPage::runningChanged);
    while (page->isRunning() && !deadline.hasExpired())
        running.wait(100);
    return !page->isRunning() && waitIdle(page, 10000);
}

void requestExport(EditorPage *page, const QString &path)
{
    Q_EMIT page->resultPanel()->resultView()->exportAllRequested(varnhold::catalog::ExportOptions(), path);
}

// A session on a server of the test's own, which the test may stop.
struct ClusterPage
{
    bool start(const ThrowawayCluster &cluster)
    {
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("varnhold.ini")), QSettings::IniFormat);
        varnhold::config::ConnectionProfile profile;
        profile.name = QStringLiteral("Throwaway");
        profile.host = QStringLiteral("127.0.0.1");
        profile.port = cluster.port();
        profile.user = QStringLiteral("postgres");
        profile.database = QStringLiteral("postgres");
        profile.passwordMode = varnhold::config::None;
        profile.sslMode = QStringLiteral("disable");
        profile.connectTimeout = timeoutSeconds(5);
        varnhold::config::ProfileStore(settings.get()).save(profile);
        browser = std::make_unique<varnhold::ConnectionBrowser>(settings.get(), false);
        browser->connectProfile(profile.id);
        if (!QTest::qWaitFor([&] { return !browser->connectedSessions().empty(); }, timeout(20000)))
            return false;
        page = std::make_unique<EditorPage>(browser.get(), QStringLiteral("Script 1"));
        page->bindSession(browser->connectedSessions().front(), QString());
        return QTest::qWaitFor(
            [&] { return PageFixture::connectionOf(page.get())->state() == varnhold::pg::Connection::State::Ready; },
            timeout(10000));
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<varnhold::ConnectionBrowser> browser;
    std::unique_ptr<EditorPage> page;
};

} // namespace

// Exporting every row of a query the grid stopped early, over real servers:
// the file against the server's own CSV, and the old file when the export
// does not end.
class tst_ExportAll : public QObject
{
    Q_OBJECT

private:
    PageFixture m_fixture;
    std::unique_ptr<EditorPage> m_page;

    EditorPage *page() { return m_page.get(); }

private Q_SLOTS:
    void initTestCase()
    {
        VARNHOLD_REQUIRE_SERVER(Server::Main);
        QString error;
        QVERIFY2(m_fixture.start({}, &error), qPrintable(error));
    }

    void init()
    {
        m_page = m_fixture.newPage();
        QVERIFY(m_page);
    }

    void cleanup() { PageFixture::closePage(m_page); }

    void everyRowMatchesTheServersCsv()
    {
        runScript(page(), millionRows);
        QVERIFY(runEnds(page()));
        QVERIFY2(logText(page()).contains(QStringLiteral("stopped after")), qPrintable(logText(page())));
        varnhold::ResultView *view = page()->resultPanel()->resultView();
        const int shown = view->model()->rowCount();
        QVERIFY2(shown >= 100000 && shown < 1000000, qPrintable(QString::number(shown)));
        QVERIFY(!view->isComplete());

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("every.csv"));
        QVERIFY(writeFile(path, oldContent));
        requestExport(page(), path);
        QVERIFY(runEnds(page()));
        QVERIFY2(logText(page()).contains(QStringLiteral("Exported 1000000 rows to %1 (").arg(path)),
                 qPrintable(logText(page())));
        // The rows went to the file, not into the grid.
        QCOMPARE(view->model()->rowCount(), shown);
        QCOMPARE(namesOfOthersIn(dir.path(), path), QStringList());
        QCOMPARE(openFilesIn(dir.path()), QList<qint64>());

        const std::optional<QByteArray> theirs
            = copyOut(m_fixture.db->conninfo(), "COPY (" + millionRows + ") TO STDOUT (FORMAT csv, HEADER)");
        QVERIFY(theirs);
        const QByteArray ours = readFile(path);
        QCOMPARE(ours.size(), theirs->size());
        // QCOMPARE would print sixty megabytes; the first difference says more.
        if (ours != *theirs) {
            qsizetype at = 0;
            while (ours[at] == theirs->at(at))
                ++at;
            QFAIL(qPrintable(
                QStringLiteral("first difference at byte %1: ours %2, theirs %3")
                    .arg(at)
                    .arg(QString::fromUtf8(ours.mid(std::max<qsizetype>(0, at - 40), 80).toPercentEncoding()),
                         QString::fromUtf8(theirs->mid(std::max<qsizetype>(0, at - 40), 80).toPercentEncoding()))));
        }
    }

    void exportCutShortByAFullDiskKeepsTheOldFile_data()
    {
        QTest::addColumn<bool>("oneByteShort"); // else the disk fills at 64 KiB
        QTest::newRow("far from the end") << false;
        QTest::newRow("one byte short") << true;
    }

    // The chunk that the disk cuts short stops the export: the old file stays
    // byte for byte and the log gives the disk's reason.
    void exportCutShortByAFullDiskKeepsTheOldFile()
    {
        QFETCH(bool, oneByteShort);
        const QByteArray rows = "SELECT g, md5(g::text) AS hash FROM generate_series(1, 200000) g";
        runScript(page(), rows);
        QVERIFY(runEnds(page()));
        QTemporaryDir fresh;
        const QString whole = fresh.filePath(QStringLiteral("whole.csv"));
        requestExport(page(), whole);
        QVERIFY(runEnds(page()));
        QVERIFY2(logText(page()).contains(QStringLiteral("Exported 200000 rows to %1 (").arg(whole)),
                 qPrintable(logText(page())));
        const qint64 size = QFileInfo(whole).size();
        QVERIFY(size > 64 * 1024);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kept.csv"));
        QVERIFY(writeFile(path, oldContent));
        {
            const FileSizeLimit limit(oneByteShort ? size - 1 : 64 * 1024);
            QVERIFY(limit.isSet());
            requestExport(page(), path);
            QVERIFY(runEnds(page()));
        }
        const QString log = logText(page());
        QVERIFY2(log.contains(QStringLiteral("Could not write %1: %2").arg(path, fileTooLarge())), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("rows to %1 (").arg(path)));
        QCOMPARE(readFile(path), oldContent);
        QCOMPARE(namesOfOthersIn(dir.path(), path), QStringList());
        QCOMPARE(openFilesIn(dir.path()), QList<qint64>());
    }

    void cancelledExportKeepsTheOldFile()
    {
        runScript(page(), slowRows);
        QVERIFY(runEnds(page()));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kept.csv"));
        QVERIFY(writeFile(path, oldContent));
        requestExport(page(), path);
        QVERIFY(page()->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(writingHasBegun(dir.path()), timeout(20000));

        pageAction(page(), QStringLiteral("&Cancel"))->trigger();
        QVERIFY(waitIdle(page(), 20000));
        const QString log = logText(page());
        QVERIFY2(log.contains(QStringLiteral("Export of %1 was not written.").arg(path)), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("Exported ")));
        QCOMPARE(readFile(path), oldContent);
        QCOMPARE(namesOfOthersIn(dir.path(), path), QStringList());
        QCOMPARE(openFilesIn(dir.path()), QList<qint64>());
    }

    void exportStoppedWithTheServerKeepsTheOldFile()
    {
        ThrowawayCluster cluster;
        VARNHOLD_REQUIRE(cluster.isRunning(), "a throwaway PostgreSQL cluster");
        ClusterPage target;
        QVERIFY(target.start(cluster));
        EditorPage *page = target.page.get();
        runScript(page, slowRows);
        QVERIFY(runEnds(page));
        QVERIFY(logText(page).contains(QStringLiteral("stopped after")));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kept.csv"));
        QVERIFY(writeFile(path, oldContent));
        requestExport(page, path);
        QTRY_VERIFY_WITH_TIMEOUT(writingHasBegun(dir.path()), timeout(20000));
        QVERIFY(cluster.stop());
        QTRY_VERIFY_WITH_TIMEOUT(!page->isRunning(), timeout(20000));
        const QString log = logText(page);
        QVERIFY2(log.contains(QStringLiteral("Export of %1 was not written.").arg(path)), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("Exported ")));
        QCOMPARE(readFile(path), oldContent);
        QCOMPARE(namesOfOthersIn(dir.path(), path), QStringList());
        QCOMPARE(openFilesIn(dir.path()), QList<qint64>());
        page->editor()->setModified(false);
    }
};

int main(int argc, char **argv)
{
    return varnhold::test::askpassTestMain<QApplication, tst_ExportAll>(argc, argv);
}

#include "tst_exportall.moc"
