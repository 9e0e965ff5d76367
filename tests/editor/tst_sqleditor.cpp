/*
 * Drives a real editor widget with key and mouse events and Scintilla messages, then reads back
 * its indicators, tooltips, signals, colours and pixels. Tests that need names resolved get a
 * shown editor from analysedEditor(), which feeds it the catalog snapshot read once in
 * initTestCase(); the others build a bare editor. Expected positions are byte offsets into the
 * UTF-8 text, not character counts. Indicator 8 holds the statement mark and indicator 9 the error
 * marks. Results that come from timers or posted events are waited for, the rest are compared at
 * once.
 */
#include "editor/sqleditor.h"
#include "editor/sqllexer.h"
#include "editortest.h"
#include "support/snapshotreader.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <cstring>
#include <memory>

using varnhold::SqlEditor;
using varnhold::catalog::ObjectKind;
using varnhold::catalog::Snapshot;
using namespace varnhold::test;
using Sci = QsciScintillaBase;

namespace {

// Flattens a statement into one line such as "0 sql select 1", so a whole result compares as a
// string list. Kind and SQL go in through a single arg() call, which replaces both places in one
// pass; a "%1" inside the SQL would stay as it is.
QString describe(const SqlEditor::Statement &statement)
{
    QString text = QStringLiteral("%1 %2 %3")
                       .arg(statement.offset)
                       .arg(statement.isMetaCommand ? "meta" : "sql", QString::fromUtf8(statement.sql));
    // Data that is present but empty would still print the bar, so it differs from a statement
    // without data.
    if (statement.copyData)
        text += QStringLiteral(" | ") + QString::fromUtf8(*statement.copyData);
    return text;
}

// Scintilla packs colours as 0xBBGGRR, with red in the low byte. The keyword colour #0033b3
// arrives as 0xb33300: red 0x00, green 0x33, blue 0xb3.
QColor colorOf(long bgr)
{
    return QColor(int(bgr & 0xff), int((bgr >> 8) & 0xff), int((bgr >> 16) & 0xff));
}

// The text a tooltip shows, as a reader sees it.
QString shownTooltip()
{
    // The tooltip's source is read as HTML and turned back into plain text. A name such as
    // <b>Bold</b> comes out whole only if the editor escaped it; unescaped, its tags would vanish
    // here and the comparison would fail.
    QTextDocument document;
    document.setHtml(QToolTip::text());
    return document.toPlainText();
}

} // namespace

// The SQL editing widget on the offscreen platform: statement mark, error
// marks, hover texts and Ctrl+click over the catalog of a real database.
class tst_SqlEditor : public QObject
{
    Q_OBJECT

private:
    // Set up while the test object is constructed, hence before initTestCase() reads its catalog.
    TestDatabase m_db { Server::Main, readFixture(QStringLiteral("sqleditor.sql")) };
    // Shared by the editors of all tests; it is const, so no test can change the catalog another
    // one sees.
    std::shared_ptr<const Snapshot> m_snapshot;

    // A shown editor with the test database's catalog, analysed.
    std::unique_ptr<SqlEditor> analysedEditor(const QByteArray &text);

private Q_SLOTS:
    // Qt Test runs the slots in the order of their declaration. A slot ending in _data is not a
    // test of its own: it supplies the rows for the slot with the same name without the suffix.
    void initTestCase();
    void statementMark_data();
    void statementMark();
    void clearingTheSelectionMarksAgain();
    void statementsAtCaret_data();
    void statementsAtCaret();
    void markError_data();
    void markError();
    void typingRemovesErrorMarks();
    void hoverShowsTextsAsWritten_data();
    void hoverShowsTextsAsWritten();
    void ctrlClick_data();
    void ctrlClick();
    void ctrlShowsLinkCursor();
    void typingGoesIntoEverySelection();
    void bracesPairAsCodeBrackets_data();
    void bracesPairAsCodeBrackets();
    void bracesAtCaretPairAsScintillaDoes_data();
    void bracesAtCaretPairAsScintillaDoes();
    void matchedBracesAreHighlighted();
    void marginFitsTheLineCount();
    void paletteSwitchRecolours();
};

// Qt Test calls this once before the first test and runs none of them if it fails, so the tests
// below can rely on m_snapshot being set.
void tst_SqlEditor::initTestCase()
{
    VARNHOLD_REQUIRE_DATABASE(m_db);
    QString error;
    m_snapshot = readSnapshot(m_db.conninfo(), {}, &error);
    QVERIFY2(m_snapshot, qPrintable(error));
}

