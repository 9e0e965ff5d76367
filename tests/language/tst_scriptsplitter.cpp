#include "language/scriptsplitter.h"
#include "language/scriptsplitter_p.h"
#include "support/pgquerysplit.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <vector>

using namespace varnhold::script;
using namespace varnhold::test;

namespace {

// A segment written as its kind, '+' when terminated, and its text.
QStringList describe(const QByteArray &script, const std::vector<Segment> &segments)
{
    QStringList out;
    for (const Segment &s : segments) {
        const char kind = s.kind == Statement ? 'S' : s.kind == MetaCommand ? 'M' : 'D';
        out << QString::fromUtf8(QByteArray(1, kind) + (s.terminated ? "+ " : "- ") + script.mid(s.offset, s.length));
    }
    return out;
}

bool sameSplit(const Split &a, const Split &b)
{
    return a.resumable == b.resumable
        && std::equal(a.segments.cbegin(), a.segments.cend(), b.segments.cbegin(), b.segments.cend(),
                      [](const Segment &x, const Segment &y) {
                          return x.offset == y.offset && x.length == y.length && x.kind == y.kind
                              && x.terminated == y.terminated;
                      });
}

bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Where the blanks and comments starting at p end.
qint64 skipBlanksAndComments(const QByteArray &text, qint64 p, qint64 end)
{
    while (p < end) {
        if (isBlank(text[p])) {
            ++p;
        } else if (text.mid(p, 2) == "--") {
            while (p < end && text[p] != '\n' && text[p] != '\r')
                ++p;
        } else if (text.mid(p, 2) == "/*") {
            int depth = 0;
            do {
                if (text.mid(p, 2) == "/*") {
                    ++depth;
                    p += 2;
                } else if (text.mid(p, 2) == "*/") {
                    --depth;
                    p += 2;
                } else {
                    ++p;
                }
            } while (depth > 0 && p < end);
        } else {
            break;
        }
    }
    return p;
}

// The bytes between two segments may hold only what the splitter drops:
// blanks, comments, ';', the "\\" separator, the rest of a COPY command's line
// and the "\." line that ends COPY data. Anything else is a lost byte.
QString checkGap(const QByteArray &text, qint64 from, qint64 to, const Segment *before, const Segment *after)
{
    qint64 p = from;
    if (before && before->kind == CopyData && before->terminated) {
        if (text.mid(p, 2) != "\\.")
            return QStringLiteral("no \\. line after COPY data at %1").arg(p);
        p += 2;
    } else if (after && after->kind == CopyData) {
        // The command's own line: only its end may break the line.
        const qint64 lf = text.indexOf('\n', p);
        if (lf >= 0 && lf + 1 < to)
            return QStringLiteral("COPY data does not start on the next line at %1").arg(to);
        return {};
    }
    while (p < to) {
        const qint64 q = skipBlanksAndComments(text, p, to);
        if (q > p) {
            p = q;
        } else if (text[p] == ';') {
            ++p;
        } else if (text.mid(p, 2) == "\\\\") {
            p += 2;
        } else {
            return QStringLiteral("byte %1 (%2) belongs to no segment").arg(p).arg(QString::fromUtf8(text.mid(p, 20)));
        }
    }
    return p == to ? QString() : QStringLiteral("a comment runs past the next segment at %1").arg(to);
}

QString checkCoverage(const QByteArray &text, const std::vector<Segment> &segments)
{
    qint64 at = 0;
    const Segment *previous = nullptr;
    for (const Segment &s : segments) {
        if (s.offset < at || s.length < 0 || s.offset + s.length > text.size())
            return QStringLiteral("segment at %1 overlaps or leaves the script").arg(s.offset);
        const QString gap = checkGap(text, at, s.offset, previous, &s);
        if (!gap.isEmpty())
            return gap;
        if (s.kind != CopyData) {
            if (s.length == 0 || isBlank(text[s.offset]) || isBlank(text[s.offset + s.length - 1]))
                return QStringLiteral("segment at %1 is empty or has blanks at its edges").arg(s.offset);
            if (s.kind == MetaCommand && text[s.offset] != '\\')
                return QStringLiteral("meta-command at %1 does not start with a backslash").arg(s.offset);
        }
        at = s.offset + s.length;
        previous = &s;
    }
    return checkGap(text, at, text.size(), previous, nullptr);
}

} // namespace

