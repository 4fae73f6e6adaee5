// What a load run counts: logins and failures, failures by kind with their texts, and the
// time of each step of the login in histograms. One per worker thread, merged at the end; the
// few counters the live line reads are atomics.
#pragma once

#include "load/histogram.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace Load {

enum class Step { Connect, Service, KeyDelta, Login, Expect };

// The hazard of a key delta that came in the same read as the service reply: its name in the
// reports, and what it means.
inline constexpr const char* keyDeltaWithReplyName = "keydelta-with-reply";
inline constexpr const char* keyDeltaWithReplyText =
    "the key delta came in the same read as the service reply: a client that reads as the window "
    "does would have failed these logins (give the host a reply gap, or check it with "
    "quillon-cli probe)";
// What lifts the host's connection limits, said when it answered FAIL Too many connections.
inline constexpr const char* hostBusyAdvice =
    "quillon-host limits the connections from one address: for a load test from one address "
    "start it with --max-per-address equal to --max-clients (at least the concurrency) and "
    "--login-delay-max 0";
constexpr int kSteps = 5;
const char* stepName(Step step);

struct FailureTally {
    uint64_t count = 0;
    // By the step that failed and the text: at most kTextsPerKind different ones.
    std::map<std::pair<int, std::string>, uint64_t> texts;
};

struct StepTally {
    Histogram times; // microseconds, steps that succeeded
    uint64_t failures = 0;
    uint64_t bytes = 0; // received during the step
};

struct LoadStats {
    static constexpr std::size_t kTextsPerKind = 8;

    std::array<StepTally, kSteps> steps;
    std::map<std::string, FailureTally> failures; // by kind
    uint64_t started = 0;
    uint64_t loggedIn = 0;
    uint64_t completed = 0; // logged in, and the expected text came when one was asked for
    uint64_t failed = 0;
    uint64_t cut = 0;        // still under way when the run ended and its grace ran out: closed
    int64_t lastLoginUs = 0; // when the latest login succeeded (monotonic)
    // Hazards: logins that went on where a client reading as the window does would have failed.
    uint64_t keyDeltaWithReply = 0; // the key delta came in the service reply's read
    uint64_t hostBusy = 0;          // refusals for the host's connection limits
    int64_t lastStartUs = 0;        // when the latest session started (monotonic)
    // The generator's own lateness: how long each turn of a worker's loop kept it from
    // reading (µs), and the 99th percentile of that for each second.
    Histogram loopLag;
    Histogram lagP99PerSecond;

    void fail(Step step, const std::string& kind, const std::string& text);
    void merge(const LoadStats& other);
};

// Read by the live line while the workers run.
struct LiveCounters {
    std::atomic<uint64_t> loggedIn{0};
    std::atomic<uint64_t> failed{0};
    std::atomic<int64_t> open{0};
    std::atomic<uint64_t> hazards{0};
};

} // namespace Load
