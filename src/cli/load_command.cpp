// quillon-cli load: many logins at once against one host, from this machine. Parses its own
// options (the login fields and secrets as the other commands take them), runs the load
// engine and prints the live line, the summary, JSON and the Locust-style CSV files.
#include "cli/load_command.h"
#include "cli/arg_values.h"
#include "cli/evidence_files.h"
#include "cli/exit_codes.h"
#include "cli/fields.h"
#include "cli/options.h"
#include "load/load_report.h"
#include "load/load_run.h"
#include "protocol/reply.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <string>
#include <thread>

namespace Cli {

namespace {

// Set only by the signal handler below. runLoad receives its address, and once the flag is true
// the run ends as if its time were up.
std::atomic<bool> g_stop{false};

// Only stores the flag. The work of stopping is left to the run that polls it.
extern "C" void onInterrupt(int) {
    g_stop = true;
}

// The help text. It is handed to optionSwitchEnd, which deals with every option code that the
// switch below does not handle itself.
const char kLoadHelp[] = R"(Usage: quillon-cli load -H ADDRESS -p PORT -u USER -S SERVICE
                       (-c SESSIONS | -r LOGINS_PER_SECOND) (-d SECONDS | -n COUNT) [options]

Logs in many times at once to one host, as many sessions as asked for, and reports logins per
second, failures by kind and the time of each step (connect, service, keydelta, login, expect).

Target (both required, never taken from an ini):
  -H, --host, --hostname ADDRESS
                            host name or address
  -p, --port PORT           TCP port, 1 to 65535
Login:
  -u, --user USER           user ID            (ini: TCPUserID)
  -S, --service NAME        service name       (ini: Service)
      --ini PATH            read the user and service from this qtest.ini
  password: --password-file FILE, else $QUILLON_PASSWORD, else the ini
  key:      --key-file FILE, else $QUILLON_KEY, else the ini (empty: no encryption)
How many (one of):
  -c, --concurrency N       keep N sessions open at once (each one logs in, then the next)
  -r, --rate N              start N new logins per second
      --ramp-up SECONDS     grow the concurrency or the rate from zero over this time
                            (default 1)
How long (at least one):
  -d, --duration SECONDS    stop starting sessions after this time; held ones close then,
                            and logins still under way get one more second, then are cut
  -n, --count N             start N logins in all
Each session:
  -t, --timeout SECONDS     bound on one session's login and expected text (default 10)
  -s, --send TEXT           after the login, send TEXT and CR through the cipher
  -e, --expect TEXT         then wait for TEXT in the host's output
      --hold SECONDS        then keep the session open this long (default 0)
      --retry-wait SECONDS  with -c, a slot whose connection was refused or whose login got a
                            FAIL reply waits this long before its next login (default 0.1)
      --like-window         read as the window does: a key delta that comes in the same read
                            as the service reply is dropped and the login fails (by default
                            it is kept and the login counted as a keydelta-with-reply hazard)
Run and report:
      --threads N           worker threads, one event loop each (default: the processor count)
  -q, --quiet               no live line (it goes to standard error each second)
      --json                print the summary as one JSON object
      --csv PREFIX          also write PREFIX_stats.csv and PREFIX_failures.csv in Locust's
                            column layout
  -h, --help                this text

Exit codes: 0 no session failed and some logged in (sessions cut at the end are no failures);
1 some failed, or none logged in; 2 bad usage or the host name does not resolve. Ctrl+C ends the
run at once as if its time were up, and prints its summary.
)";

} // namespace

