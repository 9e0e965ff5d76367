/*
 * Cuts a psql-style script into statements, meta-commands and COPY rows in one forward pass over
 * its bytes. run() looks at the byte at hand and leaves a token, a backslash command or a block of
 * rows to the scan functions, which return the offset where the pass goes on. The pending offsets,
 * depths and COPY flags carry the state between these calls, until flushStatement() turns them
 * into a segment and clears them. splitAfterEdit() runs the same pass over a changed stretch and
 * joins the result to an earlier split; statementAt() then maps a caret to a finished segment.
 */
#include "language/scriptsplitter.h"
#include "language/byteclasses_p.h"
#include "language/scriptsplitter_p.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace varnhold::script {

namespace {

using sql::isByteOf;
using sql::isLineBreak;

inline bool isBlank(char c)
{
    return isByteOf(c, sql::Blank);
}

inline bool isDigit(char c)
{
    return isByteOf(c, sql::Digit);
}

// Keep in sync with the tokenizer: the splitter reads words, numbers and
// dollar tags with the same classes, so both see a statement end alike.
inline bool isWordStart(char c)
{
    return isByteOf(c, sql::WordStart);
}

inline bool isWordByte(char c)
{
    return isByteOf(c, sql::WordByte);
}

// Folds only the ASCII capitals of word, so lower must already be lowercase. An empty view, as
// lastWord is after a non-word, equals none of the keywords.
bool equalsWord(QByteArrayView word, std::string_view lower)
{
    if (word.size() != qsizetype(lower.size()))
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        uchar c = uchar(word[i]);
        if (c >= 'A' && c <= 'Z')
            c = uchar(c + ('a' - 'A'));
        if (c != uchar(lower[size_t(i)]))
            return false;
    }
    return true;
}

// Compares with case, unlike equalsWord(): "g" is in queryEnding, "G" is not.
bool inTable(QByteArrayView name, const std::string_view *table, size_t count)
{
    const std::string_view n(name.data(), size_t(name.size()));
    return std::find(table, table + count, n) != table + count;
}

// These commands send the pending statement as a ';' would, so it is marked terminated and COPY
// rows may follow. Other meta-commands cut the statement off too, but leave it unterminated.
constexpr std::string_view queryEnding[]
    = { "g", "gx", "gdesc", "gexec", "gset", "watch", "parse", "crosstabview", "sendpipeline" };
// Their arguments run to the line break, and neither quotes nor a further backslash end them
// earlier.
constexpr std::string_view restOfLine[]
    = { "copy", "ef", "ev", "sf", "sf+", "sv", "sv+", "h", "help", "unrestrict", "!", "?" };

// The first CR or LF at or after p, or the end.
qint64 lineStop(const char *d, qint64 size, qint64 p)
{
    while (p < size && !isLineBreak(d[p]))
        ++p;
    return p;
}

// Past a nested block comment that starts at p, or the end.
qint64 blockCommentEnd(const char *d, qint64 size, qint64 p)
{
    int depth = 1;
    p += 2;
    while (p < size) {
        if (d[p] == '/' && p + 1 < size && d[p + 1] == '*') {
            ++depth;
            p += 2;
        } else if (d[p] == '*' && p + 1 < size && d[p + 1] == '/') {
            p += 2;
            if (--depth == 0)
                return p;
        } else {
            ++p;
        }
    }
    return size;
}

// Past a quoted run opened at p where a doubled quote is an escaped one.
qint64 quotedEnd(const char *d, qint64 size, qint64 p, char quote)
{
    // With 'a''b' at offset 0, the quote found at 2 has another at 3 and is skipped; the one at 5
    // has none after it, so 6 is returned. An unclosed run reaches to the end of the script.
    qint64 q = p + 1;
    while (q < size) {
        const void *hit = std::memchr(d + q, quote, size_t(size - q));
        if (!hit)
            return size;
        q = static_cast<const char *>(hit) - d + 1;
        if (q < size && d[q] == quote)
            ++q;
        else
            return q;
    }
    return size;
}

