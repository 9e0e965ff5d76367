/*
 * Checks the SQL tokenizer and the keyword, type name and quoting lookups beside it. Short texts
 * pin the tokens and the ScanState left behind, which carries open comments, strings and function
 * bodies from one tokenize call to the next. Whole regression scripts then show that no byte is
 * lost, that scanning line by line equals scanning in one go, and that token bounds match those of
 * the server's scanner apart from listed differences. Tokens are turned into text for comparison,
 * so a failure can be read directly.
 */
#include "language/keywords.h"
#include "language/tokenizer.h"
#include "support/pgqueryscan.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <vector>

using namespace varnhold::sql;
using namespace varnhold::test;

// Lets a ScanState be a column of test data in stateAfterText_data. It must stand outside any
// namespace.
Q_DECLARE_METATYPE(varnhold::sql::ScanState)

namespace {

// The value of the kind is the index into the list, so the names must keep the order of TokenKind,
// and a new kind needs a name at its own place. Some labels are shortened: "Delimiter" stands for
// DollarQuoteDelimiter, "Backslash" for BackslashCommand.
const char *kindName(TokenKind kind)
{
    static const char *const names[] = { "Whitespace",  "Comment",   "Keyword",      "Identifier", "QuotedIdentifier",
                                         "String",      "Delimiter", "DollarText",   "Number",     "Operator",
                                         "Punctuation", "Parameter", "PsqlVariable", "Backslash",  "Unknown" };
    return names[int(kind)];
}

// One line per token: kind, text, and '*' when it lies in a function body.
// Whitespace is shown without its text.
QStringList describe(QByteArrayView text, const std::vector<Token> &tokens)
{
    QStringList out;
    for (const Token &t : tokens) {
        QString line = QLatin1String(kindName(t.kind));
        // Offsets and lengths count bytes, so the slice is taken first and decoded from UTF-8
        // afterwards.
        if (t.kind != TokenKind::Whitespace)
            line += QLatin1Char(' ') + QString::fromUtf8(text.sliced(t.offset, t.length));
        if (t.inBody)
            line += QLatin1Char('*');
        out.append(line);
    }
    return out;
}

// Every byte covered once, in order, by tokens of positive length.
bool coversExactly(qint64 size, const std::vector<Token> &tokens, QString *why)
{
    // next is where the previous token ended, so gaps, overlaps and empty tokens all show up as a
    // mismatch. Tokens (0, 2) and (3, 2) fail at the second one: it starts at 3 where 2 was
    // expected.
    qint64 next = 0;
    for (const Token &t : tokens) {
        if (t.offset != next || t.length < 1) {
            *why = QStringLiteral("token at %1 (length %2), expected one at %3").arg(t.offset).arg(t.length).arg(next);
            return false;
        }
        next += t.length;
    }
    // Catches tokens that stop before the end of the text. An empty text without tokens passes.
    if (next != size) {
        *why = QStringLiteral("tokens end at %1 of %2 bytes").arg(next).arg(size);
        return false;
    }
    return true;
}

// Each line keeps its line break, so the pieces joined together are the text again and their sizes
// add up to offsets in it. "a\nb" gives "a\n" and "b", "a\n" gives one line, and an empty text
// gives none.
QList<QByteArray> linesOf(const QByteArray &text)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        end = end < 0 ? text.size() : end + 1;
        lines.append(text.mid(start, end - start));
        start = end;
    }
    return lines;
}

// Builds an expected state. As the rows of stateAfterText_data show, open is 0 for nothing, 1 for
// a comment, 2 for a plain string, 3 for an escape string, 4 for a quoted identifier and 5 for a
// dollar string. pending is 1 when a dollar quote would start a function body, and 2 when a
// language name is awaited.
ScanState stateOf(quint8 open, int depth = 0, QByteArray dollar = {}, QByteArray body = {}, quint8 pending = 0)
{
    ScanState s;
    s.openConstruct = open;
    s.commentDepth = depth;
    s.dollarTag = dollar;
    s.bodyTag = body;
    s.pending = pending;
    return s;
}