// Returns null when the window is not exposed or no analysis mark appears in time. QVERIFY cannot
// be used here, since it returns without a value, so callers must check the pointer themselves.
// Text in which the analysis finds nothing to mark would also run into the timeout.
std::unique_ptr<SqlEditor> tst_SqlEditor::analysedEditor(const QByteArray &text)
{
    auto editor = std::make_unique<SqlEditor>();
    // The local copy lets the lambda capture the pointer by value, so the provider keeps the
    // snapshot alive by itself. It is installed before setText(), so the analysis that the text
    // starts already has a catalog.
    const std::shared_ptr<const Snapshot> snapshot = m_snapshot;
    editor->snapshotProvider = [snapshot] {
        return snapshot;
    };
    editor->resize(600, 300);
    editor->show();
    if (!QTest::qWaitForWindowExposed(editor.get()))
        return nullptr;
    editor->setText(QString::fromUtf8(text));
    // The analysis answers 200 ms after the text change.
    if (!QTest::qWaitFor([&] { return anySpanIndicator(*editor); }, timeout(5000)))
        return nullptr;
    return editor;
}

// In the two-statement text, "select 1" covers bytes 0 to 8, its line ends at 11, the empty line
// is at 12, and after four spaces the second statement covers 17 to 25. The marks leave out the
// semicolon. In the multibyte row each umlaut takes two bytes, so the mark ends at 13 rather than
// 11.
void tst_SqlEditor::statementMark_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<Ranges>("marked");

    const QByteArray two = "select 1;  \n\n    select 2;\n";
    QTest::newRow("inside a statement") << two << 3 << Ranges { { 0, 8 } };
    QTest::newRow("behind the semicolon on its line") << two << 11 << Ranges { { 0, 8 } };
    QTest::newRow("empty line between statements") << two << 12 << Ranges {};
    QTest::newRow("indentation before a statement") << two << 14 << Ranges { { 17, 25 } };
    QTest::newRow("multibyte statement") << QByteArray("select 'äö';\nselect 1;") << 2 << Ranges { { 0, 13 } };
}

// Uses a shown window and waits for the mark instead of comparing at once, then extends a
// selection by one character and expects the mark to go.
void tst_SqlEditor::statementMark()
{
    QFETCH(QByteArray, text);
    QFETCH(int, caret);
    QFETCH(Ranges, marked);
    SqlEditor editor;
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    editor.setText(QString::fromUtf8(text));
    editor.goToPosition(caret);
    VARNHOLD_TRY_COMPARE(indicatorRanges(editor, 8), marked);
    // Nothing is marked while text is selected.
    QTest::keyClick(&editor, Qt::Key_Right, Qt::ShiftModifier);
    VARNHOLD_TRY_COMPARE(indicatorRanges(editor, 8), Ranges {});
}

// Covers the way back that statementMark() leaves out: the mark has to return when a selection
// collapses, even though the text has not changed.
void tst_SqlEditor::clearingTheSelectionMarksAgain()
{
    SqlEditor editor;
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    editor.setText(QStringLiteral("select 1;\nselect 2;"));
    editor.goToPosition(12);
    VARNHOLD_TRY_COMPARE(indicatorRanges(editor, 8), (Ranges { { 10, 18 } }));
    QTest::keyClick(&editor, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&editor, Qt::Key_Left, Qt::ShiftModifier);
    VARNHOLD_TRY_COMPARE(indicatorRanges(editor, 8), Ranges {});
    // Right ends the selection; the caret lands in the same statement.
    QTest::keyClick(&editor, Qt::Key_Right);
    QVERIFY(send(editor, Sci::SCI_GETSELECTIONSTART) == send(editor, Sci::SCI_GETSELECTIONEND));
    VARNHOLD_TRY_COMPARE(indicatorRanges(editor, 8), (Ranges { { 10, 18 } }));
}

