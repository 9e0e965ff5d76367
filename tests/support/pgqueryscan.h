#pragma once

#include <cstddef>

// libpg_query's own scanner, the reference the tokenizer is compared with in
// tests and benchmarks. The archive's pg_query.h includes two headers the
// package does not ship, so the few entry points used are declared here with
// the same C layouts.
namespace varnhold::test::pgquery {

extern "C" {

struct PgQueryError
{
    char *message;
    char *funcname;
    char *filename;
    int lineno;
    int cursorpos;
    char *context;
};

struct PgQueryScanToken
{
    int start; // byte offset of the token
    int end; // byte offset just past it
    int token; // the parser's token number
    int keyword_kind;
};

struct PgQueryScanTokensResult
{
    PgQueryScanToken *tokens;
    int n_tokens;
    PgQueryError *error;
};

struct PgQueryProtobuf
{
    size_t len;
    char *data;
};

struct PgQueryScanResult
{
    PgQueryProtobuf pbuf;
    char *stderr_buffer;
    PgQueryError *error;
};

PgQueryScanTokensResult pg_query_scan_tokens(const char *input);
void pg_query_free_scan_tokens_result(PgQueryScanTokensResult result);
PgQueryScanResult pg_query_scan(const char *input);
void pg_query_free_scan_result(PgQueryScanResult result);
const char *pg_query_token_name(int token);
}

} // namespace varnhold::test::pgquery
