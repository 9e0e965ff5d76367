#pragma once

#include "config/connectionprofile.h"

#include <QStringList>

namespace varnhold::test {

// A profile with every field away from its default, in values that stress the
// writers: non-ASCII text, a quote, a backslash. Its identifier is null, as
// before the first save.
config::ConnectionProfile fullProfile();

// Every field as one line ("host=db"), so a failed comparison names the field.
QStringList describeProfile(const config::ConnectionProfile &profile);

} // namespace varnhold::test