// Lines of the script start at bytes 0 (select 1), 10 (\set), 19 (copy), 38 and 40 (data rows), 42
// (end of data) and 45 (select 3). A caret at 38 is thus on the first data row and yields the COPY
// that starts at 19. A selection from 47 cuts "se" off the last statement, and the offset reported
// is 47, not 0.
void tst_SqlEditor::statementsAtCaret_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("selectionEnd"); // equal to start: no selection, the caret is there
    QTest::addColumn<QStringList>("statements");

    const QByteArray script = "select 1;\n\\set x 5\ncopy t from stdin;\n1\n2\n\\.\nselect 3;\n";
    QTest::newRow("caret in a statement") << script << 2 << 2 << QStringList { "0 sql select 1" };
    QTest::newRow("caret on a meta-command") << script << 12 << 12 << QStringList { "10 meta \\set x 5" };
    QTest::newRow("caret on COPY brings its data")
        << script << 20 << 20 << QStringList { "19 sql copy t from stdin | 1\n2\n" };
    QTest::newRow("caret in COPY data runs the COPY")
        << script << 38 << 38 << QStringList { "19 sql copy t from stdin | 1\n2\n" };
    QTest::newRow("selection of everything") << script << 0 << int(script.size())
                                             << QStringList { "0 sql select 1", "10 meta \\set x 5",
                                                              "19 sql copy t from stdin | 1\n2\n", "45 sql select 3" };
    QTest::newRow("selection inside a statement keeps document offsets")
        << script << 47 << 53 << QStringList { "47 sql lect 3" };
    QTest::newRow("caret on an empty line") << QByteArray("select 1;\n\nselect 2;") << 10 << 10 << QStringList {};
    QTest::newRow("multibyte text before")
        << QByteArray("select 'ä';\nselect 'ö';") << 15 << 15 << QStringList { "13 sql select 'ö'" };
}

// Needs no shown window and no waiting: the statements are worked out from text and selection when
// statementsAtCaret() is called.
void tst_SqlEditor::statementsAtCaret()
{
    QFETCH(QByteArray, text);
    QFETCH(int, selectionStart);
    QFETCH(int, selectionEnd);
    QFETCH(QStringList, statements);
    SqlEditor editor;
    editor.setText(QString::fromUtf8(text));
    // The message takes the caret first and the anchor second, so the caret ends up at
    // selectionEnd. With equal values the selection is empty.
    send(editor, Sci::SCI_SETSELECTION, selectionEnd, selectionStart);
    QStringList actual;
    for (const SqlEditor::Statement &statement : editor.statementsAtCaret())
        actual << describe(statement);
    QCOMPARE(actual, statements);
}

// Covers how a position becomes a range: in "select foo from bar" position 8 marks "oo", bytes 8
// to 10. Positions outside the text are pulled back in: 99 marks the last of the 19 bytes, and -5
// acts like 0 and marks "select".
void tst_SqlEditor::markError_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<Ranges>("marked");

    const QByteArray ascii = "select foo from bar";
    QTest::newRow("inside a word: to its end") << ascii << 8 << Ranges { { 8, 10 } };
    QTest::newRow("on a space: one character") << ascii << 10 << Ranges { { 10, 11 } };
    QTest::newRow("past the end: the last character") << ascii << 99 << Ranges { { 18, 19 } };
    QTest::newRow("negative: from the start") << ascii << -5 << Ranges { { 0, 6 } };

    // Positions as the page gives them: the server's character position
    // turned into bytes.
    const QByteArray multibyte = "select 'ä€' → größe from café";
    // Turns a count of characters into a count of bytes by encoding that many leading characters.
    // The arrow is character 12; before it stand 15 bytes, because ä takes two and € three, and it
    // ends at byte 18.
    const auto bytesBefore = [&](int characters) {
        return int(QString::fromUtf8(multibyte).left(characters).toUtf8().size());
    };
    QTest::newRow("word with non-ASCII letters")
        << multibyte << bytesBefore(14) << Ranges { { bytesBefore(14), bytesBefore(19) } };
    QTest::newRow("symbol of three bytes")
        << multibyte << bytesBefore(12) << Ranges { { bytesBefore(12), bytesBefore(13) } };
    QTest::newRow("last character of two bytes")
        << multibyte << int(multibyte.size()) << Ranges { { bytesBefore(28), int(multibyte.size()) } };
    QTest::newRow("inside a word after multibyte text")
        << multibyte << bytesBefore(25) << Ranges { { bytesBefore(25), int(multibyte.size()) } };
}

// Marks are set and cleared synchronously, so the ranges are compared without waiting. The second
// comparison shows that clearErrors() leaves no part of the range behind.
void tst_SqlEditor::markError()
{
    QFETCH(QByteArray, text);
    QFETCH(int, position);
    QFETCH(Ranges, marked);
    SqlEditor editor;
    editor.setText(QString::fromUtf8(text));
    editor.markError(position, QStringLiteral("boom"));
    QCOMPARE(indicatorRanges(editor, 9), marked);
    editor.clearErrors();
    QCOMPARE(indicatorRanges(editor, 9), Ranges {});
}

