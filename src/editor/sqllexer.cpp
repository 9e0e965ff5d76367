/*
 * Turns spans of the SQL editor's text into Scintilla styles and fold levels, one whole line at a
 * time. For each line, styleText runs the tokenizer from the scan state left by the line before,
 * maps tokens to styles with styleOf, and lets computeFoldLevel carry the nesting depth across.
 * What the next call needs is kept in the editor itself: the packed scan state in the line state,
 * the depth inside the fold level. Dollar-quote tags don't fit in an int, so line states hold
 * indexes into one process-wide table behind a mutex. The remaining methods give QScintilla names,
 * colours and fonts, and follow the palette between light and dark.
 */
#include "editor/sqllexer.h"

#include "language/keywords.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPalette>

#include <algorithm>

namespace varnhold {

namespace {

using Sci = QsciScintillaBase;

// Must stay the highest Style value: it bounds both the colour table in styleColor and the loop in
// refreshStyles.
constexpr int LastStyle = SqlLexer::Unknown;
constexpr int FoldBase = 0x400; // SC_FOLDLEVELBASE
constexpr int FoldHeader = 0x2000; // SC_FOLDLEVELHEADERFLAG
// Keeps the level number, base included, and drops the flags above it: 0x2403 & 0x0FFF is 0x403.
constexpr int FoldNumberMask = 0x0FFF;
constexpr int MaxTags = 2047; // the largest index that fits the 11 bits of a line state
// How far an edit's changed state is carried past the range Scintilla asked
// for. An unbalanced parenthesis typed at the top of a long script shifts the
// fold level of every line below it; those lines are left unstyled, so that
// Scintilla asks for them when they are shown or folded, and a key costs a
// bounded number of lines however long the script.
constexpr long SettleLines = 200;

// Tags are appended and never removed or moved, so an index stored in a line state keeps naming
// the same tag.
struct TagTable
{
    QBasicMutex mutex;
    QList<QByteArray> tags;
};

// The static is built on the first call, which C++ makes safe between threads.
TagTable &tagTable()
{
    static TagTable table;
    return table;
}

// Settles on the overload with two integer arguments; a message that passes a pointer calls
// SendScintilla directly.
long send(const QsciScintillaBase *editor, unsigned int message, unsigned long wParam = 0, long lParam = 0)
{
    return editor->SendScintilla(message, wParam, lParam);
}

// Lightness runs from 0 to 255, so a white base (255) counts as light and one of #1e1e1e (30) as
// dark.
bool isDarkPalette()
{
    return QGuiApplication::palette().color(QPalette::Base).lightness() < 128;
}

// The levels a line start carries for what is still open there.
int openLevels(const sql::ScanState &state)
{
    // Gives 0 to 2. The levels are added when a fold level is written and must be taken off again
    // when the depth is read back, or the depth would grow with each restyling.
    return (state.openConstruct != 0 ? 1 : 0) + (state.bodyTag.isEmpty() ? 0 : 1);
}

// Identifiers count too, so that the block words computeFoldLevel looks for are found whichever of
// the two kinds the tokenizer gives them. A quoted identifier doesn't: "end" in double quotes
// closes nothing.
bool isWord(sql::TokenKind kind)
{
    return kind == sql::TokenKind::Keyword || kind == sql::TokenKind::Identifier;
}

bool isSignificant(sql::TokenKind kind)
{
    return kind != sql::TokenKind::Whitespace && kind != sql::TokenKind::Comment;
}

// Token offsets count from the start of the line, so the line passed must be the one the token was
// read from.
QByteArray lowerWord(QByteArrayView line, const sql::Token &token)
{
    return line.sliced(token.offset, token.length).toByteArray().toLower();
}

} // namespace

SqlLexer::SqlLexer(QObject *parent)
    : QsciLexerCustom(parent)
    , m_dark(isDarkPalette())
{ }

const char *SqlLexer::language() const
{
    return "PostgreSQL";
}

// An empty name tells QScintilla that a style number is not in use, so a new Style needs a case
// here as well as a row in styleColor.
QString SqlLexer::description(int style) const
{
    switch (style) {
    case Default:
        return tr("Default");
    case Comment:
        return tr("Comment");
    case Keyword:
        return tr("Keyword");
    case UnreservedKeyword:
        return tr("Unreserved keyword");
    case Type:
        return tr("Type");
    case Identifier:
        return tr("Identifier");
    case QuotedIdentifier:
        return tr("Quoted identifier");
    case String:
        return tr("String");
    case DollarQuote:
        return tr("Dollar quote");
    case DollarQuotedString:
        return tr("Dollar-quoted string");
    case Number:
        return tr("Number");
    case Operator:
        return tr("Operator");
    case Punctuation:
        return tr("Punctuation");
    case Parameter:
        return tr("Parameter");
    case PsqlVariable:
        return tr("psql variable");
    case PsqlCommand:
        return tr("psql command");
    case Unknown:
        return tr("Unknown");
    default:
        return {};
    }
}

// Goes by the remembered flag, so a palette change reaches the styled colours through
// updateDarkFlag.
QColor SqlLexer::defaultColor(int style) const
{
    return styleColor(style, m_dark);
}

QFont SqlLexer::defaultFont(int style) const
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setItalic(style == Comment);
    return font;
}

