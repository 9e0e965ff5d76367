/*
 * Checks how the SQL lexer styles and folds text, and above all how it restyles after an edit.
 * LexedEditor wraps an editor that is not shown, so styling happens only on request and a test can
 * see exactly how far one request went. The tests for single texts compare against tables of
 * expected styles and levels. The tests for edits compare against a fresh editor that styled the
 * same text in one go, including the line states from which styling resumes. The last test fills a
 * table shared by the whole process, which makes the order of the tests matter.
 */
#include "editor/sqllexer.h"
#include "results/qsci.h"

#include <QApplication>
#include <QPalette>
#include <QTest>

#include <algorithm>
#include <utility>

using varnhold::SqlLexer;
using Sci = QsciScintillaBase;

using Runs = QList<std::pair<QByteArray, int>>;
using Levels = QList<int>;

namespace {

// Scintilla's flag for a line that starts a fold. It shares one integer with the level number,
// which sits in the low twelve bits.
constexpr int Header = 0x2000;

// An editor that is never shown, so nothing is styled unless asked for.
struct LexedEditor
{
    QsciScintilla editor;
    // Declared after the editor because it takes the editor as its parent, which must exist by
    // then and deletes the lexer in the end.
    SqlLexer *lexer = new SqlLexer(&editor);

    explicit LexedEditor(const QByteArray &text)
    {
        // UTF-8 mode and lexer come before the text, so that byte positions match the QByteArray a
        // test passes in. The final call styles everything, as -1 stands for the end of the
        // document.
        editor.setUtf8(true);
        editor.setLexer(lexer);
        editor.setText(QString::fromUtf8(text));
        colourise(0, -1);
    }

    long send(unsigned int message, unsigned long w = 0, long l = 0) const
    {
        return editor.SendScintilla(message, w, l);
    }
    // Asks for styling from one byte position to another. The lexer may go on beyond the end asked
    // for, so tests read endStyled() to learn where it stopped.
    void colourise(long from, long to) { send(Sci::SCI_COLOURISE, static_cast<unsigned long>(from), to); }
    long lineStart(long line) const { return send(Sci::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line)); }
    int styleAt(long position) const { return int(send(Sci::SCI_GETSTYLEAT, static_cast<unsigned long>(position))); }
    int level(long line) const { return int(send(Sci::SCI_GETFOLDLEVEL, static_cast<unsigned long>(line))); }
    long endStyled() const { return send(Sci::SCI_GETENDSTYLED); }
    QByteArray text() const
    {
        // Copies the bytes, because Scintilla's pointer into its buffer is valid only until the
        // document changes. The length is passed along, so the copy does not stop at a zero byte.
        const long length = send(Sci::SCI_GETLENGTH);
        return QByteArray(static_cast<const char *>(editor.SendScintillaPtrResult(Sci::SCI_GETCHARACTERPOINTER)),
                          length);
    }
    void insert(long position, const QByteArray &bytes)
    {
        // The message takes text that ends at the first zero byte, so the inserted bytes must not
        // contain one.
        editor.SendScintilla(Sci::SCI_INSERTTEXT, static_cast<uintptr_t>(position), bytes.constData());
    }
};

// Where each fragment sits, searched in order, and its style if all its
// bytes share one (-1 otherwise).
QString describeRuns(const LexedEditor &lexed, const Runs &runs, Runs *actual)
{
    const QByteArray text = lexed.text();
    qsizetype from = 0;
    for (const auto &[fragment, style] : runs) {
        const qsizetype at = text.indexOf(fragment, from);
        if (at < 0)
            return QStringLiteral("fragment %1 not found").arg(QString::fromUtf8(fragment));
        int seen = lexed.styleAt(at);
        // Once the value is -1 it stays so, since no style read back equals it.
        for (qsizetype i = at; i < at + fragment.size(); ++i) {
            if (lexed.styleAt(i) != seen)
                seen = -1;
        }
        actual->append({ fragment, seen });
        from = at + fragment.size();
    }
    return {};
}