// Past an E'...' string whose opening quote is at p.
qint64 escapeStringEnd(const char *d, qint64 size, qint64 p)
{
    qint64 q = p + 1;
    while (q < size) {
        const char c = d[q];
        if (c == '\\') {
            // The escaped byte is skipped unseen, so \' does not close the string. A backslash as
            // the last byte moves q past size, which is why the end is returned as size and not as
            // q.
            q += 2;
        } else if (c == '\'') {
            if (q + 1 < size && d[q + 1] == '\'')
                q += 2;
            else
                return q + 1;
        } else {
            ++q;
        }
    }
    return size;
}

// The end of a dollar-quote delimiter that starts at p, or -1 when there is none.
qint64 dollarTagEnd(const char *d, qint64 size, qint64 p)
{
    // "$$" gives p + 2 and "$body$" gives p + 6. On -1 the caller takes the '$' as a token of one
    // byte.
    qint64 q = p + 1;
    if (q < size && d[q] == '$')
        return q + 1;
    if (q >= size || !isWordStart(d[q]))
        return -1;
    ++q;
    while (q < size && isByteOf(d[q], sql::TagByte))
        ++q;
    return q < size && d[q] == '$' ? q + 1 : -1;
}

// The first byte at or after p that is neither blank nor inside a comment.
qint64 skipBlanksAndComments(const char *d, qint64 size, qint64 p)
{
    while (p < size) {
        if (isBlank(d[p]))
            ++p;
        else if (d[p] == '-' && p + 1 < size && d[p + 1] == '-')
            p = lineStop(d, size, p + 2);
        else if (d[p] == '/' && p + 1 < size && d[p + 1] == '*')
            p = blockCommentEnd(d, size, p);
        else
            break;
    }
    return p;
}

// The number of bytes at the start of a and b, n at most, that are equal.
qint64 commonPrefix(const char *a, const char *b, qint64 n)
{
    // Whole blocks are compared first and the rest byte by byte: 600 equal bytes take two blocks,
    // then 88 single steps. A block that differs is read again by the second loop to find the
    // exact byte.
    constexpr qint64 block = 256;
    qint64 i = 0;
    while (i + block <= n && std::memcmp(a + i, b + i, size_t(block)) == 0)
        i += block;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// The same for the bytes before the ends aEnd and bEnd.
qint64 commonSuffix(const char *aEnd, const char *bEnd, qint64 n)
{
    // Both pointers stand one past the last byte, so the byte i places from the end is at -i - 1.
    constexpr qint64 block = 256;
    qint64 i = 0;
    while (i + block <= n && std::memcmp(aEnd - i - block, bEnd - i - block, size_t(block)) == 0)
        i += block;
    while (i < n && aEnd[-i - 1] == bEnd[-i - 1])
        ++i;
    return i;
}

} // namespace

