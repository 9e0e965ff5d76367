/*
 * Drives a real SqlEditor with key presses, clicks and direct complete() calls, and checks when
 * its completion list appears, which answer it believes and what accepting an item does to the
 * text. The catalog snapshot is read once from a test database and shared by all tests, while init
 * and cleanup give each test its own editor and popup. Requests are answered on the global thread
 * pool and handled later on this thread. PoolBlocker therefore holds the pool while a test changes
 * the text, the caret or the request, and events are processed after its release so that the
 * answer can arrive.
 */
#include "editor/completionpopup.h"
#include "editor/sqleditor.h"
#include "editortest.h"
#include "support/snapshotreader.h"
#include "support/testsupport.h"

#include <QListView>
#include <QTest>

#include <memory>

using varnhold::CompletionPopup;
using varnhold::SqlEditor;
using varnhold::catalog::CompletionItem;
using varnhold::catalog::CompletionKind;
using varnhold::catalog::Snapshot;
using namespace varnhold::test;
using Sci = QsciScintillaBase;

namespace {

// The labels the popup lists, in order.
QStringList shownLabels(const CompletionPopup &popup)
{
    // Reads the model's items rather than painted rows, so entries scrolled out of view are
    // included.
    QStringList labels;
    for (const CompletionItem &item : popup.model()->items)
        labels << item.text;
    return labels;
}

// Counts the times a widget is shown.
struct ShowCounter : QObject
{
    int count = 0;
    // Returning false lets the event go on to the watched widget, so counting does not change how
    // it behaves.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            ++count;
        return false;
    }
};

} // namespace

// Completion in the SQL editor over the catalog of a real database: what
// typing shows, which answers count, and what accepting inserts.
class tst_EditorCompletion : public QObject
{
    Q_OBJECT

private:
    // Created with the test object and kept for the whole run. The tests only edit text in the
    // editor, so they can share the database and the snapshot.
    TestDatabase m_db { Server::Main, readFixture(QStringLiteral("sqleditor.sql")) };
    std::shared_ptr<const Snapshot> m_snapshot;
    std::unique_ptr<SqlEditor> m_editor;

    SqlEditor &editor() { return *m_editor; }
    // The popup is a child of the editor, so this is valid only between init and cleanup, and a
    // reference from one test must not be kept for the next.
    CompletionPopup &popup() { return *m_editor->findChild<CompletionPopup *>(); }
    // The text, with the caret at the '|' mark.
    void setText(const QByteArray &marked);
    // Types like a user, key by key, a few milliseconds apart.
    void type(const QString &keys) { QTest::keyClicks(m_editor.get(), keys, Qt::NoModifier, 5); }
    // Returns at once if the list is already visible, so success does not prove that a new answer
    // has arrived.
    bool waitForPopup()
    {
        return QTest::qWaitFor([&] { return popup().isVisible(); }, timeout(3000));
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void typedQueryShowsCandidates_data();
    void typedQueryShowsCandidates();
    void tableAfterFromIsInsertedAndMarked();
    void staleListNeverReplacesANewerWord();
    void newerRequestSupersedesOlder();
    void lateAnswerAfterTypingChangesNothing();
    void caretMovedByMouseDropsTheAnswer();
    void keysThatHideThePopup_data();
    void keysThatHideThePopup();
    void upAndDownWithoutPopupAskNothing();
    void backspaceAsksAgainOnlyWhileOpen();
    void popupKeysStayOutOfTheText();
    void snippetPlacesTheCaretAndUndoesInOneStep();
    void regionIsTheStatementAtTheCaret();
    void nothingToCompleteHidesThePopup();
};

void tst_EditorCompletion::initTestCase()
{
    VARNHOLD_REQUIRE_DATABASE(m_db);
    QString error;
    m_snapshot = readSnapshot(m_db.conninfo(), {}, &error);
    QVERIFY2(m_snapshot, qPrintable(error));
}

void tst_EditorCompletion::init()
{
    m_editor = std::make_unique<SqlEditor>();
    // The provider captures its own shared pointer, not the test object, so the snapshot lives as
    // long as the editor may ask for it.
    const std::shared_ptr<const Snapshot> snapshot = m_snapshot;
    m_editor->snapshotProvider = [snapshot] {
        return snapshot;
    };
    m_editor->resize(700, 400);
    m_editor->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_editor.get()));
}

void tst_EditorCompletion::cleanup()
{
    m_editor.reset();
}

