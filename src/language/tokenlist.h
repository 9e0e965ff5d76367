#pragma once

#include "language/tokenizer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <initializer_list>
#include <vector>

namespace varnhold::catalog {

// A statement's tokens without whitespace and comments, for the token-level
// rules of completion, scope and analysis.
struct TokenList
{
    QByteArrayView text; // the statement's UTF-8 text the tokens point into
    std::vector<sql::Token> tokens;
    // The bytes `text` views, held by the list itself: callers often build a
    // list from a temporary (a slice of a script, a converted QString), and a
    // view into that would dangle. Copies share it; never modify it.
    QByteArray storage;

    // The bytes of token i, which must exist.
    QByteArrayView bytes(int i) const;
    // Token i exists and is a name token (see sql::isNameKind).
    bool isName(int i) const;
    // The name token i stands for, as the catalog holds it (see normalizeIdentifier).
    QString nameAt(int i) const;
    // Token i is a Keyword or Identifier spelled `word` (ASCII case ignored).
    bool isWord(int i, const char *word) const;
    // Token i is one of the words.
    bool isAnyWord(int i, std::initializer_list<const char *> words) const;
    // Token i is the Punctuation token `c`.
    bool isPunct(int i, char c) const;
    // The index just past the ')' closing the first '(' at or after
    // `position`; the token count when there is none.
    int skipParenthesized(int position) const;
};

// Tokenizes the text from a fresh scan state and keeps the significant tokens.
// The list keeps its own copy of the bytes.
TokenList significantTokens(QByteArrayView text);
// The same, handing over every token of the scan too (whitespace and comments
// included), for callers that need both from one scan.
TokenList significantTokens(QByteArrayView text, std::vector<sql::Token> *all);

} // namespace varnhold::catalog
