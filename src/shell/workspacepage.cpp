#include "shell/workspacepage.h"

namespace varnhold {

// Out of line, so that the class's virtual table lives in this library alone.
WorkspacePage::~WorkspacePage() = default;

QColor WorkspacePage::tabColor() const
{
    return {};
}

bool WorkspacePage::canClose()
{
    return true;
}

} // namespace varnhold
