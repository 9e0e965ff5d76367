/*
 * Checks a ResultTextView, a QScintilla-based pane, through simulated input and direct Scintilla
 * queries. The slots cover rejected typing, copying a rectangular selection, colours taken from
 * the palette, and long lines that scroll sideways instead of wrapping. pointAt turns a line and
 * column into a mouse position for the drag, while colours and checkColours build a palette and
 * compare it with what the view and Scintilla report. Slots that use the keyboard, mouse or
 * scrolling first wait until the window is exposed.
 */
#include "results/resulttextview.h"
#include "support/timeouts.h"

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QPalette>
#include <QTest>

using varnhold::ResultTextView;

// The read-only text pane as a user meets it: typing, block selection,
// palette changes and long lines.
class tst_ResultTextView : public QObject
{
    Q_OBJECT

private:
    // The point in the viewport where the character at (line, column) starts.
    static QPoint pointAt(ResultTextView &view, int line, int column)
    {
        // The position comes from the view's current layout, so the text has to be set before this
        // is asked. One pixel right and half a line down lands inside the character rather than on
        // its edge.
        const long pos = view.positionFromLineIndex(line, column);
        const int x = int(view.SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, pos));
        const int y = int(view.SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, pos));
        const int height = int(view.SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, line));
        return { x + 1, y + height / 2 };
    }

    static QPalette colours(QColor text, QColor base, QColor highlight, QColor highlighted)
    {
        QPalette p;
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Base, base);
        p.setColor(QPalette::Highlight, highlight);
        p.setColor(QPalette::HighlightedText, highlighted);
        return p;
    }

    static void checkColours(ResultTextView &view, const QPalette &p)
    {
        QCOMPARE(view.color(), p.color(QPalette::Text));
        QCOMPARE(view.paper(), p.color(QPalette::Base));
        // Scintilla keeps colours as BGR numbers; without a lexer the text
        // colour is style 0's.
        auto bgr = [](QColor c) {
            return long(c.red() | (c.green() << 8) | (c.blue() << 16));
        };
        QCOMPARE(view.SendScintilla(QsciScintillaBase::SCI_STYLEGETBACK, QsciScintillaBase::STYLE_DEFAULT),
                 bgr(p.color(QPalette::Base)));
        QCOMPARE(view.SendScintilla(QsciScintillaBase::SCI_STYLEGETFORE, 0UL), bgr(p.color(QPalette::Text)));
    }

private Q_SLOTS:
    void typingChangesNothing()
    {
        ResultTextView view;
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setText(QStringLiteral("a | b\n--+--\n1 | 2\n"));
        view.setFocus();
        // Inserting, deleting and breaking a line are tried in turn, and the text must survive all
        // three.
        QTest::keyClicks(&view, QStringLiteral("xyz"));
        QTest::keyClick(&view, Qt::Key_Backspace);
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(view.text(), QStringLiteral("a | b\n--+--\n1 | 2\n"));
        // Being read-only must stop the user but not the program: setText() still replaces the
        // content, and leaves nothing to undo.
        view.setText(QStringLiteral("replaced"));
        QCOMPARE(view.text(), QStringLiteral("replaced"));
        QVERIFY(!view.isUndoAvailable());
    }

    void altDragCopiesAColumn()
    {
        ResultTextView view;
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setText(QStringLiteral("id | name  | n\n"
                                    "---+-------+--\n"
                                    " 1 | alpha | 7\n"
                                    "22 | b     | 8\n"
                                    " 3 | gamma\n"));
        // From the start of "name" on the first line to past its column on
        // the last line, which ends early: virtual space fills it.
        QWidget *viewport = view.viewport();
        QTest::mousePress(viewport, Qt::LeftButton, Qt::AltModifier, pointAt(view, 0, 5));
        // A real drag carries the held Alt on every move; QTest's moves carry
        // no modifiers.
        const QPointF to = pointAt(view, 4, 10);
        // A move is not caused by a button, so the first argument is NoButton and the held left
        // button goes in the second; without it this would be no drag.
        QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::AltModifier);
        QApplication::sendEvent(viewport, &move);
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::AltModifier, pointAt(view, 4, 10));
        QVERIFY(view.SendScintilla(QsciScintillaBase::SCI_SELECTIONISRECTANGLE));
        // Emptied first, so that the comparison sees only what copy() puts there.
        QApplication::clipboard()->clear();
        view.copy();
        // The rectangle spans columns 5 to 9, five characters on each row. "name" and "b"
        // therefore keep their padding, and every row, the last included, ends with a line break.
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("name \n-----\nalpha\nb    \ngamma\n"));
    }

    void followsThePalette()
    {
        ResultTextView view;
        const QPalette light = colours(Qt::black, Qt::white, QColor(0, 120, 215), Qt::white);
        // Text and base differ from the light palette, so colours left over from the first step
        // would fail the second check.
        const QPalette dark = colours(QColor(230, 230, 230), QColor(30, 30, 30), QColor(80, 80, 160), Qt::yellow);
        view.setPalette(light);
        checkColours(view, light);
        view.setPalette(dark);
        checkColours(view, dark);

        // A new application palette reaches a view without one of its own.
        ResultTextView plain;
        // The application palette is shared by the whole process, so it is saved here and put back
        // at the end; otherwise views in later slots would start with the test's colours.
        const QPalette before = QApplication::palette();
        QApplication::setPalette(dark);
        VARNHOLD_TRY_COMPARE(plain.paper(), dark.color(QPalette::Base));
        checkColours(plain, dark);
        QApplication::setPalette(light);
        VARNHOLD_TRY_COMPARE(plain.paper(), light.color(QPalette::Base));
        checkColours(plain, light);
        QApplication::setPalette(before);
    }

    void longLinesDoNotWrap()
    {
        ResultTextView view;
        view.resize(200, 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setText(QString(2000, QLatin1Char('x')) + QLatin1Char('\n'));
        QCOMPARE(view.wrapMode(), QsciScintilla::WrapNone);
        QCOMPARE(view.SendScintilla(QsciScintillaBase::SCI_WRAPCOUNT, 0UL), 1L);
        QCOMPARE(view.marginWidth(0), 0);
        QCOMPARE(view.marginWidth(1), 0);
        // Column 2000 is just after the last x. Bringing the caret into sight there forces a
        // sideways scroll, which shows up as an offset above 0.
        view.setCursorPosition(0, 2000);
        QVERIFY(view.SendScintilla(QsciScintillaBase::SCI_GETXOFFSET) > 0);
    }
};

QTEST_MAIN(tst_ResultTextView)
#include "tst_resulttextview.moc"
