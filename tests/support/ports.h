#pragma once

#include <QtGlobal>

namespace varnhold::test {

// A loopback port nobody listened on a moment ago: a connect to it is refused.
// Another program could take it meanwhile, but the kernel hands out ports in
// turn, so that is not seen in practice.
quint16 closedPort();

} // namespace varnhold::test
