// One invocation of quillon-cli: options, then the command.
#include "cli/clock.h"
#include "cli/exit_codes.h"
#include "cli/load_command.h"
#include "cli/modes.h"
#include "cli/probe_command.h"
#include "platform/process_guard.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace Cli {

int runCli(int argc, char** argv) {
    const int64_t startUs = monoUs();
    // The password and key live in this process's memory: keep them out of core dumps.
    Platform::protectSecrets();
    // A closed standard output or socket is reported by write()/send() as EPIPE.
    ::signal(SIGPIPE, SIG_IGN);

    if (argc > 1 && std::string(argv[1]) == "load")
        return runLoadCommand(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "probe")
        return runProbeCommand(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "proxy")
        return runProxyCommand(argc - 1, argv + 1);

    Options opt;
    std::string err;
    switch (parseOptions(argc, argv, opt, err)) {
    case ParseResult::help:
        std::fputs(helpText(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : ConnectExit::localIo;
    case ParseResult::version:
        std::fputs(versionText(), stdout);
        return 0;
    case ParseResult::error:
        // A monitoring system reads standard output; a shell user reads standard error.
        if (opt.mode == Mode::check && argc > 1 && std::string(argv[1]) == "check") {
            std::printf("QUILLON UNKNOWN - %s\n", err.c_str());
            return CheckExit::unknown;
        }
        std::fprintf(stderr, "quillon-cli: %s\n", err.c_str());
        return ConnectExit::usage;
    case ParseResult::run:
        break;
    }
    return opt.mode == Mode::check ? runCheck(opt, startUs) : runConnect(opt, startUs);
}

} // namespace Cli
