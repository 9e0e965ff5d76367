/*
 * Shows a real SqlEditor, gives it text and reads back the indicator ranges that the background
 * analysis sets. The catalog snapshot is read once from a test database and handed to the editor
 * through a provider, which some tests switch or remove. Answers arrive later through the event
 * loop, so the tests retry until the marks appear. Each test gets a new editor and so starts
 * without marks.
 */
#include "editor/sqleditor.h"
#include "editortest.h"
#include "support/snapshotreader.h"
#include "support/testsupport.h"

#include <QTest>
#include <QToolTip>

#include <memory>

using varnhold::SqlEditor;
using varnhold::catalog::Snapshot;
using namespace varnhold::test;
using Sci = QsciScintillaBase;

namespace {

// Every semantic mark as "indicator covered-text", sorted.
QStringList describeMarks(const SqlEditor &editor)
{
    // Indicator positions count bytes, so the ranges are cut from the UTF-8 text before
    // conversion; cutting a QString would go wrong after the first non-ASCII character.
    const QByteArray text = editor.utf8Text();
    QStringList marks;
    for (int indicator = 10; indicator <= 20; ++indicator) {
        for (const auto &[start, end] : indicatorRanges(editor, indicator))
            marks << QStringLiteral("%1 %2").arg(indicator).arg(QString::fromUtf8(text.mid(start, end - start)));
    }
    // Makes the expected lists independent of position: "10 big_orders" comes before "10 orders"
    // although orders stands first in the query.
    marks.sort();
    return marks;
}

} // namespace

// The catalog colours of the SQL editor: what the analysis over a real
// database marks, and when its answers are applied or dropped.
class tst_SemanticColouring : public QObject
{
    Q_OBJECT

private:
    TestDatabase m_db { Server::Main, readFixture(QStringLiteral("sqleditor.sql")) };
    std::shared_ptr<const Snapshot> m_snapshot;
    std::unique_ptr<SqlEditor> m_editor;
    // What the editor's provider answers; the tests switch it.
    std::shared_ptr<const Snapshot> m_provided;

    SqlEditor &editor() { return *m_editor; }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void marks_data();
    void marks();
    void answerForOlderTextIsDropped();
    void scrollingMovesTheWindow();
    void reloadedSnapshotIsUsedAtOnce();
    void noSnapshotStillColoursBodies();
    void foreignBodyLanguageIsNoTooltip();
};

void tst_SemanticColouring::initTestCase()
{
    VARNHOLD_REQUIRE_DATABASE(m_db);
    QString error;
    m_snapshot = readSnapshot(m_db.conninfo(), {}, &error);
    QVERIFY2(m_snapshot, qPrintable(error));
}

void tst_SemanticColouring::init()
{
    // Undoes the switch to null that a test may have left behind.
    m_provided = m_snapshot;
    m_editor = std::make_unique<SqlEditor>();
    // Reads the member at each call, so a test changes the answer by assigning m_provided and
    // needn't set the provider again.
    m_editor->snapshotProvider = [this] {
        return m_provided;
    };
    m_editor->resize(700, 400);
    m_editor->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_editor.get()));
}

void tst_SemanticColouring::cleanup()
{
    m_editor.reset();
}

void tst_SemanticColouring::marks_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("marks");

    // Each range gives one entry, so id is listed three times: once selected and twice in the
    // join. The aliases o and b get no mark.
    QTest::newRow("relations and columns")
        << QByteArray("select o.total, b.id from orders o join big_orders b on b.id = o.id;")
        << QStringList { "10 big_orders", "10 orders", "12 id", "12 id", "12 id", "12 total" };
    QTest::newRow("missing table and column") << QByteArray("select o.nocol from orders o, nowhere;")
                                              << QStringList { "10 orders", "14 nowhere", "15 nocol" };
    // The quotes belong to the marked range, and the tags stay plain text.
    QTest::newRow("markup name") << QByteArray("select id from \"<b>Bold</b>\";")
                                 << QStringList { "10 \"<b>Bold</b>\"", "12 id" };
}