// Where the styles, fold levels or line states of `lines` lines from `from`
// differ from those of a fresh editor styled in one go; empty when they agree.
QString differenceFromFresh(const LexedEditor &lexed, long from, long lines)
{
    const LexedEditor fresh(lexed.text());
    const long lineCount = lexed.send(Sci::SCI_GETLINECOUNT);
    for (long line = from; line < std::min(from + lines, lineCount); ++line) {
        // The last line has no successor to give its end, so the document's length takes that
        // place.
        const long end = line + 1 < lineCount ? lexed.lineStart(line + 1) : lexed.send(Sci::SCI_GETLENGTH);
        for (long p = lexed.lineStart(line); p < end; ++p) {
            if (lexed.styleAt(p) != fresh.styleAt(p))
                return QStringLiteral("style at %1 (line %2): %3, fresh %4")
                    .arg(p)
                    .arg(line)
                    .arg(lexed.styleAt(p))
                    .arg(fresh.styleAt(p));
        }
        if (lexed.level(line) != fresh.level(line))
            return QStringLiteral("level of line %1: %2, fresh %3")
                .arg(line)
                .arg(lexed.level(line))
                .arg(fresh.level(line));
        const long state = lexed.send(Sci::SCI_GETLINESTATE, static_cast<unsigned long>(line));
        const long freshState = fresh.send(Sci::SCI_GETLINESTATE, static_cast<unsigned long>(line));
        if (state != freshState)
            return QStringLiteral("line state of line %1: %2, fresh %3").arg(line).arg(state).arg(freshState);
    }
    return {};
}

// Builds statements "select 0;" and so on, each on its own line. The final line break adds an
// empty line, so 2000 statements make 2001 lines.
QByteArray oneLineStatements(int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += "select " + QByteArray::number(i) + ";\n";
    return text;
}

} // namespace

// The lexer's colours and fold levels, read back from a real QScintilla
// document after styling.
class tst_SqlLexer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void styles_data();
    void styles();
    void foldLevels_data();
    void foldLevels();
    void editRestylesUntilTheStateSettles_data();
    void editRestylesUntilTheStateSettles();
    void editFarAboveLeavesTheRestForLater_data();
    void editFarAboveLeavesTheRestForLater();
    void editsAmidPartialStylingMatchAFreshStyling();
    void commentsAloneAreItalic();
    void darkPaletteRecolours();
    void lineStateRoundTrips_data();
    void lineStateRoundTrips();
    // Fills the process-wide tag table, so it runs last.
    void fullTagTableStoresEmptyTag();
};

