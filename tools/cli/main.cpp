// quillon-cli: the login and the terminal session without a window, for scripts, CI jobs and
// monitoring. Everything is in the cli library.
#include "cli/modes.h"

int main(int argc, char** argv) {
    return Cli::runCli(argc, argv);
}
