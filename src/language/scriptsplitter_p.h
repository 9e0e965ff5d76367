#pragma once

#include "language/scriptsplitter.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <vector>

namespace varnhold::script {

// The working record of one split. It only knows where statements end, so
// it tracks quotes, comments, dollar quotes, parentheses, BEGIN ATOMIC blocks
// and COPY ... FROM STDIN, and nothing else of SQL.
struct Splitter
{
    const QByteArray *script = nullptr;
    qint64 size = 0;
    std::vector<Segment> segments;
    qint64 pendingStart = -1;
    qint64 pendingEnd = 0;
    int parenDepth = 0;
    int blockDepth = 0;
    QByteArrayView lastWord;
    bool copyStatement = false;
    bool copyFromStdin = false;
    // Where run() starts. The split must be at rest there, as at 0: no
    // statement pending, outside any quote, comment or COPY data.
    qint64 start = 0;
    // For each segment, whether the split was at rest where it began, so that
    // a later split may start there: statements always, a meta-command unless
    // it ends a pending statement, COPY data never.
    std::vector<char> resumable;
    // Asked at each offset of `stopFrom` or more where a segment begins at
    // rest; when it answers true, run() returns there, before that segment.
    std::function<bool(qint64)> stopAt;
    qint64 stopFrom = 0;

    void run();
    bool stopsAt(qint64 p) const;
    // Returns the end of the token that starts at p.
    qint64 scanWord(qint64 p);
    void trackWord(QByteArrayView word);
    // Returns true when COPY data follows the statement just ended.
    bool flushStatement(bool terminated);
    // Both return where scanning goes on.
    qint64 scanMetaCommand(qint64 b);
    qint64 scanCopyData(qint64 q);
    qint64 lineEnd(qint64 p) const;
};

// A split with the points at which it may be resumed.
struct Split
{
    std::vector<Segment> segments;
    std::vector<char> resumable; // as in Splitter
};

Split splitResumable(const QByteArray &script);

// What a split made after an edit took over from the split before it: the
// first `kept` segments as they were, and the segments from `tail` on, which
// are the old ones from `oldTail` on moved by `shift` bytes.
struct Reuse
{
    size_t kept = 0;
    size_t tail = 0;
    size_t oldTail = 0;
    qint64 shift = 0;
};

// The split of `script`, made from `old`, the split of `oldScript`, which
// differs from it by an edit: the segments before the first changed byte and
// after the last one are taken over, and only those between are read again,
// up to the first segment that starts at rest where an old one did.
Split splitAfterEdit(const QByteArray &script, const QByteArray &oldScript, const Split &old, Reuse *reuse);

} // namespace varnhold::script
