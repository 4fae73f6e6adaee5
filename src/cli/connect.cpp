// `connect`: log in, then relay standard input and output like netcat until the host closes,
// input ends (and the host goes quiet), or the escape key is typed on a terminal.
#include "cli/clock.h"
#include "cli/evidence_files.h"
#include "cli/exit_codes.h"
#include "cli/fields.h"
#include "cli/hints.h"
#include "cli/modes.h"
#include "cli/relay.h"
#include "cli/report.h"
#include "cli/session.h"
#include "cli/tty.h"
#include "protocol/login_core.h"

#include <cstdio>
#include <unistd.h>

namespace Cli {

namespace {

// With no password from any source and a person at the terminal, ask as ssh does.
bool askPassword(const Protocol::LoginFields& f, std::string& out) {
    const std::string prompt =
        "Password for " + f.userId + " at " + f.address + ":" + f.port + ": ";
    return readHiddenLine(STDIN_FILENO, prompt, out);
}

int usageError(const std::string& err) {
    std::fprintf(stderr, "quillon-cli: %s\n", err.c_str());
    return ConnectExit::usage;
}

} // namespace

int runConnect(const Options& opt, int64_t startUs) {
    // A session shows its progress always; -v adds the milliseconds since start.
    Progress progress(opt.verbosity > 0 ? 2 : 1, startUs);
    std::string err;
    Protocol::LoginFields fields;
    const bool inputIsTerminal = ::isatty(STDIN_FILENO);
    if (!gatherFields(opt, fields, err, inputIsTerminal ? PasswordAsker(askPassword) : nullptr))
        return usageError(err);
    EvidenceFiles files;
    if (!files.open(opt, std::vector<std::string>{fields.password, fields.key}, startUs, err)) {
        fields.clearSecrets();
        return usageError(err);
    }
    for (const std::string& n : files.notices())
        progress.warning("quillon-cli: " + n);
    const bool keyGiven = !fields.key.empty();
    Session s(std::move(fields), progress, startUs);
    s.setTrace(files.trace());
    const LoginEnd end = s.login(opt.timeoutMs ? startUs + int64_t(opt.timeoutMs) * 1000 : 0);
    if (end == LoginEnd::overallTimeout) {
        progress.message(Protocol::loginTimeoutText(double(opt.timeoutMs) / 1000));
        return ConnectExit::timedOut;
    }
    if (end == LoginEnd::failed) {
        if (const std::string hint = loginHint(s, keyGiven); !hint.empty())
            progress.message("quillon-cli: hint: " + hint);
        return Protocol::failureKindRow(s.core().failure()).connectExit;
    }
    RelaySettings cfg;
    // Lines from a pipe or a file end in LF; the host's line end is the CR that Enter sends.
    cfg.lineEndsToCr = !opt.binary && (opt.crlf || !inputIsTerminal);
    cfg.quietUs = int64_t(opt.quietMs) * 1000;
    // Said before raw mode, while the terminal still turns LF into a new line.
    if (inputIsTerminal)
        progress.message("Connected: type Ctrl+] to end the session.");
    RawMode raw(STDIN_FILENO);
    cfg.rawTty = raw.active();
    const RelayResult r = relay(s, cfg, files.transcript());
    raw.restore();

    int code = ConnectExit::ok;
    switch (r.end) {
    case RelayEnd::hostClosed:
        progress.message(Protocol::hostDroppedSessionText);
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
