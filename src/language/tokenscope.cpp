/*
 * Collects the relations and WITH queries a statement names by matching tokens, without a full
 * parse. fromScopeAt() visits each token and hands the position of a WITH, FROM, JOIN, UPDATE,
 * INTO or USING to scanWithList() or scanFromList(), which look ahead and append to one shared
 * scope. It does not skip what they read, so a FROM inside a subquery or a WITH body is found too
 * and lands in the same flat scope. A scan that meets a token it cannot use returns and keeps the
 * entries gathered so far.
 */
#include "language/tokenscope.h"

#include "language/identifiers.h"
#include "language/keywords.h"

namespace varnhold::catalog {

using sql::TokenKind;

namespace {

// Words that end a table reference, tested before a name or alias is accepted. PostgreSQL does not
// reserve SET, for instance, so without it here UPDATE t SET would give t the alias "set".
const char *const clauseWords[] = {
    "where",       "join",   "inner",     "left",  "right",   "full",      "cross",  "natural",
    "on",          "using",  "group",     "order", "having",  "limit",     "offset", "window",
    "union",       "except", "intersect", "set",   "values",  "returning", "for",    "fetch",
    "tablesample", "select", "lateral",   "when",  "default", "do",        "into",
};

// The functions whose argument syntax itself uses FROM.
const char *const fromArgumentFunctions[] = { "extract", "substring", "trim", "overlay" };

// Name tokens strictly inside the parentheses opened at `open`; `end` is what
// skipParenthesized gave, so the closing ')' itself (never a name) is out.
QStringList namesBetween(const TokenList &list, int open, int end)
{
    QStringList names;
    for (int m = open + 1; m < end; ++m) {
        if (list.isName(m))
            names.append(list.nameAt(m));
    }
    return names;
}

// A FROM that belongs to an expression rather than a query: IS [NOT]
// DISTINCT FROM, and FROM among the arguments of EXTRACT, SUBSTRING, TRIM and
// OVERLAY. What follows it is a value, not a relation.
bool isExpressionFrom(const TokenList &list, int i)
{
    if (list.isWord(i - 1, "distinct"))
        return true;
    int depth = 0;
    // Walks back to the innermost parenthesis still open at i and judges by the word before it. In
    // substring((a) FROM 2) the inner pair cancels out and substring decides; in trim((SELECT a
    // FROM t)) another '(' comes first, so that FROM belongs to a query.
    for (int k = i - 1; k >= 0; --k) {
        if (list.isPunct(k, ')')) {
            ++depth;
        } else if (list.isPunct(k, '(')) {
            if (depth > 0) {
                --depth;
                continue;
            }
            for (const char *word : fromArgumentFunctions) {
                if (list.isWord(k - 1, word))
                    return true;
            }
            return false;
        }
    }
    return false;
}

// Indexes the list directly, so j must be checked beforehand. Of the keywords only the unreserved
// ones pass.
bool isAliasToken(const TokenList &list, int j)
{
    const sql::Token &token = list.tokens[size_t(j)];
    if (token.kind == TokenKind::Identifier || token.kind == TokenKind::QuotedIdentifier)
        return true;
    if (token.kind != TokenKind::Keyword)
        return false;
    const auto category = sql::keywordCategory(list.bytes(j));
    return category && *category == sql::KeywordCategory::Unreserved;
}

// Reads name [(columns)] AS [[NOT] MATERIALIZED] (query), repeated over commas. The WITH of
// "timestamp with time zone" adds nothing, because no AS follows its first word.
void scanWithList(const TokenList &list, int i, TokenScope &scope)
{
    const int count = int(list.tokens.size());
    int j = list.isWord(i + 1, "recursive") ? i + 2 : i + 1;
    while (j < count) {
        if (!list.isName(j))
            return;
        ScopeEntry entry;
        entry.name = list.nameAt(j);
        entry.derived = true;
        int k = j + 1;
        if (list.isPunct(k, '(')) {
            const int end = list.skipParenthesized(k);
            entry.columns = namesBetween(list, k, end);
            k = end;
        }
        if (!list.isWord(k, "as"))
            return;
        ++k;
        if (list.isWord(k, "not"))
            ++k;
        if (list.isWord(k, "materialized"))
            ++k;
        // Skipped only to reach a following comma. If the ')' is not typed yet, k becomes the
        // token count and the entry is still recorded.
        if (list.isPunct(k, '('))
            k = list.skipParenthesized(k);
        scope.ctes.push_back(entry);
        if (!list.isPunct(k, ','))
            return;
        j = k + 1;
    }
}

void scanFromList(const TokenList &list, int i, TokenScope &scope)
{
    const int count = int(list.tokens.size());
    const bool commaContinues = list.isWord(i, "from");
    // In INSERT INTO t (a, b) the parentheses hold column names, so t must stay a plain relation
    // and not be read as a function call.
    const bool mayCall = !list.isWord(i, "into") && !list.isWord(i, "update");
    int j = i + 1;
    if (j >= count)
        return;
    for (;;) {
        if (list.isWord(j, "only") || list.isWord(j, "lateral"))
            ++j;
        ScopeEntry entry;
        if (list.isPunct(j, '(')) {
            entry.derived = true;
            j = list.skipParenthesized(j);
        } else {
            if (j >= count || !list.isName(j) || isClauseKeywordAt(list, j))
                return;
            int last = j;
            int schema = -1;
            // For a.b.c the loop ends with `schema` on b and `last` on c, so a leading database
            // name is dropped.
            while (list.isPunct(last + 1, '.') && list.isName(last + 2)) {
                schema = last;
                last += 2;
            }
            entry.relation = list.nameAt(last);
            if (schema >= 0)
                entry.schema = list.nameAt(schema);
            entry.name = entry.relation;
            entry.location = list.tokens[size_t(last)].offset;
            entry.length = list.tokens[size_t(last)].length;
            j = last + 1;
            if (mayCall && list.isPunct(j, '(')) {
                // A function in FROM is marked derived and loses its schema, but its own name
                // stays as the entry's name until an alias replaces it.
                entry.derived = true;
                entry.schema.clear();
                j = list.skipParenthesized(j);
            }
        }
        if (list.isWord(j, "as"))
            ++j;
        if (j < count && !isClauseKeywordAt(list, j) && isAliasToken(list, j)) {
            entry.name = list.nameAt(j);
            ++j;
            if (list.isPunct(j, '(')) {
                const int end = list.skipParenthesized(j);
                entry.columns = namesBetween(list, j, end);
                j = end;
            }
        }
        // A subquery without an alias has no name and is dropped. So is the column list of JOIN b
        // USING (id), which takes the same path.
        if (!entry.name.isEmpty())
            scope.relations.push_back(entry);
        if (!commaContinues || !list.isPunct(j, ','))
            return;
        ++j;
        if (j >= count)
            return;
    }
}

} // namespace

bool isClauseKeywordAt(const TokenList &tokens, int position)
{
    for (const char *word : clauseWords) {
        if (tokens.isWord(position, word))
            return true;
    }
    return false;
}

TokenScope fromScopeAt(const TokenList &tokens)
{
    TokenScope scope;
    for (int i = 0; i < int(tokens.tokens.size()); ++i) {
        if (tokens.isWord(i, "with")) {
            scanWithList(tokens, i, scope);
        } else if (tokens.isWord(i, "from")) {
            if (!isExpressionFrom(tokens, i))
                scanFromList(tokens, i, scope);
        } else if (tokens.isWord(i, "join") || tokens.isWord(i, "update") || tokens.isWord(i, "into")
                   || tokens.isWord(i, "using")) {
            // The UPDATE of ON CONFLICT DO UPDATE SET adds nothing, since scanFromList() stops at
            // the clause word SET.
            scanFromList(tokens, i, scope);
        }
    }
    return scope;
}

} // namespace varnhold::catalog