class tst_ScriptSplitter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitsScripts_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("segments");
        QTest::newRow("empty") << QByteArray() << QStringList();
        QTest::newRow("only comments and blanks")
            << QByteArray(" -- a ; b\n/* c ; /* nested ; */ d */\t\r\n") << QStringList();
        QTest::newRow("empty statements") << QByteArray(";; ;") << QStringList();
        QTest::newRow("two statements") << QByteArray("select 1; select 2")
                                        << QStringList { "S+ select 1", "S- select 2" };
        QTest::newRow("comments between tokens stay inside")
            << QByteArray("/* a */ select /* b; */ 1 -- c;\n;") << QStringList { "S+ select /* b; */ 1" };
        QTest::newRow("quotes and dollar quotes")
            << QByteArray("select ';' ; select $$;$$; select $a$ $$; $a$; select \"x;\"\"\";")
            << QStringList { "S+ select ';'", "S+ select $$;$$", "S+ select $a$ $$; $a$", "S+ select \"x;\"\"\"" };
        QTest::newRow("escape string") << QByteArray("select E'\\';' ; select e'a''b;'; select x'1'")
                                       << QStringList { "S+ select E'\\';'", "S+ select e'a''b;'", "S- select x'1'" };
        QTest::newRow("dollar inside a word or before a digit")
            << QByteArray("select a$b$ , $1; select 2") << QStringList { "S+ select a$b$ , $1", "S- select 2" };
        QTest::newRow("unterminated string runs to the end")
            << QByteArray("select 'a; select 2") << QStringList { "S- select 'a; select 2" };
        QTest::newRow("unterminated comment runs to the end")
            << QByteArray("select 1 /* ; select 2") << QStringList { "S- select 1" };
        QTest::newRow("begin atomic")
            << QByteArray("CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT CASE WHEN true THEN 1 END; "
                          "END; select 2;")
            << QStringList {
                   "S+ CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT CASE WHEN true THEN 1 "
                   "END; END",
                   "S+ select 2"
               };
        QTest::newRow("case outside a block does not nest")
            << QByteArray("select case when true then 1 end; select 2")
            << QStringList { "S+ select case when true then 1 end", "S- select 2" };
        QTest::newRow("parentheses") << QByteArray("select (1;2); select 3")
                                     << QStringList { "S+ select (1;2)", "S- select 3" };
        QTest::newRow("unmatched close parenthesis")
            << QByteArray("select 1); select 2") << QStringList { "S+ select 1)", "S- select 2" };
        QTest::newRow("copy from stdin") << QByteArray("COPY t FROM stdin;\n1\n2\n\\.\nselect 1;")
                                         << QStringList { "S+ COPY t FROM stdin", "D+ 1\n2\n", "S+ select 1" };
        QTest::newRow("copy data with CR LF and a \\. that does not end it")
            << QByteArray("copy t (a) from STDIN; ignored\r\n\\.x\r\n\\.\r\nselect 1")
            << QStringList { "S+ copy t (a) from STDIN", "D+ \\.x\r\n", "S- select 1" };
        QTest::newRow("copy to stdout has no data")
            << QByteArray("copy t to stdout;\n1\n") << QStringList { "S+ copy t to stdout", "S- 1" };
        QTest::newRow("from stdin in parentheses is no copy")
            << QByteArray("copy (select 1 from stdin) to stdout;\nselect 2")
            << QStringList { "S+ copy (select 1 from stdin) to stdout", "S- select 2" };
        QTest::newRow("copy from stdin at the very end")
            << QByteArray("COPY t FROM stdin;") << QStringList { "S+ COPY t FROM stdin", "D- " };
        QTest::newRow("\\copy from stdin") << QByteArray("\\copy t from stdin  \n1\n\\.\nselect 1")
                                           << QStringList { "M+ \\copy t from stdin", "D+ 1\n", "S- select 1" };
        QTest::newRow("\\copy from a file") << QByteArray("\\copy t from 'f.csv'\nselect 1")
                                            << QStringList { "M+ \\copy t from 'f.csv'", "S- select 1" };
        QTest::newRow("query-ending meta-command")
            << QByteArray("select 1 \\gx") << QStringList { "S+ select 1", "M+ \\gx" };
        QTest::newRow("other meta-command") << QByteArray("select 1 \\x") << QStringList { "S- select 1", "M+ \\x" };
        QTest::newRow("meta-command separator")
            << QByteArray("\\set a 1 \\\\ \\echo :a") << QStringList { "M+ \\set a 1", "M+ \\echo :a" };
        QTest::newRow("meta-commands back to back")
            << QByteArray("\\g\\x\nselect 1") << QStringList { "M+ \\g", "M+ \\x", "S- select 1" };
        QTest::newRow("quoted meta-command arguments")
            << QByteArray("\\echo 'a \\' b' \"c \\\\ d\" `e`  \nselect 1")
            << QStringList { "M+ \\echo 'a \\' b' \"c \\\\ d\" `e`", "S- select 1" };
        QTest::newRow("rest-of-line meta-command")
            << QByteArray("\\! echo a \\\\ b; \t\nselect 1") << QStringList { "M+ \\! echo a \\\\ b;", "S- select 1" };
        QTest::newRow("lone backslash at the end")
            << QByteArray("select 1 \\") << QStringList { "S- select 1", "M+ \\" };
        QTest::newRow("escaped semicolon")
            << QByteArray("select 1\\; select 2;") << QStringList { "S+ select 1\\; select 2" };
        QTest::newRow("copy from stdin ended by \\g") << QByteArray("copy t from stdin \\g\n1\n\\.\n")
                                                      << QStringList { "S+ copy t from stdin", "M+ \\g", "D+ 1\n" };
    }

    void splitsScripts()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, segments);
        const std::vector<Segment> split = splitScript(script);
        QCOMPARE(describe(script, split), segments);
        QCOMPARE(checkCoverage(script, split), QString());
    }

    void recognisesCopyFromStdin_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<bool>("fromStdin");
        QTest::newRow("plain") << QByteArray(" t from stdin") << true;
        QTest::newRow("any case, with options") << QByteArray("s.t (a, b) FROM StdIn with csv") << true;
        QTest::newRow("file") << QByteArray("t from 'stdin'") << false;
        QTest::newRow("to stdout") << QByteArray("t to stdout") << false;
        QTest::newRow("quoted table between") << QByteArray("t from \"x\" stdin") << false;
        QTest::newRow("pstdin") << QByteArray("t from pstdin") << false;
        QTest::newRow("other byte between") << QByteArray("t from , stdin") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void recognisesCopyFromStdin()
    {
        QFETCH(QByteArray, arguments);
        QFETCH(bool, fromStdin);
        QCOMPARE(isCopyFromStdin(arguments), fromStdin);
    }

    void statementAtCaret_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QList<int>>("answers"); // one per caret position, 0 to the script's length

        QTest::newRow("empty") << QByteArray() << QList<int> { -1 };
        QTest::newRow("only a comment") << QByteArray("-- x") << QList<int> { -1, -1, -1, -1, -1 };
        QTest::newRow("two statements on a line")
            << QByteArray("select 1; select 2")
            << QList<int> { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
        QTest::newRow("comment after the semicolon")
            << QByteArray("select 1;   -- note")
            << QList<int> { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
        QTest::newRow("empty line after the statement")
            << QByteArray("select 1;\n\nx") << QList<int> { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 1, 1 };
        // The ';' in the comment is no statement end, so the reach stops at the
        // statement; the real ';' comes on the next line.
        QTest::newRow("semicolon inside a trailing comment")
            << QByteArray("a -- ;\n;\n\nb") << QList<int> { 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 1, 1 };
        QTest::newRow("semicolon inside a block comment before the real one")
            << QByteArray("a /*;*/ ;\n\nb") << QList<int> { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 1, 1 };
        QTest::newRow("caret before a statement on its line") << QByteArray("\n  b") << QList<int> { -1, 0, 0, 0, 0 };
        QTest::newRow("meta-command then statement")
            << QByteArray("select 1 \\gx\nselect 2;")
            << QList<int> { 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2 };
        QTest::newRow("copy data answers its statement")
            << QByteArray("copy t from stdin;\n1\n\\.\nselect 1;")
            << QList<int> { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2 };
    }

    void statementAtCaret()
    {
        QFETCH(QByteArray, script);
        QFETCH(QList<int>, answers);
        QCOMPARE(answers.size(), script.size() + 1);
        const std::vector<Segment> segments = splitScript(script);
        QList<int> got;
        for (qint64 pos = 0; pos <= script.size(); ++pos)
            got << statementAt(script, segments, pos);
        QCOMPARE(got, answers);
    }

    void caretOutsideTheScriptFindsNoLineBreakBeyondIt()
    {
        const QByteArray script("select 1");
        const std::vector<Segment> segments = splitScript(script);
        QCOMPARE(statementAt(script, segments, 100), 0);
        QCOMPARE(statementAt(script, segments, -5), 0);
    }

    // PostgreSQL's own regression scripts: every byte accounted for, and the
    // statements of each stretch of plain SQL as libpg_query splits them.
    void splitsRegressionScripts_data()
    {
        QTest::addColumn<QString>("path");
        const QString dir = regressionSqlDir();
        if (dir.isEmpty())
            return;
        const QStringList files = QDir(dir).entryList({ QStringLiteral("*.sql") }, QDir::Files, QDir::Name);
        for (const QString &file : files)
            QTest::newRow(qPrintable(file)) << QDir(dir).filePath(file);
    }

    void splitsRegressionScripts()
    {
        VARNHOLD_REQUIRE(!regressionSqlDir().isEmpty(), "the regression SQL folder (VARNHOLD_REGRESS_SQL)");
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray script = file.readAll();
        const std::vector<Segment> segments = splitScript(script);
        QCOMPARE(checkCoverage(script, segments), QString());

        // Stretches between meta-commands and COPY data hold only SQL.
        size_t i = 0;
        qint64 stretchStart = 0;
        while (i <= segments.size()) {
            size_t j = i;
            while (j < segments.size() && segments[j].kind == Statement)
                ++j;
            const qint64 stretchEnd = j < segments.size() ? segments[j].offset : script.size();
            compareStretch(script, stretchStart, stretchEnd, segments, i, j);
            if (j == segments.size())
                break;
            stretchStart = segments[j].offset + segments[j].length;
            if (segments[j].kind == CopyData && segments[j].terminated)
                stretchStart = script.indexOf('\n', stretchStart) + 1;
            i = j + 1;
            if (stretchStart <= 0)
                break;
        }
    }

    // The same scripts edited at sixteen places each, in ways that move
    // statement ends: a split resumed from the one before the edit is the
    // split of the edited text.
    void resumesSplitsAfterEdits_data() { splitsRegressionScripts_data(); }

    void resumesSplitsAfterEdits()
    {
        VARNHOLD_REQUIRE(!regressionSqlDir().isEmpty(), "the regression SQL folder (VARNHOLD_REGRESS_SQL)");
        QFETCH(QString, path);
        const QByteArray script = readFile(path);
        const Split split = splitResumable(script);
        // Bytes typed at each place; the empty one deletes a byte instead.
        const char *const insertions[]
            = { "x", ";", "\n", "$$", "'", "(", "\\", "/*", "\n\\.\n", "\nCOPY x FROM stdin;\n", "" };
        for (int place = 0; place < 16; ++place) {
            const qint64 at = script.size() * place / 16;
            for (const char *inserted : insertions) {
                QByteArray edited = script;
                if (*inserted)
                    edited.insert(at, inserted);
                else
                    edited.remove(at, 1);
                QVERIFY2(sameSplit(splitAfterEdit(edited, script, split, nullptr), splitResumable(edited)),
                         qPrintable(QStringLiteral("at %1, %2").arg(at).arg(inserted)));
            }
        }
    }

private:
    // Our statements in [from, to) against libpg_query's. The parser's split
    // is the reference where the stretch parses; the regression scripts are
    // full of deliberate errors, so elsewhere the scanner's split is, except
    // where it is known to differ on purpose:
    // - the scanner cuts a BEGIN ATOMIC body at its inner semicolons, while
    //   the server (and the parser's split, and ours) keep it whole;
    // - "\;" keeps a statement going in psql and here, while libpg_query cuts
    //   at its ';';
    // - libpg_query drops a statement of one bare word (a lone psql variable
    //   such as ":qry;" that psql replaces with a query), which stays here;
    // - psql variables inside quotes or names (:'v', :"v") are plain tokens
    //   for both, so they need nothing.
    void compareStretch(const QByteArray &script, qint64 from, qint64 to, const std::vector<Segment> &segments,
                        size_t first, size_t last)
    {
        // The server also takes COPY ... FROM STDOUT as reading from the client;
        // only FROM STDIN starts COPY data here, so such rows split as SQL up to
        // their "\." line (insert.sql has one). Those stretches are left out.
        if (script.mid(to, 2) == "\\.")
            return;
        const QByteArray text = script.mid(from, to - from);
        std::vector<ReferenceStatement> reference;
        if (!referenceSplit(text, ReferenceSplit::Parser, &reference)) {
            const QByteArray lower = text.toLower();
            if (lower.contains("atomic") || text.contains("\\;"))
                return;
            // A stretch neither can read (bad numbers, unterminated quotes on
            // purpose) has no reference; the coverage check above still holds.
            if (!referenceSplit(text, ReferenceSplit::Scanner, &reference))
                return;
        }
        // Empty statements (";;") give no segment here, and libpg_query drops
        // a statement of one bare word, such as a lone psql variable (":qry;")
        // that psql replaces with a query: those are left out on both sides.
        const auto oneWord = [](QByteArrayView t) {
            while (!t.isEmpty() && isBlank(t.back()))
                t.chop(1);
            for (char c : t) {
                if (isBlank(c) || c == '\'')
                    return false;
            }
            return true;
        };
        std::vector<ReferenceStatement> statements;
        for (const ReferenceStatement &r : reference) {
            qint64 start = r.offset;
            // The "\\" separator after a meta-command is psql's, not SQL.
            for (qint64 q = -1; q != start;) {
                q = start;
                start = skipBlanksAndComments(text, start, r.offset + r.length);
                if (text.mid(start, 2) == "\\\\")
                    start += 2;
            }
            if (start < r.offset + r.length
                && !oneWord(QByteArrayView(text).sliced(start, r.offset + r.length - start)))
                statements.push_back({ start, r.offset + r.length - start });
        }
        std::vector<Segment> mine;
        for (size_t k = first; k < last; ++k) {
            if (!oneWord(QByteArrayView(script).sliced(segments[k].offset, segments[k].length)))
                mine.push_back(segments[k]);
        }
        for (size_t k = 0; k < std::min(statements.size(), mine.size()); ++k) {
            const Segment &s = mine[k];
            const qint64 start = s.offset - from;
            const qint64 end = start + s.length;
            const qint64 referenceEnd = statements[k].offset + statements[k].length;
            // Theirs may keep trailing blanks and comments; ours stops at the last token.
            const bool agree = start == statements[k].offset && end <= referenceEnd
                && skipBlanksAndComments(text, end, referenceEnd) == referenceEnd;
            if (!agree)
                QCOMPARE(QString::fromUtf8(text.mid(start, s.length)),
                         QString::fromUtf8(text.mid(statements[k].offset, statements[k].length)));
        }
        if (mine.size() != statements.size()) {
            QStringList ours;
            QStringList theirs;
            for (const Segment &s : mine)
                ours << QString::fromUtf8(script.mid(s.offset, s.length));
            for (const ReferenceStatement &r : statements)
                theirs << QString::fromUtf8(text.mid(r.offset, r.length));
            QCOMPARE(ours, theirs);
        }
    }
};

QTEST_GUILESS_MAIN(tst_ScriptSplitter)
#include "tst_scriptsplitter.moc"