QColor SqlLexer::defaultPaper(int) const
{
    return QGuiApplication::palette().color(QPalette::Base);
}

// '$' is included because it may continue an unquoted SQL identifier, as WordByte has it in the
// byte classes.
const char *SqlLexer::wordCharacters() const
{
    return "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$";
}

// Brackets of the code only: the editor would otherwise also pair '<' and
// '>', which in SQL compare, and search the script for a partner of each.
int SqlLexer::braceStyle() const
{
    return Punctuation;
}

void SqlLexer::updateDarkFlag()
{
    // The flag has to be set before the refresh, since defaultColor reads it.
    m_dark = isDarkPalette();
    refreshStyles();
}

// QsciLexer keeps the colours it first handed out; they are set again here,
// so that setting the lexer on the editor once more picks up the new palette.
void SqlLexer::refreshStyles()
{
    // Sets the lexer-wide defaults first, then each style number from 0 to LastStyle.
    setDefaultColor(QGuiApplication::palette().color(QPalette::Text));
    setDefaultPaper(QGuiApplication::palette().color(QPalette::Base));
    for (int style = 0; style <= LastStyle; ++style) {
        setColor(defaultColor(style), style);
        setPaper(defaultPaper(style), style);
        setFont(defaultFont(style), style);
    }
}

QColor SqlLexer::styleColor(int style, bool dark)
{
    struct Pair
    {
        const char *light;
        const char *dark;
    };
    // Indexed by Style, so the rows must keep the order of the enum. A null pair means the
    // palette's own text colour.
    static const Pair colors[] = {
        { nullptr, nullptr }, // Default
        { "#6a737d", "#8b949e" }, // Comment
        { "#0033b3", "#79b8ff" }, // Keyword
        { "#3a5cb3", "#9ecbff" }, // Unreserved keyword
        { "#7a3e9d", "#d2a8ff" }, // Type
        { nullptr, nullptr }, // Identifier
        { "#005c5c", "#56d4dd" }, // Quoted identifier
        { "#067d17", "#7ee787" }, // String
        { "#8a6d00", "#e3b341" }, // Dollar quote
        { "#067d17", "#7ee787" }, // Dollar-quoted string
        { "#1750eb", "#79c0ff" }, // Number
        { "#871094", "#ff7b72" }, // Operator
        { nullptr, nullptr }, // Punctuation
        { "#b35900", "#ffa657" }, // Parameter
        { "#b35900", "#ffa657" }, // psql variable
        { "#8a6d00", "#e3b341" }, // psql command
        { "#c62828", "#ff6b6b" }, // Unknown
    };
    if (style >= 0 && style <= LastStyle) {
        const char *name = dark ? colors[style].dark : colors[style].light;
        if (name)
            return QColor::fromString(QLatin1StringView(name));
    }
    // Reached by styles without a colour of their own and by numbers outside the table.
    return QGuiApplication::palette().color(QPalette::Text);
}