// Read without text mode, so line endings stay as they are in the file. A file that cannot be
// opened gives an empty array.
QByteArray regressionFile(const QString &name)
{
    QFile file(QDir(regressionSqlDir()).filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_Tokenizer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tokens_data();
    void tokens();
    void stateAcrossLines_data();
    void stateAcrossLines();
    void stateAfterText_data();
    void stateAfterText();
    void emptyTextLeavesStateAsItWas();
    void keywordCategories_data();
    void keywordCategories();
    void allKeywordsAreTheParsersTable();
    void builtinTypeNames_data();
    void builtinTypeNames();
    void identifierQuoting_data();
    void identifierQuoting();
    void regressionScriptsLoseNoByteAndReadTheSameLineByLine();
    void regressionScriptsAgreeWithTheServersScanner();
};

void tst_Tokenizer::tokens_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("cast") << QByteArray("SELECT x::int FROM t")
                          << QStringList { "Keyword SELECT", "Whitespace",  "Identifier x",
                                           "Operator ::",    "Keyword int", "Whitespace",
                                           "Keyword FROM",   "Whitespace",  "Identifier t" };
    // AS makes the dollar quote a function body: its contents are read as SQL and marked with '*',
    // while the two delimiters are not marked.
    QTest::newRow("function body")
        << QByteArray("CREATE FUNCTION f() RETURNS int AS $$ SELECT 1 $$ LANGUAGE sql")
        << QStringList { "Keyword CREATE", "Whitespace",      "Keyword FUNCTION", "Whitespace",      "Identifier f",
                         "Punctuation (",  "Punctuation )",   "Whitespace",       "Keyword RETURNS", "Whitespace",
                         "Keyword int",    "Whitespace",      "Keyword AS",       "Whitespace",      "Delimiter $$",
                         "Whitespace*",    "Keyword SELECT*", "Whitespace*",      "Number 1*",       "Whitespace*",
                         "Delimiter $$",   "Whitespace",      "Keyword LANGUAGE", "Whitespace",      "Keyword sql" };
    // Without AS or DO before it, the contents stay one piece of text.
    QTest::newRow("plain dollar string") << QByteArray("SELECT $$x$$")
                                         << QStringList { "Keyword SELECT", "Whitespace", "Delimiter $$",
                                                          "DollarText x", "Delimiter $$" };
    // The language name may stand between DO and the body without ending the wait for it.
    QTest::newRow("do language") << QByteArray("DO LANGUAGE plpgsql $b$ BEGIN END $b$")
                                 << QStringList { "Keyword DO",    "Whitespace",         "Keyword LANGUAGE",
                                                  "Whitespace",    "Identifier plpgsql", "Whitespace",
                                                  "Delimiter $b$", "Whitespace*",        "Keyword BEGIN*",
                                                  "Whitespace*",   "Keyword END*",       "Whitespace*",
                                                  "Delimiter $b$" };
    QTest::newRow("a word between AS and the delimiter disarms")
        << QByteArray("AS x $$y$$") << QStringList { "Keyword AS",   "Whitespace",   "Identifier x", "Whitespace",
                                                     "Delimiter $$", "DollarText y", "Delimiter $$" };
    // Only the outer quote is read as SQL. The inner $q$ string stays text, but it lies in the
    // body and is marked.
    QTest::newRow("nested dollar string in a body")
        << QByteArray("AS $$ $q$ ; $q$ $$")
        << QStringList { "Keyword AS",      "Whitespace",    "Delimiter $$", "Whitespace*", "Delimiter $q$",
                         "DollarText  ; *", "Delimiter $q$", "Whitespace*",  "Delimiter $$" };
    // The body's delimiter outranks a string left open inside it, so x is already outside the body
    // and outside the string.
    QTest::newRow("string cut at the body's end")
        << QByteArray("AS $$ 'open $$ x")
        << QStringList { "Keyword AS",     "Whitespace",   "Delimiter $$", "Whitespace*",
                         "String 'open *", "Delimiter $$", "Whitespace",   "Identifier x" };
    // The server ends the body at the first "$$" even right after a word.
    QTest::newRow("body closes right after a word")
        << QByteArray("AS $$ end$$ x")
        << QStringList { "Keyword AS",   "Whitespace",   "Delimiter $$", "Whitespace*",
                         "Keyword end*", "Delimiter $$", "Whitespace",   "Identifier x" };
    QTest::newRow("variable name stops at the body's end")
        << QByteArray("AS $b$ :v$b$") << QStringList { "Keyword AS",  "Whitespace",       "Delimiter $b$",
                                                       "Whitespace*", "PsqlVariable :v*", "Delimiter $b$" };
    // The first "$$" in the body closes it, and that takes the dollar that would have completed
    // $x$. What remains is a lone dollar and the word x.
    QTest::newRow("dollar tag running into the body's end")
        << QByteArray("AS $$ $x$$") << QStringList { "Keyword AS", "Whitespace",    "Delimiter $$", "Whitespace*",
                                                     "Unknown $*", "Identifier x*", "Delimiter $$" };
    // Outside a body a dollar inside a word belongs to the word, so no dollar quote starts here.
    QTest::newRow("dollar in a word outside a body") << QByteArray("a$$b") << QStringList { "Identifier a$$b" };
    QTest::newRow("escape string with backslash quote")
        << QByteArray("E'it\\'s'") << QStringList { "String E'it\\'s'" };
    QTest::newRow("escape string with doubled quote") << QByteArray("e'a''b'") << QStringList { "String e'a''b'" };
    QTest::newRow("unicode string") << QByteArray("U&'d\\0061t'") << QStringList { "String U&'d\\0061t'" };
    QTest::newRow("unicode identifier") << QByteArray("U&\"x\"") << QStringList { "QuotedIdentifier U&\"x\"" };
    QTest::newRow("national string") << QByteArray("N'x'") << QStringList { "String N'x'" };
    QTest::newRow("bit strings") << QByteArray("B'01' x'1F'")
                                 << QStringList { "String B'01'", "Whitespace", "String x'1F'" };
    QTest::newRow("doubled quote in string and identifier")
        << QByteArray("'a''b' \"c\"\"d\"")
        << QStringList { "String 'a''b'", "Whitespace", "QuotedIdentifier \"c\"\"d\"" };
    QTest::newRow("hex number") << QByteArray("0x1F") << QStringList { "Number 0x1F" };
    QTest::newRow("binary digits unchecked") << QByteArray("0b12") << QStringList { "Number 0b12" };
    QTest::newRow("underscores") << QByteArray("1_000") << QStringList { "Number 1_000" };
    QTest::newRow("exponent") << QByteArray("1.5e-3") << QStringList { "Number 1.5e-3" };
    QTest::newRow("leading dot") << QByteArray(".5") << QStringList { "Number .5" };
    // The second dot is not taken as the start of ".5", because it follows another dot.
    QTest::newRow("dots before a digit") << QByteArray(
        "a..5") << QStringList { "Identifier a", "Punctuation .", "Punctuation .", "Number 5" };
    // The first dot is not taken into the number, as it would be in "1.", because a second dot
    // follows.
    QTest::newRow("range") << QByteArray("1..10")
                           << QStringList { "Number 1", "Punctuation .", "Punctuation .", "Number 10" };
    QTest::newRow("trailing dot at end") << QByteArray("1.") << QStringList { "Number 1." };
    // With no digit after the e there is no exponent, so the number ends before it.
    QTest::newRow("exponent needs a digit") << QByteArray("1e") << QStringList { "Number 1", "Identifier e" };
    QTest::newRow("parameter") << QByteArray("$1") << QStringList { "Parameter $1" };
    QTest::newRow("lone dollar") << QByteArray("$") << QStringList { "Unknown $" };
    // No second dollar closes the tag, so the dollar stands alone and the a is an ordinary word.
    QTest::newRow("dollar tag at the end") << QByteArray("$a") << QStringList { "Unknown $", "Identifier a" };
    QTest::newRow("psql variables") << QByteArray(":name :'name' :\"n m\"")
                                    << QStringList { "PsqlVariable :name", "Whitespace", "PsqlVariable :'name'",
                                                     "Whitespace", "PsqlVariable :\"n m\"" };
    // The quote is never closed, so this is no variable. The colon stands alone and the rest is an
    // open string.
    QTest::newRow("unclosed quoted variable")
        << QByteArray(":'name\n") << QStringList { "Punctuation :", "String 'name\n" };
    QTest::newRow("assignment operator") << QByteArray(":=") << QStringList { "Operator :=" };
    QTest::newRow("colon before digit") << QByteArray(":1") << QStringList { "Punctuation :", "Number 1" };
    QTest::newRow("colon at the end") << QByteArray("a:") << QStringList { "Identifier a", "Punctuation :" };
    QTest::newRow("comment after identifier") << QByteArray("a-->b") << QStringList { "Identifier a", "Comment -->b" };
    QTest::newRow("operator run") << QByteArray("1+-2") << QStringList { "Number 1", "Operator +-", "Number 2" };
    QTest::newRow("operator stops before comment")
        << QByteArray("x*/*c*/") << QStringList { "Identifier x", "Operator *", "Comment /*c*/" };
    QTest::newRow("nested block comment")
        << QByteArray("/* a /* b */ c */x") << QStringList { "Comment /* a /* b */ c */", "Identifier x" };
    // The carriage return goes to the whitespace with the line feed and not to the comment.
    QTest::newRow("line comment stops at CR")
        << QByteArray("-- a\r\nb") << QStringList { "Comment -- a", "Whitespace", "Identifier b" };
    QTest::newRow("backslash command") << QByteArray("\\set a 1\nx")
                                       << QStringList { "Backslash \\set a 1", "Whitespace", "Identifier x" };
    QTest::newRow("punctuation") << QByteArray("([],;)")
                                 << QStringList { "Punctuation (", "Punctuation [", "Punctuation ]",
                                                  "Punctuation ,", "Punctuation ;", "Punctuation )" };
    // The length is given because the literal holds a NUL, at which the array would otherwise end.
    QTest::newRow("NUL and other bytes") << QByteArray("a\0{", 3)
                                         << QStringList { "Identifier a", QString("Unknown ") + QChar(0), "Unknown {" };
    // The ï is two bytes in UTF-8, and both count as part of the word.
    QTest::newRow("non-ASCII word bytes") << QByteArray("naïve") << QStringList { "Identifier naïve" };
}

