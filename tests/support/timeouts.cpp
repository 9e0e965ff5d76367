/*
 * Stretches time limits by one factor, rounding up and capping at the largest int.
 */
#include "support/timeouts.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace varnhold::test {

double timeScale()
{
    // Worked out once per process. A set value of 0.5 is raised to 1.
    static const double scale = [] {
        bool ok = false;
        const double set = qEnvironmentVariable("VARNHOLD_TEST_TIME_SCALE").toDouble(&ok);
        return std::max(1.0, ok ? set : double(VARNHOLD_TEST_TIME_SCALE_DEFAULT));
    }();
    return scale;
}

int timeout(int ms)
{
    return int(std::min(std::ceil(ms * timeScale()), double(std::numeric_limits<int>::max())));
}

int timeoutSeconds(int seconds)
{
    // At factor 1.5, 3 seconds become 4.5 and round up to 5.
    return int(std::min(std::ceil(seconds * timeScale()), double(std::numeric_limits<int>::max())));
}

} // namespace varnhold::test