// Two marks are set first, which also shows that a second markError() adds to the first instead of
// replacing it. One typed space must then remove both.
void tst_SqlEditor::typingRemovesErrorMarks()
{
    std::unique_ptr<SqlEditor> editor = analysedEditor("select * from orders;");
    QVERIFY(editor);
    const QByteArray text = editor->utf8Text();
    editor->markError(offsetOf(text, "orders"), QStringLiteral("first"));
    editor->markError(offsetOf(text, "select"), QStringLiteral("second"));
    QCOMPARE(indicatorRanges(*editor, 9).size(), 2);

    // The space goes behind the semicolon, away from both marks, so they have to vanish because of
    // the edit itself and not because their own text changed.
    editor->goToPosition(text.size());
    QTest::keyClick(editor.get(), Qt::Key_Space);
    QCOMPARE(indicatorRanges(*editor, 9), Ranges {});
    // Without the error mark the name's own hover text shows again.
    QToolTip::hideText();
    // Emits Scintilla's dwell notification directly, with the position of the name, so this part
    // depends on no mouse movement. The 10, 10 are the pixel coordinates the signal carries.
    Q_EMIT editor->SCN_DWELLSTART(int(offsetOf(text, "orders")), 10, 10);
    VARNHOLD_TRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(shownTooltip(), QStringLiteral("table public.orders, 2 columns"));
    QToolTip::hideText();
}

// Names and messages that contain markup must reach the reader as written. The row with <i>not</i>
// & so covers tags and a bare ampersand in one error text, and also that the error is shown in
// place of the table's own text.
void tst_SqlEditor::hoverShowsTextsAsWritten_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("hovered");
    QTest::addColumn<QString>("error"); // marked at the hovered name first, when not empty
    QTest::addColumn<QString>("shown");

    QTest::newRow("relation") << QByteArray("select * from big_orders;") << QByteArray("big_orders") << QString()
                              << QStringLiteral("view public.big_orders, 2 columns");
    QTest::newRow("name that looks like markup") << QByteArray("select * from \"<b>Bold</b>\";") << QByteArray("Bold")
                                                 << QString() << QStringLiteral("table public.<b>Bold</b>, 1 columns");
    QTest::newRow("error mark wins over the name")
        << QByteArray("select * from orders;") << QByteArray("orders") << QStringLiteral("<i>not</i> & so")
        << QStringLiteral("<i>not</i> & so");
    QTest::newRow("unknown table") << QByteArray("select * from nowhere;") << QByteArray("nowhere") << QString()
                                   << QStringLiteral("Not in the catalog loaded when connecting: nowhere");
}

// The tooltip comes from mouse moves here, not from an emitted signal, so the path from pointer
// position to text position is tested too.
void tst_SqlEditor::hoverShowsTextsAsWritten()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, hovered);
    QFETCH(QString, error);
    QFETCH(QString, shown);
    std::unique_ptr<SqlEditor> editor = analysedEditor(text);
    QVERIFY(editor);
    // One byte into the name, so that the pointer lies within the word and not on its left edge.
    const long position = offsetOf(text, hovered) + 1;
    if (!error.isEmpty())
        editor->markError(position, error);

    // A real rest of the mouse over the name, coming from elsewhere.
    QToolTip::hideText();
    QTest::mouseMove(editor->viewport(), QPoint(300, 200));
    QTest::mouseMove(editor->viewport(), pointAt(*editor, position));
    VARNHOLD_TRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(shownTooltip(), shown);
    QToolTip::hideText();
}

// A click counts only with Ctrl alone and with little movement: four pixels between press and
// release still activate, five do not. For rows that expect no signal the kind is a filler that
// ctrlClick() does not compare.
void tst_SqlEditor::ctrlClick_data()
{
    QTest::addColumn<QByteArray>("clicked");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("drag"); // pixels to the right between press and release
    QTest::addColumn<QString>("activated"); // empty: nothing emitted
    QTest::addColumn<ObjectKind>("kind");

    QTest::newRow("table") << QByteArray("orders") << Qt::KeyboardModifiers(Qt::ControlModifier) << 0
                           << QStringLiteral("orders") << ObjectKind::Table;
    QTest::newRow("view, small wobble") << QByteArray("big_orders") << Qt::KeyboardModifiers(Qt::ControlModifier) << 4
                                        << QStringLiteral("big_orders") << ObjectKind::View;
    QTest::newRow("drag of five pixels") << QByteArray("orders") << Qt::KeyboardModifiers(Qt::ControlModifier) << 5
                                         << QString() << ObjectKind::Table;
    QTest::newRow("ctrl and shift") << QByteArray("orders")
                                    << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier) << 0 << QString()
                                    << ObjectKind::Table;
    QTest::newRow("plain click") << QByteArray("orders") << Qt::KeyboardModifiers() << 0 << QString()
                                 << ObjectKind::Table;
    QTest::newRow("column has no object")
        << QByteArray("total") << Qt::KeyboardModifiers(Qt::ControlModifier) << 0 << QString() << ObjectKind::Table;
}

