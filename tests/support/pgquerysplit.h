#pragma once

#include <QByteArray>

#include <vector>

// libpg_query's own statement splitting, the reference the script splitter is
// compared with in tests and benchmarks. Header-only: only programs that link
// libpg_query (through the language library) include it.
#if __has_include(<postgres_deparse.h>)
#include <pg_query.h>
#else
// The packaged pg_query.h includes two headers the dependency prefix does not
// carry, so the few declarations needed here are repeated with the same layout.
extern "C" {
typedef struct
{
    char *message;
    char *funcname;
    char *filename;
    int lineno;
    int cursorpos;
    char *context;
} PgQueryError;

typedef struct
{
    int stmt_location;
    int stmt_len;
} PgQuerySplitStmt;

typedef struct
{
    PgQuerySplitStmt **stmts;
    int n_stmts;
    char *stderr_buffer;
    PgQueryError *error;
} PgQuerySplitResult;

PgQuerySplitResult pg_query_split_with_scanner(const char *input);
PgQuerySplitResult pg_query_split_with_parser(const char *input);
void pg_query_free_split_result(PgQuerySplitResult result);
}
#endif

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