// Kinds that return inside the switch ignore afterDot. Keywords and identifiers fall through to
// the last line, where a preceding dot overrides them: in "t.select" the second word is styled as
// an identifier, and so is a built-in type name in that place.
int SqlLexer::styleOf(const sql::Token &token, QByteArrayView word, bool afterDot)
{
    using sql::TokenKind;
    int style = Default;
    switch (token.kind) {
    case TokenKind::Whitespace:
        return Default;
    case TokenKind::Comment:
        return Comment;
    case TokenKind::Keyword:
        // The type test comes first, so a keyword that also names a built-in type is styled as a
        // type.
        if (sql::isBuiltinTypeName(word))
            style = Type;
        else if (sql::keywordCategory(word) == sql::KeywordCategory::Unreserved)
            style = UnreservedKeyword;
        else
            style = Keyword;
        break;
    case TokenKind::Identifier:
        style = sql::isBuiltinTypeName(word) ? Type : Identifier;
        break;
    case TokenKind::QuotedIdentifier:
        return QuotedIdentifier;
    case TokenKind::String:
        return String;
    case TokenKind::DollarQuoteDelimiter:
        return DollarQuote;
    case TokenKind::DollarQuotedText:
        return DollarQuotedString;
    case TokenKind::Number:
        return Number;
    case TokenKind::Operator:
        return Operator;
    case TokenKind::Punctuation:
        return Punctuation;
    case TokenKind::Parameter:
        return Parameter;
    case TokenKind::PsqlVariable:
        return PsqlVariable;
    case TokenKind::BackslashCommand:
        return PsqlCommand;
    case TokenKind::Unknown:
        return Unknown;
    }
    // A keyword after "schema." or "alias." is a name.
    return afterDot ? Identifier : style;
}

// Packs the state from the low bits up: 3 bits of open construct, 4 of comment depth, 11 for each
// of the two tag indexes, 2 of pending. That is 31 bits, so the sign bit stays clear. Construct 2,
// comment depth 3 and a dollar tag at index 1 give 2 + 24 + 128 = 154. The comment depth is held
// to 0..15 so that it can't spill into the tag bits.
int SqlLexer::encodeLineState(const sql::ScanState &state)
{
    return (state.openConstruct & 0x7) | (std::min(std::max(state.commentDepth, 0), 15) << 3)
        | (tagIndex(state.dollarTag) << 7) | (tagIndex(state.bodyTag) << 18) | ((state.pending & 0x3) << 29);
}

// Mirrors encodeLineState shift for shift; change the two together. 154 comes back as construct 2,
// depth 3 and tag index 1. A state of 0, which Scintilla gives a line that was never set, decodes
// to nothing open.
sql::ScanState SqlLexer::decodeLineState(int state)
{
    sql::ScanState s;
    s.openConstruct = quint8(state & 0x7);
    s.commentDepth = (state >> 3) & 0xF;
    s.dollarTag = tagAt((state >> 7) & 0x7FF);
    s.bodyTag = tagAt((state >> 18) & 0x7FF);
    s.pending = quint8((state >> 29) & 0x3);
    return s;
}

