#pragma once

#include "language/scriptsplitter.h"

#include <QByteArray>
#include <QByteArrayView>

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

} // namespace varnhold::script
