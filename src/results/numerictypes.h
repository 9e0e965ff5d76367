#pragma once

#include <libpq-fe.h>

// Which column types hold numbers, for the grid and the export writers.
namespace varnhold::catalog {

// Money is the one type they disagree on: the grid aligns it with the other
// numbers, while the writers keep it as the text it is, since that text
// carries the server locale's currency sign and separators.
enum class Money { Numeric, Text };

inline bool isNumericType(Oid type, Money money)
{
    switch (type) {
    case 20: // int8
    case 21: // int2
    case 23: // int4
    case 26: // oid
    case 700: // float4
    case 701: // float8
    case 1700: // numeric
        return true;
    case 790: // money
        return money == Money::Numeric;
    default:
        return false;
    }
}

} // namespace varnhold::catalog