// The order of the branches matters: comment openers and the two-byte backslash forms are tested
// before the branches that would take their first byte alone. Blanks and comments move p but not
// pendingEnd, so those after the last token stay out of the segment.
void Splitter::run()
{
    const char *d = script->constData();
    qint64 p = start;
    while (p < size) {
        const char c = d[p];
        if (isBlank(c)) {
            ++p;
        } else if (c == '-' && p + 1 < size && d[p + 1] == '-') {
            p = lineStop(d, size, p + 2);
        } else if (c == '/' && p + 1 < size && d[p + 1] == '*') {
            p = blockCommentEnd(d, size, p);
        } else if (c == ';' && parenDepth == 0 && blockDepth == 0) {
            // Inside parentheses or a BEGIN ATOMIC block the ';' falls through to scanWord() and
            // stays part of the statement. With nothing pending it adds no segment, so ";;" yields
            // none.
            p = flushStatement(true) ? scanCopyData(p + 1) : p + 1;
        } else if (c == '\\' && p + 1 < size && d[p + 1] == ';') {
            if (pendingStart < 0) {
                if (stopsAt(p))
                    return;
                pendingStart = p;
            }
            // The "\;" joins what stands on both sides: "select 1\; select 2;" becomes one
            // segment.
            pendingEnd = p + 2;
            // Cleared so that no keyword pair is matched across the separator.
            lastWord = {};
            p += 2;
        } else if (c == '\\' && p + 1 < size && d[p + 1] == '\\') {
            // A "\\" met here makes no segment and leaves a pending statement pending.
            p += 2;
        } else if (c == '\\') {
            if (pendingStart < 0 && stopsAt(p))
                return;
            p = scanMetaCommand(p);
        } else {
            // Asked before scanWord(), which would already change the depths and flags for a
            // segment that is not to be read. As nothing is pending, returning here loses nothing.
            if (pendingStart < 0 && stopsAt(p))
                return;
            // pendingStart is set only after this call, because trackWord() knows the first word
            // of a statement by its still being negative.
            const qint64 end = scanWord(p);
            if (pendingStart < 0)
                pendingStart = p;
            pendingEnd = end;
            p = end;
        }
    }
    // What is left at the end of the script becomes an unterminated statement.
    flushStatement(false);
}

bool Splitter::stopsAt(qint64 p) const
{
    // An ordinary split sets no stopAt and so never stops early.
    return stopAt && p >= stopFrom && stopAt(p);
}

// Takes a quoted run, a dollar-quoted text, a word, a number or a single byte as one token.
// Anything but a plain word leaves lastWord empty, so two keywords count as a pair only with
// nothing but blanks and comments between them.
qint64 Splitter::scanWord(qint64 p)
{
    const char *d = script->constData();
    const char c = d[p];
    QByteArrayView word;
    qint64 end = p + 1;
    if (c == '\'' || c == '"') {
        end = quotedEnd(d, size, p, char(c));
    } else if (c == '$') {
        const qint64 tagEnd = dollarTagEnd(d, size, p);
        if (tagEnd > 0) {
            const std::string_view text(d, size_t(size));
            const std::string_view tag(d + p, size_t(tagEnd - p));
            // Only an exact copy of the delimiter closes the text: "$a$ x $b$ y $a$" ends at the
            // last tag. Without one the token takes the rest of the script.
            const size_t close = text.find(tag, size_t(tagEnd));
            end = close == std::string_view::npos ? size : qint64(close + tag.size());
        }
    } else if (isWordStart(c)) {
        qint64 q = p + 1;
        while (q < size && isWordByte(d[q]))
            ++q;
        // Backslashes escape only when a lone e or E touches the quote; after any other word the
        // quote starts a token of its own.
        if (q == p + 1 && (c == 'e' || c == 'E') && q < size && d[q] == '\'') {
            end = escapeStringEnd(d, size, q);
        } else {
            word = QByteArrayView(d + p, q - p);
            // Must run before lastWord is replaced below, since it compares this word with the one
            // before.
            trackWord(word);
            end = q;
        }
    } else if (isDigit(c)) {
        qint64 q = p + 1;
        while (q < size && (isWordByte(d[q]) || d[q] == '.'))
            ++q;
        end = q;
    } else if (c == '(') {
        ++parenDepth;
    } else if (c == ')' && parenDepth > 0) {
        // A stray ')' leaves the depth at 0; below 0 a later ';' would no longer end the
        // statement.
        --parenDepth;
    }
    lastWord = word;
    return end;
}

// Words in parentheses are ignored, so the FROM of a query in "copy (select ...) to" does not
// count.
void Splitter::trackWord(QByteArrayView word)
{
    if (parenDepth > 0)
        return;
    if (pendingStart < 0)
        copyStatement = equalsWord(word, "copy");
    else if (copyStatement && equalsWord(lastWord, "from") && equalsWord(word, "stdin"))
        copyFromStdin = true;
    // CASE is counted inside a block because it has an END of its own. In "begin atomic select
    // case when a then 1 end; end" the depth goes 1, 2, 1, 0, and the inner ';' is met at 1.
    if (equalsWord(lastWord, "begin") && equalsWord(word, "atomic")) {
        ++blockDepth;
    } else if (blockDepth > 0) {
        if (equalsWord(word, "case"))
            ++blockDepth;
        else if (equalsWord(word, "end"))
            --blockDepth;
    }
}

