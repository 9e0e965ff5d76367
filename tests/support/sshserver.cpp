/*
 * Reads where the test sshd and the built executable are from environment variables, afresh on
 * each call.
 */
#include "support/sshserver.h"

#include <QFileInfo>

namespace varnhold::test {

SshServer sshServer()
{
    SshServer server;
    server.host = qEnvironmentVariable("VARNHOLD_TEST_SSH_HOST");
    // Gives 0 when the variable is unset or not a number, and isValid() turns both down.
    server.port = qEnvironmentVariableIntValue("VARNHOLD_TEST_SSH_PORT");
    server.user = qEnvironmentVariable("VARNHOLD_TEST_SSH_USER");
    server.keyFile = qEnvironmentVariable("VARNHOLD_TEST_SSH_KEY");
    server.passphrase = qEnvironmentVariable("VARNHOLD_TEST_SSH_PASSPHRASE");
    server.program = qEnvironmentVariable("VARNHOLD_TEST_SSH_PROGRAM");
    return server;
}

QString varnholdExecutable()
{
    const QFileInfo file(qEnvironmentVariable("VARNHOLD_TEST_BINARY_DIR") + QStringLiteral("/src/shell/varnhold"));
    // The absolute path stays usable if the working directory changes later.
    return file.isExecutable() ? file.absoluteFilePath() : QString();
}

} // namespace varnhold::test