void tst_EditorCompletion::setText(const QByteArray &marked)
{
    // The caret is a byte offset, as Scintilla counts, so the mark is searched for in the UTF-8
    // text and not in a QString. "select * from ord|" gives 17. The text must contain a mark, and
    // the first one is used.
    const qsizetype caret = marked.indexOf('|');
    QByteArray text = marked;
    text.remove(caret, 1);
    m_editor->setText(QString::fromUtf8(text));
    m_editor->goToPosition(caret);
}

void tst_EditorCompletion::typedQueryShowsCandidates_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("explicitRequest"); // Ctrl+Space after typing
    QTest::addColumn<QString>("expected"); // among the items; empty: no popup

    QTest::newRow("three letters of a table") << QByteArray("select * from |") << "ord" << false << "orders";
    QTest::newRow("two letters show nothing") << QByteArray("select * from |") << "or" << false << QString();
    // Ctrl+Space lifts the minimum of three letters that keeps the same two letters silent in the
    // row above.
    QTest::newRow("two letters with ctrl+space") << QByteArray("select * from |") << "or" << true << "orders";
    QTest::newRow("columns after an alias and a dot")
        << QByteArray("select | from orders o") << "o." << false << "total";
    // A bare dot lists the columns, but once a letter follows it the minimum of three applies
    // again.
    QTest::newRow("one letter after the dot waits for three")
        << QByteArray("select | from orders o") << "o.t" << false << QString();
    QTest::newRow("view by its middle") << QByteArray("select * from |") << "big" << false << "big_orders";
}

void tst_EditorCompletion::typedQueryShowsCandidates()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, typed);
    QFETCH(bool, explicitRequest);
    QFETCH(QString, expected);
    setText(before);
    type(typed);
    if (explicitRequest)
        QTest::keyClick(m_editor.get(), Qt::Key_Space, Qt::ControlModifier);
    // That nothing appears can only be shown by waiting long enough, so this case takes a fixed
    // wait instead of waitForPopup.
    if (expected.isEmpty()) {
        // Well past the 150 ms delay and the engine's answer.
        QTest::qWait(timeout(500));
        QVERIFY(!popup().isVisible());
        return;
    }
    QVERIFY(waitForPopup());
    QVERIFY2(shownLabels(popup()).contains(expected), qPrintable(shownLabels(popup()).join(u' ')));
}

void tst_EditorCompletion::tableAfterFromIsInsertedAndMarked()
{
    setText("select * from | where id = 1;");
    type(QStringLiteral("ord"));
    QVERIFY(waitForPopup());
    // A missing name would give -1, which moveSelection below would take as a step backwards.
    QVERIFY(shownLabels(popup()).indexOf(QStringLiteral("orders")) >= 0);
    popup().moveSelection(shownLabels(popup()).indexOf(QStringLiteral("orders")));
    QTest::keyClick(m_editor.get(), Qt::Key_Tab);
    QCOMPARE(editor().utf8Text(), QByteArray("select * from orders where id = 1;"));
    // The name starts at byte 14 and has six bytes, so the caret belongs at 20, directly after it
    // and before the untouched " where".
    QCOMPARE(send(editor(), Sci::SCI_GETCURRENTPOS), 20l);
    QVERIFY(!popup().isVisible());
    // The analysis then colours the name as a relation.
    VARNHOLD_TRY_COMPARE(indicatorRanges(editor(), 10), (Ranges { { 14, 20 } }));
}

void tst_EditorCompletion::staleListNeverReplacesANewerWord()
{
    setText("|");
    type(QStringLiteral("sel"));
    QVERIFY(waitForPopup());
    // One more letter and Tab before the next answer: the old list, made for
    // "sel", must not replace three bytes and leave the "e" behind.
    QTest::keyClick(m_editor.get(), Qt::Key_E);
    QTest::keyClick(m_editor.get(), Qt::Key_Tab);
    // Two results are fine: the list for "sele" was accepted, or Tab went into the text after the
    // typed word. "selecte" would mean that "sel" was replaced and the later "e" stayed behind.
    const QByteArray text = editor().utf8Text();
    QVERIFY2(!text.toLower().contains("selecte"), text.constData());
    QVERIFY2(text.startsWith("sele"), text.constData());
}