void tst_Tokenizer::tokens()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);
    // A fresh state for each row, so the text is read as the start of a script.
    ScanState state;
    const std::vector<Token> tokens = tokenize(text, &state);
    QString why;
    // Comes before describe, which slices the text by the offsets checked here.
    QVERIFY2(coversExactly(text.size(), tokens, &why), qPrintable(why));
    QCOMPARE(describe(text, tokens), expected);
}

void tst_Tokenizer::stateAcrossLines_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("block comment over two lines")
        << QByteArray("/* a /* b */\nc */ d")
        << QStringList { "Comment /* a /* b */\n", "Comment c */", "Whitespace", "Identifier d" };
    QTest::newRow("comment and line break keep AS armed")
        << QByteArray("AS -- note\n$$ x $$")
        << QStringList { "Keyword AS",  "Whitespace",    "Comment -- note", "Whitespace",  "Delimiter $$",
                         "Whitespace*", "Identifier x*", "Whitespace*",     "Delimiter $$" };
    QTest::newRow("string over lines") << QByteArray("'a\nb' c")
                                       << QStringList { "String 'a\n", "String b'", "Whitespace", "Identifier c" };
    // The backslash escapes the line break, which is the last byte of its line, so no half-read
    // escape has to be carried over.
    QTest::newRow("escape string over lines")
        << QByteArray("E'a\\\nb' c") << QStringList { "String E'a\\\n", "String b'", "Whitespace", "Identifier c" };
    // A dollar string gives one DollarText for each line, so the split is visible in the expected
    // list.
    QTest::newRow("dollar string over lines")
        << QByteArray("$t$a\nb$t$")
        << QStringList { "Delimiter $t$", "DollarText a\n", "DollarText b", "Delimiter $t$" };
    QTest::newRow("body over lines") << QByteArray("AS $$\nselect 1\n$$;")
                                     << QStringList { "Keyword AS",      "Whitespace",   "Delimiter $$", "Whitespace*",
                                                      "Keyword select*", "Whitespace*",  "Number 1*",    "Whitespace*",
                                                      "Delimiter $$",    "Punctuation ;" };
}

