// The millisecond clock and the delays. The delays pump events but sleep between passes.
#include "util/ticks.h"

#include "platform/tick_source.h"

#include <algorithm>
#include <limits>

namespace Utils {

int32_t tickNow() {
    const auto raw = int32_t(Platform::tickCount());
    // The upper half of the 32-bit count mirrors the lower half; -2147483648 has no positive
    // counterpart and stays as it is.
    if (raw < 0 && raw != std::numeric_limits<int32_t>::min())
        return -raw;
    return raw;
}

int32_t tickSince(int32_t start) {
    const int64_t now = tickNow();
    int64_t elapsed;
    if (now >= start)
        elapsed = now - start;
    else
        elapsed = (int64_t(2147483647) - start) + now; // taken to have wrapped past 2^31 - 1
    // Only a reading of -2147483648 can push the result out of range; hold it at the ends.
    return int32_t(std::clamp<int64_t>(elapsed, 0, std::numeric_limits<int32_t>::max()));
}

void waitMs(int16_t ms, bool pump) {
    // End time and difference are taken modulo 2^32, so the test stays right across the wrap.
    const uint32_t end = Platform::tickCount() + uint32_t(int32_t(ms));
    for (;;) {
        const auto d = int32_t(Platform::tickCount() - end);
        if (pump)
            Platform::pumpEvents();
        // d < -65536: the reading lies far before the end time, so the clock stepped back.
        if (d >= 0 || d < -65536)
            return;
        const auto left = uint32_t(-int64_t(d));
        if (pump)
            Platform::waitForEvents(left);
        else
            Platform::sleepMs(left);
    }
}

void delayMs(int16_t ms) { waitMs(ms, true); }

} // namespace Utils
