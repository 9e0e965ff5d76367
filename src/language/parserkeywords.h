#pragma once

#include <cstddef>
#include <cstdint>

// The PostgreSQL parser's keyword table as libpg_query's archive exports it.
// The archive ships no header for it, so the few C symbols used here are
// declared by hand; the record's layout must match the archive's (32 bytes:
// the packed keyword strings, their offsets, the perfect-hash function and two
// counts).
extern "C" {

typedef int (*ScanKeywordHashFunc)(const void *key, size_t keylen);

struct ScanKeywordList
{
    const char *kw_string; // every keyword, lower case, each ended by NUL
    const uint16_t *kw_offsets; // start of each keyword in kw_string
    ScanKeywordHashFunc hash;
    int num_keywords;
    int max_kw_len;
};

extern const ScanKeywordList ScanKeywords;
// One category per keyword index: 0 unreserved, 1 column name, 2 type or
// function name, 3 reserved.
extern const uint8_t ScanKeywordCategories[];

// The keyword's index, or -1. The input must be NUL-terminated; ASCII upper
// case is folded while comparing.
int ScanKeywordLookup(const char *str, const ScanKeywordList *keywords);
}
