#pragma once

#include "language/tokenizer.h"

#include <QByteArrayView>

#include <vector>

namespace varnhold::sql {

// The working record of one tokenize call.
struct Tokenizer
{
    QByteArrayView text;
    qint64 size = 0;
    ScanState *state = nullptr;
    std::vector<Token> tokens;

    void run();
    qint64 scanToken(qint64 p);
    qint64 resume(qint64 p);
    qint64 scanLimit(qint64 p);
    void emit(TokenKind kind, qint64 offset, qint64 length);
    qint64 scanWord(qint64 p, quint8 pending);
    qint64 scanDollar(qint64 p, quint8 pending);
    qint64 scanColon(qint64 p);
    qint64 scanNumber(qint64 p);
    qint64 scanBlockComment(qint64 start, qint64 from);
    qint64 scanQuoted(qint64 start, qint64 from, char quote, TokenKind kind);
    qint64 scanEscapeString(qint64 start, qint64 from);
    qint64 bodyEnd(qint64 p);
    qint64 closeOrCut(qint64 start, qint64 end, qint64 limit, bool closed, TokenKind kind);

    // The body's closing delimiter found by the last search, reused while the
    // scan has not passed it, so a long body is searched once, not per token.
    qint64 bodyLimitFrom = -1;
    qint64 bodyLimit = 0;
};

} // namespace varnhold::sql
