// The script splitter and statementAt over any bytes: segments in order and
// inside the script, nothing but blanks, comments, semicolons and the bytes
// around COPY data lost between them, and every caret position answered with
// a segment that can run, in the order of the segments.
#include "fuzzsupport.h"

#include "language/scriptsplitter.h"

#include <algorithm>
#include <vector>

using namespace varnhold::script;

namespace {

bool isBlank(char c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

qint64 lineAfter(const QByteArray &s, qint64 p)
{
    while (p < s.size() && s[p] != '\n' && s[p] != '\r')
        ++p;
    if (p < s.size() && s[p] == '\r')
        ++p;
    if (p < s.size() && s[p] == '\n')
        ++p;
    return p;
}

// Checks that [from, to) holds only what the splitter may leave out of its
// segments; returns the first byte that is something else, or -1.
qint64 firstLostByte(const QByteArray &s, qint64 from, qint64 to)
{
    qint64 p = from;
    while (p < to) {
        const char c = s[p];
        if (isBlank(c) || c == ';') {
            ++p;
        } else if (c == '-' && p + 1 < to && s[p + 1] == '-') {
            while (p < to && s[p] != '\n' && s[p] != '\r')
                ++p;
        } else if (c == '/' && p + 1 < to && s[p + 1] == '*') {
            int depth = 1;
            p += 2;
            while (p < s.size() && depth > 0) {
                if (s[p] == '/' && p + 1 < s.size() && s[p + 1] == '*') {
                    ++depth;
                    p += 2;
                } else if (s[p] == '*' && p + 1 < s.size() && s[p + 1] == '/') {
                    --depth;
                    p += 2;
                } else {
                    ++p;
                }
            }
        } else if (c == '\\' && p + 1 < to && s[p + 1] == '\\') {
            p += 2;
        } else {
            return p;
        }
    }
    return -1;
}

QString describe(const std::vector<Segment> &segments)
{
    QString out;
    for (const Segment &s : segments)
        out += QStringLiteral("[%1+%2 kind %3%4] ")
                   .arg(s.offset)
                   .arg(s.length)
                   .arg(s.kind)
                   .arg(s.terminated ? " ;" : "");
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray script(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::vector<Segment> segments = splitScript(script);
    const qint64 n = script.size();
    const int count = int(segments.size());

    qint64 gapStart = 0;
    for (int i = 0; i < count; ++i) {
        const Segment &s = segments[size_t(i)];
        FUZZ_CHECK(s.kind >= Statement && s.kind <= CopyData, describe(segments));
        FUZZ_CHECK(s.offset >= gapStart && s.length >= 0 && s.offset + s.length <= n, describe(segments));
        if (s.kind == CopyData) {
            // The rest of the command's line is not part of anything.
            FUZZ_CHECK(i > 0 && segments[size_t(i) - 1].kind != CopyData, describe(segments));
        } else {
            FUZZ_CHECK(s.length > 0, describe(segments));
            const qint64 lost = firstLostByte(script, gapStart, s.offset);
            FUZZ_CHECK(lost < 0,
                       QStringLiteral("byte %1 lost before segment %2: %3").arg(lost).arg(i).arg(describe(segments)));
        }
        if (s.kind == MetaCommand)
            FUZZ_CHECK(script[s.offset] == '\\' && s.terminated, describe(segments));
        if (s.kind == Statement) {
            FUZZ_CHECK(!isBlank(script[s.offset]), describe(segments));
            const QByteArrayView head = QByteArrayView(script).sliced(s.offset, qMin<qint64>(2, s.length));
            FUZZ_CHECK(head != "--" && head != "/*", describe(segments));
        }
        gapStart = s.offset + s.length;
        // A "\." line ends COPY data and belongs to nothing.
        if (s.kind == CopyData && s.terminated)
            gapStart = lineAfter(script, gapStart);
    }
    if (count == 0 || segments.back().kind != CopyData) {
        const qint64 lost = firstLostByte(script, gapStart, n);
        FUZZ_CHECK(lost < 0, QStringLiteral("byte %1 lost at the end: %2").arg(lost).arg(describe(segments)));
    }

    // Every position on short scripts; on long ones a spread of them and the
    // edges of every segment.
    std::vector<qint64> positions;
    const qint64 step = n <= 600 ? 1 : n / 300;
    for (qint64 p = 0; p <= n; p += step)
        positions.push_back(p);
    if (n > 600) {
        for (const Segment &s : segments) {
            for (qint64 p : { s.offset - 1, s.offset, s.offset + 1, s.offset + s.length, s.offset + s.length + 1 })
                positions.push_back(qBound<qint64>(0, p, n));
        }
        std::sort(positions.begin(), positions.end());
    }
    int last = -1;
    for (const qint64 p : positions) {
        const int at = statementAt(script, segments, p);
        FUZZ_CHECK(at >= -1 && at < count, QStringLiteral("position %1 gives %2").arg(p).arg(at));
        for (int i = 0; i < count; ++i) {
            const Segment &s = segments[size_t(i)];
            if (s.offset < p && p < s.offset + s.length) {
                const int expected = s.kind == CopyData ? i - 1 : i;
                FUZZ_CHECK(at == expected,
                           QStringLiteral("position %1 inside segment %2 gives %3").arg(p).arg(i).arg(at));
            }
        }
        if (at < 0)
            continue;
        FUZZ_CHECK(segments[size_t(at)].kind != CopyData, QStringLiteral("position %1 gives COPY data").arg(p));
        FUZZ_CHECK(at >= last, QStringLiteral("position %1 gives %2 after %3").arg(p).arg(at).arg(last));
        last = at;
    }
    return 0;
}
