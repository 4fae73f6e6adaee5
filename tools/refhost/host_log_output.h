// Where the program's log goes: each line stamped with the local time and the program's name,
// the lines of a batch gathered and written to the descriptor (standard error) with one write.
#pragma once

#include "host_log.h"

#include <unistd.h>

namespace RefHost {

struct LogOutput {
    HostLog::Sink sink;
    HostLog::BatchEnd batchEnd;
};

LogOutput descriptorLogOutput(int fd = STDERR_FILENO);

} // namespace RefHost
