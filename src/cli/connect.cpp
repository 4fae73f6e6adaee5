// `connect`: log in, then relay standard input and output like netcat until the host closes,
// input ends (and the host goes quiet), or the escape key is typed on a terminal.
#include "cli/clock.h"
#include "cli/evidence_files.h"
#include "cli/exit_codes.h"
#include "cli/fields.h"
#include "cli/modes.h"
#include "cli/relay.h"
#include "cli/report.h"
#include "cli/session.h"
#include "cli/tty.h"

#include <cstdio>
#include <unistd.h>

namespace Cli {

namespace {

int exitFor(Protocol::FailureKind k) {
    using K = Protocol::FailureKind;
    switch (k) {
    case K::BadFields:
        return ConnectExit::usage;
    case K::ConnectError:
        return ConnectExit::refused;
    case K::ConnectTimeout:
    case K::ReplyTimeout:
        return ConnectExit::timedOut;
    case K::Dropped:
        return ConnectExit::dropped;
    case K::Refused:
        return ConnectExit::loginFailed;
    case K::Unexpected:
        return ConnectExit::unexpected;
    default:
        return ConnectExit::unexpected;
    }
}

int usageError(const std::string& err) {
    std::fprintf(stderr, "quillon-cli: %s\n", err.c_str());
    return ConnectExit::usage;
}

} // namespace

int runConnect(const Options& opt, int64_t startUs) {
    Progress progress(opt.verbose, startUs);
    std::string err;
    Protocol::LoginFields fields;
    if (!gatherFields(opt, fields, err))
        return usageError(err);
    EvidenceFiles files;
    if (!files.open(opt, std::vector<std::string>{fields.password, fields.key}, startUs, err)) {
        fields.clearSecrets();
        return usageError(err);
    }
    for (const std::string& n : files.notices())
        progress.message("quillon-cli: " + n);
    Session s(std::move(fields), progress, startUs);
    s.setTrace(files.trace());
    const LoginEnd end = s.login(opt.timeoutMs ? startUs + int64_t(opt.timeoutMs) * 1000 : 0);
    if (end == LoginEnd::overallTimeout) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "Timed out after %.3g seconds during the login",
                      double(opt.timeoutMs) / 1000);
        progress.message(buf);
        return ConnectExit::timedOut;
    }
    if (end == LoginEnd::failed)
        return exitFor(s.core().failure());
    RelaySettings cfg;
    cfg.crlf = opt.crlf;
    cfg.quietUs = int64_t(opt.quietMs) * 1000;
    RawMode raw(STDIN_FILENO);
    cfg.rawTty = raw.active();
    if (cfg.rawTty)
        progress.message("Connected: type Ctrl+] to end the session.");
    const RelayResult r = relay(s, cfg, files.transcript());
    raw.restore();

    int code = ConnectExit::ok;
    switch (r.end) {
    case RelayEnd::hostClosed:
        progress.message("The Remote Host dropped the Network connection.");
        break;
    case RelayEnd::inputEnded:
    case RelayEnd::escaped:
        s.close("closed by the client");
        progress.message("Disconnected");
        break;
    case RelayEnd::outputError:
        s.close("closed by the client: standard output failed");
        progress.message("quillon-cli: cannot write to standard output (" + r.error +
                         "); the session was closed");
        code = ConnectExit::localIo;
        break;
    case RelayEnd::socketError:
        progress.message("quillon-cli: connection error (" + r.error + ")");
        code = ConnectExit::dropped;
        break;
    }
    files.close();
    if (const std::string e = files.error(); !e.empty()) {
        progress.message("quillon-cli: " + e);
        if (code == ConnectExit::ok)
            code = ConnectExit::localIo;
    }
    return code;
}

} // namespace Cli