// The only place where a statement becomes a segment. The state is cleared even when none was
// pending, so the next token starts afresh. An unterminated COPY has no rows after it.
bool Splitter::flushStatement(bool terminated)
{
    bool copyFollows = false;
    if (pendingStart >= 0) {
        segments.push_back({ pendingStart, pendingEnd - pendingStart, Statement, terminated });
        resumable.push_back(true);
        copyFollows = terminated && copyFromStdin;
    }
    pendingStart = -1;
    parenDepth = 0;
    blockDepth = 0;
    lastWord = {};
    copyStatement = false;
    copyFromStdin = false;
    return copyFollows;
}

// Keeps two offsets: end closes the segment, next is where scanning goes on. Trailing blanks and a
// closing "\\" lie between them.
qint64 Splitter::scanMetaCommand(qint64 b)
{
    const char *d = script->constData();
    // Read now, as flushStatement() resets pendingStart before it is needed for resumable.
    const bool atRest = pendingStart < 0;
    const qint64 nameEnd = [&] {
        qint64 q = b + 1;
        while (q < size && !isBlank(d[q]) && d[q] != '\\')
            ++q;
        return q;
    }();
    const QByteArrayView name(d + b + 1, nameEnd - b - 1);
    qint64 end = nameEnd;
    qint64 next = nameEnd;
    if (inTable(name, restOfLine, std::size(restOfLine))) {
        next = lineStop(d, size, nameEnd);
        end = next;
        while (end > nameEnd && isBlank(d[end - 1]))
            --end;
    } else {
        qint64 q = nameEnd;
        while (q < size) {
            const char c = d[q];
            if (isLineBreak(c))
                break;
            if (c == '\\') {
                if (q + 1 < size && d[q + 1] == '\\')
                    q += 2;
                break;
            }
            if (isBlank(c)) {
                ++q;
            } else if (c == '\'' || c == '"' || c == '`') {
                ++q;
                while (q < size) {
                    const char a = d[q];
                    if (isLineBreak(a))
                        break;
                    // Only single quotes know backslash escapes. One before a line break is not an
                    // escape, so an unclosed quote still ends with its line.
                    if (c == '\'' && a == '\\' && q + 1 < size && !isLineBreak(d[q + 1])) {
                        q += 2;
                    } else if (a == c) {
                        ++q;
                        if (q < size && d[q] == c)
                            ++q;
                        else
                            break;
                    } else {
                        ++q;
                    }
                }
                end = q;
            } else {
                end = ++q;
            }
        }
        next = q;
    }
    // The pending statement goes in before the command to keep segments in text order, which the
    // binary searches over them need.
    const bool copyFollows = flushStatement(inTable(name, queryEnding, std::size(queryEnding)));
    segments.push_back({ b, end - b, MetaCommand, true });
    resumable.push_back(atRest);
    // Rows follow either a COPY statement that this command sent or a \copy that reads standard
    // input itself.
    if (copyFollows || (equalsWord(name, "copy") && isCopyFromStdin(QByteArrayView(d + nameEnd, end - nameEnd))))
        return scanCopyData(next);
    return next;
}

// CR LF counts as one break, as does a lone CR or LF: from 0 in "a\r\nb" the result is 3.
qint64 Splitter::lineEnd(qint64 p) const
{
    const char *d = script->constData();
    p = lineStop(d, size, p);
    if (p < size && d[p] == '\r')
        ++p;
    if (p < size && d[p] == '\n')
        ++p;
    return p;
}

