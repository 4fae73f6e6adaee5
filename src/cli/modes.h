// The two commands. Each returns the process's exit code.
#pragma once

#include "cli/options.h"

namespace Cli {

// Runs a whole invocation: parses argv, gathers the fields, runs the command.
int runCli(int argc, char** argv);

int runCheck(const Options& opt, int64_t startUs);
int runConnect(const Options& opt, int64_t startUs);

} // namespace Cli