void tst_EditorCompletion::newerRequestSupersedesOlder()
{
    // Two requests for the same text and caret: an explicit one that would
    // show the list, then an automatic one that holds back a two-letter
    // word. Only the newer answer is looked at, so the list never shows.
    setText("select * from or|");
    ShowCounter shows;
    // Counting show events also catches a list that appears briefly and is hidden again, which a
    // look at isVisible() at the end would miss.
    popup().installEventFilter(&shows);
    {
        // With each pool thread occupied, both requests are made before either can be answered.
        // Without this the first answer could arrive before the second request exists.
        PoolBlocker blocker;
        editor().complete(true);
        editor().complete(false);
        blocker.release();
    }
    // release() has waited for the tasks, but their results are still handled by this thread's
    // event loop, so it must run before the checks.
    QCoreApplication::processEvents();
    QTest::qWait(timeout(50));
    QCOMPARE(shows.count, 0);
    QVERIFY(!popup().isVisible());

    // The same pair the other way round shows the list.
    {
        PoolBlocker blocker;
        editor().complete(false);
        editor().complete(true);
        blocker.release();
    }
    QVERIFY(waitForPopup());
    // The count was still 0 after the first pair, so this one show belongs to the second pair.
    QCOMPARE(shows.count, 1);
}

void tst_EditorCompletion::lateAnswerAfterTypingChangesNothing()
{
    setText("select * from ord|");
    {
        PoolBlocker blocker;
        editor().complete(true);
        // Adds one byte without a key press while the answer is still queued. The cast selects the
        // overload that takes a length and a character pointer.
        editor().SendScintilla(Sci::SCI_ADDTEXT, uintptr_t(1), "e");
        blocker.release();
    }
    QCoreApplication::processEvents();
    QTest::qWait(timeout(50));
    QVERIFY(!popup().isVisible());
}

void tst_EditorCompletion::caretMovedByMouseDropsTheAnswer()
{
    // The same text without the mark, needed to find the click position. The second "select"
    // starts at byte 19, so the click lands at 21, inside the word on the second line.
    const QByteArray text = "select * from ord;\nselect 1;";
    setText("select * from ord|;\nselect 1;");
    editor().complete(true);
    QVERIFY(waitForPopup());
    // The labels are kept so that the list can be compared after the dropped answer, since an
    // answer for the new caret position would list something else.
    const QStringList before = shownLabels(popup());
    {
        PoolBlocker blocker;
        editor().complete(true);
        QTest::mouseClick(editor().viewport(), Qt::LeftButton, Qt::NoModifier,
                          pointAt(editor(), offsetOf(text, "select", 1) + 2));
        blocker.release();
    }
    QCoreApplication::processEvents();
    QTest::qWait(timeout(50));
    // The answer for the old caret is dropped; the list stays as it was.
    QVERIFY(popup().isVisible());
    QCOMPARE(shownLabels(popup()), before);
}

void tst_EditorCompletion::keysThatHideThePopup_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("left") << int(Qt::Key_Left);
    // The caret is at the end of the text, so Right and End cannot move it. The list must close
    // because of the key, not because the caret changed place.
    QTest::newRow("right") << int(Qt::Key_Right);
    QTest::newRow("home") << int(Qt::Key_Home);
    QTest::newRow("end") << int(Qt::Key_End);
    QTest::newRow("space") << int(Qt::Key_Space);
    QTest::newRow("comma") << int(Qt::Key_Comma);
}

void tst_EditorCompletion::keysThatHideThePopup()
{
    QFETCH(int, key);
    setText("select * from |");
    type(QStringLiteral("ord"));
    QVERIFY(waitForPopup());
    // A letter restarts the request; the key then cancels it.
    QTest::keyClick(m_editor.get(), Qt::Key_E);
    QTest::keyClick(m_editor.get(), Qt::Key(key));
    QVERIFY(!popup().isVisible());
    // Waits beyond the typing delay, so a request that was not cancelled would have reopened the
    // list by now.
    QTest::qWait(timeout(300));
    QVERIFY(!popup().isVisible());
}

void tst_EditorCompletion::upAndDownWithoutPopupAskNothing()
{
    // Four letters are enough for a list, so its absence comes from the arrow keys and not from a
    // word that is too short.
    setText("select *\nfrom orde|");
    QTest::keyClick(m_editor.get(), Qt::Key_Up);
    QTest::keyClick(m_editor.get(), Qt::Key_Down);
    QTest::qWait(timeout(400));
    QVERIFY(!popup().isVisible());
}

void tst_EditorCompletion::backspaceAsksAgainOnlyWhileOpen()
{
    setText("select * from |");
    type(QStringLiteral("orde"));
    QVERIFY(waitForPopup());
    QTest::keyClick(m_editor.get(), Qt::Key_Backspace);
    QVERIFY(waitForPopup());
    QCOMPARE(popup().model()->prefix, QStringLiteral("ord"));

    QTest::keyClick(m_editor.get(), Qt::Key_Escape);
    QVERIFY(!popup().isVisible());
    QTest::keyClick(m_editor.get(), Qt::Key_Backspace);
    QTest::qWait(timeout(400));
    QVERIFY(!popup().isVisible());
}