// A row names only the fragments it cares about, in the order of the text; what lies between them
// goes unchecked.
void tst_SqlLexer::styles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Runs>("runs");

    QTest::newRow("keywords by category") << QByteArray("select abort from t")
                                          << Runs { { "select", SqlLexer::Keyword },
                                                    { "abort", SqlLexer::UnreservedKeyword },
                                                    { "from", SqlLexer::Keyword },
                                                    { "t", SqlLexer::Identifier } };
    QTest::newRow("built-in types as keyword and as identifier")
        << QByteArray("select 1::integer, 2::int4, 'x'::text")
        << Runs { { "1", SqlLexer::Number },      { "::", SqlLexer::Operator }, { "integer", SqlLexer::Type },
                  { ",", SqlLexer::Punctuation }, { "int4", SqlLexer::Type },   { "'x'", SqlLexer::String },
                  { "text", SqlLexer::Type } };
    // After a dot a word is a name even if it is a keyword or a type, and the spaces in "s.  int4"
    // do not change that. The "from" at the end follows no dot and is a keyword again.
    QTest::newRow("keyword after alias and dot is a name")
        << QByteArray("select t.select, s.  int4 from t")
        << Runs { { "select", SqlLexer::Keyword },    { "t", SqlLexer::Identifier },    { ".", SqlLexer::Punctuation },
                  { "select", SqlLexer::Identifier }, { "int4", SqlLexer::Identifier }, { "from", SqlLexer::Keyword } };
    QTest::newRow("comment between dot and keyword")
        << QByteArray("select t./* c */from")
        << Runs { { "/* c */", SqlLexer::Comment }, { "from", SqlLexer::Identifier } };
    QTest::newRow("dot at the end of a line does not reach the next")
        << QByteArray("select t.\nfrom x") << Runs { { "from", SqlLexer::Keyword } };
    QTest::newRow("quoted names and strings") << QByteArray("select \"Select\", E'a\\'b', $1 from \"t\"")
                                              << Runs { { "\"Select\"", SqlLexer::QuotedIdentifier },
                                                        { "E'a\\'b'", SqlLexer::String },
                                                        { "$1", SqlLexer::Parameter },
                                                        { "\"t\"", SqlLexer::QuotedIdentifier } };
    // The middle fragment contains the line break, so that byte has to carry the string's style as
    // well. The delimiters have a style of their own.
    QTest::newRow("dollar-quoted string") << QByteArray("select $x$ it's\nstill $x$;")
                                          << Runs { { "$x$", SqlLexer::DollarQuote },
                                                    { " it's\nstill ", SqlLexer::DollarQuotedString },
                                                    { "$x$", SqlLexer::DollarQuote },
                                                    { ";", SqlLexer::Punctuation } };
    QTest::newRow("string carried over lines")
        << QByteArray("select 'one\ntwo\nthree' from t")
        << Runs { { "'one\ntwo\nthree'", SqlLexer::String }, { "from", SqlLexer::Keyword } };
    QTest::newRow("psql pieces") << QByteArray("\\set n 5\nselect :n, :'n' + 1")
                                 << Runs { { "\\set", SqlLexer::PsqlCommand },
                                           { ":n", SqlLexer::PsqlVariable },
                                           { ":'n'", SqlLexer::PsqlVariable },
                                           { "+", SqlLexer::Operator } };
    QTest::newRow("stray byte") << QByteArray("select {") << Runs { { "{", SqlLexer::Unknown } };
    // Unlike the plain dollar-quoted string above, the text after "as" in a create function is
    // styled as SQL inside the same kind of delimiters.
    QTest::newRow("function body read as SQL")
        << QByteArray("create function f() returns int as $$ select 1 $$ language sql;")
        << Runs { { "$$", SqlLexer::DollarQuote },
                  { "select", SqlLexer::Keyword },
                  { "1", SqlLexer::Number },
                  { "$$", SqlLexer::DollarQuote },
                  { "sql", SqlLexer::UnreservedKeyword } };
    QTest::newRow("multibyte names") << QByteArray("select größe, \"naïve\" from café")
                                     << Runs { { "größe", SqlLexer::Identifier },
                                               { "\"naïve\"", SqlLexer::QuotedIdentifier },
                                               { "café", SqlLexer::Identifier } };
}

// Checks the search first, because a fragment that is missing would otherwise appear only as a
// shorter list.
void tst_SqlLexer::styles()
{
    QFETCH(QByteArray, text);
    QFETCH(Runs, runs);
    LexedEditor lexed(text);
    Runs actual;
    const QString error = describeRuns(lexed, runs, &actual);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(actual, runs);
}

