#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <vector>

namespace varnhold::sql {

// Token kinds; the numbers are stable, since the editor's lexer maps its
// styles by them.
enum class TokenKind : quint8 {
    Whitespace = 0,
    Comment = 1,
    Keyword = 2,
    Identifier = 3,
    QuotedIdentifier = 4,
    String = 5,
    DollarQuoteDelimiter = 6,
    DollarQuotedText = 7,
    Number = 8,
    Operator = 9,
    Punctuation = 10,
    Parameter = 11,
    PsqlVariable = 12,
    BackslashCommand = 13,
    Unknown = 14,
};

struct Token
{
    TokenKind kind = TokenKind::Unknown;
    qint64 offset = 0; // byte offset in the text given to tokenize
    qint64 length = 0; // at least 1
    bool inBody = false; // inside a function body read as SQL
};

// What a construct left open at the end of one text needs to go on in the
// next: the editor's lexer keeps one per line. Default-constructed, it is the
// start of a script.
struct ScanState
{
    enum : quint8 {
        NoConstruct = 0,
        BlockComment = 1,
        StandardString = 2,
        EscapeString = 3,
        QuotedIdentifier = 4,
        DollarQuoted = 5,
    };
    enum : quint8 {
        NothingPending = 0,
        Armed = 1, // after AS or DO: the next dollar delimiter opens a body
        LanguageSeen = 2, // LANGUAGE while armed: the next word re-arms
    };

    quint8 openConstruct = NoConstruct;
    int commentDepth = 0;
    QByteArray dollarTag; // whole opening delimiter of the open dollar string
    QByteArray bodyTag; // whole delimiter of the open function body
    quint8 pending = NothingPending;

    friend bool operator==(const ScanState &, const ScanState &) = default;
};

// The tokens of the text in order, covering every byte once. The state must
// not be null: it is read at the start and left describing the end.
std::vector<Token> tokenize(QByteArrayView text, ScanState *state);

} // namespace varnhold::sql
