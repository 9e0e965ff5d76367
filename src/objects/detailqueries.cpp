#include "objects/detailqueries.h"

namespace varnhold::catalog {

bool hasDetails(ObjectKind kind)
{
    // A column is shown on its table's page, so it has none of its own.
    const int value = int(kind);
    return value >= int(ObjectKind::Database) && value <= int(ObjectKind::Tablespace) && kind != ObjectKind::Column;
}

} // namespace varnhold::catalog