// A line's level is the depth at its start. In the "case" row the statement adds one and the case
// another, so the line with "end" still has 1026, the next one 1025, and the empty line behind the
// semicolon 1024.
void tst_SqlLexer::foldLevels_data()
{
    QTest::addColumn<QByteArray>("text");
    // Per line: the level (1024 = outside any statement), plus Header for a
    // line that opens a fold.
    QTest::addColumn<Levels>("levels");

    QTest::newRow("statement over three lines")
        << QByteArray("select a,\n  b\nfrom t;\nselect 1;") << Levels { 1024 | Header, 1025, 1025, 1024 };
    QTest::newRow("two statements on one line")
        << QByteArray("select 1; select 2;\nselect 3;") << Levels { 1024, 1024 };
    QTest::newRow("case inside a statement") << QByteArray("select case\n  when a then 1\n  end\nfrom t;\n")
                                             << Levels { 1024 | Header, 1026, 1026, 1025, 1024 };
    QTest::newRow("transaction begin opens nothing") << QByteArray("begin;\nselect 1;") << Levels { 1024, 1024 };
    QTest::newRow("begin atomic on one line")
        << QByteArray("create function f() returns int language sql\nbegin atomic\n  select 1;\nend;\nselect 2;")
        << Levels { 1024 | Header, 1025 | Header, 1026, 1026, 1024 };
    // Differs from the row above only in the line break between the two words; here no line after
    // the first opens a fold.
    QTest::newRow("begin and atomic on two lines")
        << QByteArray("create function f() returns int language sql\nbegin\natomic\nselect 1;")
        << Levels { 1024 | Header, 1025, 1025, 1025 };
    // The statement and its body add one level each, which puts "begin" at 1026. "begin" and "if"
    // lead to 1028, where "if exists" opens nothing, and the closing delimiter's line is back at
    // 1026.
    QTest::newRow("plpgsql blocks") << QByteArray(
        "create function f() returns void as $$\n"
        "begin\n"
        "  if x then\n"
        "    drop table if exists t;\n"
        "  end if;\n"
        "end\n"
        "$$ language plpgsql;\n"
        "select 1;") << Levels { 1024 | Header, 1026 | Header, 1027 | Header, 1028, 1028, 1027, 1026, 1024 };
    QTest::newRow("end case in a body closes one level")
        << QByteArray("do $$\n"
                      "begin\n"
                      "  case x\n"
                      "    when 1 then null;\n"
                      "  end case;\n"
                      "end $$;")
        << Levels { 1024 | Header, 1026 | Header, 1027 | Header, 1028, 1028, 1027 };
    // The body starts at 1026 and the two open parentheses raise it to 1028. The closing delimiter
    // drops all of that, so the statement after it starts at 1024 again.
    QTest::newRow("closing delimiter ends what the body left open")
        << QByteArray("create function f() returns int as $$\nselect (1 + (2\n$$ language sql;\nselect 1;")
        << Levels { 1024 | Header, 1026 | Header, 1028, 1024 };
    QTest::newRow("unterminated comment keeps lines deeper")
        << QByteArray("select 1 /* a\nb\nc */;\nselect 2;") << Levels { 1024 | Header, 1026, 1026, 1024 };
    QTest::newRow("meta-command opens no statement") << QByteArray("\\set x 1\nselect 1;") << Levels { 1024, 1024 };
}

void tst_SqlLexer::foldLevels()
{
    QFETCH(QByteArray, text);
    QFETCH(Levels, levels);
    LexedEditor lexed(text);
    Levels actual;
    // Scintilla may keep other flags in the same integer, such as the one for blank lines; the
    // mask leaves the header flag and the level number.
    for (long line = 0; line < lexed.send(Sci::SCI_GETLINECOUNT); ++line)
        actual << (lexed.level(line) & (Header | 0x0FFF));
    QCOMPARE(actual, levels);
}

void tst_SqlLexer::editRestylesUntilTheStateSettles_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("inserted");
    // The first line not restyled by the edit; -1 for the document's end.
    QTest::addColumn<int>("firstUntouched");
    QTest::addColumn<int>("styleOfBodyLine20");

    // The script: line 0 opens a body, lines 1..40 are its statements, line 41
    // closes it, lines 42..99 are more statements.
    QTest::newRow("word inside the body") << 10 << QByteArray("x") << 11 << int(SqlLexer::Keyword);
    QTest::newRow("comment opened inside the body") << 10 << QByteArray("/*") << 42 << int(SqlLexer::Comment);
    QTest::newRow("string opened inside the body") << 10 << QByteArray("'") << 42 << int(SqlLexer::String);
    QTest::newRow("body closed early") << 10 << QByteArray("$body$;") << -1 << int(SqlLexer::Keyword);
}

