/*
 * Turns SQL text into a list of its meaningful tokens and answers questions about them by index.
 * significantTokens() scans its own copy of the bytes and drops whitespace and comments, so
 * callers can match grammar by looking at neighbouring indexes. The is... tests return false for
 * an index outside the list, which lets callers look ahead or behind unchecked, while bytes() and
 * nameAt() index directly and need a token that exists.
 */
#include "language/tokenlist.h"
#include "language/identifiers.h"

#include <cstring>

namespace varnhold::catalog {

using sql::TokenKind;

TokenList significantTokens(QByteArrayView text)
{
    std::vector<sql::Token> all;
    return significantTokens(text, &all);
}

TokenList significantTokens(QByteArrayView text, std::vector<sql::Token> *all)
{
    TokenList list;
    list.storage = text.toByteArray();
    list.text = QByteArrayView(list.storage);
    sql::ScanState state;
    *all = sql::tokenize(list.text, &state);
    list.tokens.reserve(all->size() / 2 + 1);
    for (const sql::Token &token : *all) {
        if (token.kind != TokenKind::Whitespace && token.kind != TokenKind::Comment)
            list.tokens.push_back(token);
    }
    return list;
}

bool TokenList::isWord(int i, const char *word) const
{
    if (i < 0 || i >= int(tokens.size()) || !word)
        return false;
    const sql::Token &token = tokens[size_t(i)];
    // Quoted identifiers are left out on purpose of the rule: "from" in double quotes is a name,
    // not the keyword.
    if (token.kind != TokenKind::Keyword && token.kind != TokenKind::Identifier)
        return false;
    // Equal lengths also keep word[k] below inside `word`.
    if (qint64(std::strlen(word)) != token.length)
        return false;
    const char *bytes = text.data() + token.offset;
    for (qint64 k = 0; k < token.length; ++k) {
        char a = bytes[k];
        char b = word[k];
        if (a >= 'A' && a <= 'Z')
            a = char(a + ('a' - 'A'));
        if (b >= 'A' && b <= 'Z')
            b = char(b + ('a' - 'A'));
        if (a != b)
            return false;
    }
    return true;
}

QByteArrayView TokenList::bytes(int i) const
{
    const sql::Token &token = tokens[size_t(i)];
    return text.sliced(token.offset, token.length);
}

bool TokenList::isName(int i) const
{
    return i >= 0 && i < int(tokens.size()) && sql::isNameKind(tokens[size_t(i)].kind);
}

QString TokenList::nameAt(int i) const
{
    return normalizeIdentifier(bytes(i), tokens[size_t(i)].kind);
}

bool TokenList::isAnyWord(int i, std::initializer_list<const char *> words) const
{
    for (const char *word : words) {
        if (isWord(i, word))
            return true;
    }
    return false;
}

bool TokenList::isPunct(int i, char c) const
{
    if (i < 0 || i >= int(tokens.size()))
        return false;
    const sql::Token &token = tokens[size_t(i)];
    return token.kind == TokenKind::Punctuation && token.length == 1 && text[token.offset] == c;
}

// In ( a ( b ) ) c, starting at 0, the depth goes 1, 2, 1 and the ')' at index 5 meets depth 1, so
// the result is 6.
int TokenList::skipParenthesized(int position) const
{
    int depth = 0;
    for (int i = qMax(position, 0); i < int(tokens.size()); ++i) {
        if (isPunct(i, '(')) {
            ++depth;
        } else if (isPunct(i, ')')) {
            if (depth == 1)
                return i + 1;
            --depth;
        }
    }
    return int(tokens.size());
}

} // namespace varnhold::catalog
