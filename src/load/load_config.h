// What a load run does: the login, how many sessions and how fast, what each does after the
// login, and how long the run lasts.
#pragma once

#include "protocol/login_core.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Load {

struct LoadConfig {
    Protocol::LoginFields fields;
    // Exactly one of these two: sessions open at once, or new logins per second.
    int concurrency = 0;
    double rate = 0;
    // The concurrency or the rate grows linearly from zero over this time.
    double rampSec = 1.0;
    // At least one of these two: the run's length, and the logins to start in all.
    double durationSec = 0;
    uint64_t count = 0;
    int threads = 1;
    // Bound on one session from its start to the end of its login and expected text.
    uint32_t sessionTimeoutMs = 10000;
    std::optional<std::string> send;   // sent with a CR after the login, through the cipher
    std::optional<std::string> expect; // then awaited in what the host sends
    double holdSec = 0;                // then the session stays open this long
    // Read as the window reads: a key delta that comes in the same read as the service reply
    // is dropped and the login fails. Off: it is kept, and the login counts as a hazard.
    bool likeWindow = false;
    // With a concurrency, a slot whose connection was refused or whose login got a FAIL reply
    // waits this long before its next session starts.
    uint32_t retryWaitMs = 100;
};

// Logins due by t seconds into a run at `rate` a second that grows linearly from zero over
// rampSec (the integral of the rate).
inline double arrivalsBy(double rate, double rampSec, double t) {
    return rampSec > 0 && t < rampSec ? rate * t * t / (2 * rampSec) : rate * (t - rampSec / 2);
}

} // namespace Load
