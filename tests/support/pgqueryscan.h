#pragma once

#include <pg_query.h>
#include <pg_query_scan_tokens.h>

// libpg_query's own scanner, the reference the tokenizer is compared with in
// tests and benchmarks, under the names those programs use.
namespace varnhold::test::pgquery {

using ::PgQueryError;
using ::PgQueryProtobuf;
using ::PgQueryScanResult;
using ::PgQueryScanToken;
using ::PgQueryScanTokensResult;

using ::pg_query_free_scan_result;
using ::pg_query_free_scan_tokens_result;
using ::pg_query_scan;
using ::pg_query_scan_tokens;
using ::pg_query_token_name;

} // namespace varnhold::test::pgquery
