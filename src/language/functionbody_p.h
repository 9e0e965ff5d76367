#pragma once

#include "language/functionbody.h"

#include <QByteArrayView>

#include <vector>

namespace varnhold::sql {

// The working record of one tokenizing call.
struct BodyTokenizer
{
    QByteArrayView text;
    qint64 size = 0;
    LanguageKind language = LanguageKind::Other;
    std::vector<BodyToken> tokens;

    void run();
    // The end of a string starting at i, or i when none starts there.
    qint64 scanString(qint64 i) const;
};

} // namespace varnhold::sql