// The editor's lexer hands one line at a time, carrying the state.
void tst_Tokenizer::stateAcrossLines()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, expected);
    // One state for the whole script; the lines have to be passed in order, each starting from
    // what the one before left.
    ScanState state;
    QStringList got;
    for (const QByteArray &line : linesOf(script)) {
        const std::vector<Token> tokens = tokenize(line, &state);
        QString why;
        QVERIFY2(coversExactly(line.size(), tokens, &why), qPrintable(why));
        got += describe(line, tokens);
    }
    QCOMPARE(got, expected);
}

void tst_Tokenizer::stateAfterText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<ScanState>("expected");

    QTest::newRow("closed everything") << QByteArray("select 'a' /* b */ $$c$$") << stateOf(0);
    // Opened twice and closed once, which leaves a depth of 1.
    QTest::newRow("open nested comment") << QByteArray("/* a /* b */") << stateOf(1, 1);
    QTest::newRow("open string") << QByteArray("select 'abc") << stateOf(2);
    // The backslash takes away the closing meaning of the last quote, so the string is still open.
    QTest::newRow("open escape string") << QByteArray("E'a\\'") << stateOf(3);
    QTest::newRow("open quoted identifier") << QByteArray("\"ab") << stateOf(4);
    QTest::newRow("open unicode identifier") << QByteArray("U&\"ab") << stateOf(4);
    // The stored tag includes both of its dollars, so it can be matched as it stands.
    QTest::newRow("open dollar string") << QByteArray("$x$ abc") << stateOf(5, 0, "$x$");
    QTest::newRow("armed by AS") << QByteArray("AS ") << stateOf(0, 0, {}, {}, 1);
    QTest::newRow("armed by do, any case") << QByteArray("dO /* c */") << stateOf(0, 0, {}, {}, 1);
    // LANGUAGE moves the state from 1 to 2, and the name in the next row brings it back to 1.
    QTest::newRow("language seen") << QByteArray("DO LANGUAGE") << stateOf(0, 0, {}, {}, 2);
    QTest::newRow("language name re-arms") << QByteArray("DO LANGUAGE plpgsql") << stateOf(0, 0, {}, {}, 1);
    QTest::newRow("punctuation disarms") << QByteArray("AS (") << stateOf(0);
    QTest::newRow("trailing minus disarms") << QByteArray("AS -") << stateOf(0);
    // Nothing is open between two tokens of a body, so openConstruct stays 0 and only bodyTag
    // tells that the body goes on.
    QTest::newRow("open body") << QByteArray("AS $f$ select") << stateOf(0, 0, {}, "$f$");
    // Both tags are needed here: the inner one to end the string, the outer one to end the body.
    QTest::newRow("dollar string inside open body") << QByteArray("AS $f$ $x$ abc") << stateOf(5, 0, "$x$", "$f$");
    // The end of the body also ends the comment, so neither may be left in the state.
    QTest::newRow("comment cut by the body's end") << QByteArray("AS $$ /* x $$") << stateOf(0);
    QTest::newRow("dollar string cut by the body's end") << QByteArray("AS $$ $q$ x $$") << stateOf(0);
    QTest::newRow("body closed") << QByteArray("AS $$ x $$") << stateOf(0);
}

