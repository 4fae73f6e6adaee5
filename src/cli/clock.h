// The monotonic clock the command-line client times everything by.
#pragma once

#include <cstdint>
#include <ctime>

namespace Cli {

// Microseconds on the monotonic clock.
inline int64_t monoUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace Cli