// The rows start on the line after q. Their segment comes directly behind the command that reads
// them, even when it is empty, and statementAt() relies on that.
qint64 Splitter::scanCopyData(qint64 q)
{
    const char *d = script->constData();
    const qint64 from = lineEnd(q);
    for (qint64 line = from; line < size; line = lineEnd(line)) {
        // Only a line of exactly "\." ends the rows, and it is not part of them: "1\n2\n\.\n"
        // gives a length of 4.
        if (d[line] == '\\' && line + 1 < size && d[line + 1] == '.'
            && (line + 2 == size || isLineBreak(d[line + 2]))) {
            segments.push_back({ from, line - from, CopyData, true });
            resumable.push_back(false);
            return lineEnd(line + 2);
        }
    }
    segments.push_back({ from, size - from, CopyData, false });
    resumable.push_back(false);
    return size;
}

std::vector<Segment> splitScript(const QByteArray &script)
{
    return splitResumable(script).segments;
}

Split splitResumable(const QByteArray &script)
{
    Splitter splitter;
    splitter.script = &script;
    splitter.size = script.size();
    splitter.run();
    return { std::move(splitter.segments), std::move(splitter.resumable) };
}

// Take "a;b;c" changed to "a;bb;c": prefix is 3, suffix 2 and shift 1. Only the first segment ends
// the search for kept, and it is read again from 0. At offset 5 the pass meets the old third
// segment, begun at 4, so kept is 0, tail 2 and oldTail 2.
Split splitAfterEdit(const QByteArray &script, const QByteArray &oldScript, const Split &old, Reuse *reuse)
{
    const qint64 size = script.size();
    const qint64 oldSize = oldScript.size();
    const qint64 common = std::min(size, oldSize);
    const qint64 prefix = commonPrefix(script.constData(), oldScript.constData(), common);
    // Limited to what the prefix left over, so no byte counts twice: from "aa" to "aaa" the prefix
    // is 2 and the suffix 0.
    const qint64 suffix = commonSuffix(script.constData() + size, oldScript.constData() + oldSize, common - prefix);
    const qint64 shift = size - oldSize;
    const std::vector<Segment> &segments = old.segments;

    // The scan that reached a segment may have looked at its first two bytes
    // (the line end after a "\." line, a "\\" after a meta-command), so the
    // split resumes at the last segment begun at rest whose first two bytes
    // the edit left alone.
    size_t kept = size_t(std::partition_point(segments.cbegin(), segments.cend(),
                                              [prefix](const Segment &s) { return s.offset + 2 <= prefix; })
                         - segments.cbegin());
    while (kept > 0 && !old.resumable[kept - 1])
        --kept;
    // The last segment that passes is itself scanned again, as its end may lie in the edited
    // bytes; hence kept drops by one more. With none, the pass starts at 0.
    Splitter splitter;
    splitter.script = &script;
    splitter.size = size;
    if (kept > 0)
        splitter.start = segments[--kept].offset;
    splitter.segments.assign(segments.cbegin(), segments.cbegin() + qsizetype(kept));
    splitter.resumable.assign(old.resumable.cbegin(), old.resumable.cbegin() + qsizetype(kept));

    // Past the edit, the first segment begun at rest where an old one began
    // at rest sees the same bytes from the same state as that one did: from
    // there on the old split holds, moved by the change in length.
    size_t oldTail = segments.size();
    // The first byte of the common suffix in the new text; from here on, p - shift is the same
    // byte in the old one.
    splitter.stopFrom = size - suffix;
    splitter.stopAt = [&](qint64 p) {
        const auto it = std::lower_bound(segments.cbegin() + qsizetype(kept), segments.cend(), p - shift,
                                         [](const Segment &s, qint64 at) { return s.offset < at; });
        if (it == segments.cend() || it->offset != p - shift || !old.resumable[size_t(it - segments.cbegin())])
            return false;
        oldTail = size_t(it - segments.cbegin());
        return true;
    };
    // If the pass runs to the end, oldTail keeps its first value and no old segment is appended.
    splitter.run();

    Split split { std::move(splitter.segments), std::move(splitter.resumable) };
    const size_t tail = split.segments.size();
    split.segments.reserve(tail + segments.size() - oldTail);
    split.resumable.reserve(split.segments.capacity());
    for (size_t i = oldTail; i < segments.size(); ++i) {
        Segment segment = segments[i];
        segment.offset += shift;
        split.segments.push_back(segment);
        split.resumable.push_back(old.resumable[i]);
    }
    if (reuse)
        *reuse = { kept, tail, oldTail, shift };
    return split;
}

