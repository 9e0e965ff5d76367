#pragma once

#include <QByteArray>

#include <pg_query.h>

#include <vector>

// libpg_query's own statement splitting, the reference the script splitter is
// compared with in tests and benchmarks. Header-only: only programs that link
// libpg_query (through the language library) include it.
namespace varnhold::test {

struct ReferenceStatement
{
    qint64 offset = 0;
    qint64 length = 0;
};

enum class ReferenceSplit { Scanner, Parser };

// The statements libpg_query finds in text; false when it reports an error.
// Its ranges start after the previous ';' (the parser skips leading blanks and
// comments) and end before the next one.
inline bool referenceSplit(const QByteArray &text, ReferenceSplit how, std::vector<ReferenceStatement> *out)
{
    const PgQuerySplitResult result = how == ReferenceSplit::Scanner ? pg_query_split_with_scanner(text.constData())
                                                                     : pg_query_split_with_parser(text.constData());
    const bool ok = !result.error;
    out->clear();
    if (ok) {
        out->reserve(size_t(result.n_stmts));
        for (int i = 0; i < result.n_stmts; ++i)
            out->push_back({ result.stmts[i]->stmt_location, result.stmts[i]->stmt_len });
    }
    pg_query_free_split_result(result);
    return ok;
}

} // namespace varnhold::test
