/*
 * Supplies the default wall and monotonic clocks and turns a millisecond wall time into a
 * local-time stamp. The formatted date and time is cached per second, so only the milliseconds are
 * rewritten for stamps within one second.
 */
#include "evidence/clock.h"

#include "posix/clock.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace evidence {

std::int64_t systemWallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t steadyNs() {
    return Posix::monoNs();
}

int LocalStamp::format(std::int64_t wallMs, char* out) {
    std::int64_t second = wallMs / 1000;
    int millis = int(wallMs % 1000);
    // Division truncates toward zero, so -1 ms gives second 0 and millis -1; this moves it to
    // second -1 and millis 999.
    if (millis < 0) {
        millis += 1000;
        --second;
    }
    if (second != second_) {
        const std::time_t t = std::time_t(second);
        std::tm local{};
        if (!localtime_r(&t, &local) ||
            std::strftime(head_, sizeof head_, "%Y-%m-%d %H:%M:%S", &local) != 19)
            std::memcpy(head_, "0000-00-00 00:00:00", 20);
        second_ = second;
    }
    std::memcpy(out, head_, 19);
    out[19] = '.';
    out[20] = char('0' + millis / 100);
    out[21] = char('0' + millis / 10 % 10);
    out[22] = char('0' + millis % 10);
    out[23] = '\0';
    return 23;
}

} // namespace evidence
