#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace varnhold::script {

enum SegmentKind {
    Statement = 0,
    MetaCommand = 1,
    CopyData = 2,
};

// One piece of a psql-style script: a statement, a backslash meta-command or
// the rows of COPY data that follow a COPY ... FROM STDIN.
struct Segment
{
    qint64 offset = 0;
    qint64 length = 0;
    int kind = Statement;
    // A statement ended by ';' or a query-ending meta-command; always true for
    // a meta-command; COPY data ended by a "\." line.
    bool terminated = false;
};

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

    void run();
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

std::vector<Segment> splitScript(const QByteArray &script);

// The index of the segment to run for a caret at byte offset pos, or -1. COPY
// data is never the answer; the command that reads it is.
int statementAt(const QByteArray &script, const std::vector<Segment> &segments, qint64 pos);

// Whether the arguments of a \copy command read from standard input.
bool isCopyFromStdin(QByteArrayView arguments);

} // namespace varnhold::script
