#pragma once

#include "connections/objectkind.h"

namespace varnhold::catalog {

// Whether an object page has something to show for this kind of object.
bool hasDetails(ObjectKind kind);

} // namespace varnhold::catalog
