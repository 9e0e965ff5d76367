#pragma once

#include "language/scopeentry.h"
#include "language/tokenlist.h"

#include <vector>

namespace varnhold::catalog {

// The relations, aliases and WITH queries a statement names, read from its
// tokens, for statements that do not parse (or beside their tree).
struct TokenScope
{
    std::vector<ScopeEntry> relations; // FROM-like items, in token order
    std::vector<ScopeEntry> ctes; // WITH queries, in token order
};

TokenScope fromScopeAt(const TokenList &tokens);

// The token is one of the words that end a FROM-like list.
bool isClauseKeywordAt(const TokenList &tokens, int position);

} // namespace varnhold::catalog
