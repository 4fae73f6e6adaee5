// The monotonic clock every part of the program times by: the console tools' steps and
// deadlines, the evidence writers' stamps and the window's tick count all read it.
#pragma once

#include <cstdint>

namespace Posix {

// Nanoseconds on the monotonic clock (CLOCK_MONOTONIC, the clock of std::chrono::steady_clock
// on this system), from an unspecified origin.
int64_t monoNs();

// The same clock in microseconds.
inline int64_t monoUs() {
    return monoNs() / 1000;
}

} // namespace Posix
