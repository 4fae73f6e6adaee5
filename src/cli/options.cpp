// Parsing the command line with getopt_long. Every value is checked here, so that a bad one is
// reported before anything is connected.
#include "cli/options.h"

#include "cli/arg_values.h"
#include "protocol/reply.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace Cli {

namespace {

// Starting at 1000 keeps the long-only codes apart from every character value that getopt returns.
enum LongOnly {
    optIni = 1000,
    optPasswordFile,
    optKeyFile,
    optTrace,
    optTraceSecrets,
    optJson,
    optQuietMs,
    optTranscript,
    optBinary,
};

// Also searched by onlyIn to name an option from its code.
const option kLong[] = {
    {"host", required_argument, nullptr, 'H'},
    {"hostname", required_argument, nullptr, 'H'},
    {"port", required_argument, nullptr, 'p'},
    {"user", required_argument, nullptr, 'u'},
    {"service", required_argument, nullptr, 'S'},
    {"timeout", required_argument, nullptr, 't'},
    {"warning", required_argument, nullptr, 'w'},
    {"critical", required_argument, nullptr, 'c'},
    {"send", required_argument, nullptr, 's'},
    {"expect", required_argument, nullptr, 'e'},
    {"crlf", no_argument, nullptr, 'C'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"ini", required_argument, nullptr, optIni},
    {"password-file", required_argument, nullptr, optPasswordFile},
    {"key-file", required_argument, nullptr, optKeyFile},
    {"trace", required_argument, nullptr, optTrace},
    {"trace-secrets", no_argument, nullptr, optTraceSecrets},
    {"json", no_argument, nullptr, optJson},
    {"quiet-ms", required_argument, nullptr, optQuietMs},
    {"transcript", required_argument, nullptr, optTranscript},
    {"binary", no_argument, nullptr, optBinary},
    {nullptr, 0, nullptr, 0},
};

// A number of seconds: decimal, not negative, finite, at most a day.
bool parseSeconds(const char* text, double& out) {
    // strtod on an empty string returns 0 with end at the terminator, so without this check an
    // empty value would pass as 0.
    if (!*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    // The whole text must be consumed. For example, "1.5s" stops at 's' and is refused, and
    // "90000" is above the one-day cap.
    if (errno || *end || !std::isfinite(v) || v < 0 || v > 86400)
        return false;
    out = v;
    return true;
}

// Each code passed here has an entry in kLong, so the error names the long option. For example, -w
// reports "--warning".
bool onlyIn(Mode mode, Mode want, int c, std::string& err) {
    if (mode == want)
        return true;
    const char* name = want == Mode::check ? "check" : "connect";
    for (const option& o : kLong)
        if (o.name && o.val == c) {
            err = std::string("option --") + o.name + " is for `" + name + "` only";
            return false;
        }
    err = "option not valid here";
    return false;
}

} // namespace

// argv[1] must be the command. -h or -V are also accepted there in place of a command.
ParseResult parseOptions(int argc, char** argv, Options& opt, std::string& err) {
    if (argc < 2) {
        err = "no command: give `check` or `connect` (see --help)";
        return ParseResult::error;
    }
    const std::string cmd = argv[1];
    if (cmd == "-h" || cmd == "--help")
        return ParseResult::help;
    if (cmd == "-V" || cmd == "--version")
        return ParseResult::version;
    if (cmd == "check")
        opt.mode = Mode::check;
    else if (cmd == "connect")
        opt.mode = Mode::connect;
    else {
        err = "unknown command '" + cmd + "': give `check` or `connect` (see --help)";
        return ParseResult::error;
    }
    // connect keeps the default of 0. A -t given later overrides either value.
    if (opt.mode == Mode::check)
        opt.timeoutMs = 10000; // the monitoring-plugin default

    // getopt_long works on argv past the command; it prints nothing itself (opterr = 0).
    optind = 1;
    // subArgv[0] is the command word, which plays the program name, so parsing starts just after
    // it.
    opterr = 0;
    const int subArgc = argc - 1;
    char** subArgv = argv + 1;
    double sec = 0;
    long whole = 0;
    for (;;) {
        // The index of the word being parsed. It names the offending option in the error messages.
        const int before = optind;
        // The leading ':' makes a missing value return ':' instead of '?'.
        const int c = getopt_long(subArgc, subArgv, ":H:p:u:S:t:w:c:s:e:CvhV", kLong, nullptr);
        if (c == -1)
            break;
        const char* arg = optarg;
        switch (c) {
        case 'H':
            opt.host = arg;
            break;
        case 'p':
            if (Protocol::parsePort(arg) == 0) {
                err = std::string("invalid port '") + arg +
                      "' (a whole number from 1 to 65535 is needed)";
                return ParseResult::error;
            }
            opt.port = arg;
            break;
        case 'u':
            opt.user = arg;
            break;
        case 'S':
            opt.service = arg;
            break;
        case 't':
            if (!parseSeconds(arg, sec) || sec == 0) {
                err = std::string("invalid timeout '") + arg + "' (seconds above 0, at most 86400)";
                return ParseResult::error;
            }
            // Rounded to milliseconds with a floor of 1. For example, 0.0004 s rounds to 0 and
            // becomes 1 ms, and 2.5 s becomes 2500.
            opt.timeoutMs = std::lround(sec * 1000) < 1 ? 1 : std::lround(sec * 1000);
            break;
        case 'w':
        case 'c':
            if (!onlyIn(opt.mode, Mode::check, c, err))
                return ParseResult::error;
            // The range is parsed straight into opt.warn or opt.crit, depending on the letter.
            if (!parseThreshold(arg, c == 'w' ? opt.warn : opt.crit)) {
                err = std::string("invalid ") + (c == 'w' ? "warning" : "critical") +
                      " threshold '" + arg +
                      "' (seconds or a range: 10, 10:, ~:10, 10:20, @10:20)";
                return ParseResult::error;
            }
            break;
        case 's':
            if (!onlyIn(opt.mode, Mode::check, c, err))
                return ParseResult::error;
            opt.send = arg;
            break;
        case 'e':
            if (!onlyIn(opt.mode, Mode::check, c, err))
                return ParseResult::error;
            if (!*arg) {
                err = "the expected text (-e) must not be empty";
                return ParseResult::error;
            }
            opt.expect = arg;
            break;
        case 'C':
            if (!onlyIn(opt.mode, Mode::connect, c, err))
                return ParseResult::error;
            opt.crlf = true;
            break;
        case 'v':
            ++opt.verbosity;
            break;
        case 'h':
            return ParseResult::help;
        case 'V':
            return ParseResult::version;
        case optIni:
            opt.iniPath = arg;
            break;
        case optPasswordFile:
            opt.passwordFile = arg;
            break;
        case optKeyFile:
            opt.keyFile = arg;
            break;
        case optTrace:
            if (!*arg) {
                err = "--trace needs a file name, or - for standard error";
                return ParseResult::error;
            }
            opt.tracePath = arg;
            break;
        case optTraceSecrets:
            opt.traceSecrets = true;
            break;
        case optJson:
            if (!onlyIn(opt.mode, Mode::check, c, err))
                return ParseResult::error;
            opt.json = true;
            break;
        case optQuietMs:
            if (!onlyIn(opt.mode, Mode::connect, c, err))
                return ParseResult::error;
            // 0 is allowed, unlike -t. wholeArg enforces the range 0 to 3600000.
            if (!wholeArg(arg, 0, 3600000, whole)) {
                err = std::string("invalid --quiet-ms '") + arg + "' (milliseconds, 0 to 3600000)";
                return ParseResult::error;
            }
            opt.quietMs = whole;
            break;
        case optBinary:
            if (!onlyIn(opt.mode, Mode::connect, c, err))
                return ParseResult::error;
            opt.binary = true;
            break;
        case optTranscript:
            if (!onlyIn(opt.mode, Mode::connect, c, err))
                return ParseResult::error;
            if (!*arg) {
                err = "--transcript needs a file name";
                return ParseResult::error;
            }
            opt.transcriptPath = arg;
            break;
        case ':':
            err = std::string("option ") + subArgv[before] + " needs a value";
            return ParseResult::error;
        // An unknown short letter is named alone as -x. A word starting with "--" is quoted whole.
        default: {
            const char* bad = before < subArgc ? subArgv[before] : "?";
            if (optopt && std::strncmp(bad, "--", 2) != 0)
                err = std::string("unknown option -") + char(optopt);
            else
                err = std::string("unknown option ") + bad;
            err += " (see --help)";
            return ParseResult::error;
        }
        }
    }
    // getopt_long moves non-options to the end, so optind short of subArgc means some word
    // anywhere was not an option.
    if (optind < subArgc) {
        // Not echoed: a stray word here is as likely a password as a typo.
        err = "unexpected argument (see --help; a password or key is never taken from the "
              "command line: use QUILLON_PASSWORD/QUILLON_KEY, --password-file/--key-file or "
              "--ini)";
        return ParseResult::error;
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (opt.crlf && opt.binary) {
        err = "-C and --binary do not go together: -C turns line ends into CR, --binary keeps "
              "the bytes as they are";
        return ParseResult::error;
    }
    // Compared only when plainUpperBound holds for both. For example, -w 10 -c 5 is refused, while
    // a range such as 10:20 skips this test.
    if (opt.warn.plainUpperBound() && opt.crit.plainUpperBound() && opt.warn.high > opt.crit.high) {
        err = "the warning threshold (-w) is above the critical one (-c)";
        return ParseResult::error;
    }
    return ParseResult::run;
}

} // namespace Cli
