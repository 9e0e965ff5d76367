#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <cstdint>
#include <vector>

namespace varnhold::sql {

// The procedural language of a routine body, as far as colouring goes.
enum class LanguageKind : std::uint8_t {
    Sql = 0, // SQL and PL/pgSQL
    Python = 1,
    Perl = 2,
    Tcl = 3,
    JavaScript = 4,
    Lua = 5,
    R = 6,
    Shell = 7,
    Other = 8,
};

enum class BodyTokenKind : std::uint8_t {
    Keyword = 0,
    String = 1,
    Comment = 2,
    Number = 3,
};

// One token of a body in a language the SQL tokenizer cannot read.
struct BodyToken
{
    BodyTokenKind kind = BodyTokenKind::Keyword;
    qint64 offset = 0;
    qint64 length = 0;
};

LanguageKind languageKind(const QString &name);
const QSet<QByteArray> &languageKeywords(LanguageKind kind);
// Keywords, strings, comments and numbers of a body (the bytes between its
// delimiters), in text order; empty for SQL and unknown languages.
std::vector<BodyToken> tokenizeFunctionBody(QByteArrayView body, LanguageKind kind);

} // namespace varnhold::sql
