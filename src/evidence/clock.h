// The clocks the writers read, replaceable for tests, and the local-time stamp they print.
#pragma once

#include <cstdint>
#include <functional>

namespace evidence {

// Wall-clock time in milliseconds since 1970-01-01 UTC (the system clock).
using WallClock = std::function<std::int64_t()>;
// A monotonic clock in nanoseconds from any fixed origin (the program's one, posix/clock.h).
using MonotonicClock = std::function<std::int64_t()>;

std::int64_t systemWallMs();
std::int64_t steadyNs();

// Formats `wallMs` as local time "YYYY-MM-DD HH:MM:SS.mmm" (23 characters) into `out`, which
// must hold 24 bytes; returns the length. The date part is worked out once per second.
class LocalStamp {
public:
    int format(std::int64_t wallMs, char* out);

private:
    std::int64_t second_ = INT64_MIN;
    char head_[24] = {}; // "YYYY-MM-DD HH:MM:SS"
};

} // namespace evidence