// Makes one edit, asks for that one line and checks where the lexer stops. Stopping too early
// would leave wrong colours below, stopping too late would make each key press cost more than it
// has to.
void tst_SqlLexer::editRestylesUntilTheStateSettles()
{
    QFETCH(int, line);
    QFETCH(QByteArray, inserted);
    QFETCH(int, firstUntouched);
    QFETCH(int, styleOfBodyLine20);

    QByteArray text = "create function f() returns void as $body$\n";
    for (int i = 1; i <= 40; ++i)
        text += "  select " + QByteArray::number(i) + ";\n";
    text += "$body$ language sql;\n";
    for (int i = 42; i < 100; ++i)
        text += "select " + QByteArray::number(i) + ";\n";
    LexedEditor lexed(text);
    QCOMPARE(lexed.endStyled(), lexed.send(Sci::SCI_GETLENGTH));

    // Two bytes in skips the indentation, so the insertion lands right before "select".
    const long at = lexed.lineStart(line) + 2;
    lexed.insert(at, inserted);
    // Ask for the edited line only; the lexer goes on as far as it must.
    lexed.colourise(at, lexed.send(Sci::SCI_GETLINEENDPOSITION, static_cast<unsigned long>(line)));
    const long expectedEnd = firstUntouched < 0 ? lexed.send(Sci::SCI_GETLENGTH) : lexed.lineStart(firstUntouched);
    QCOMPARE(lexed.endStyled(), expectedEnd);
    QCOMPARE(lexed.styleAt(lexed.lineStart(20) + 2), styleOfBodyLine20);

    // What was restyled agrees with styling the edited text from scratch.
    LexedEditor fresh(lexed.text());
    for (long p = lexed.lineStart(line); p < expectedEnd; ++p)
        QCOMPARE(lexed.styleAt(p), fresh.styleAt(p));
    // Includes the level of the first untouched line, because it depends on the depth that the
    // restyled lines hand down to it.
    for (long l = line; l <= (firstUntouched < 0 ? 99 : firstUntouched); ++l)
        QCOMPARE(lexed.level(l), fresh.level(l));
}

void tst_SqlLexer::editFarAboveLeavesTheRestForLater_data()
{
    QTest::addColumn<QByteArray>("inserted");
    // Each shifts the level or the state of every line below the first.
    QTest::newRow("parenthesis opened") << QByteArray("(");
    QTest::newRow("comment opened") << QByteArray("/*");
    QTest::newRow("string opened") << QByteArray("$x$");
}

void tst_SqlLexer::editFarAboveLeavesTheRestForLater()
{
    QFETCH(QByteArray, inserted);
    const QByteArray original = oneLineStatements(2000);
    LexedEditor lexed(original);
    const long length = lexed.send(Sci::SCI_GETLENGTH);

    // Scintilla asks for the edited line, as a key typed there does.
    lexed.insert(0, inserted);
    lexed.colourise(0, lexed.send(Sci::SCI_GETLINEENDPOSITION, 0));
    QVERIFY2(lexed.endStyled() < lexed.lineStart(1000), "the lines far below are left unstyled");
    QCOMPARE(differenceFromFresh(lexed, 0, 2), QString());

    // Lines asked for later are styled from where the styling stopped, as a
    // fresh styling of the whole text has them.
    lexed.colourise(lexed.lineStart(1500), lexed.lineStart(1510));
    QVERIFY(lexed.endStyled() >= lexed.lineStart(1510));
    QCOMPARE(differenceFromFresh(lexed, 0, 1511), QString());
    // Finishes the rest. The end of the styling must be the old length plus the inserted bytes,
    // since nothing else was added.
    lexed.colourise(0, -1);
    QCOMPARE(lexed.endStyled(), length + inserted.size());
    QCOMPARE(differenceFromFresh(lexed, 0, 2001), QString());

    // Taking the edit back restores the original styling.
    lexed.send(Sci::SCI_DELETERANGE, 0ul, long(inserted.size()));
    lexed.colourise(0, lexed.send(Sci::SCI_GETLINEENDPOSITION, 0));
    lexed.colourise(0, -1);
    QCOMPARE(lexed.text(), original);
    QCOMPARE(differenceFromFresh(lexed, 0, 2001), QString());
}

