/*
 * Splits PostgreSQL script text into tokens and can break off and go on in the middle of a
 * construct. run() moves through the text by offset: each scan method emits what it consumed and
 * returns the offset after it, and resume() takes over from scanToken() while the state holds a
 * string, comment or dollar quote open. A dollar quote after AS or DO is a function body instead:
 * its contents are scanned as SQL, with scanLimit() giving the place of its closing delimiter.
 * What is still open at the end stays in the ScanState for the next call.
 */
#include "language/tokenizer.h"
#include "language/byteclasses_p.h"
#include "language/keywords.h"
#include "language/tokenizer_p.h"

#include <cstring>
#include <string_view>

namespace varnhold::sql {

namespace {

// Setting bit 0x20 folds an ASCII capital onto its small letter, 'E' (0x45) onto 'e' (0x65). This
// is exact only when `lower` is itself a letter.
inline bool isLower(char c, char lower)
{
    return (c | 0x20) == lower;
}

// Word comparison ignoring ASCII case; `lower` is lower case.
bool wordIs(const char *word, qint64 length, std::string_view lower)
{
    if (length != qint64(lower.size()))
        return false;
    for (qint64 i = 0; i < length; ++i) {
        if ((word[i] | 0x20) != lower[size_t(i)])
            return false;
    }
    return true;
}

// Returns an offset into the whole text, or -1 unless the needle lies wholly before `end`. An
// empty needle matches at `from`, which lets resume() leave a dollar string with an empty tag
// without consuming anything.
qint64 find(const char *data, qint64 from, qint64 end, const QByteArray &needle)
{
    if (needle.isEmpty())
        return from;
    const std::string_view hay(data + from, size_t(end - from));
    const size_t at = hay.find(std::string_view(needle.constData(), size_t(needle.size())));
    return at == std::string_view::npos ? -1 : from + qint64(at);
}

} // namespace

std::vector<Token> tokenize(QByteArrayView text, ScanState *state)
{
    Tokenizer tokenizer;
    tokenizer.text = text;
    tokenizer.size = text.size();
    tokenizer.state = state;
    // Empty text leaves the state as it was, so an empty line inside an open string keeps the
    // string open.
    if (text.isEmpty() || !state)
        return {};
    tokenizer.run();
    return std::move(tokenizer.tokens);
}

void Tokenizer::run()
{
    // Real scripts hold about one token in four bytes. Reserving a little more
    // avoids regrowing (and copying) the vector; pages never written to cost
    // nothing.
    tokens.reserve(size_t(size / 3 + 8));
    qint64 p = 0;
    // A step may return the offset it was given, as when resume() finds the body's closing
    // delimiter right at p. It has then cleared the open construct, so the next round goes to
    // scanToken() and the loop still ends.
    while (p < size)
        p = state->openConstruct != ScanState::NoConstruct ? resume(p) : scanToken(p);
}

void Tokenizer::emit(TokenKind kind, qint64 offset, qint64 length)
{
    // Empty pieces do occur: $$$$ is two delimiters with no text between them. Dropping them here
    // keeps each token at least one byte long.
    if (length <= 0)
        return;
    // The body's closing delimiter is emitted while bodyTag is still set, so delimiters are
    // excluded by kind. That covers those of dollar strings nested in the body too.
    const bool inBody = !state->bodyTag.isEmpty() && kind != TokenKind::DollarQuoteDelimiter;
    tokens.push_back(Token { kind, offset, length, inBody });
}

// Gives the offset where a construct met at p must stop: the start of the open body's closing
// delimiter, or the text end. A result equal to `size` tells callers that nothing cuts the
// construct short in this text.
qint64 Tokenizer::scanLimit(qint64 p)
{
    if (state->bodyTag.isEmpty())
        return size;
    // If a search from 10 found the delimiter at 500, the answer holds for p = 200 too, since none
    // lies between. It belongs to one tag, so bodyLimitFrom must go back to -1 wherever bodyTag
    // changes.
    if (bodyLimitFrom >= 0 && p >= bodyLimitFrom && p <= bodyLimit)
        return bodyLimit;
    const qint64 at = find(text.data(), p, size, state->bodyTag);
    bodyLimitFrom = p;
    bodyLimit = at < 0 ? size : at;
    return bodyLimit;
}

qint64 Tokenizer::bodyEnd(qint64 p)
{
    // '$' is a word byte, so a word, a variable name or a dollar tag could run
    // into the body's closing delimiter ("end$$"); the server ends the body
    // there, so they stop before it.
    return state->bodyTag.isEmpty() ? size : scanLimit(p);
}

// Picks the scan by the first byte at p. The order of the tests matters: the body's closing
// delimiter goes before everything that could swallow its '$', and comments go before operators,
// whose characters they begin with.
qint64 Tokenizer::scanToken(qint64 p)
{
    const char *d = text.data();
    const char c = d[p];
    const QByteArray &body = state->bodyTag;

    if (!body.isEmpty() && size - p >= body.size() && std::memcmp(d + p, body.constData(), size_t(body.size())) == 0) {
        // `body` refers to bodyTag itself, so the length has to be taken before clear();
        // afterwards it would be 0 and the scan would not advance.
        const qint64 length = body.size();
        emit(TokenKind::DollarQuoteDelimiter, p, length);
        state->bodyTag.clear();
        bodyLimitFrom = -1;
        state->pending = ScanState::NothingPending;
        return p + length;
    }
    if (isByteOf(c, Blank)) {
        qint64 j = p + 1;
        while (j < size && isByteOf(d[j], Blank))
            ++j;
        emit(TokenKind::Whitespace, p, j - p);
        return j;
    }
    const bool hasNext = p + 1 < size;
    if (c == '-' && hasNext && d[p + 1] == '-') {
        // A line comment also stops at the body's end: in "-- done$$" the last two bytes still
        // close a body opened with $$.
        const qint64 limit = scanLimit(p);
        qint64 j = p + 2;
        while (j < limit && d[j] != '\n' && d[j] != '\r')
            ++j;
        emit(TokenKind::Comment, p, j - p);
        return j;
    }
    if (c == '/' && hasNext && d[p + 1] == '*') {
        state->openConstruct = ScanState::BlockComment;
        state->commentDepth = 1;
        return scanBlockComment(p, p + 2);
    }

    // Whitespace and comments have returned above without touching `pending`, so a comment between
    // AS and $$ does not stop the body from opening. The old value is kept because scanWord() and
    // scanDollar() decide by it after the state is cleared.
    const quint8 pending = state->pending;
    state->pending = ScanState::NothingPending;
    // Every token from here on, a lone '-' or '/' at the end included, ends a
    // pending AS or DO unless it re-arms it.
    switch (c) {
    case '\'':
        state->openConstruct = ScanState::StandardString;
        return scanQuoted(p, p + 1, '\'', TokenKind::String);
    case '"':
        state->openConstruct = ScanState::QuotedIdentifier;
        return scanQuoted(p, p + 1, '"', TokenKind::QuotedIdentifier);
    case '$':
        return scanDollar(p, pending);
    default:
        break;
    }
    if (isByteOf(c, WordStart))
        return scanWord(p, pending);
    // A '.' starts a number only with a digit after it and no '.' before it: .5 is one number, but
    // in 1..5 both dots are punctuation and 5 is a number of its own.
    if (isByteOf(c, Digit) || (c == '.' && hasNext && isByteOf(d[p + 1], Digit) && !(p > 0 && d[p - 1] == '.')))
        return scanNumber(p);
    if (isByteOf(c, OperatorByte)) {
        qint64 j = p + 1;
        while (j < size && isByteOf(d[j], OperatorByte)) {
            // The run stops before a comment opener, so "+--x" gives the operator + and then a
            // comment.
            if (j + 1 < size && ((d[j] == '-' && d[j + 1] == '-') || (d[j] == '/' && d[j + 1] == '*')))
                break;
            ++j;
        }
        emit(TokenKind::Operator, p, j - p);
        return j;
    }
    switch (c) {
    case ':':
        return scanColon(p);
    case '\\': {
        qint64 j = p + 1;
        while (j < size && d[j] != '\n' && d[j] != '\r')
            ++j;
        emit(TokenKind::BackslashCommand, p, j - p);
        return j;
    }
    case '(':
    case ')':
    case '[':
    case ']':
    case ',':
    case ';':
    case '.':
        emit(TokenKind::Punctuation, p, 1);
        return p + 1;
    default:
        emit(TokenKind::Unknown, p, 1);
        return p + 1;
    }
}

qint64 Tokenizer::closeOrCut(qint64 start, qint64 end, qint64 limit, bool closed, TokenKind kind)
{
    emit(kind, start, end - start);
    // At the text end an open construct stays open for the next text; cut by a
    // body's closing delimiter it ends there, so the body still closes.
    if (closed || limit < size)
        state->openConstruct = ScanState::NoConstruct;
    return end;
}

// `start` is the token's first byte and `from` the first byte of its contents. For U&'a' at offset
// 0 they are 0 and 3; for a resumed string they are equal, as its opening quote was in an earlier
// text.
qint64 Tokenizer::scanQuoted(qint64 start, qint64 from, char quote, TokenKind kind)
{
    const char *d = text.data();
    const qint64 limit = scanLimit(start);
    qint64 i = from;
    while (i < limit) {
        if (d[i] == quote) {
            // A doubled quote belongs to the contents: in 'it''s' the quotes at 3 and 4 are
            // stepped over together, and the one at 6 closes the string.
            if (i + 1 < limit && d[i + 1] == quote) {
                i += 2;
                continue;
            }
            return closeOrCut(start, i + 1, limit, true, kind);
        }
        const void *next = std::memchr(d + i, quote, size_t(limit - i));
        i = next ? qint64(static_cast<const char *>(next) - d) : limit;
    }
    return closeOrCut(start, limit, limit, false, kind);
}

qint64 Tokenizer::scanEscapeString(qint64 start, qint64 from)
{
    const char *d = text.data();
    const qint64 limit = scanLimit(start);
    qint64 i = from;
    while (i < limit) {
        const char c = d[i];
        // The byte after a backslash is skipped unread, so in E'a\'b' the quote at 4 is contents
        // and the one at 6 closes the string.
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (c == '\'') {
            if (i + 1 < limit && d[i + 1] == '\'') {
                i += 2;
                continue;
            }
            return closeOrCut(start, i + 1, limit, true, TokenKind::String);
        }
        ++i;
    }
    // A backslash just before the limit may have stepped past it.
    return closeOrCut(start, limit, limit, false, TokenKind::String);
}

qint64 Tokenizer::scanBlockComment(qint64 start, qint64 from)
{
    const char *d = text.data();
    const qint64 limit = scanLimit(start);
    // With a depth of 0 the first closer would take the count to -1, past the 0 that ends the
    // comment.
    if (state->commentDepth < 1)
        state->commentDepth = 1;
    qint64 i = from;
    while (i < limit) {
        const char c = d[i];
        if (c == '/' && i + 1 < limit && d[i + 1] == '*') {
            ++state->commentDepth;
            i += 2;
        } else if (c == '*' && i + 1 < limit && d[i + 1] == '/') {
            i += 2;
            if (--state->commentDepth == 0) {
                emit(TokenKind::Comment, start, i - start);
                state->openConstruct = ScanState::NoConstruct;
                return i;
            }
        } else {
            ++i;
        }
    }
    emit(TokenKind::Comment, start, limit - start);
    // At the text end the depth is kept instead, so the next text still needs the same number of
    // closers.
    if (limit < size) {
        state->openConstruct = ScanState::NoConstruct;
        state->commentDepth = 0;
    }
    return limit;
}

// Runs when a text begins inside a construct, and also right after scanDollar() opens a dollar
// string, since that method leaves the contents to this one. Each call starts a new token at p, so
// a string over three lines scanned one by one gives a token in each.
qint64 Tokenizer::resume(qint64 p)
{
    switch (state->openConstruct) {
    case ScanState::BlockComment:
        return scanBlockComment(p, p);
    case ScanState::StandardString:
        return scanQuoted(p, p, '\'', TokenKind::String);
    case ScanState::EscapeString:
        return scanEscapeString(p, p);
    case ScanState::QuotedIdentifier:
        return scanQuoted(p, p, '"', TokenKind::QuotedIdentifier);
    case ScanState::DollarQuoted: {
        const qint64 limit = scanLimit(p);
        // Only a delimiter wholly before the body's end counts. If the body closes first, the
        // dollar string is cut there, as closeOrCut() does for quotes.
        const qint64 at = find(text.data(), p, limit, state->dollarTag);
        if (at >= 0) {
            emit(TokenKind::DollarQuotedText, p, at - p);
            const qint64 length = state->dollarTag.size();
            // The closing delimiter is never in a body, even inside one.
            if (length > 0)
                tokens.push_back(Token { TokenKind::DollarQuoteDelimiter, at, length, false });
            state->openConstruct = ScanState::NoConstruct;
            state->dollarTag.clear();
            return at + length;
        }
        emit(TokenKind::DollarQuotedText, p, limit - p);
        if (limit < size) {
            state->openConstruct = ScanState::NoConstruct;
            state->dollarTag.clear();
        }
        return limit;
    }
    default:
        // A state no scan leaves behind: start afresh rather than stall.
        state->openConstruct = ScanState::NoConstruct;
        return p;
    }
}

qint64 Tokenizer::scanWord(qint64 p, quint8 pending)
{
    const char *d = text.data();
    const qint64 end = bodyEnd(p);
    qint64 j = p + 1;
    while (j < end && isByteOf(d[j], WordByte))
        ++j;
    const qint64 length = j - p;
    const char c = d[p];

    // A one-letter prefix must touch its quote and becomes part of the token: E'a' is one string,
    // while E 'a' is a word and a string. Only the E form takes backslash escapes; the others end
    // by the doubled-quote rule alone.
    if (length == 1 && j < size) {
        if (d[j] == '\'') {
            if (isLower(c, 'e')) {
                state->openConstruct = ScanState::EscapeString;
                return scanEscapeString(p, j + 1);
            }
            if (isLower(c, 'b') || isLower(c, 'x') || isLower(c, 'n')) {
                state->openConstruct = ScanState::StandardString;
                return scanQuoted(p, j + 1, '\'', TokenKind::String);
            }
        }
        if (isLower(c, 'u') && d[j] == '&' && j + 1 < size && (d[j + 1] == '\'' || d[j + 1] == '"')) {
            const char quote = d[j + 1];
            const bool literal = quote == '\'';
            state->openConstruct = literal ? ScanState::StandardString : ScanState::QuotedIdentifier;
            return scanQuoted(p, j + 2, quote, literal ? TokenKind::String : TokenKind::QuotedIdentifier);
        }
    }

    const QByteArrayView word(d + p, length);
    emit(keywordCategory(word) ? TokenKind::Keyword : TokenKind::Identifier, p, length);

    // In DO LANGUAGE plpgsql $$, DO arms, LANGUAGE moves to LanguageSeen and plpgsql arms again,
    // so $$ opens a body. Other words leave `pending` cleared: in SELECT 1 AS x, $$a$$ the x
    // disarms it and the dollar quote is a plain string.
    if (wordIs(d + p, length, "as") || wordIs(d + p, length, "do"))
        state->pending = ScanState::Armed;
    else if (pending == ScanState::Armed && wordIs(d + p, length, "language"))
        state->pending = ScanState::LanguageSeen;
    else if (pending == ScanState::LanguageSeen)
        state->pending = ScanState::Armed;
    return j;
}

// Tells apart a parameter such as $1, a delimiter such as $$ or $fn$, and a lone '$', which
// becomes Unknown. `end` is the offset past the delimiter and stays -1 when a tag has no closing
// '$'.
qint64 Tokenizer::scanDollar(qint64 p, quint8 pending)
{
    const char *d = text.data();
    const qint64 limit = bodyEnd(p);
    qint64 end = -1;
    if (p + 1 < limit) {
        const char next = d[p + 1];
        if (isByteOf(next, Digit)) {
            qint64 j = p + 2;
            while (j < size && isByteOf(d[j], Digit))
                ++j;
            emit(TokenKind::Parameter, p, j - p);
            return j;
        }
        if (next == '$') {
            end = p + 2;
        } else if (isByteOf(next, WordStart)) {
            qint64 j = p + 2;
            while (j < limit && isByteOf(d[j], TagByte))
                ++j;
            if (j < limit && d[j] == '$')
                end = j + 1;
        }
    }
    if (end < 0) {
        emit(TokenKind::Unknown, p, 1);
        return p + 1;
    }
    emit(TokenKind::DollarQuoteDelimiter, p, end - p);
    const QByteArray delimiter(d + p, end - p);
    // The state holds a single bodyTag, so a dollar quote within a body is an ordinary string even
    // after AS. Opening a body leaves openConstruct clear, which is what sends its contents
    // through scanToken() as SQL.
    if (pending == ScanState::Armed && state->bodyTag.isEmpty()) {
        state->bodyTag = delimiter;
        bodyLimitFrom = -1;
    } else {
        state->openConstruct = ScanState::DollarQuoted;
        state->dollarTag = delimiter;
    }
    return end;
}

qint64 Tokenizer::scanColon(qint64 p)
{
    const char *d = text.data();
    if (p + 1 >= size) {
        emit(TokenKind::Punctuation, p, 1);
        return p + 1;
    }
    const char next = d[p + 1];
    if (next == ':' || next == '=') {
        emit(TokenKind::Operator, p, 2);
        return p + 2;
    }
    if (isByteOf(next, WordStart)) {
        const qint64 end = bodyEnd(p);
        qint64 j = p + 2;
        while (j < end && isByteOf(d[j], WordByte))
            ++j;
        emit(TokenKind::PsqlVariable, p, j - p);
        return j;
    }
    // The closing quote must be on the same line. Without it only the ':' is consumed, and the
    // quote is then scanned as the start of an ordinary string or quoted identifier.
    if (next == '\'' || next == '"') {
        for (qint64 j = p + 2; j < size && d[j] != '\n'; ++j) {
            if (d[j] == next) {
                emit(TokenKind::PsqlVariable, p, j + 1 - p);
                return j + 1;
            }
        }
    }
    emit(TokenKind::Punctuation, p, 1);
    return p + 1;
}

qint64 Tokenizer::scanNumber(qint64 p)
{
    const char *d = text.data();
    qint64 j = p;
    // One loop serves all three bases and takes hex digits for each, so 0b12 stays one token
    // rather than splitting at the 2.
    if (d[p] == '0' && p + 1 < size && std::string_view("xXoObB").find(d[p + 1]) != std::string_view::npos) {
        j = p + 2;
        while (
            j < size
            && (isByteOf(d[j], Digit) || (d[j] >= 'a' && d[j] <= 'f') || (d[j] >= 'A' && d[j] <= 'F') || d[j] == '_'))
            ++j;
        emit(TokenKind::Number, p, j - p);
        return j;
    }
    while (j < size && (isByteOf(d[j], Digit) || d[j] == '_'))
        ++j;
    if (j < size && d[j] == '.') {
        // The dot belongs to the number unless a second one follows: 1.5 is whole, while 1..10
        // ends at 1 and leaves the dots of a PL/pgSQL range alone.
        if (j + 1 == size) {
            ++j;
        } else if (d[j + 1] != '.') {
            ++j;
            while (j < size && (isByteOf(d[j], Digit) || d[j] == '_'))
                ++j;
        }
    }
    if (j < size && (d[j] == 'e' || d[j] == 'E')) {
        qint64 k = j + 1;
        if (k < size && (d[k] == '+' || d[k] == '-'))
            ++k;
        // The exponent needs a digit after its optional sign: 1e-5 is one token, but 1em ends
        // after the 1 and em is scanned as a word.
        if (k < size && isByteOf(d[k], Digit)) {
            j = k + 1;
            while (j < size && isByteOf(d[j], Digit))
                ++j;
        }
    }
    emit(TokenKind::Number, p, j - p);
    return j;
}

} // namespace varnhold::sql