// Clicks into one fixed text that holds a table, a view and a column, and records objectActivated
// with a spy. It checks the signal and the caret separately, because a drag on a name emits
// nothing and still leaves the caret alone.
void tst_SqlEditor::ctrlClick()
{
    QFETCH(QByteArray, clicked);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, drag);
    QFETCH(QString, activated);
    QFETCH(ObjectKind, kind);

    const QByteArray text = "select o.total from orders o, big_orders;";
    std::unique_ptr<SqlEditor> editor = analysedEditor(text);
    QVERIFY(editor);
    // Analysis marks may arrive at different times, and analysedEditor() is content with the first
    // of them. Without this wait the click on "total" could come before the column is known and
    // prove nothing.
    VARNHOLD_TRY_VERIFY(!indicatorRanges(*editor, 12).isEmpty()); // the column is analysed too
    // Puts the caret at a known place; the checks at the end tell from 0 or not 0 whether the
    // click moved it.
    editor->goToPosition(0);
    QSignalSpy spy(editor.get(), &SqlEditor::objectActivated);
    const long position = offsetOf(text, clicked) + 1;
    const QPoint point = pointAt(*editor, position);
    QTest::mousePress(editor->viewport(), Qt::LeftButton, modifiers, point);
    QTest::mouseRelease(editor->viewport(), Qt::LeftButton, modifiers, point + QPoint(drag, 0));

    // Deliberately ignores the drag distance: the press alone decides whether the caret stays. The
    // modifiers must equal Ctrl exactly, so Ctrl+Shift counts as an ordinary click.
    const bool pressOnObject = modifiers == Qt::ControlModifier && clicked != "total";
    if (activated.isEmpty()) {
        QCOMPARE(spy.size(), 0);
    } else {
        QCOMPARE(spy.size(), 1);
        // The signal's arguments are, in order, the object's oid, its kind and its name. The oid
        // differs between databases, so it is only checked for not being zero.
        const uint oid = spy.at(0).at(0).toUInt();
        QVERIFY(oid != 0);
        QCOMPARE(spy.at(0).at(1).value<ObjectKind>(), kind);
        QCOMPARE(spy.at(0).at(2).toString(), activated);
    }
    // A press on an object name never moves the caret; any other click does.
    if (pressOnObject)
        QCOMPARE(send(*editor, Sci::SCI_GETCURRENTPOS), 0l);
    else
        QVERIFY(send(*editor, Sci::SCI_GETCURRENTPOS) != 0);
}

// The cursor shape must follow the Ctrl key while the mouse rests on a name, with no further move
// between press and release.
void tst_SqlEditor::ctrlShowsLinkCursor()
{
    const QByteArray text = "select * from orders;";
    std::unique_ptr<SqlEditor> editor = analysedEditor(text);
    QVERIFY(editor);
    const QPoint point = pointAt(*editor, offsetOf(text, "orders") + 1);
    // A plain click first, so that no modifier of an earlier test lingers in
    // the application's state, which synthetic moves carry.
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
    // Key events carry no mouse position, so the real cursor is placed over the name as well. The
    // move that follows is one pixel off, which makes it a change of position.
    QCursor::setPos(editor->viewport()->mapToGlobal(point));
    QTest::mouseMove(editor->viewport(), point + QPoint(1, 0));
    QCOMPARE(editor->viewport()->cursor().shape(), Qt::IBeamCursor);
    QTest::keyPress(editor.get(), Qt::Key_Control, Qt::ControlModifier);
    QCOMPARE(editor->viewport()->cursor().shape(), Qt::PointingHandCursor);
    QTest::keyRelease(editor.get(), Qt::Key_Control, Qt::NoModifier);
    QCOMPARE(editor->viewport()->cursor().shape(), Qt::IBeamCursor);
}