// Edits whose restyling stopped early, followed by edits above and below the
// stop, each styled only on its own line as a one-line screen would: what is
// then asked for agrees with styling the final text in one go.
void tst_SqlLexer::editsAmidPartialStylingMatchAFreshStyling()
{
    QByteArray text = oneLineStatements(600);
    text += "create function f() returns void as $body$\n";
    for (int i = 0; i < 400; ++i)
        text += "  if x then select (" + QByteArray::number(i) + "); end if;\n";
    text += "$body$ language plpgsql;\n";
    text += oneLineStatements(600);
    LexedEditor lexed(text);

    struct Edit
    {
        long line;
        QByteArray inserted;
    };
    const Edit edits[] = {
        { 10, "(" }, { 100, "x" }, { 5, "/*" },     { 300, "*/" },       { 700, "'" },  { 650, "(" },
        { 20, ")" }, { 800, "'" }, { 1200, "$q$" }, { 0, "select $q$" }, { 1500, ")" },
    };
    for (const Edit &edit : edits) {
        // Looked up again for each edit, because earlier insertions shift the bytes below them.
        // The line numbers stay valid, as no inserted text contains a line break.
        const long at = lexed.lineStart(edit.line) + 2;
        lexed.insert(at, edit.inserted);
        lexed.colourise(at, lexed.send(Sci::SCI_GETLINEENDPOSITION, static_cast<unsigned long>(edit.line)));
        QCOMPARE(differenceFromFresh(lexed, edit.line, 1), QString());
    }
    // Only now is a stretch in the middle requested; the lines above it, left partly stale by the
    // edits, have to come out right as well.
    lexed.colourise(lexed.lineStart(900), lexed.lineStart(905));
    QCOMPARE(differenceFromFresh(lexed, 0, 906), QString());
    lexed.colourise(0, -1);
    QCOMPARE(differenceFromFresh(lexed, 0, lexed.send(Sci::SCI_GETLINECOUNT)), QString());
}

// Walks the styles by number, so it relies on Default being the first and Unknown the last with no
// gap between. An empty description is how a QScintilla lexer says that a style does not exist,
// hence the check one past the end.
void tst_SqlLexer::commentsAloneAreItalic()
{
    SqlLexer lexer;
    for (int style = SqlLexer::Default; style <= SqlLexer::Unknown; ++style) {
        QCOMPARE(lexer.defaultFont(style).italic(), style == SqlLexer::Comment);
        QVERIFY(!lexer.description(style).isEmpty());
    }
    QVERIFY(lexer.description(SqlLexer::Unknown + 1).isEmpty());
}

// Default text, names and punctuation take the palette's text colour, here 220, 221, 222 with
// three different parts so that swapped channels would show. Keywords have a fixed colour for
// light and one for dark.
void tst_SqlLexer::darkPaletteRecolours()
{
    const QPalette original = QApplication::palette();
    LexedEditor lexed("select x;");
    const auto foreground = [&](int style) {
        const long bgr = lexed.send(Sci::SCI_STYLEGETFORE, static_cast<unsigned long>(style));
        return QColor(bgr & 0xff, (bgr >> 8) & 0xff, (bgr >> 16) & 0xff);
    };
    QCOMPARE(foreground(SqlLexer::Keyword), QColor("#0033b3"));

    QPalette dark = original;
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(220, 221, 222));
    QApplication::setPalette(dark);
    // The order counts: the flag is derived from the palette set just before, and setting the
    // lexer again hands the new colours to the editor. Without that second step the old ones would
    // stay in Scintilla.
    lexed.lexer->updateDarkFlag();
    lexed.editor.setLexer(lexed.lexer);
    QVERIFY(lexed.lexer->isDark());
    QCOMPARE(foreground(SqlLexer::Keyword), QColor("#79b8ff"));
    QCOMPARE(foreground(SqlLexer::Default), QColor(220, 221, 222));
    QCOMPARE(foreground(SqlLexer::Identifier), QColor(220, 221, 222));
    QCOMPARE(foreground(SqlLexer::Punctuation), QColor(220, 221, 222));

    // The palette is shared by the whole application, so it is restored, and the same two steps
    // bring back the light colours.
    QApplication::setPalette(original);
    lexed.lexer->updateDarkFlag();
    lexed.editor.setLexer(lexed.lexer);
    QCOMPARE(foreground(SqlLexer::Keyword), QColor("#0033b3"));
}

