// The relay of `proxy`: accepts clients on a listening socket and relays each to the host,
// many at once, from one poll() loop. Each direction holds at most FaultShaper::kBufferCap
// bytes: a side that sends faster than the other takes is no longer read until it drains.
#pragma once

#include "cli/proxy_faults.h"

#include <cstdint>
#include <string>

namespace evidence {
class TranscriptWriter;
class WireTraceWriter;
} // namespace evidence

namespace Cli {

struct RelaySettings {
    std::string host, port;   // where the host listens
    FaultSettings faults;     // for the faulted direction
    bool toHost = false;      // the faults go client-to-host instead of host-to-client
    long count = 0;           // end once this many connections have ended (0: until Ctrl+C)
    bool quiet = false;       // no log line per connection
    std::string key;          // for decoding; empty: bytes traced as they are
    evidence::WireTraceWriter* trace = nullptr;
    evidence::TranscriptWriter* transcript = nullptr;
};

// Runs until Ctrl+C (SIGINT, SIGTERM) or `count` connections have ended. listenFd is a
// non-blocking listening socket. Returns the number of connections relayed.
long runRelay(int listenFd, const RelaySettings& s);

} // namespace Cli
