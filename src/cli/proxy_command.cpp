// quillon-cli proxy: the options, the listening socket and the evidence files; the relay
// itself is in proxy_relay.cpp.
#include "cli/arg_values.h"
#include "cli/clock.h"
#include "cli/exit_codes.h"
#include "cli/evidence_files.h"
#include "cli/probe_command.h"
#include "cli/proxy_relay.h"
#include "cli/secrets.h"
#include "protocol/reply.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cli {

namespace {

const char kProxyHelp[] = R"(Usage: quillon-cli proxy -l [ADDRESS:]PORT -H HOST -p PORT [options]

Accepts clients (the window, quillon-cli, any client of the service) and relays each to the
host, byte for byte unless a fault is asked for, many connections at once, until Ctrl+C or
--count connections have ended. One line per connection on standard error: where it came
from, the login's outcome as decoded, the bytes each way, how it ended.

  -l, --listen [ADDRESS:]PORT  where to accept clients (ADDRESS default 127.0.0.1; PORT 0:
                               any free port, told on standard error)
  -H, --host, --hostname HOST  the host to relay to
  -p, --port PORT              its port
      --count N                end once N connections have ended
  -q, --quiet                  no line per connection
Decoding (key: --key-file FILE, else $QUILLON_KEY; without it bytes are traced as they are):
      --key-file FILE          the service's key (a private file, as for check)
      --trace FILE|-           wire trace of every chunk both ways, decoded, each with its
                               connection number (- : standard error)
      --transcript FILE        the host's session text, each line stamped
      --trace-secrets          show the password in the trace (masked by default)
Faults (host to client unless --to-host):
      --split N                deliver N bytes per write
      --split-gap MS           wait MS milliseconds between those writes
      --latency MS             hold each chunk MS milliseconds
      --coalesce               hold the service reply and deliver it in one write with the key
                               delta (what the window drops); given at the latest after 2 s
      --cut-after N            close both sides after N bytes
      --bandwidth KB/s         at most this many kilobytes (1000 bytes) a second
      --to-host                the faults go client to host instead
  -h, --help                   this text

Exit codes: 0 ended by Ctrl+C or --count; 2 bad usage, the address cannot be listened on, or a
trace or transcript that cannot be opened; 8 a trace or transcript write failed during the run.
)";

int usage(const std::string& text) {
    // Every parse error goes through here so callers can write return usage(...) and exit with the
    // usage code.
    std::fprintf(stderr, "quillon-cli proxy: %s (see quillon-cli proxy --help)\n", text.c_str());
    return ConnectExit::usage;
}

// "[ADDRESS:]PORT" to a bound, listening, non-blocking socket; -1 with `err` set.
int listenOn(const std::string& listen, std::string& where, std::string& err) {
    std::string address = "127.0.0.1", port = listen;
    // rfind takes the last colon, so "[::1]:0" splits into "[::1]" and "0", the brackets then
    // stripped to "::1"; "8080" alone keeps the default address 127.0.0.1.
    if (const std::size_t colon = listen.rfind(':'); colon != std::string::npos) {
        address = listen.substr(0, colon);
        port = listen.substr(colon + 1);
        if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
            address = address.substr(1, address.size() - 2);
    }
    // parsePort gives 0 for text it rejects, so a literal "0" (any free port) is recognised before
    // that 0 is taken as an error.
    const int32_t portNumber = port == "0" ? 0 : Protocol::parsePort(port);
    if (portNumber == 0 && port != "0") {
        err = "invalid listening port '" + port + "' (a whole number from 0 to 65535 is needed)";
        return -1;
    }
    // v4 and v6 overlay the same storage; whichever inet_pton call succeeds fills it and sets len
    // for bind.
    sockaddr_storage a{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(portNumber));
        len = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(portNumber));
        len = sizeof *v6;
    } else {
        err = "invalid listening address '" + address + "' (a numeric address is needed)";
        return -1;
    }
    // SOCK_NONBLOCK and SOCK_CLOEXEC are set at creation; SO_REUSEADDR lets a restarted proxy bind
    // a port whose old connections still linger.
    const int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd >= 0)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 128) != 0) {
        // The message is built while errno still holds the failing call's error, before close can
        // change it.
        err = "cannot listen on " + address + ":" + port + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const uint16_t bound = ntohs(a.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    where = (a.ss_family == AF_INET6 ? "[" + address + "]" : address) + ":" +
            std::to_string(bound);
    return fd;
}

} // namespace

