#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <vector>

namespace varnhold::sql {

// The parser's keyword categories, in the parser's own order.
enum class KeywordCategory : unsigned char {
    Unreserved = 0,
    ColumnName = 1,
    TypeFunctionName = 2,
    Reserved = 3,
};

// The category of a word the PostgreSQL parser knows as a keyword (ASCII case
// ignored); empty for any other word, an empty one or one of 64 bytes or more.
std::optional<KeywordCategory> keywordCategory(QByteArrayView word);

// Whether the word (ASCII case ignored) is one of the built-in type names the
// editor colours as types.
bool isBuiltinTypeName(QByteArrayView word);

// Every keyword of the parser's table, lower case, in the table's order.
std::vector<QByteArray> allKeywords();

// Whether a name must be written in double quotes to be read back unchanged.
bool identifierNeedsQuoting(QByteArrayView name);

} // namespace varnhold::sql