// Depth 0 lies between statements, 1 inside one, and more inside brackets and blocks. "SELECT CASE
// WHEN a THEN (b) END;" goes to 1 at SELECT, 2 at CASE, 3 and back to 2 around b, 1 at END and 0
// at the semicolon. Levels for an open construct or body are not part of the result; openLevels
// adds those.
int SqlLexer::computeFoldLevel(const std::vector<sql::Token> &tokens, QByteArrayView line, int depth,
                               const sql::ScanState &stateAtLineStart)
{
    using sql::TokenKind;
    // Blanks and comments are left out so that i - 1 and i + 1 are the neighbouring words. The
    // pointers refer into tokens, which must not change meanwhile.
    std::vector<const sql::Token *> significant;
    significant.reserve(tokens.size());
    for (const sql::Token &token : tokens) {
        if (isSignificant(token.kind))
            significant.push_back(&token);
    }
    const qsizetype count = qsizetype(significant.size());
    auto wordAt = [&](qsizetype i) -> QByteArray {
        // A position off either end, or a token that isn't a word, gives an empty word, which
        // equals none of the words tested below.
        if (i < 0 || i >= count || !isWord(significant[size_t(i)]->kind))
            return {};
        return lowerWord(line, *significant[size_t(i)]);
    };

    // A body may have been opened on an earlier line, so its tag comes from the state at the
    // line's start.
    QByteArray openBody = stateAtLineStart.bodyTag;
    for (qsizetype i = 0; i < count; ++i) {
        const sql::Token &token = *significant[size_t(i)];
        // A psql command is not part of a statement and must not open its level.
        if (token.kind == TokenKind::BackslashCommand)
            continue;
        if (depth == 0)
            depth = 1; // the first token of a statement opens its level
        switch (token.kind) {
        case TokenKind::Punctuation: {
            // A stray ')' can't take the depth below the statement's own level. A semicolon ends
            // the statement only at depth 1 and outside a body; within a body it merely separates
            // the inner statements.
            const char c = line[token.offset];
            if (c == '(')
                ++depth;
            else if (c == ')' && depth > 1)
                --depth;
            else if (c == ';' && depth == 1 && !token.inBody)
                depth = 0;
            break;
        }
        case TokenKind::DollarQuoteDelimiter: {
            const QByteArrayView delimiter = line.sliced(token.offset, token.length);
            if (!openBody.isEmpty() && openBody == delimiter) {
                // Whatever the body left unbalanced ends with it.
                openBody.clear();
                depth = 1;
            } else if (i + 1 < count && significant[size_t(i + 1)]->inBody) {
                // A delimiter followed on this line by a token of a body opens that body. One that
                // ends its line needs no note here, as the next line starts with the tag in its
                // state.
                openBody = delimiter.toByteArray();
            }
            break;
        }
        case TokenKind::Keyword:
        case TokenKind::Identifier: {
            const QByteArray word = lowerWord(line, token);
            if (word == "case") {
                // In "END CASE" the END has already closed the level, so this CASE must not open
                // another.
                if (wordAt(i - 1) != "end")
                    ++depth;
            } else if (word == "end") {
                if (depth > 1)
                    --depth;
            } else if (word == "begin") {
                // A transaction's BEGIN opens nothing.
                if (token.inBody || wordAt(i + 1) == "atomic")
                    ++depth;
            } else if (token.inBody && (word == "if" || word == "loop")) {
                // "END IF" and "END LOOP" close a block, and "IF EXISTS" or "IF NOT EXISTS"
                // belongs to a DDL statement, so none of them opens a level.
                const QByteArray next = wordAt(i + 1);
                if (wordAt(i - 1) != "end" && next != "not" && next != "exists")
                    ++depth;
            }
            break;
        }
        default:
            break;
        }
    }
    return depth;
}

// Returns the tag's position plus one, adding it if it is new. The lock spans both search and
// append, so two threads can't enter the same tag twice.
int SqlLexer::tagIndex(const QByteArray &tag)
{
    if (tag.isEmpty())
        return 0;
    TagTable &table = tagTable();
    QMutexLocker lock(&table.mutex);
    const qsizetype at = table.tags.indexOf(tag);
    if (at >= 0)
        return int(at) + 1;
    if (table.tags.size() >= MaxTags)
        return 0;
    table.tags.append(tag);
    return int(table.tags.size());
}

// Hands out a copy made under the lock, because an append on another thread may move the list's
// storage.
QByteArray SqlLexer::tagAt(int index)
{
    TagTable &table = tagTable();
    QMutexLocker lock(&table.mutex);
    if (index <= 0 || index > table.tags.size())
        return {};
    return table.tags.at(index - 1);
}