int runProxyCommand(int argc, char** argv) {
    // The long-only option codes start at 1000 so they cannot collide with the short option
    // letters.
    enum { optCount = 1000, optKey, optTrace, optTranscript, optSecrets, optSplit, optGap,
           optLatency, optCoalesce, optCut, optBandwidth, optToHost };
    static const option longOpts[] = {
        {"listen", required_argument, nullptr, 'l'},
        {"host", required_argument, nullptr, 'H'},
        {"hostname", required_argument, nullptr, 'H'},
        {"port", required_argument, nullptr, 'p'},
        {"count", required_argument, nullptr, optCount},
        {"quiet", no_argument, nullptr, 'q'},
        {"key-file", required_argument, nullptr, optKey},
        {"trace", required_argument, nullptr, optTrace},
        {"transcript", required_argument, nullptr, optTranscript},
        {"trace-secrets", no_argument, nullptr, optSecrets},
        {"split", required_argument, nullptr, optSplit},
        {"split-gap", required_argument, nullptr, optGap},
        {"latency", required_argument, nullptr, optLatency},
        {"coalesce", no_argument, nullptr, optCoalesce},
        {"cut-after", required_argument, nullptr, optCut},
        {"bandwidth", required_argument, nullptr, optBandwidth},
        {"to-host", no_argument, nullptr, optToHost},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    RelaySettings s;
    Options files; // the trace and transcript, opened as check and connect open them
    std::string listen, keyFile;
    long v = 0;
    // Resetting optind makes getopt_long start from argv[1]; opterr=0 silences its own messages,
    // and the leading ':' in the option string makes a missing argument come back as ':' for
    // optionSwitchEnd to report.
    optind = 1;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":l:H:p:qh", longOpts, nullptr)) != -1) {
        // The option as typed, used where one message serves two options, as for --split-gap and
        // --latency.
        const std::string name = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        const auto number = [&](long low, long high, long& out) {
            return wholeArg(optarg, low, high, out);
        };
        switch (c) {
        case 'l':
            listen = optarg;
            break;
        case 'H':
            s.host = optarg;
            break;
        case 'p':
            // Unlike the listening port, port 0 is refused here, since the host must be reached on
            // a real port.
            if (Protocol::parsePort(optarg) == 0)
                return usage(std::string("invalid port '") + optarg +
                             "' (a whole number from 1 to 65535 is needed)");
            s.port = std::to_string(Protocol::parsePort(optarg));
            break;
        case optCount:
            if (!number(1, 1L << 40, s.count))
                return usage(std::string("invalid --count '") + optarg + "' (1 or more)");
            break;
        case 'q':
            s.quiet = true;
            break;
        case optKey:
            keyFile = optarg;
            break;
        case optTrace:
            if (!*optarg)
                return usage("--trace needs a file name, or - for standard error");
            files.tracePath = optarg;
            break;
        case optTranscript:
            if (!*optarg)
                return usage("--transcript needs a file name");
            files.transcriptPath = optarg;
            break;
        case optSecrets:
            files.traceSecrets = true;
            break;
        case optSplit:
            if (!number(1, 1 << 20, v))
                return usage(std::string("invalid --split '") + optarg + "' (1 to 1048576 bytes)");
            s.faults.split = std::size_t(v);
            break;
        case optGap:
        case optLatency:
            if (!number(0, 600000, v))
                return usage("invalid " + name + " '" + optarg + "' (milliseconds, 0 to 600000)");
            (c == optGap ? s.faults.splitGapUs : s.faults.latencyUs) = int64_t(v) * 1000;
            break;
        case optCoalesce:
            s.faults.coalesce = true;
            break;
        case optCut:
            if (!number(0, 1L << 40, v))
                return usage(std::string("invalid --cut-after '") + optarg + "' (bytes, 0 or more)");
            s.faults.cutAfter = v;
            break;
        case optBandwidth:
            if (!number(1, 10'000'000, v))
                return usage(std::string("invalid --bandwidth '") + optarg +
                             "' (kilobytes a second, 1 to 10000000)");
            // Kilobytes here are 1000 bytes, as the help says, so 64 gives 64000 bytes a second.
            s.faults.bytesPerSec = double(v) * 1000;
            break;
        case optToHost:
            s.toHost = true;
            break;
        default:
            return optionSwitchEnd(c, name, kProxyHelp, usage);
        }
    }
    // Any leftover word is refused, and the message points to the two places a key may come from.
    if (optind < argc)
        return usage("unexpected argument (the key is never taken from the command line: use "
                     "QUILLON_KEY or --key-file)");
    if (listen.empty() || s.host.empty() || s.port.empty())
        return usage("give -l [ADDRESS:]PORT, -H HOST and -p PORT");
    // A gap only has meaning between the writes of a split, so it is refused without one.
    if (s.faults.splitGapUs && !s.faults.split)
        return usage("--split-gap needs --split");
    std::string err;
    // A key file takes precedence over QUILLON_KEY; with neither the key stays empty and the relay
    // traces keyed bytes as they are.
    if (!keyFile.empty()) {
        if (!readSecretFile(keyFile, s.key, err))
            return usage(err);
    } else if (const char* env = std::getenv("QUILLON_KEY")) {
        s.key = env;
    }
    // The stripped key is what the evidence files and the relay both receive.
    s.key = std::string(Protocol::stripSpaces(s.key));
    EvidenceFiles evidence;
    // The trace and transcript are opened before the port is bound, so a file that cannot be
    // opened ends the command before any client is accepted; the key is wiped on each early return
    // from here on.
    if (!evidence.open(files, {s.key}, monoUs(), err)) {
        wipe(s.key);
        return usage(err);
    }
    s.trace = evidence.trace();
    s.transcript = evidence.transcript();
    if (s.trace) {
        // A trace write error is reported here and the relay keeps running; the error is still
        // checked once the run has ended.
        s.trace->setErrorHandler([](const std::string& e) {
            std::fprintf(stderr, "quillon-cli proxy: %s; the relay goes on without it\n",
                         e.c_str());
        });
    }
    std::string where;
    const int fd = listenOn(listen, where, err);
    if (fd < 0) {
        wipe(s.key);
        return usage(err);
    }
    // This line is the one place the port chosen for "0" is told to the user.
    std::fprintf(stderr, "quillon-cli proxy: listening on %s, relaying to %s:%s%s\n",
                 where.c_str(), s.host.c_str(), s.port.c_str(),
                 s.key.empty() ? " (no key: bytes under a key are traced as they are)" : "");
    // runRelay returns only on Ctrl+C or once --count connections have ended; the listening socket
    // is closed and the key wiped before the evidence is closed and checked.
    runRelay(fd, s);
    ::close(fd);
    wipe(s.key);
    evidence.close();
    // A write failure during the run gives the local I/O exit code, 8 per the help text, even
    // though the relay itself ended normally.
    if (const std::string e = evidence.error(); !e.empty()) {
        std::fprintf(stderr, "quillon-cli proxy: %s\n", e.c_str());
        return ConnectExit::localIo;
    }
    return 0;
}

} // namespace Cli
