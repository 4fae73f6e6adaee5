/*
 * Reads CLOCK_MONOTONIC and folds seconds and nanoseconds into one count.
 */
#include "posix/clock.h"

#include <ctime>

namespace Posix {

int64_t monoNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace Posix
