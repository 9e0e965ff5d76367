/*
 * Splits a routine body in a language other than SQL into keywords, strings, comments and numbers,
 * and maps a language's name to the kind that selects the rules. tokenizeFunctionBody() fills a
 * BodyTokenizer and calls run(), which moves one offset through the body and tries comments,
 * strings, numbers and words in that order. Bytes that fit none of these are passed over without a
 * token. The word sets are static and shared between calls, while the offset and the token list
 * belong to a single call.
 */
#include "language/functionbody.h"
#include "language/byteclasses_p.h"
#include "language/functionbody_p.h"

#include <initializer_list>

namespace varnhold::sql {

namespace {

// Words of the other languages hold no '$', unlike SQL's: Perl's and the
// shell's sigils stand before a name rather than in it.
bool isWordByte(char c)
{
    return isByteOf(c, TagByte);
}

bool isDigit(char c)
{
    return isByteOf(c, Digit);
}

QSet<QByteArray> makeSet(std::initializer_list<const char *> words)
{
    QSet<QByteArray> set;
    set.reserve(qsizetype(words.size()));
    for (const char *w : words)
        set.insert(QByteArray(w));
    return set;
}

// Lookups compare exact bytes, so case counts: True is a keyword here and true is not.
const QSet<QByteArray> &pythonWords()
{
    static const QSet<QByteArray> set
        = makeSet({ "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
                    "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
                    "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
                    "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield" });
    return set;
}

const QSet<QByteArray> &perlWords()
{
    static const QSet<QByteArray> set = makeSet(
        { "my",      "our",    "local", "sub",  "if",   "elsif", "else", "unless", "while", "until",   "for",
          "foreach", "return", "last",  "next", "redo", "die",   "warn", "print",  "use",   "package", "require",
          "ne",      "eq",     "lt",    "gt",   "le",   "ge",    "and",  "or",     "not",   "undef",   "shift" });
    return set;
}

const QSet<QByteArray> &tclWords()
{
    static const QSet<QByteArray> set
        = makeSet({ "proc", "set",   "if",       "else",   "elseif", "while", "for",    "foreach", "return", "expr",
                    "puts", "break", "continue", "switch", "catch",  "error", "global", "upvar",   "incr",   "list" });
    return set;
}

const QSet<QByteArray> &javaScriptWords()
{
    static const QSet<QByteArray> set
        = makeSet({ "var",       "let",    "const", "function", "return",     "if",       "else",   "for",     "while",
                    "do",        "switch", "case",  "default",  "break",      "continue", "new",    "this",    "null",
                    "undefined", "true",   "false", "typeof",   "instanceof", "try",      "catch",  "finally", "throw",
                    "class",     "of",     "in",    "yield",    "async",      "await",    "delete", "void" });
    return set;
}

const QSet<QByteArray> &luaWords()
{
    static const QSet<QByteArray> set = makeSet(
        { "and", "break", "do",  "else", "elseif", "end",    "false",  "for",  "function", "goto",  "if",
          "in",  "local", "nil", "not",  "or",     "repeat", "return", "then", "true",     "until", "while" });
    return set;
}

const QSet<QByteArray> &rWords()
{
    static const QSet<QByteArray> set = makeSet({ "if", "else", "repeat", "while", "function", "for", "in", "next",
                                                  "break", "TRUE", "FALSE", "NULL", "Inf", "NaN", "NA", "return" });
    return set;
}

const QSet<QByteArray> &shellWords()
{
    static const QSet<QByteArray> set
        = makeSet({ "if", "then", "else", "elif", "fi", "for", "while", "until", "do", "done", "case", "esac", "in",
                    "function", "return", "local", "export", "echo" });
    return set;
}

// Gives languageKeywords() something to return by reference for kinds that have no table.
const QSet<QByteArray> &noWords()
{
    static const QSet<QByteArray> set;
    return set;
}

} // namespace

// Case is ignored. The prefix tests take in variants of a language, such as plpython3u and
// plperlu, while the other names must match whole. An empty or unlisted name gives Other.
LanguageKind languageKind(const QString &name)
{
    const QString n = name.toLower();
    if (n == QLatin1String("sql") || n == QLatin1String("plpgsql"))
        return LanguageKind::Sql;
    if (n.startsWith(QLatin1String("plpython")))
        return LanguageKind::Python;
    if (n.startsWith(QLatin1String("plperl")))
        return LanguageKind::Perl;
    if (n.startsWith(QLatin1String("pltcl")))
        return LanguageKind::Tcl;
    if (n == QLatin1String("plv8") || n == QLatin1String("plls") || n == QLatin1String("pljs"))
        return LanguageKind::JavaScript;
    if (n.startsWith(QLatin1String("pllua")))
        return LanguageKind::Lua;
    if (n == QLatin1String("plr"))
        return LanguageKind::R;
    if (n == QLatin1String("plsh"))
        return LanguageKind::Shell;
    return LanguageKind::Other;
}

const QSet<QByteArray> &languageKeywords(LanguageKind kind)
{
    // The first call builds every set, so later calls from pool threads only read.
    static const bool built = [] {
        // C++ runs this initializer once, and threads that arrive meanwhile wait for it to finish.
        pythonWords();
        perlWords();
        tclWords();
        javaScriptWords();
        luaWords();
        rWords();
        shellWords();
        noWords();
        return true;
    }();
    Q_UNUSED(built);
    switch (kind) {
    case LanguageKind::Python:
        return pythonWords();
    case LanguageKind::Perl:
        return perlWords();
    case LanguageKind::Tcl:
        return tclWords();
    case LanguageKind::JavaScript:
        return javaScriptWords();
    case LanguageKind::Lua:
        return luaWords();
    case LanguageKind::R:
        return rWords();
    case LanguageKind::Shell:
        return shellWords();
    default:
        return noWords();
    }
}

// Reads text[i], so i must be below size. The result never passes size, even for a string that is
// left open.
qint64 BodyTokenizer::scanString(qint64 i) const
{
    const auto startsWith = [&](qint64 at, QByteArrayView what) {
        return text.sliced(at).startsWith(what);
    };
    const auto closeAfter = [&](QByteArrayView close, qint64 from) {
        const qint64 at = text.indexOf(close, from);
        return at < 0 ? size : at + close.size();
    };
    // Tested before single quotes, because the first two quotes of ''' would otherwise pass for a
    // complete empty string. The closing mark is sliced from the text, so only the same kind of
    // quote ends the string.
    if (language == LanguageKind::Python && (startsWith(i, "'''") || startsWith(i, "\"\"\"")))
        return closeAfter(text.sliced(i, 3), i + 3);
    if (language == LanguageKind::Lua && startsWith(i, "[["))
        return closeAfter("]]", i + 2);
    const char quote = text[i];
    const bool grave = quote == '`' && language == LanguageKind::JavaScript;
    if (quote != '\'' && quote != '"' && !grave)
        return i;
    // In the remaining languages an open quote stops at the line break, so that it does not turn
    // the rest of the body into a string.
    const bool spansLines = grave || language == LanguageKind::Tcl || language == LanguageKind::Perl;
    qint64 p = i + 1;
    while (p < size) {
        const char c = text[p];
        // Skips the escaped byte unread, so an escaped quote does not close the string: in "a\"b"
        // the backslash at 2 moves p to 4, and the quote at 5 gives the end 6. An escaped line
        // break is passed over in the same way.
        if (c == '\\') {
            p += 2;
        } else if (c == quote) {
            return p + 1;
        } else if (c == '\n' && !spansLines) {
            // The line break stays outside the string. The result is still above i, so even a lone
            // quote becomes a one-byte token.
            return p;
        } else {
            ++p;
        }
    }
    return size;
}

// Each pass must raise i, or the loop would not end. Since i only moves forward, the tokens come
// out in text order and do not overlap.
void BodyTokenizer::run()
{
    const auto startsWith = [&](qint64 at, QByteArrayView what) {
        return text.sliced(at).startsWith(what);
    };
    const auto lineCommentEnd = [&](qint64 from) {
        const qint64 lf = text.indexOf('\n', from);
        return lf < 0 ? size : lf;
    };
    const QSet<QByteArray> &keywords = languageKeywords(language);
    const bool hashComments = language == LanguageKind::Python || language == LanguageKind::Perl
        || language == LanguageKind::Tcl || language == LanguageKind::R || language == LanguageKind::Shell;
    qint64 i = 0;
    while (i < size) {
        // Captures i by reference and moves it to the token's end, so the length has to be taken
        // first.
        const auto emit = [&](BodyTokenKind kind, qint64 end) {
            tokens.push_back({ kind, i, end - i });
            i = end;
        };
        const char c = text[i];
        if (language == LanguageKind::JavaScript && startsWith(i, "/*")) {
            const qint64 close = text.indexOf("*/", i + 2);
            emit(BodyTokenKind::Comment, close < 0 ? size : close + 2);
            continue;
        }
        // Has to precede the line comment test, since --[[ also begins with -- and would then end
        // at the first line break.
        if (language == LanguageKind::Lua && startsWith(i, "--[[")) {
            const qint64 close = text.indexOf("]]", i + 4);
            emit(BodyTokenKind::Comment, close < 0 ? size : close + 2);
            continue;
        }
        if ((language == LanguageKind::JavaScript && startsWith(i, "//"))
            || (language == LanguageKind::Lua && startsWith(i, "--")) || (hashComments && c == '#')) {
            emit(BodyTokenKind::Comment, lineCommentEnd(i));
            continue;
        }
        // A string is consumed whole, so comment signs inside it are not seen by the tests above.
        // A result equal to i means that no string starts here.
        const qint64 stringEnd = scanString(i);
        if (stringEnd > i) {
            emit(BodyTokenKind::String, qMin(stringEnd, size));
            continue;
        }
        if (isDigit(c) && (i == 0 || !isWordByte(text[i - 1]))) {
            // Letters and dots are taken along with the digit, so 0xFF is one number rather than a
            // number and a word.
            qint64 end = i + 1;
            while (end < size && (isWordByte(text[end]) || text[end] == '.'))
                ++end;
            emit(BodyTokenKind::Number, end);
            continue;
        }
        if (isWordByte(c)) {
            // The word is read to its end before the lookup, so the "for" in "format" is not taken
            // for a keyword.
            qint64 end = i + 1;
            while (end < size && isWordByte(text[end]))
                ++end;
            // fromRawData() wraps the bytes without copying them, which is enough for a lookup
            // that ends before the text can go away.
            if (keywords.contains(QByteArray::fromRawData(text.data() + i, end - i)))
                emit(BodyTokenKind::Keyword, end);
            else
                i = end;
            continue;
        }
        ++i;
    }
}

// Offsets in the result count from the first byte of body, so a caller that needs positions in the
// surrounding text has to add the body's start.
std::vector<BodyToken> tokenizeFunctionBody(QByteArrayView body, LanguageKind kind)
{
    if (kind == LanguageKind::Sql || kind == LanguageKind::Other)
        return {};
    BodyTokenizer tokenizer;
    tokenizer.text = body;
    tokenizer.size = body.size();
    tokenizer.language = kind;
    tokenizer.run();
    // A member of a local variable is not moved implicitly on return; without std::move the vector
    // would be copied.
    return std::move(tokenizer.tokens);
}

} // namespace varnhold::sql
