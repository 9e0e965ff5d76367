#pragma once

#include "support/testsupport.h"

#include <QString>

namespace varnhold::test {

// The loopback sshd started by scripts/test. Its key is protected by a
// passphrase; `program` is an ssh wrapper that keeps the known hosts in the
// server's temporary folder.
struct SshServer
{
    QString host;
    int port = 0;
    QString user;
    QString keyFile;
    QString passphrase;
    QString program;

    bool isValid() const { return port > 0 && !program.isEmpty(); }
};

// Empty when scripts/test did not start the server.
SshServer sshServer();

// The built varnhold executable, or empty when it is not there.
QString varnholdExecutable();

} // namespace varnhold::test

#define VARNHOLD_REQUIRE_SSHD() \
    VARNHOLD_REQUIRE(varnhold::test::sshServer().isValid(), "the loopback sshd (VARNHOLD_TEST_SSH_PORT)")
