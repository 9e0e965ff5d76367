#pragma once

#include <QByteArray>

namespace varnhold::catalog {

// True when the text is one SELECT that writes nothing: no INTO and no
// INSERT, UPDATE, DELETE or MERGE anywhere in it (a data-modifying WITH ends
// with a SELECT tag too). Only such a query may be run again on its own, or be
// stopped on the server at the row limit. Functions it calls are not looked
// into.
bool isPlainQuery(const QByteArray &sql);

} // namespace varnhold::catalog