void tst_SemanticColouring::marks()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, marks);
    editor().setText(QString::fromUtf8(text));
    VARNHOLD_TRY_COMPARE(describeMarks(editor()), marks);
}

void tst_SemanticColouring::answerForOlderTextIsDropped()
{
    PoolBlocker blocker;
    editor().setText(QStringLiteral("select * from nowhere;"));
    // The analysis starts 200 ms later and waits in the pool's queue.
    QTest::qWait(timeout(400));
    // The added blank moves no name, so the old answer would still fit and show "14 nowhere" if it
    // were applied. The 1 is the length in bytes.
    editor().SendScintilla(Sci::SCI_APPENDTEXT, uintptr_t(1), " ");
    blocker.release();
    QCoreApplication::processEvents();
    // Compared at once, without retrying: after the new text's 200 ms delay, its own analysis may
    // set the same mark.
    QCOMPARE(describeMarks(editor()), QStringList());
    // The change brought its own analysis.
    VARNHOLD_TRY_COMPARE(describeMarks(editor()), QStringList { "14 nowhere" });
}

void tst_SemanticColouring::scrollingMovesTheWindow()
{
    QByteArray text;
    for (int i = 0; i < 3000; ++i)
        text += "select * from orders;\n";
    editor().setText(QString::fromUtf8(text));
    const auto markedLine = [&](long line) {
        // The name begins at offset 14 of the line, so 15 falls inside "orders".
        const long at = send(editor(), Sci::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line)) + 15;
        return send(editor(), Sci::SCI_INDICATORVALUEAT, 10, at) != 0;
    };
    VARNHOLD_TRY_VERIFY(markedLine(0));
    // Just a window around the visible lines is marked, which keeps the work small for long
    // scripts.
    QVERIFY(!markedLine(2900));
    send(editor(), Sci::SCI_SETFIRSTVISIBLELINE, 2900);
    VARNHOLD_TRY_VERIFY(markedLine(2900));
    QVERIFY(!markedLine(0));
}

void tst_SemanticColouring::reloadedSnapshotIsUsedAtOnce()
{
    m_provided = nullptr;
    editor().setText(QStringLiteral("select * from orders;"));
    // Waits past the 200 ms delay, so that the analysis without a snapshot has had its turn before
    // the check.
    QTest::qWait(timeout(400));
    QVERIFY(!describeMarks(editor()).contains(QStringLiteral("10 orders")));
    m_provided = m_snapshot;
    // No edit follows the switch of snapshot, so the new analysis has to be asked for.
    editor().reanalyzeNow();
    VARNHOLD_TRY_VERIFY(describeMarks(editor()).contains(QStringLiteral("10 orders")));
}

void tst_SemanticColouring::noSnapshotStillColoursBodies()
{
    // Here the provider itself is unset, unlike the provider that answers null in the test above.
    m_editor->snapshotProvider = {};
    editor().setText(QStringLiteral("create function f() returns int language plpython3u as $$ return 1 $$;"));
    VARNHOLD_TRY_VERIFY(!indicatorRanges(editor(), 16).isEmpty());
    QVERIFY(!indicatorRanges(editor(), 17).isEmpty()); // its keywords
}

void tst_SemanticColouring::foreignBodyLanguageIsNoTooltip()
{
    const QByteArray text = "create function f() returns int language plpython3u as $$ return  1 $$;";
    editor().setText(QString::fromUtf8(text));
    VARNHOLD_TRY_VERIFY(!indicatorRanges(editor(), 16).isEmpty());
    // Tooltip visibility is shared by the whole application, so one left over would fail the check
    // below.
    QToolTip::hideText();
    // A blank inside the body: only the body's span covers it.
    Q_EMIT editor().SCN_DWELLSTART(int(offsetOf(text, "return") + 7), 10, 10);
    QTest::qWait(timeout(50));
    QVERIFY(!QToolTip::isVisible());
}

// The editor is a widget and needs a full application object with an event loop.
QTEST_MAIN(tst_SemanticColouring)
#include "tst_semanticcolouring.moc"
