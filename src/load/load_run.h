// A whole load run: resolves the target once, starts the worker threads with their shares,
// prints the live line every second, and gathers the statistics.
#pragma once

#include "load/load_config.h"
#include "load/load_stats.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace Load {

struct LoadResult {
    LoadStats stats;
    double seconds = 0;      // from the start to the end of the last session
    double loginSeconds = 0; // from the start to the latest successful login
    double startSeconds = 0; // from the start to the latest session's start
    std::string error;       // set when the run could not start (the target does not resolve)
};

// live: where the line per second goes (nullptr: none). stop: set from outside (a signal
// handler) to end the run early as if its time were up.
LoadResult runLoad(const LoadConfig& cfg, std::FILE* live, const std::atomic<bool>* stop);

} // namespace Load
