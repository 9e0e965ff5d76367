#pragma once

#include "language/tokenizer.h"

#include <QByteArrayView>
#include <QString>

namespace varnhold::sql {

// Keyword, Identifier and QuotedIdentifier tokens: the ones that can name things.
bool isNameKind(TokenKind kind);

} // namespace varnhold::sql

namespace varnhold::catalog {

// The name a name token stands for, in the form the parse tree and the
// catalog hold it: a quoted name as written without its quotes, an unquoted
// one folded as the server folds it.
QString normalizeIdentifier(QByteArrayView text, sql::TokenKind kind);

// The name as SQL text, in double quotes only when it would not read back
// unchanged without them.
QString quoteIdentifierIfNeeded(const QString &name);

} // namespace varnhold::catalog