// The letter "a" stands at 7 to 8 in the first line and, the second line starting at 17, at 24 to
// 25 there. SCI_SETSELECTION leaves one selection and SCI_ADDSELECTION adds the other, so their
// order matters.
void tst_SqlEditor::typingGoesIntoEverySelection()
{
    SqlEditor editor;
    editor.setText(QStringLiteral("select a from t;\nselect a from u;"));
    send(editor, Sci::SCI_SETSELECTION, 8, 7);
    send(editor, Sci::SCI_ADDSELECTION, 25, 24);
    // Two letters are needed: the first replaces the selections, the second shows that both carets
    // stay active afterwards.
    QTest::keyClicks(&editor, QStringLiteral("bc"));
    QCOMPARE(editor.utf8Text(), QByteArray("select bc from t;\nselect bc from u;"));
}

// The bracket before the caret or, failing that, the one behind it is taken: in "select a[1|]" the
// caret is at 10 with "1" before it, so the brace is 10 and its partner 8. The last row pairs 12
// with 7 and skips the parenthesis at 9, which belongs to a string. Signs used as comparison
// operators count as no bracket.
void tst_SqlEditor::bracesPairAsCodeBrackets_data()
{
    QTest::addColumn<QString>("text"); // '|' marks the caret
    QTest::addColumn<int>("brace"); // -1: no brace at the caret
    QTest::addColumn<int>("other");
    QTest::newRow("after a closing parenthesis") << "select (1)|" << 9 << 7;
    QTest::newRow("after an opening parenthesis") << "select (|1)" << 7 << 9;
    QTest::newRow("before a closing bracket") << "select a[1|]" << 10 << 8;
    QTest::newRow("nested") << "select f((1), 2)|" << 15 << 8;
    QTest::newRow("across lines") << "select (\n1\n)|" << 11 << 7;
    QTest::newRow("unmatched") << "select (|1" << 7 << -1;
    QTest::newRow("greater than") << "select 1 where a >| 2" << -1 << -1;
    QTest::newRow("less than") << "select 1 where a <| 2" << -1 << -1;
    QTest::newRow("not equal") << "select 1 where a <>| 2" << -1 << -1;
    QTest::newRow("inside a string") << "select '(|'" << -1 << -1;
    QTest::newRow("not paired with a string's") << "select ('(' |)" << 12 << 7;
}

// Takes the caret mark out of the text before the editor sees it, so the expected numbers refer to
// the text without the bar.
void tst_SqlEditor::bracesPairAsCodeBrackets()
{
    QFETCH(QString, text);
    QFETCH(int, brace);
    QFETCH(int, other);
    const qsizetype caret = text.indexOf(QLatin1Char('|'));
    text.remove(caret, 1);
    SqlEditor editor;
    editor.setText(text);
    // Pairing depends on styles, which tell a code bracket from one in a string, and an editor
    // that is not shown has not been styled yet.
    send(editor, Sci::SCI_COLOURISE, 0, -1);
    send(editor, Sci::SCI_GOTOPOS, caret);
    // Since -1 is a valid answer, -2 reveals an output that was not written.
    long found = -2;
    long partner = -2;
    editor.findMatchingBrace(found, partner, SqlEditor::SloppyBraceMatch);
    QCOMPARE(found, long(brace));
    QCOMPARE(partner, long(other));
}

// The rows vary what a fast search over the raw buffer has to cope with: the place of the gap, the
// end of the styling, brackets far apart and multibyte characters.
void tst_SqlEditor::bracesAtCaretPairAsScintillaDoes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("styledLines"); // -1: all of them
    // Where an insertion after the styling leaves the buffer's gap (and the
    // styled end at its line); -1: none.
    QTest::addColumn<int>("insertAt");
    // Each line closes the bracket the line before left open, so one lies
    // right at the styled end; the brackets of strings and comments count
    // past it.
    QByteArray far = "select (1,\n";
    // Each round closes the parenthesis left open above, pairs (x[1]) within the line, hides one
    // in a string, opens a new one and hides another in the comment.
    for (int i = 0; i < 1000; ++i)
        far += ")(x[1]) , ')' , ( -- )\n";
    far += ");\nselect [ { < ( ] } > );\n";
    const QByteArray nested = "select f((1), [2, (3)], '(', \"a)\") /* ( */ + (4;\nselect ((\n)) ] ) (";
    QTest::newRow("nested, strings, comments, unmatched") << nested << -1 << -1;
    QTest::newRow("gap before a bracket") << nested << -1 << int(nested.indexOf("(3)"));
    QTest::newRow("gap after a bracket") << nested << -1 << int(nested.indexOf("(3)") + 3);
    QTest::newRow("brackets far apart") << far << -1 << -1;
    QTest::newRow("partner past the styled end") << far << 3 << -1;
    // Picks the start of a line in the second half of the text, right before its closing
    // parenthesis, so the gap lies well beyond the three styled lines.
    QTest::newRow("gap past the styled end") << far << 3 << int(far.indexOf("\n)(", far.size() / 2) + 1);
    QTest::newRow("utf-8") << QByteArray("select ('\xc3\xa9)', \xe2\x82\xac(1));") << -1 << -1;
}

