// quillon-cli load: argv from the word "load" on. Returns the exit code.
#pragma once

namespace Cli {

int runLoadCommand(int argc, char** argv);

} // namespace Cli
