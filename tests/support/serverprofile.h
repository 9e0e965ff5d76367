#pragma once

#include "config/connectionprofile.h"
#include "support/testsupport.h"

#include <QString>

namespace varnhold::test {

// A connection profile that reaches a test server (with a fresh identifier),
// and the password its role needs.
struct ServerProfile
{
    config::ConnectionProfile profile;
    QString password;
};

// Read from the server's connection string; a null identifier when the
// server was not started. An empty database keeps the server's default one.
ServerProfile serverProfile(Server server = Server::Main, const QString &database = {});

} // namespace varnhold::test