// Looks for the bare words FROM and STDIN side by side. Quoted text or punctuation breaks the
// pair, so "t from 'stdin'" names a file and gives false.
bool isCopyFromStdin(QByteArrayView arguments)
{
    const char *t = arguments.data();
    const qint64 n = arguments.size();
    QByteArrayView previous;
    qint64 i = 0;
    while (i < n) {
        const char c = t[i];
        if (isBlank(c)) {
            ++i;
        } else if (isWordStart(c)) {
            qint64 j = i + 1;
            while (j < n && isWordByte(t[j]))
                ++j;
            const QByteArrayView word(t + i, j - i);
            if (equalsWord(previous, "from") && equalsWord(word, "stdin"))
                return true;
            previous = word;
            i = j;
        } else if (c == '\'' || c == '"') {
            qint64 j = i + 1;
            while (j < n && t[j] != c)
                ++j;
            i = j < n ? j + 1 : n;
            previous = {};
        } else {
            previous = {};
            ++i;
        }
    }
    return false;
}

// Tries the segment that holds the caret, then the one before it on the same line, then the next
// one on that line. In "select 1;   select 2;" a caret at 9 still touches the first, and one at 10
// goes to it as the nearest before.
int statementAt(const QByteArray &script, const std::vector<Segment> &segments, qint64 pos)
{
    const char *d = script.constData();
    const qint64 size = script.size();
    const int count = int(segments.size());

    // A terminated statement also reaches over the ';' that ended it. Only a
    // ';' after blanks and comments is that one: a ';' inside a trailing
    // comment, or after a query-ending meta-command, ends nothing.
    std::vector<qint64> reach(segments.size());
    for (int i = 0; i < count; ++i) {
        const Segment &s = segments[size_t(i)];
        qint64 r = s.offset + s.length;
        if (s.kind == Statement && s.terminated) {
            // The search for the ';' may run on into later text, so it counts only before the next
            // segment.
            const qint64 limit = i + 1 < count ? segments[size_t(i) + 1].offset : size;
            const qint64 q = skipBlanksAndComments(d, size, r);
            if (q < limit && q < size && d[q] == ';')
                r = q + 1;
        }
        reach[size_t(i)] = r;
    }
    const auto answer = [&](int i) {
        return segments[size_t(i)].kind == CopyData ? i - 1 : i;
    };
    // pos may lie outside the script, so both ends are clamped before the bytes are read. An empty
    // stretch holds no break and gives true.
    const auto noLineBreakBetween = [&](qint64 x, qint64 y) {
        const qint64 from = std::clamp(std::min(x, y), qint64(0), size);
        const qint64 to = std::clamp(std::max(x, y), qint64(0), size);
        return std::memchr(d + from, '\n', size_t(to - from)) == nullptr;
    };

    int before = -1;
    for (int i = 0; i < count; ++i) {
        const Segment &s = segments[size_t(i)];
        if (s.offset <= pos && pos <= reach[size_t(i)])
            return answer(i);
        if (reach[size_t(i)] <= pos)
            before = i;
    }
    if (before >= 0) {
        const Segment &s = segments[size_t(before)];
        if (noLineBreakBetween(s.offset + s.length, pos))
            return answer(before);
    }
    // With no segment before the caret, before is -1 and this tests the first one.
    if (before + 1 < count && noLineBreakBetween(pos, segments[size_t(before) + 1].offset))
        return segments[size_t(before) + 1].kind == CopyData ? before : before + 1;
    return -1;
}

} // namespace varnhold::script