// The editor pairs brackets itself, faster than QScintilla's search; every
// caret position must pair as that search does.
void tst_SqlEditor::bracesAtCaretPairAsScintillaDoes()
{
    QFETCH(QByteArray, text);
    QFETCH(int, styledLines);
    QFETCH(int, insertAt);
    SqlEditor editor;
    editor.setText(QString::fromUtf8(text));
    const long styledTo = styledLines < 0 ? -1 : send(editor, Sci::SCI_POSITIONFROMLINE, styledLines);
    send(editor, Sci::SCI_COLOURISE, 0, styledTo);
    // Inserting and deleting one space leaves the text as it was but moves the buffer's gap to
    // that place; the next check makes sure that it is there.
    if (insertAt >= 0) {
        send(editor, Sci::SCI_INSERTTEXT, static_cast<unsigned long>(insertAt), reinterpret_cast<long>(" "));
        send(editor, Sci::SCI_DELETERANGE, static_cast<unsigned long>(insertAt), 1);
        QCOMPARE(send(editor, Sci::SCI_GETGAPPOSITION), long(insertAt));
    }
    QCOMPARE(send(editor, Sci::SCI_GETLENGTH), long(text.size()));
    // Without this the rows about the styled end could pass on a fully styled text and test
    // nothing. The lexer may go further than it was asked to, hence the loose bound of half the
    // text.
    if (styledLines >= 0)
        QVERIFY(send(editor, Sci::SCI_GETENDSTYLED) < text.size() / 2);
    int pairs = 0;
    for (long caret = 0; caret <= long(text.size()); ++caret) {
        // Only a caret beside a bracket finds one; every seventh other
        // position shows that the rest find none.
        const auto isBracket = [&](long at) {
            return at >= 0 && at < text.size() && std::strchr("()[]{}<>", text.at(at));
        };
        if (!isBracket(caret - 1) && !isBracket(caret) && caret % 7)
            continue;
        send(editor, Sci::SCI_SETEMPTYSELECTION, static_cast<unsigned long>(caret));
        long brace = -2;
        long partner = -2;
        editor.findMatchingBrace(brace, partner, SqlEditor::SloppyBraceMatch);
        const SqlEditor::BracePair ours = editor.bracesAtCaret();
        QVERIFY2(ours.brace == brace && ours.partner == partner,
                 qPrintable(QStringLiteral("caret %1: %2 %3, Scintilla %4 %5")
                                .arg(caret)
                                .arg(ours.brace)
                                .arg(ours.partner)
                                .arg(brace)
                                .arg(partner)));
        // Adds one for each caret whose bracket has a partner. If the sum stayed at zero, both
        // searches could agree merely by finding nothing.
        pairs += partner >= 0;
    }
    QVERIFY(pairs > 0);
}

// Compares pixels, since the pairing itself is covered above: a pair must be visibly lit, a
// parenthesis away from the caret and one without a partner must not.
void tst_SqlEditor::matchedBracesAreHighlighted()
{
    SqlEditor editor;
    editor.resize(600, 200);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    const QByteArray text = "select (1) + (2;";
    editor.setText(QString::fromUtf8(text));
    // The later comparisons tell lit from unlit by background colour, so the two styles must
    // differ in the first place.
    QVERIFY(colorOf(send(editor, Sci::SCI_STYLEGETBACK, Sci::STYLE_BRACELIGHT))
            != colorOf(send(editor, Sci::SCI_STYLEGETBACK, 0)));
    // The top left corner of a character's cell: its background, not its glyph.
    const auto backgroundAt = [&](long position) {
        // Painting lets the editor hear of the caret's move; the second paint
        // shows what it highlighted then.
        editor.viewport()->repaint();
        editor.viewport()->repaint();
        const QImage shot = editor.viewport()->grab().toImage();
        // Scintilla answers in widget coordinates. One pixel inward stays clear of the cell's
        // edge, and the point is scaled below because the grabbed image has device pixels.
        const int x = int(send(editor, Sci::SCI_POINTXFROMPOSITION, 0, position)) + 1;
        const int y = int(send(editor, Sci::SCI_POINTYFROMPOSITION, 0, position)) + 1;
        return shot.pixelColor(QPoint(x, y) * shot.devicePixelRatio());
    };
    const struct
    {
        const char *after;
        long lit;
        bool shown;
    } cases[] = { { "(1)", 7, true }, { "(1)", 9, true }, { "select", 7, false }, { "+ (", 13, false } };
    // The caret goes right behind the given fragment: behind "(1)" it is at 10 and lights 7 and 9.
    // Behind "+ (" it is at 14, next to the parenthesis at 13, which is never closed.
    for (const auto &c : cases) {
        editor.goToPosition(offsetOf(text, c.after) + long(qstrlen(c.after)));
        // The caret line's tint lies over the whole line; the space after
        // "select" is never a bracket.
        QCOMPARE(backgroundAt(c.lit) != backgroundAt(6), c.shown);
    }
}