// argv[0] is the word "load". Every value is checked before anything connects. The steps in order
// are: options, target and run shape, then fields, then the signal handlers, the run, the summary
// and the CSV files.
int runLoadCommand(int argc, char** argv) {
    // Codes I, P, K, R, O, W, w, T, J and C are not in the short option string, so they can be
    // reached only by their long names. Giving one of them a short form means adding its letter to
    // that string too.
    static const option longOpts[] = {
        {"host", required_argument, nullptr, 'H'},
        {"hostname", required_argument, nullptr, 'H'},
        {"port", required_argument, nullptr, 'p'},
        {"user", required_argument, nullptr, 'u'},
        {"service", required_argument, nullptr, 'S'},
        {"ini", required_argument, nullptr, 'I'},
        {"password-file", required_argument, nullptr, 'P'},
        {"key-file", required_argument, nullptr, 'K'},
        {"concurrency", required_argument, nullptr, 'c'},
        {"rate", required_argument, nullptr, 'r'},
        {"ramp-up", required_argument, nullptr, 'R'},
        {"duration", required_argument, nullptr, 'd'},
        {"count", required_argument, nullptr, 'n'},
        {"timeout", required_argument, nullptr, 't'},
        {"send", required_argument, nullptr, 's'},
        {"expect", required_argument, nullptr, 'e'},
        {"hold", required_argument, nullptr, 'O'},
        {"like-window", no_argument, nullptr, 'W'},
        {"retry-wait", required_argument, nullptr, 'w'},
        {"threads", required_argument, nullptr, 'T'},
        {"quiet", no_argument, nullptr, 'q'},
        {"json", no_argument, nullptr, 'J'},
        {"csv", required_argument, nullptr, 'C'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Options opt;
    Load::LoadConfig cfg;
    // hardware_concurrency returns 0 when the count is unknown, and one thread is used then.
    // --threads overrides either value.
    const unsigned cores = std::thread::hardware_concurrency();
    cfg.threads = cores ? int(cores) : 1;
    bool quiet = false, json = false;
    std::string csv, err;
    // Scratch value for every numeric option. Each case overwrites it before reading it.
    double v = 0;
    // Prints the message with a pointer to --help and yields the usage exit code. Every early
    // return for bad input goes through it.
    const auto bad = [](const std::string& text) {
        std::fprintf(stderr, "quillon-cli load: %s (see quillon-cli load --help)\n", text.c_str());
        return ConnectExit::usage;
    };
    // Resets getopt for this parse. argv[0], the word "load", plays the program name. With opterr
    // 0, getopt prints nothing and all messages come from here.
    optind = 1;
    opterr = 0;
    int c;
    // The leading ':' makes a missing value come back as ':' rather than '?', so the two cases can
    // be told apart.
    while ((c = getopt_long(argc, argv, ":H:p:u:S:c:r:d:n:t:s:e:qh", longOpts, nullptr)) != -1) {
        // The word getopt consumed last. It is used only for the error text in the default case.
        const std::string name = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        switch (c) {
        case 'H':
            opt.host = optarg;
            break;
        case 'p':
            opt.port = optarg;
            break;
        case 'u':
            opt.user = optarg;
            break;
        case 'S':
            opt.service = optarg;
            break;
        case 'I':
            opt.iniPath = optarg;
            break;
        case 'P':
            opt.passwordFile = optarg;
            break;
        case 'K':
            opt.keyFile = optarg;
            break;
        case 'c':
            // The second test rejects fractions. For example, 2.5 passes the range, but int gives
            // 2, which differs, so it is refused.
            if (!decimalArg(optarg, 1, 1000000, v) || v != double(int(v)))
                return bad("the concurrency must be a whole number from 1 to 1000000");
            cfg.concurrency = int(v);
            break;
        case 'r':
            // The rate may be fractional. For example, 0.5 starts one login every two seconds.
            if (!decimalArg(optarg, 0.001, 10000000, v))
                return bad("the rate must be a number of logins per second above 0");
            cfg.rate = v;
            break;
        case 'R':
            if (!decimalArg(optarg, 0, 3600, v))
                return bad("the ramp-up must be 0 to 3600 seconds");
            cfg.rampSec = v;
            break;
        case 'd':
            if (!decimalArg(optarg, 0.001, 31536000, v))
                return bad("the duration must be a number of seconds above 0");
            cfg.durationSec = v;
            break;
        case 'n':
            // 1e15 stays well inside uint64_t, so the conversion back can only differ for a
            // fractional value.
            if (!decimalArg(optarg, 1, 1e15, v) || v != double(uint64_t(v)))
                return bad("the count must be a whole number above 0");
            cfg.count = uint64_t(v);
            break;
        case 't':
            if (!decimalArg(optarg, 0.001, 3600, v))
                return bad("the session timeout must be more than 0 and at most 3600 seconds");
            // Seconds become milliseconds, truncated. For example, 2.5 gives 2500.
            cfg.sessionTimeoutMs = uint32_t(v * 1000);
            break;
        case 's':
            cfg.send = optarg;
            break;
        case 'e':
            // An empty expected text would match at once, so it is refused here, as in check.
            if (!*optarg)
                return bad("the expected text (-e) must not be empty");
            cfg.expect = optarg;
            break;
        case 'O':
            if (!decimalArg(optarg, 0, 31536000, v))
                return bad("the hold must be 0 or more seconds");
            cfg.holdSec = v;
            break;
        case 'W':
            cfg.likeWindow = true;
            break;
        case 'w':
            if (!decimalArg(optarg, 0, 3600, v))
                return bad("the retry wait must be 0 to 3600 seconds");
            // Converted in the same way as the timeout. The default of 0.1 s stated in the help
            // gives 100 ms.
            cfg.retryWaitMs = uint32_t(v * 1000);
            break;
        case 'T':
            if (!decimalArg(optarg, 1, 1024, v) || v != double(int(v)))
                return bad("the thread count must be a whole number from 1 to 1024");
            cfg.threads = int(v);
            break;
        case 'q':
            quiet = true;
            break;
        case 'J':
            json = true;
            break;
        case 'C':
            csv = optarg;
            break;
        // Everything else, including 'h', ':' for a missing value and '?' for an unknown option,
        // goes to optionSwitchEnd.
        default:
            return optionSwitchEnd(c, name, kLoadHelp, bad);
        }
    }
    // getopt_long moves non-options to the end, so any word left from optind on was not an option.
    if (optind < argc)
        return bad(std::string("unexpected argument '") + argv[optind] + "'");
    // The target must come from the command line. gatherFields is not asked for it.
    if (!opt.host || opt.host->empty())
        return bad("no host: give -H ADDRESS (a load run never takes its target from an ini)");
    if (!opt.port || Protocol::parsePort(*opt.port) == 0)
        return bad("give the port with -p PORT, a whole number from 1 to 65535");
    // The two tests are equal exactly when both or neither of concurrency and rate are set, and
    // both cases are refused.
    if ((cfg.concurrency > 0) == (cfg.rate > 0))
        return bad("give either --concurrency or --rate");
    // Without a duration or a count, nothing would bound the run.
    if (cfg.durationSec <= 0 && cfg.count == 0)
        return bad("give --duration or --count (or both), so that the run ends");
    // Fills the user, service, password and key from options, environment, files or ini, and gives
    // a message on failure.
    if (!gatherFields(opt, cfg.fields, err))
        return bad(err);

    ::signal(SIGINT, onInterrupt);
    ::signal(SIGTERM, onInterrupt);
    // The handlers are installed only after every check, so Ctrl+C during parsing still kills the
    // process outright. A null stream turns the live line off under -q.
    const Load::LoadResult r = Load::runLoad(cfg, quiet ? nullptr : stderr, &g_stop);
    // An error from the run itself, such as an unresolvable host, exits with the usage code.
    if (!r.error.empty())
        return bad(r.error);
    // Only the JSON form gets a trailing newline added here.
    const std::string text = json ? Load::summaryJson(cfg, r) + "\n" : Load::summaryText(cfg, r);
    // The secrets are cleared after the last calls that receive cfg, and before any output or file
    // writing.
    cfg.fields.clearSecrets();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    // The CSV files are written after the summary is printed, so a write failure still returns the
    // usage code with the summary already out.
    if (!csv.empty()) {
        const std::pair<std::string, std::string> files[] = {
            {csv + "_stats.csv", Load::locustStatsCsv(r)},
            {csv + "_failures.csv", Load::locustFailuresCsv(r)}};
        for (const auto& [path, content] : files) {
            std::string notice;
            // A notice from writeWholeFile is shown but does not fail the run.
            if (!writeWholeFile(path, content, err, notice)) {
                std::fprintf(stderr, "quillon-cli load: %s\n", err.c_str());
                return ConnectExit::usage;
            }
            if (!notice.empty())
                std::fprintf(stderr, "quillon-cli load: %s\n", notice.c_str());
        }
    }
    // Success needs at least one login. For example, 0 failed and 0 logged in gives 1.
    return r.stats.failed == 0 && r.stats.loggedIn > 0 ? 0 : 1;
}

} // namespace Cli