void tst_Tokenizer::stateAfterText()
{
    QFETCH(QByteArray, text);
    QFETCH(ScanState, expected);
    ScanState state;
    tokenize(text, &state);
    // Compared field by field, so a failure names the one that differs.
    QCOMPARE(int(state.openConstruct), int(expected.openConstruct));
    QCOMPARE(state.commentDepth, expected.commentDepth);
    QCOMPARE(state.dollarTag, expected.dollarTag);
    QCOMPARE(state.bodyTag, expected.bodyTag);
    QCOMPARE(int(state.pending), int(expected.pending));
}

void tst_Tokenizer::emptyTextLeavesStateAsItWas()
{
    // A dollar string inside a body, so that both tags would show a change.
    ScanState state = stateOf(5, 0, "$x$", "$f$", 0);
    const ScanState before = state;
    // A view with null data and an array with no bytes are both tried; neither may give a token or
    // touch the state.
    QVERIFY(tokenize(QByteArrayView(), &state).empty());
    QVERIFY(tokenize(QByteArray(""), &state).empty());
    QVERIFY(state == before);
}

void tst_Tokenizer::keywordCategories_data()
{
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<int>("category"); // -1: not a keyword

    QTest::newRow("SELECT") << QByteArray("SELECT") << int(KeywordCategory::Reserved);
    QTest::newRow("select") << QByteArray("select") << int(KeywordCategory::Reserved);
    QTest::newRow("abort") << QByteArray("abort") << int(KeywordCategory::Unreserved);
    QTest::newRow("name") << QByteArray("name") << int(KeywordCategory::Unreserved);
    QTest::newRow("language") << QByteArray("LanGuage") << int(KeywordCategory::Unreserved);
    QTest::newRow("int") << QByteArray("int") << int(KeywordCategory::ColumnName);
    QTest::newRow("left") << QByteArray("left") << int(KeywordCategory::TypeFunctionName);
    QTest::newRow("empty") << QByteArray() << -1;
    QTest::newRow("users") << QByteArray("users") << -1;
    QTest::newRow("64 bytes") << QByteArray(64, 'a') << -1;
    // The length of 7 keeps the NUL in the word. The lookup has to compare the full length and not
    // stop at the NUL.
    QTest::newRow("keyword with a NUL after it") << QByteArray("select\0", 7) << -1;
    QTest::newRow("non-ASCII") << QByteArray("sélect") << -1;
}

