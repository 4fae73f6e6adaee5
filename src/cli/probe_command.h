// quillon-cli probe and quillon-cli proxy: each parses its own options after the command word.
#pragma once

namespace Cli {

int runProbeCommand(int argc, char** argv);
int runProxyCommand(int argc, char** argv);

} // namespace Cli