void SqlLexer::styleText(int start, int end)
{
    QsciScintilla *ed = editor();
    if (!ed)
        return;
    // Work starts at the beginning of the first line even when the range starts inside it, as scan
    // states exist only at line ends.
    const long first = send(ed, Sci::SCI_LINEFROMPOSITION, start);
    const long last = send(ed, Sci::SCI_LINEFROMPOSITION, end);
    const long lineCount = send(ed, Sci::SCI_GETLINECOUNT);
    const long length = send(ed, Sci::SCI_GETLENGTH);

    sql::ScanState state;
    int depth = 0;
    if (first > 0) {
        // The state after the previous line is this line's starting state. The stored fold level
        // also holds the base and the levels of open constructs, which come off again: 0x403 with
        // one construct open gives depth 2.
        state = decodeLineState(int(send(ed, Sci::SCI_GETLINESTATE, first - 1)));
        const int stored = int(send(ed, Sci::SCI_GETFOLDLEVEL, first)) & FoldNumberMask;
        depth = std::max(stored - FoldBase - openLevels(state), 0);
    }

    const long settleEnd = std::max(first, last) + SettleLines;
    QByteArray styles;
    long lineStart = send(ed, Sci::SCI_POSITIONFROMLINE, first);
    for (long line = first; line < lineCount; ++line) {
        // The last line has no following line to mark its end, so the document's length does.
        const long lineEnd = line + 1 < lineCount ? send(ed, Sci::SCI_POSITIONFROMLINE, line + 1) : length;
        // A range, not the whole document: that would move the buffer's gap
        // away from the caret at every key.
        const char *bytes = reinterpret_cast<const char *>(
            send(ed, Sci::SCI_GETRANGEPOINTER, static_cast<unsigned long>(lineStart), lineEnd - lineStart));
        const QByteArrayView text(bytes, bytes ? lineEnd - lineStart : 0);
        const int levelAtStart = depth + openLevels(state);
        // Kept because tokenize moves the state on to the end of the line, while the fold count
        // needs the one at its start.
        const sql::ScanState before = state;
        const std::vector<sql::Token> tokens = sql::tokenize(text, &state);

        styles.resize(text.size());
        bool afterDot = false;
        for (const sql::Token &token : tokens) {
            const QByteArrayView word = text.sliced(token.offset, token.length);
            const int style = styleOf(token, word, afterDot);
            std::fill_n(styles.data() + token.offset, token.length, char(style));
            // Blanks and comments leave the flag alone, so a name still counts as qualified in "a
            // . b".
            if (isSignificant(token.kind))
                afterDot = token.kind == sql::TokenKind::Punctuation && word.front() == '.';
        }
        // Sets the position where the styles go; the next message fills them in from there, one
        // byte of style for each byte of text.
        send(ed, Sci::SCI_STARTSTYLING, lineStart);
        ed->SendScintilla(Sci::SCI_SETSTYLINGEX, uintptr_t(styles.size()), styles.constData());

        depth = computeFoldLevel(tokens, text, depth, before);
        const int levelAfter = depth + openLevels(state);
        // A line carries the level it starts with, and is a fold header if it ends deeper. "SELECT
        // (" on a fresh line starts at 0 and ends at 2, so it becomes one.
        send(ed, Sci::SCI_SETFOLDLEVEL, line, (FoldBase + levelAtStart) | (levelAtStart < levelAfter ? FoldHeader : 0));
        bool nextChanged = false;
        if (line + 1 < lineCount) {
            const int old = int(send(ed, Sci::SCI_GETFOLDLEVEL, line + 1));
            // The following line gets its level now, since a later call that starts there reads
            // its depth from it. Its header flag is kept until that line is counted itself.
            const int next = (FoldBase + levelAfter) | (old & FoldHeader);
            if (next != old) {
                send(ed, Sci::SCI_SETFOLDLEVEL, line + 1, next);
                nextChanged = true;
            }
        }
        const int packed = encodeLineState(state);
        const bool stateChanged = packed != int(send(ed, Sci::SCI_GETLINESTATE, line));
        if (stateChanged)
            send(ed, Sci::SCI_SETLINESTATE, line, packed);
        // The requested lines are always finished. After them the loop goes on while a line's end
        // state or its successor's level still differs from what was stored, up to settleEnd.
        if (line >= last && ((!stateChanged && !nextChanged) || line >= settleEnd))
            break;
        lineStart = lineEnd;
    }
}

} // namespace varnhold
