// quillon-cli probe: the options (the login fields and secrets as `check` takes them), the run
// and its outputs.
#include "cli/probe_command.h"

#include "cli/arg_values.h"
#include "cli/clock.h"
#include "cli/exit_codes.h"
#include "cli/fields.h"
#include "cli/options.h"
#include "cli/probe.h"
#include "cli/probe_report.h"
#include "evidence/sink.h"
#include "protocol/reply.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <string>

namespace Cli {

namespace {

const char kProbeHelp[] =
    R"(Usage: quillon-cli probe -H ADDRESS -p PORT -u USER -S SERVICE [options]

Plays a battery of cases against a host and prints a verdict for each (PASS, WARN, FAIL or
SKIP) with one line saying why and its figures: connect, service-unknown, service-known,
keydelta-format, keydelta-separate, login-good, login-bad-password, login-garbage,
junk-request, long-line, still-serving; with --all also silent-client, one-address-flood and
guess-rate. The default run takes a few seconds against a sound host.

Connection (options win over the ini):
  -H, --host, --hostname ADDRESS
                            host name or address                      (ini: TCPAddress)
  -p, --port PORT           TCP port, 1 to 65535                      (ini: TCPPort)
  -u, --user USER           user ID                                   (ini: TCPUserID)
  -S, --service NAME        service name                              (ini: Service)
      --ini PATH            read the fields from this qtest.ini ([Transport] section)
  -t, --timeout SECONDS     bound on each connection attempt (default 10)
  password: --password-file FILE, else $QUILLON_PASSWORD, else TCPPassword in the ini
  key:      --key-file FILE, else $QUILLON_KEY, else TCPKey in the ini (empty: no key; the
            key-delta cases are then skipped)
Cases:
      --all                 the slower and harsher cases too
      --silent-limit SEC    silent-client: WARN when a silent connection is held this long
                            (default 30)
      --second-address ADDR one-address-flood: the local address of the good login
                            (default 127.0.0.2)
Output (a table on standard output by default):
      --json                one JSON object instead of the table
      --tap                 TAP version 13 instead of the table
      --junit FILE          also write JUnit XML (testsuite "quillon-probe") to FILE
  -h, --help                this text

Exit codes: 0 no case failed; 1 a case failed; 2 bad usage or input.
)";

int usage(const std::string& text) {
    std::fprintf(stderr, "quillon-cli probe: %s (see quillon-cli probe --help)\n", text.c_str());
    return ConnectExit::usage;
}

} // namespace

int runProbeCommand(int argc, char** argv) {
    enum {
        optIni = 1000,
        optPass,
        optKey,
        optAll,
        optSilent,
        optSecond,
        optJson,
        optTap,
        optJunit
    };
    static const option longOpts[] = {
        {"host", required_argument, nullptr, 'H'},
        {"hostname", required_argument, nullptr, 'H'},
        {"port", required_argument, nullptr, 'p'},
        {"user", required_argument, nullptr, 'u'},
        {"service", required_argument, nullptr, 'S'},
        {"timeout", required_argument, nullptr, 't'},
        {"ini", required_argument, nullptr, optIni},
        {"password-file", required_argument, nullptr, optPass},
        {"key-file", required_argument, nullptr, optKey},
        {"all", no_argument, nullptr, optAll},
        {"silent-limit", required_argument, nullptr, optSilent},
        {"second-address", required_argument, nullptr, optSecond},
        {"json", no_argument, nullptr, optJson},
        {"tap", no_argument, nullptr, optTap},
        {"junit", required_argument, nullptr, optJunit},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Options opt;
    ProbeSettings s;
    bool json = false, tap = false;
    std::string junit;
    double v = 0;
    optind = 1;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":H:p:u:S:t:h", longOpts, nullptr)) != -1) {
        const std::string name = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        switch (c) {
        case 'H':
            opt.host = optarg;
            break;
        case 'p':
            if (Protocol::parsePort(optarg) == 0)
                return usage(std::string("invalid port '") + optarg +
                             "' (a whole number from 1 to 65535 is needed)");
            opt.port = optarg;
            break;
        case 'u':
            opt.user = optarg;
            break;
        case 'S':
            opt.service = optarg;
            break;
        case 't':
            if (!decimalArg(optarg, 0.001, 3600, v))
                return usage(std::string("invalid timeout '") + optarg +
                             "' (seconds above 0, at most 3600)");
            s.connectLimitUs = int64_t(v * 1e6);
            break;
        case optIni:
            opt.iniPath = optarg;
            break;
        case optPass:
            opt.passwordFile = optarg;
            break;
        case optKey:
            opt.keyFile = optarg;
            break;
        case optAll:
            s.all = true;
            break;
        case optSilent:
            if (!decimalArg(optarg, 1, 3600, v))
                return usage(std::string("invalid --silent-limit '") + optarg +
                             "' (seconds, 1 to 3600)");
            s.silentLimitSec = v;
            break;
        case optSecond: {
            in6_addr a{};
            if (::inet_pton(AF_INET, optarg, &a) != 1 && ::inet_pton(AF_INET6, optarg, &a) != 1)
                return usage(std::string("invalid --second-address '") + optarg +
                             "' (a numeric address of this machine, such as 127.0.0.2)");
            s.secondAddress = optarg;
            break;
        }
        case optJson:
            json = true;
            break;
        case optTap:
            tap = true;
            break;
        case optJunit:
            if (!*optarg)
                return usage("--junit needs a file name");
            junit = optarg;
            break;
        default:
            return optionSwitchEnd(c, name, kProbeHelp, usage);
        }
    }
    if (optind < argc)
        return usage("unexpected argument (a password or key is never taken from the command "
                     "line: use QUILLON_PASSWORD/QUILLON_KEY, --password-file/--key-file or "
                     "--ini)");
    if (json && tap)
        return usage("--json and --tap exclude each other");
    std::string err;
    if (!gatherFields(opt, s.fields, err))
        return usage(err);
    // The report file is opened before anything is played, so a bad name costs no run.
    evidence::Sink junitFile;
    if (!junit.empty() && !junitFile.open(junit, evidence::OpenMode::Truncate, err)) {
        s.fields.clearSecrets();
        return usage(err);
    }

    const ProbeTarget target{s.fields.address + ":" + s.fields.port, s.fields.service,
                             s.fields.userId, !s.fields.key.empty()};
    const bool table = !json && !tap;
    if (table) {
        std::fputs(tableHead(target).c_str(), stdout);
        std::fflush(stdout);
    }
    const int64_t t0 = monoUs();
    const std::vector<ProbeCase> cases = runProbe(s, [&](const ProbeCase& c) {
        if (table) {
            std::fputs(tableRow(c).c_str(), stdout);
            std::fflush(stdout);
        }
    });
    s.fields.clearSecrets();
    const double spent = double(monoUs() - t0) / 1e6;
    if (table)
        std::fputs(tableFoot(cases, spent).c_str(), stdout);
    else
        std::fputs((json ? probeJson(target, cases, spent) : probeTap(cases)).c_str(), stdout);
    int code = 0;
    for (const ProbeCase& c : cases)
        if (c.verdict == ProbeVerdict::fail)
            code = 1;
    if (!junit.empty()) {
        junitFile.put(probeJunit(target, cases, spent));
        junitFile.close();
        if (junitFile.failed()) {
            std::fprintf(stderr, "quillon-cli probe: %s\n", junitFile.error().c_str());
            code = ConnectExit::usage;
        }
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return ConnectExit::usage;
    return code;
}

} // namespace Cli