void tst_Tokenizer::keywordCategories()
{
    QFETCH(QByteArray, word);
    QFETCH(int, category);
    const auto got = keywordCategory(word);
    // A word without a category is read as -1, as the rows write it.
    QCOMPARE(got ? int(*got) : -1, category);
}

void tst_Tokenizer::allKeywordsAreTheParsersTable()
{
    const std::vector<QByteArray> words = allKeywords();
    // The fixed count makes any keyword added or removed show up here.
    QCOMPARE(words.size(), size_t(494));
    QCOMPARE(words.front(), QByteArray("abort"));
    QCOMPARE(words.back(), QByteArray("zone"));
    for (size_t i = 0; i < words.size(); ++i) {
        QVERIFY2(words[i] == words[i].toLower(), words[i].constData());
        // Each listed word must be found by the lookup in lower and in upper case, so list and
        // lookup cannot drift apart.
        QVERIFY2(keywordCategory(words[i]), words[i].constData());
        QVERIFY2(keywordCategory(words[i].toUpper()), words[i].constData());
        // Strictly ascending, which also rules out duplicates.
        if (i > 0)
            QVERIFY2(words[i - 1] < words[i], words[i].constData());
    }
}

void tst_Tokenizer::builtinTypeNames_data()
{
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<bool>("builtin");

    QTest::newRow("upper case") << QByteArray("TIMESTAMPTZ") << true;
    QTest::newRow("range") << QByteArray("int4range") << true;
    QTest::newRow("first") << QByteArray("anyarray") << true;
    QTest::newRow("last") << QByteArray("xml") << true;
    // int4r is only the beginning of int4range; the whole word has to match.
    QTest::newRow("prefix of a name") << QByteArray("int4r") << false;
    QTest::newRow("phrase") << QByteArray("timestamp with time zone") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("64 bytes") << QByteArray(64, 'x') << false;
}

void tst_Tokenizer::builtinTypeNames()
{
    QFETCH(QByteArray, word);
    QFETCH(bool, builtin);
    QCOMPARE(isBuiltinTypeName(word), builtin);
}

