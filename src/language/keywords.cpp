/*
 * Answers questions about single words: whether PostgreSQL's parser knows one as a keyword and in
 * which category, whether it is a built-in type name, and whether a name needs double quotes.
 * Keywords come from the parser's own table and type names from a sorted list kept here. Both
 * lookups go through lowerCopy() first, which folds case and turns away words that cannot match.
 */
#include "language/keywords.h"
#include "language/parserkeywords.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace varnhold::sql {

namespace {

// The parser's keywords are at most 63 bytes; longer words are never looked up.
constexpr qsizetype maxWord = 64;

// The count must follow the list: a number too high leaves empty entries at the end, which fail
// the sort check below.
constexpr std::array<std::string_view, 79> builtinTypeNames = {
    "anyarray",    "anyelement", "bigint",        "bigserial", "bit",          "bool",      "boolean",  "box",
    "bytea",       "char",       "character",     "cidr",      "circle",       "cstring",   "date",     "daterange",
    "decimal",     "double",     "event_trigger", "float",     "float4",       "float8",    "inet",     "int",
    "int2",        "int4",       "int4range",     "int8",      "int8range",    "integer",   "interval", "json",
    "jsonb",       "jsonpath",   "line",          "lseg",      "macaddr",      "macaddr8",  "money",    "name",
    "numeric",     "numrange",   "oid",           "path",      "pg_lsn",       "point",     "polygon",  "real",
    "record",      "regclass",   "regnamespace",  "regproc",   "regprocedure", "regrole",   "regtype",  "serial",
    "serial2",     "serial4",    "serial8",       "smallint",  "smallserial",  "text",      "time",     "timestamp",
    "timestamptz", "timetz",     "trigger",       "tsquery",   "tsrange",      "tstzrange", "tsvector", "txid_snapshot",
    "uuid",        "varbit",     "varchar",       "void",      "xid",          "xid8",      "xml",
};
static_assert(std::is_sorted(builtinTypeNames.begin(), builtinTypeNames.end()),
              "the type-name table is searched by binary search");

// Copies the word ASCII-lower-cased into a NUL-terminated buffer; false when
// it cannot be a keyword (empty, too long, or holding a NUL that would cut the
// C string short).
bool lowerCopy(QByteArrayView word, char (&buffer)[maxWord])
{
    // A word of 63 bytes fills 0 to 62 and leaves the last place for the NUL.
    if (word.isEmpty() || word.size() >= maxWord)
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (c == '\0')
            return false;
        buffer[i] = (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
    }
    buffer[word.size()] = '\0';
    return true;
}

} // namespace

std::optional<KeywordCategory> keywordCategory(QByteArrayView word)
{
    char buffer[maxWord];
    if (!lowerCopy(word, buffer))
        return std::nullopt;
    const int index = ScanKeywordLookup(buffer, &ScanKeywords);
    if (index < 0)
        return std::nullopt;
    return KeywordCategory(ScanKeywordCategories[index]);
}

bool isBuiltinTypeName(QByteArrayView word)
{
    char buffer[maxWord];
    if (!lowerCopy(word, buffer))
        return false;
    const std::string_view key(buffer, size_t(word.size()));
    // lower_bound() finds the first name not less than the key, which need not be equal: "inta"
    // lands on "integer", so the comparison below decides.
    const auto it = std::lower_bound(builtinTypeNames.begin(), builtinTypeNames.end(), key);
    return it != builtinTypeNames.end() && *it == key;
}

std::vector<QByteArray> allKeywords()
{
    std::vector<QByteArray> words;
    words.reserve(size_t(ScanKeywords.num_keywords));
    // Each entry is copied up to its NUL, so the result does not point into the parser's table.
    for (int i = 0; i < ScanKeywords.num_keywords; ++i)
        words.emplace_back(ScanKeywords.kw_string + ScanKeywords.kw_offsets[i]);
    return words;
}

bool identifierNeedsQuoting(QByteArrayView name)
{
    if (name.isEmpty())
        return true;
    const char first = name[0];
    if (!((first >= 'a' && first <= 'z') || first == '_'))
        return true;
    // Capitals need quotes because the server folds unquoted names to lower case. Bytes outside
    // ASCII fail this test too, so names holding them are quoted.
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$'))
            return true;
    }
    // An unreserved keyword can name things as it stands; the other three categories are barred
    // from some positions, so they get quotes.
    const auto category = keywordCategory(name);
    return category && *category != KeywordCategory::Unreserved;
}

} // namespace varnhold::sql
