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

std::vector<Segment> splitScript(const QByteArray &script);

// The index of the segment to run for a caret at byte offset pos, or -1. COPY
// data is never the answer; the command that reads it is.
int statementAt(const QByteArray &script, const std::vector<Segment> &segments, qint64 pos);

// Whether the arguments of a \copy command read from standard input.
bool isCopyFromStdin(QByteArrayView arguments);

} // namespace varnhold::script