void tst_Tokenizer::identifierQuoting_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("needsQuotes");

    QTest::newRow("plain") << QByteArray("users") << false;
    QTest::newRow("dollar inside") << QByteArray("a$b") << false;
    // Being a keyword is not enough to need quotes: name is unreserved and passes bare, while user
    // and int below do not.
    QTest::newRow("unreserved keyword") << QByteArray("name") << false;
    QTest::newRow("underscore first") << QByteArray("_x1") << false;
    // The server folds unquoted names to lower case, so Users without quotes would mean users.
    QTest::newRow("upper case") << QByteArray("Users") << true;
    QTest::newRow("reserved keyword") << QByteArray("user") << true;
    QTest::newRow("column-name keyword") << QByteArray("int") << true;
    QTest::newRow("digit first") << QByteArray("1a") << true;
    // A dollar is accepted inside a name, as in a$b above, but not as its first character.
    QTest::newRow("dollar first") << QByteArray("$x") << true;
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("non-ASCII") << QByteArray("naïve") << true;
    QTest::newRow("blank") << QByteArray("a b") << true;
}

void tst_Tokenizer::identifierQuoting()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, needsQuotes);
    QCOMPARE(identifierNeedsQuoting(name), needsQuotes);
}

void tst_Tokenizer::regressionScriptsLoseNoByteAndReadTheSameLineByLine()
{
    // Checked before the listing, because QDir takes an empty path for the current directory.
    VARNHOLD_REQUIRE(!regressionSqlDir().isEmpty(), "the regression SQL scripts");
    const QStringList files = QDir(regressionSqlDir()).entryList({ "*.sql" }, QDir::Files, QDir::Name);
    // Without this, a directory with no scripts would pass without testing anything.
    QVERIFY(files.size() > 100);
    for (const QString &name : files) {
        const QByteArray script = regressionFile(name);
        ScanState whole;
        const std::vector<Token> tokens = tokenize(script, &whole);
        QString why;
        QVERIFY2(coversExactly(script.size(), tokens, &why), qPrintable(name + ": " + why));

        // Line by line, as the editor colours it: every byte gets the same kind
        // and body flag, and the state at the end is the same.
        std::vector<quint8> kinds(size_t(script.size()));
        // Kind and body flag share one byte, the flag in the top bit, so kinds must stay below
        // 128. A Keyword is 2, and 130 inside a body; failures print these numbers.
        for (const Token &t : tokens)
            std::fill_n(kinds.begin() + t.offset, t.length, quint8(int(t.kind) | (t.inBody ? 0x80 : 0)));
        ScanState carried;
        // Where the current line starts in the script. Offsets from the line scan count from the
        // line's start, so base is added to compare them with the whole scan.
        qint64 base = 0;
        for (const QByteArray &line : linesOf(script)) {
            const std::vector<Token> lineTokens = tokenize(line, &carried);
            QVERIFY2(coversExactly(line.size(), lineTokens, &why), qPrintable(name + ": " + why));
            for (const Token &t : lineTokens) {
                const quint8 k = quint8(int(t.kind) | (t.inBody ? 0x80 : 0));
                // Compared byte by byte and not token by token, because a comment or string over
                // several lines is one token in the whole scan and several here.
                for (qint64 i = 0; i < t.length; ++i) {
                    if (kinds[size_t(base + t.offset + i)] != k) {
                        QFAIL(qPrintable(QStringLiteral("%1: byte %2 read as %3 line by line, %4 whole")
                                             .arg(name)
                                             .arg(base + t.offset + i)
                                             .arg(k)
                                             .arg(kinds[size_t(base + t.offset + i)])));
                    }
                }
            }
            base += line.size();
        }
        // Equal bytes are not enough: something left open at the end shows only in the state.
        QVERIFY2(carried == whole, qPrintable(name));
    }
}

