/*
 * Takes script files through an EditorPage that has no connection browser: load, edit, save, then
 * compare the bytes on disk with those expected. The round trip covers line endings, a byte-order
 * mark and a NUL byte. The other tests cover a refused load, a failed save and the conditions for
 * a pristine page. Each test builds its own page, so the temporary folder is all they share.
 */
#include "editor/editorpage.h"
#include "editor/sqleditor.h"
#include "pagefixture.h"
#include "support/askpassmain.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using varnhold::EditorPage;
using varnhold::SqlEditor;
using varnhold::test::readFile;
using varnhold::test::writeFile;

// Script files: read and written byte for byte with their line endings, and
// never damaged by a load or a save that cannot be done faithfully.
class tst_ScriptFiles : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests, so each file in it needs a name of its own; the folder goes away with
    // the test object.
    QTemporaryDir m_dir;

private Q_SLOTS:
    void roundTripKeepsEveryByte_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("eolMode");
        QTest::addColumn<QByteArray>("typed");
        QTest::newRow("LF") << QByteArray("SELECT 1;\nSELECT 'ä';\n") << int(QsciScintilla::EolUnix)
                            << QByteArray("\n");
        QTest::newRow("CRLF") << QByteArray("SELECT 1;\r\nSELECT 2;\r\n") << int(QsciScintilla::EolWindows)
                              << QByteArray("\r\n");
        // Two of the three breaks, the first among them, are CRLF, so new lines get CRLF, while
        // the lone LF must survive the save.
        QTest::newRow("mixed") << QByteArray("SELECT 1;\r\nSELECT 2;\nSELECT 3;\r\n") << int(QsciScintilla::EolWindows)
                               << QByteArray("\r\n");
        QTest::newRow("no final line break")
            << QByteArray("SELECT 1;\nSELECT 2") << int(QsciScintilla::EolUnix) << QByteArray("\n");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFSELECT 1;\n") << int(QsciScintilla::EolUnix)
                                         << QByteArray("\n");
        // The length is given because a plain literal would end at the NUL: 10 + 1 + 10 = 21
        // bytes.
        QTest::newRow("NUL byte") << QByteArray("SELECT 1;\n\0SELECT 2;\n", 21) << int(QsciScintilla::EolUnix)
                                  << QByteArray("\n");
    }

    void roundTripKeepsEveryByte()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, eolMode);
        QFETCH(QByteArray, typed);
        const QString path = m_dir.filePath(QStringLiteral("%1.sql").arg(QTest::currentDataTag()));
        QVERIFY(writeFile(path, bytes));
        EditorPage page(nullptr, QStringLiteral("Script 1"));
        QString error;
        QVERIFY2(page.loadFile(path, &error), qPrintable(error));
        QCOMPARE(page.title(), QFileInfo(path).fileName());
        QCOMPARE(page.toolTip(), QFileInfo(path).absoluteFilePath());
        QVERIFY(!page.isPristine());
        QCOMPARE(int(page.editor()->eolMode()), eolMode);
        QCOMPARE(page.editor()->utf8Text(), bytes);
        // Marks the text as changed without touching a byte, so a difference in the file
        // afterwards can only come from loading or saving.
        page.editor()->setModified(true);
        QVERIFY(page.save());
        QCOMPARE(readFile(path), bytes);
        QCOMPARE(page.title(), QFileInfo(path).fileName());

        // A line typed at the end gets the file's own line ending.
        SqlEditor *editor = page.editor();
        // The caret has to be at the end first, since the line break goes in where it stands.
        // "SELECT 1;\nSELECT 2" then becomes "SELECT 1;\nSELECT 2\n".
        editor->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
        editor->SendScintilla(QsciScintillaBase::SCI_NEWLINE);
        QCOMPARE(page.title(), QFileInfo(path).fileName() + QLatin1Char('*'));
        QVERIFY(page.save());
        QCOMPARE(readFile(path), bytes + typed);
    }

    void textThatIsNotUtf8IsRefused()
    {
        const QString path = m_dir.filePath(QStringLiteral("latin1.sql"));
        // In UTF-8, E9 opens a three-byte sequence, but a quote follows it, so the text can't be
        // decoded.
        const QByteArray bytes("SELECT 'caf\xE9';\n");
        QVERIFY(writeFile(path, bytes));
        EditorPage page(nullptr, QStringLiteral("Script 1"));
        QString error;
        QVERIFY(!page.loadFile(path, &error));
        QVERIFY2(error.contains(QStringLiteral("not UTF-8")), qPrintable(error));
        // A refused load leaves the page as if nothing had been opened; with the path set, a later
        // save would go to the file that was refused.
        QVERIFY(page.isPristine());
        QVERIFY(page.filePath().isEmpty());
        QCOMPARE(readFile(path), bytes);
    }

    void aFailedSaveKeepsTheOldFileAndTheModifiedText()
    {
        // A file the system does not let anyone replace, root included.
        const QString path = QStringLiteral("/proc/version");
        const QByteArray before = readFile(path);
        EditorPage page(nullptr, QStringLiteral("Script 1"));
        QString error;
        // The load has to succeed, as it gives the page the path that save() then fails to write.
        QVERIFY2(page.loadFile(path, &error), qPrintable(error));
        page.editor()->setText(QStringLiteral("SELECT 'changed';"));
        // Has to be in place before save(), which shows its message box and waits for the answer
        // within the call.
        varnhold::test::BoxAnswers answers({ QStringLiteral("OK") });
        QVERIFY(!page.save());
        QCOMPARE(answers.seen.size(), 1);
        QVERIFY2(answers.seen[0].startsWith(QStringLiteral("Save: Could not save /proc/version:\n")),
                 qPrintable(answers.seen[0]));
        QVERIFY(page.editor()->isModified());
        QCOMPARE(page.filePath(), path);
        QCOMPARE(readFile(path), before);
    }

    void pristineMeansNoFileNoChangeNoText()
    {
        EditorPage page(nullptr, QStringLiteral("Script 1"));
        QVERIFY(page.isPristine());
        // Ends with empty text and no file, so the modified flag alone keeps the page from being
        // pristine.
        page.editor()->setText(QStringLiteral("x"));
        page.editor()->setText(QString());
        QVERIFY(page.editor()->isModified());
        QVERIFY(!page.isPristine());
        page.editor()->setModified(false);
        QVERIFY(page.isPristine());
    }
};

int main(int argc, char **argv)
{
    return varnhold::test::askpassTestMain<QApplication, tst_ScriptFiles>(argc, argv);
}

#include "tst_scriptfiles.moc"