void tst_EditorCompletion::popupKeysStayOutOfTheText()
{
    setText("select * from |");
    type(QStringLiteral("ord"));
    QVERIFY(waitForPopup());
    const QByteArray typed = editor().utf8Text();
    const long caret = send(editor(), Sci::SCI_GETCURRENTPOS);
    // The keys go to the editor, as a user's would, and the unchanged caret shows that they were
    // passed on to the popup.
    for (Qt::Key key : { Qt::Key_Down, Qt::Key_PageDown, Qt::Key_Up, Qt::Key_PageUp })
        QTest::keyClick(m_editor.get(), key);
    QCOMPARE(send(editor(), Sci::SCI_GETCURRENTPOS), caret);
    QVERIFY(popup().isVisible());
    QTest::keyClick(m_editor.get(), Qt::Key_Escape);
    QVERIFY(!popup().isVisible());
    QCOMPARE(editor().utf8Text(), typed);

    type(QStringLiteral("e"));
    QVERIFY(waitForPopup());
    // Ctrl+Down is the editor's, even with the list open.
    QTest::keyClick(m_editor.get(), Qt::Key_Down, Qt::ControlModifier);
    QVERIFY(popup().isVisible());
    QCOMPARE(popup().listView()->currentIndex().row(), 0);
    // Return accepts row 0, which replaces "orde", and adds no line break of its own.
    QTest::keyClick(m_editor.get(), Qt::Key_Return);
    QCOMPARE(editor().utf8Text(), QByteArray("select * from orders"));
}

void tst_EditorCompletion::snippetPlacesTheCaretAndUndoesInOneStep()
{
    setText("|");
    type(QStringLiteral("sfw"));
    QVERIFY(waitForPopup());
    const std::vector<CompletionItem> &items = popup().model()->items;
    int row = -1;
    for (size_t i = 0; i < items.size(); ++i) {
        // Both kind and text are compared, so another kind of item with the same label is not
        // mistaken for the snippet.
        if (items[i].kind == CompletionKind::Snippet && items[i].text == QStringLiteral("sfw"))
            row = int(i);
    }
    QVERIFY(row >= 0);
    // A copy, because the item is still needed after Tab has closed the list.
    const CompletionItem snippet = items[size_t(row)];
    // A negative offset would make left() below return the whole text, and the caret check would
    // then expect the end of the snippet.
    QVERIFY(snippet.cursorOffset >= 0);
    for (int i = 0; i < row; ++i)
        popup().moveSelection(1);
    QTest::keyClick(m_editor.get(), Qt::Key_Tab);
    QCOMPARE(editor().utf8Text(), snippet.insertText.toUtf8());
    // cursorOffset counts QString characters while Scintilla counts bytes, so the part before the
    // caret is converted to UTF-8 and measured.
    QCOMPARE(send(editor(), Sci::SCI_GETCURRENTPOS),
             long(snippet.insertText.left(snippet.cursorOffset).toUtf8().size()));

    editor().undo();
    // A single undo brings back the typed word, so removing it and inserting the snippet must form
    // one undo step.
    QCOMPARE(editor().utf8Text(), QByteArray("sfw"));
}

void tst_EditorCompletion::regionIsTheStatementAtTheCaret()
{
    // Statements before and after, one of them with multibyte text: the
    // replaced range is found relative to the statement's region.
    setText("select 'größe' from big_orders;\n\\set x 1\nselect * from orde|;\nselect 2;");
    // "ö" and "ß" take two bytes each, so the caret is at byte 61 but character 59. Mixing the two
    // counts would replace the wrong bytes.
    editor().complete(true);
    QVERIFY(waitForPopup());
    QVERIFY(shownLabels(popup()).indexOf(QStringLiteral("orders")) >= 0);
    popup().moveSelection(shownLabels(popup()).indexOf(QStringLiteral("orders")));
    QTest::keyClick(m_editor.get(), Qt::Key_Return);
    QCOMPARE(editor().utf8Text(),
             QByteArray("select 'größe' from big_orders;\n\\set x 1\nselect * from orders;\nselect 2;"));
}

void tst_EditorCompletion::nothingToCompleteHidesThePopup()
{
    setText("select * from ord|\n-- a comment sel");
    editor().complete(true);
    QVERIFY(waitForPopup());
    // Moves the caret from the word into the comment on the second line, where even an explicit
    // request finds nothing and the open list has to go.
    editor().goToPosition(editor().utf8Text().size());
    editor().complete(true);
    VARNHOLD_TRY_VERIFY(!popup().isVisible());
}

QTEST_MAIN(tst_EditorCompletion)
#include "tst_editorcompletion.moc"