// Every token of the server's own scanner starts and ends where one of ours
// does, except where we read differently on purpose:
// - a dollar-quoted string is one token there, delimiters and text (or the
//   tokens of a function body) here;
// - strings continued over a line break ('a' newline 'b') are one token there;
// - ".." is one token there, two '.' here;
// - psql variables (:name, :'name') are one token here, and a backslash
//   command with its arguments up to the line end;
// - an operator run is one token here: the server splits some runs ("+-",
//   "=>" after another operator byte) by its own operator rules.
void tst_Tokenizer::regressionScriptsAgreeWithTheServersScanner()
{
    namespace pgq = varnhold::test::pgquery;
    VARNHOLD_REQUIRE(!regressionSqlDir().isEmpty(), "the regression SQL scripts");
    const QStringList files = QDir(regressionSqlDir()).entryList({ "*.sql" }, QDir::Files, QDir::Name);
    qint64 exact = 0;
    QStringList disagreements;
    for (const QString &name : files) {
        QByteArray script = regressionFile(name);
        pgq::PgQueryScanTokensResult ref = pgq::pg_query_scan_tokens(script.constData());
        if (ref.error) {
            // The server's scanner rejects a few scripts whole (they test its
            // errors); compare the part before the line it stops at.
            const qsizetype lineStart = script.lastIndexOf('\n', qMax(ref.error->cursorpos - 1, 0));
            // The line start above is computed from the error first, because this call releases
            // it. cursorpos counts from one, hence the subtraction there, and the lower bound of 0
            // keeps a negative index from meaning a search from the end.
            pgq::pg_query_free_scan_tokens_result(ref);
            // Cuts at the line break before the error. With no break before it the index is -1,
            // and the script becomes empty.
            script.truncate(qMax(lineStart, 0));
            ref = pgq::pg_query_scan_tokens(script.constData());
            QVERIFY2(!ref.error, qPrintable(name));
        }
        ScanState state;
        const std::vector<Token> tokens = tokenize(script, &state);
        // Maps each byte to the index of our token that covers it, so that a position from the
        // server's scanner leads straight to one of ours.
        std::vector<int> owner(size_t(script.size()), -1);
        for (size_t i = 0; i < tokens.size(); ++i)
            std::fill_n(owner.begin() + tokens[i].offset, tokens[i].length, int(i));
        for (int k = 0; k < ref.n_tokens; ++k) {
            const qint64 s = ref.tokens[k].start, e = ref.tokens[k].end;
            // The end is exclusive, so the last byte is e - 1. For ".." in "1..10" s is 1 and e is
            // 3: a is the first dot and b the second.
            const Token &a = tokens[size_t(owner[size_t(s)])];
            const Token &b = tokens[size_t(owner[size_t(e - 1)])];
            // Held as a QByteArray so that == below compares the text and not the pointers.
            const QByteArray refKind = pgq::pg_query_token_name(ref.tokens[k].token);
            const bool startsHere = a.offset == s;
            const bool endsHere = b.offset + b.length == e;
            const bool oneOfOurs = &a == &b;
            if (startsHere && endsHere && oneOfOurs) {
                ++exact;
                continue;
            }
            // Several of our tokens may fill one of the server's exactly. Both outer bounds must
            // still match, and only for the string and ".." cases listed above.
            const bool spanned = startsHere && endsHere
                && ((refKind == "SCONST" && (a.kind == TokenKind::DollarQuoteDelimiter || a.kind == TokenKind::String))
                    || (refKind == "DOT_DOT" && a.kind == TokenKind::Punctuation));
            // The reverse case, where one of ours holds several of the server's. For "+-" both of
            // its operators lie in our one run.
            const bool within = oneOfOurs
                && (a.kind == TokenKind::Operator || a.kind == TokenKind::PsqlVariable
                    || a.kind == TokenKind::BackslashCommand);
            // At most 20 are kept, to keep the report readable; counting of exact matches goes on.
            if (!spanned && !within && disagreements.size() < 20) {
                disagreements.append(QStringLiteral("%1@%2: %3 %4, ours %5 %6")
                                         .arg(name)
                                         .arg(s)
                                         .arg(QString::fromLatin1(refKind), QString::fromUtf8(script.mid(s, e - s)),
                                              QLatin1String(kindName(a.kind)),
                                              QString::fromUtf8(script.mid(a.offset, a.length))));
            }
        }
        // Released only after the loop, which reads its tokens from ref.
        pgq::pg_query_free_scan_tokens_result(ref);
    }
    // Checked after the last file, so one run reports disagreements from several scripts.
    QVERIFY2(disagreements.isEmpty(), qPrintable(disagreements.join(QLatin1Char('\n'))));
    // A lower bound on exact matches, so the test cannot pass because little was compared or
    // because the exceptions took over.
    QVERIFY(exact > 500000);
}

QTEST_GUILESS_MAIN(tst_Tokenizer)
#include "tst_tokenizer.moc"
