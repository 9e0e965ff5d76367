/*
 * Exercises saving in two forms, one call with all the bytes and a file fed chunk by chunk,
 * against a target that already holds known content. Most tests seed a temporary directory, make
 * the save succeed, fail or be dropped, then compare the target's bytes and the directory listing,
 * so a leftover temporary file fails them as surely as a damaged target. A size limit that lasts
 * for one block stands in for the full disk; the checks after that block run without it.
 */
#include "config/savefile.h"
#include "support/filesizelimit.h"
#include "support/testsupport.h"

#include <QTemporaryDir>
#include <QTest>

using varnhold::config::SaveFile;
using varnhold::config::saveWholeFile;
using namespace varnhold::test;

namespace {

const QByteArray oldContent = "the old file\r\nkept byte for byte\n";

// The letters repeat every 26 bytes, so 28 bytes end in "ab". Equal sizes give equal bytes, which
// lets the tests compare a file read back with the array they passed in.
QByteArray someBytes(qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size);
    for (qsizetype i = 0; i < size; ++i)
        bytes += char('a' + i % 26);
    return bytes;
}

} // namespace

// Files are replaced only by complete new ones, also when the disk fills
// part-way through a write (a file-size limit cuts writes short as a full disk
// does), and a failure says why.
class tst_SaveFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wholeFileCutShortKeepsTheOldOne_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("limit");
        // A small file fits a write buffer; the save file alone would take it
        // "in full" and commit the part the disk got.
        QTest::newRow("small, one byte short") << qsizetype(4420) << qsizetype(4419);
        QTest::newRow("small, half") << qsizetype(4420) << qsizetype(2210);
        // With a limit of 0 not even the first byte can reach the disk.
        QTest::newRow("small, nothing fits") << qsizetype(100) << qsizetype(0);
        QTest::newRow("beyond a buffer, one byte short") << qsizetype(40000) << qsizetype(39999);
        // 1048576 bytes against a limit of 1048575.
        QTest::newRow("a megabyte, one byte short") << qsizetype(1 << 20) << qsizetype((1 << 20) - 1);
    }

    void wholeFileCutShortKeepsTheOldOne()
    {
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, limit);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("target.txt"));
        QVERIFY(writeFile(path, oldContent));
        const QByteArray bytes = someBytes(size);
        QString error;
        // Starts as true so that only a false returned by the save can satisfy the check after the
        // block.
        bool saved = true;
        {
            // The limit ends with this block; the later save of the same bytes to the same path
            // depends on that.
            const FileSizeLimit cut(limit);
            QVERIFY(cut.isSet());
            saved = saveWholeFile(path, bytes, &error);
        }
        QVERIFY(!saved);
        QCOMPARE(error, fileTooLarge());
        QCOMPARE(readFile(path), oldContent);
        // The single name shows that the failed save left no partial file beside the target.
        QCOMPARE(filesIn(dir.path()), QStringList { QStringLiteral("target.txt") });

        // Without the limit the same bytes replace the file.
        error.clear();
        // The text was cleared first, so its still being empty afterwards shows that a successful
        // save reports nothing.
        QVERIFY2(saveWholeFile(path, bytes, &error), qPrintable(error));
        QVERIFY(error.isEmpty());
        QCOMPARE(readFile(path), bytes);
        QCOMPARE(filesIn(dir.path()), QStringList { QStringLiteral("target.txt") });
    }

    void chunksCutShortKeepTheOldFile_data()
    {
        QTest::addColumn<int>("chunks");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<int>("failingChunk");
        // Chunks hold 1000 bytes: nine of them make 9000, and the tenth would need 10000 where
        // 9999 are allowed, so index 9 fails.
        QTest::newRow("last chunk one byte short") << 10 << qsizetype(9999) << 9;
        // Two chunks take 2000 of the 2500 bytes; the third gets only 500 of its 1000, so index 2
        // fails.
        QTest::newRow("third chunk half taken") << 10 << qsizetype(2500) << 2;
        QTest::newRow("first chunk not taken") << 10 << qsizetype(0) << 0;
    }

    // Written as rows arrive: the write that the disk cuts short fails, and
    // so does everything after it; the commit never replaces the old file.
    void chunksCutShortKeepTheOldFile()
    {
        QFETCH(int, chunks);
        QFETCH(qsizetype, limit);
        QFETCH(int, failingChunk);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rows.csv"));
        QVERIFY(writeFile(path, oldContent));
        const QByteArray chunk = someBytes(1000);
        SaveFile file(path);
        // Opened before the limit applies, so the failure seen later belongs to a write and not to
        // the start.
        QVERIFY2(file.open(), qPrintable(file.errorString()));
        int failedAt = -1;
        bool committed = true;
        {
            const FileSizeLimit cut(limit);
            QVERIFY(cut.isSet());
            for (int k = 0; k < chunks; ++k) {
                // The write stands first in the condition, so it still runs after a failure; the
                // second half keeps the index of the first failing chunk only.
                if (!file.write(chunk) && failedAt < 0)
                    failedAt = k;
            }
            // Committed while the limit still holds, after writes that have already failed.
            committed = file.commit();
        }
        QCOMPARE(failedAt, failingChunk);
        QVERIFY(!committed);
        const QString why = file.errorString();
        QCOMPARE(why, fileTooLarge());
        // The limit is gone by now, yet the file stays failed: a chunk that would fit is refused,
        // and the error text remains the first reason.
        QVERIFY(!file.write(chunk));
        QVERIFY(!file.commit());
        QCOMPARE(file.errorString(), why);
        QCOMPARE(readFile(path), oldContent);
        QCOMPARE(filesIn(dir.path()), QStringList { QStringLiteral("rows.csv") });
    }

    void chunksReplaceTheFileOnlyAtTheCommit()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rows.csv"));
        QVERIFY(writeFile(path, oldContent));
        SaveFile file(path);
        QVERIFY2(file.open(), qPrintable(file.errorString()));
        QVERIFY(file.write("first\n"));
        // An empty chunk counts as a successful write and adds nothing to the result.
        QVERIFY(file.write(""));
        QVERIFY(file.write("second\r\n"));
        // Both lines have been accepted, but a reader of the path still sees the old bytes until
        // the commit.
        QCOMPARE(readFile(path), oldContent);
        QVERIFY2(file.commit(), qPrintable(file.errorString()));
        QVERIFY(file.errorString().isEmpty());
        QCOMPARE(readFile(path), QByteArray("first\nsecond\r\n"));
        QCOMPARE(filesIn(dir.path()), QStringList { QStringLiteral("rows.csv") });
    }

    void discardedFileLeavesTheOldOne()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rows.csv"));
        QVERIFY(writeFile(path, oldContent));
        SaveFile file(path);
        QVERIFY(file.open());
        QVERIFY(file.write(someBytes(5000)));
        file.discard();
        // A commit after the discard must report failure, so a caller cannot take the dropped rows
        // for saved ones.
        QVERIFY(!file.commit());
        QCOMPARE(readFile(path), oldContent);
        QCOMPARE(filesIn(dir.path()), QStringList { QStringLiteral("rows.csv") });
    }

    void fileThatCannotStartSaysWhy()
    {
        QTemporaryDir dir;
        // The directory "missing" is not created, so there is no place for the new file and the
        // open itself fails.
        const QString path = dir.filePath(QStringLiteral("missing/rows.csv"));
        SaveFile file(path);
        QVERIFY(!file.open());
        QVERIFY(!file.errorString().isEmpty());
        QVERIFY(!file.write("x"));
        QVERIFY(!file.commit());
        QString error;
        QVERIFY(!saveWholeFile(path, "x", &error));
        QVERIFY(!error.isEmpty());
        // The error argument may be left out; the result alone then tells of the failure.
        QVERIFY(!saveWholeFile(path, "x"));
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(tst_SaveFile)
#include "tst_savefile.moc"