// The line number margin has a minimum that serves three digits: 12 and 999 lines give the same
// width, and the fourth digit at 1000 widens it.
void tst_SqlEditor::marginFitsTheLineCount()
{
    SqlEditor editor;
    const auto widthFor = [&](int lines) {
        // A text with n - 1 line breaks has n lines, the last one empty.
        editor.setText(QString(QLatin1Char('\n')).repeated(lines - 1));
        return editor.marginWidth(0);
    };
    const int twelve = widthFor(12);
    QVERIFY(twelve > 0);
    QCOMPARE(widthFor(999), twelve);
    QVERIFY(widthFor(1000) > twelve);
}

// Switches the whole application to a dark palette and back, checking that indicators, keyword
// colour and margin follow both ways while the margin's font stays the same.
void tst_SqlEditor::paletteSwitchRecolours()
{
    const QPalette original = QApplication::palette();
    // Inside a page, as in the program: palette changes reach child widgets.
    QWidget page;
    // Owned by the page, which deletes it at the end of the test; the reference must not outlive
    // the page.
    SqlEditor &editor = *new SqlEditor(&page);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    editor.setText(QStringLiteral("select 1;"));
    const auto indicatorColor = [&](int indicator) {
        return colorOf(send(editor, Sci::SCI_INDICGETFORE, static_cast<unsigned long>(indicator)));
    };
    const auto keywordColor = [&] {
        return colorOf(send(editor, Sci::SCI_STYLEGETFORE, varnhold::SqlLexer::Keyword));
    };
    const auto marginFont = [&] {
        // Scintilla writes the font's name into this buffer with a terminating zero, so it has to
        // be larger than the longest name expected.
        char name[128] = {};
        editor.SendScintilla(Sci::SCI_STYLEGETFONT, static_cast<unsigned long>(Sci::STYLE_LINENUMBER),
                             static_cast<void *>(name));
        return QByteArray(name);
    };
    const QByteArray fixedMargin = marginFont();
    QCOMPARE(send(editor, Sci::SCI_INDICGETALPHA, 8), 14l);
    QCOMPARE(indicatorColor(8), QColor(60, 110, 220));
    QCOMPARE(indicatorColor(14), QColor("#d98c00"));
    QCOMPARE(keywordColor(), QColor("#0033b3"));

    QPalette dark = original;
    dark.setColor(QPalette::Base, QColor(25, 25, 25));
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    QApplication::setPalette(dark);
    // The palette reaches the widgets through posted events.
    VARNHOLD_TRY_COMPARE(send(editor, Sci::SCI_INDICGETALPHA, 8), 22l);
    QCOMPARE(indicatorColor(8), QColor(120, 160, 255));
    QCOMPARE(indicatorColor(14), QColor("#f2b84b"));
    QCOMPARE(indicatorColor(17), QColor("#79b8ff"));
    QCOMPARE(keywordColor(), QColor("#79b8ff"));
    // 0.65 of Window (45) and 0.35 of Base (25).
    QCOMPARE(colorOf(send(editor, Sci::SCI_STYLEGETBACK, Sci::STYLE_LINENUMBER)), QColor(38, 38, 38));
    QCOMPARE(marginFont(), fixedMargin);

    // The palette belongs to the application, not to this editor, so it is put back for whatever
    // runs next. Waiting for the light value of 14 also shows that the switch works in this
    // direction.
    QApplication::setPalette(original);
    VARNHOLD_TRY_COMPARE(send(editor, Sci::SCI_INDICGETALPHA, 8), 14l);
    QCOMPARE(keywordColor(), QColor("#0033b3"));
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the code that moc
// generates for it has to be included below, after the definition.
QTEST_MAIN(tst_SqlEditor)
#include "tst_sqleditor.moc"