// Each text stops in the middle of something, so that the scan ends in a state the next line would
// have to know about.
void tst_SqlLexer::lineStateRoundTrips_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("open block comment, nested") << QByteArray("/* a /* b");
    QTest::newRow("open string") << QByteArray("select 'a");
    QTest::newRow("open escape string") << QByteArray("select E'a");
    QTest::newRow("open quoted name") << QByteArray("select \"a");
    QTest::newRow("open dollar string") << QByteArray("select $q$ a");
    QTest::newRow("open function body") << QByteArray("create function f() returns int as $f$ select");
    QTest::newRow("armed for a body") << QByteArray("do");
    QTest::newRow("language seen") << QByteArray("create function f() returns int language");
}

// Scintilla stores one integer per line, so the scanner's state must fit into it without loss. The
// tokens are dropped; only the state at the end of the text matters.
void tst_SqlLexer::lineStateRoundTrips()
{
    QFETCH(QByteArray, text);
    varnhold::sql::ScanState state;
    varnhold::sql::tokenize(text, &state);
    QCOMPARE(SqlLexer::decodeLineState(SqlLexer::encodeLineState(state)), state);
}

// A line state holds a number in place of a dollar tag, and tagIndex() hands these numbers out.
// Index 0 means that there is no tag, so real ones start at 1 and the highest is 2047.
void tst_SqlLexer::fullTagTableStoresEmptyTag()
{
    const int existing = SqlLexer::tagIndex("$q$");
    QVERIFY(existing > 0);
    int last = 0;
    // Runs more rounds than the table has room for, because earlier tests have already taken some
    // places; the loop ends at the first tag that gets 0. Growing numbers show that no index is
    // given out twice.
    for (int i = 0; i < 2100; ++i) {
        const int index = SqlLexer::tagIndex("$fill" + QByteArray::number(i) + "$");
        if (index == 0)
            break;
        QVERIFY(index > last);
        last = index;
    }
    QCOMPARE(last, 2047);
    QCOMPARE(SqlLexer::tagIndex("$another$"), 0);
    // A full table still finds what it holds: the known tag keeps its index, and only new tags are
    // turned away. Indexes outside the range give an empty tag instead of reading beyond the
    // table.
    QCOMPARE(SqlLexer::tagIndex("$q$"), existing);
    QCOMPARE(SqlLexer::tagAt(existing), QByteArray("$q$"));
    QVERIFY(SqlLexer::tagAt(0).isEmpty());
    QVERIFY(SqlLexer::tagAt(2048).isEmpty());
    QVERIFY(SqlLexer::tagAt(-1).isEmpty());

    // A string opened with a tag the table cannot hold: the next line
    // resumes with an empty tag, and styling still reaches the end.
    LexedEditor lexed("select $new$ a\nselect 1\n");
    const varnhold::sql::ScanState carried = SqlLexer::decodeLineState(int(lexed.send(Sci::SCI_GETLINESTATE, 0)));
    QCOMPARE(carried.openConstruct, varnhold::sql::ScanState::DollarQuoted);
    QVERIFY(carried.dollarTag.isEmpty());
    QCOMPARE(lexed.endStyled(), lexed.send(Sci::SCI_GETLENGTH));
    // A tag stored before the table filled up still carries over.
    LexedEditor known("select $q$ a\nselect 1 $q$;");
    QCOMPARE(known.styleAt(known.lineStart(1)), int(SqlLexer::DollarQuotedString));
    // The semicolon stands behind the closing $q$, so its punctuation style proves that the second
    // line recognised the tag and ended the string.
    QCOMPARE(known.styleAt(known.text().indexOf(';')), int(SqlLexer::Punctuation));
}

QTEST_MAIN(tst_SqlLexer)
#include "tst_sqllexer.moc"
