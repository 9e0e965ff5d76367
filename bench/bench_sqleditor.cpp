// The SQL editor over a 50,000-line script made from the server's regression
// SQL: the first full styling, and one typed character re-styled and painted
// in the middle of the script and inside a long dollar-quoted body (a letter,
// and a parenthesis or a quote that changes every line after it), side by
// side with QScintilla's plain text (no lexer) as the floor.
#include "editor/sqleditor.h"
#include "regressionscript.h"
#include "results/qsci.h"
#include "support/benchsupport.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using Sci = QsciScintillaBase;

using varnhold::bench::median;

namespace {

constexpr int ScriptLines = 50000;
constexpr int BodyLines = 5000;
constexpr int Keystrokes = 40;

struct Keys
{
    double styleMedian = 0; // the edit and the styling of the lines on screen
    double paintMedian = 0; // the same with a synchronous repaint
    double paintWorst = 0;
};

// Types characters at a line start, one per round, measured twice: styled as
// far as the screen reaches (what a paint asks for), and styled and painted.
Keys typeAt(QsciScintilla &editor, long line, const QByteArray &character)
{
    editor.SendScintilla(Sci::SCI_GOTOLINE, static_cast<unsigned long>(line));
    editor.SendScintilla(Sci::SCI_SCROLLCARET);
    editor.viewport()->repaint();
    QApplication::processEvents();
    const long lastOnScreen
        = editor.SendScintilla(Sci::SCI_GETFIRSTVISIBLELINE) + editor.SendScintilla(Sci::SCI_LINESONSCREEN);
    const long lineStart = editor.SendScintilla(Sci::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
    const auto type = [&] {
        editor.SendScintilla(Sci::SCI_ADDTEXT, uintptr_t(character.size()), character.constData());
    };
    const auto undo = [&] {
        editor.SendScintilla(Sci::SCI_DELETEBACK);
        editor.viewport()->repaint();
        QApplication::processEvents();
    };
    std::vector<double> styled;
    std::vector<double> painted;
    for (int i = 0; i < Keystrokes; ++i) {
        QElapsedTimer timer;
        timer.start();
        type();
        editor.SendScintilla(Sci::SCI_COLOURISE, static_cast<unsigned long>(lineStart),
                             editor.SendScintilla(Sci::SCI_POSITIONFROMLINE, static_cast<unsigned long>(lastOnScreen)));
        styled.push_back(double(timer.nsecsElapsed()) / 1e6);
        undo();

        timer.start();
        type();
        editor.viewport()->repaint();
        painted.push_back(double(timer.nsecsElapsed()) / 1e6);
        undo();
    }
    return { median(styled), median(painted), *std::max_element(painted.begin(), painted.end()) };
}

double fullStyling(QsciScintilla &editor, const QByteArray &script)
{
    QElapsedTimer timer;
    timer.start();
    editor.SendScintilla(Sci::SCI_SETTEXT, 0ul, script.constData());
    editor.SendScintilla(Sci::SCI_COLOURISE, 0ul, -1l);
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const varnhold::bench::LongScript longScript = varnhold::bench::makeLongScript(ScriptLines, BodyLines);
    const QByteArray &script = longScript.text;
    const long bodyLine = longScript.bodyLine;
    if (script.isEmpty()) {
        std::fprintf(stderr, "bench_sqleditor: VARNHOLD_REGRESS_SQL names no folder of .sql files\n");
        return 1;
    }
    std::printf("script: %d lines, %.2f MB, a %d-line dollar body from line %ld\n", ScriptLines,
                double(script.size()) / (1024.0 * 1024.0), BodyLines, bodyLine);

    varnhold::SqlEditor editor;
    QsciScintilla plain;
    plain.setUtf8(true);
    for (QsciScintilla *e : { static_cast<QsciScintilla *>(&editor), &plain }) {
        e->resize(1000, 800);
        e->show();
    }
    QApplication::processEvents();

    const double styledMs = fullStyling(editor, script);
    const double plainMs = fullStyling(plain, script);
    std::printf("first full styling:   editor %8.1f ms   plain %8.1f ms   ratio %.2fx\n", styledMs, plainMs,
                styledMs / plainMs);

    struct Place
    {
        const char *name;
        long line;
        QByteArray character;
    };
    const Place places[] = {
        { "middle of the script", ScriptLines / 2 + BodyLines, "x" },
        { "parenthesis in the middle of the script", ScriptLines / 2 + BodyLines, "(" },
        { "inside the dollar body", bodyLine + BodyLines / 2, "x" },
        { "quote inside the dollar body", bodyLine + BodyLines / 2, "'" },
    };
    for (const Place &place : places) {
        const Keys ours = typeAt(editor, place.line, place.character);
        const Keys floor = typeAt(plain, place.line, place.character);
        std::printf("keystroke, %s:\n", place.name);
        std::printf("  styled:          editor median %6.2f ms   plain median %6.2f ms   ratio %.2fx\n",
                    ours.styleMedian, floor.styleMedian, ours.styleMedian / floor.styleMedian);
        std::printf("  styled, painted: editor median %6.2f ms worst %6.2f ms   plain median %6.2f ms worst %6.2f ms"
                    "   ratio %.2fx %s\n",
                    ours.paintMedian, ours.paintWorst, floor.paintMedian, floor.paintWorst,
                    ours.paintMedian / floor.paintMedian,
                    ours.paintMedian < 16.0 ? "(median under 16 ms)" : "(median OVER 16 ms)");
    }
    return 0;
}
