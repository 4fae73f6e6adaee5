// `check`: log in, optionally send a line and wait for a text, close, and report as a
// monitoring plugin does.
#include "cli/clock.h"
#include "cli/evidence_files.h"
#include "cli/exit_codes.h"
#include "cli/fields.h"
#include "cli/hints.h"
#include "cli/modes.h"
#include "cli/report.h"
#include "cli/session.h"
#include "protocol/text_match.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cli {

namespace {

// Zero in either stamp means the step was never noted, which gives -1. For example, 1,000,000 to
// 3,500,000 µs gives 2.5 seconds.
double secondsBetween(int64_t fromUs, int64_t toUs) {
    return fromUs && toUs ? double(toUs - fromUs) / 1e6 : -1;
}

// Waits for `expect` in what the host sends, up to deadlineUs.
enum class ExpectEnd { found, closed, timedOut, error };
ExpectEnd awaitText(Session& s, const std::string& expect, int64_t deadlineUs) {
    Protocol::TextMatcher match(expect);
    std::string buf(64 * 1024, '\0');
    for (;;) {
        const int64_t left = deadlineUs - monoUs();
        if (left <= 0)
            return ExpectEnd::timedOut;
        // POLLOUT is asked for only while the session has queued bytes, so a line queued by --send
        // goes out inside this same loop without spinning on an always-writable socket.
        pollfd p{s.fd(), short(POLLIN | (s.pendingBytes() ? POLLOUT : 0)), 0};
        // Rounds the remaining microseconds up to whole milliseconds, so 2,500 µs waits 3 ms and 1
        // µs waits 1 ms rather than 0.
        const int rc = ::poll(&p, 1, int((left + 999) / 1000));
        if (rc < 0 && errno != EINTR)
            return ExpectEnd::error;
        // EINTR and a poll timeout both loop back, and the deadline check at the top ends the
        // wait.
        if (rc <= 0)
            continue;
        // sendPending returning false is treated as the connection having closed.
        if ((p.revents & POLLOUT) && !s.sendPending())
            return ExpectEnd::closed;
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        // MSG_DONTWAIT keeps a readiness that yields no data from blocking past the deadline.
        const ssize_t n = ::recv(s.fd(), buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return ExpectEnd::closed;
        // The matcher is fed buf after decryptIncoming has had it, so the expected text is looked
        // for in what that call leaves in the buffer.
        s.decryptIncoming(buf.data(), size_t(n));
        if (match.feed(std::string_view(buf.data(), size_t(n))))
            return ExpectEnd::found;
    }
}

// Sends what is queued before the socket is closed, within the deadline.
void flushSends(Session& s, int64_t deadlineUs) {
    // Also stops once the session has no socket (fd below zero).
    while (s.pendingBytes() > 0 && s.fd() >= 0) {
        const int64_t left = deadlineUs - monoUs();
        if (left <= 0)
            return;
        pollfd p{s.fd(), POLLOUT, 0};
        // Stops on the first send failure. A poll timeout or EINTR just loops back to the deadline
        // check.
        if (::poll(&p, 1, int((left + 999) / 1000)) > 0 && !s.sendPending())
            return;
    }
}

// Prints exactly one line to standard output, JSON or the plugin status line, and exits with
// o.state, so each path must set the state before it gets here.
int finish(const Options& opt, CheckOutcome& o, const Progress& progress) {
    const std::string text = opt.json ? jsonReport(o, progress.messages()) : statusLine(o);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    return o.state;
}

} // namespace

// Gathers fields, opens the evidence files, logs in, then optionally sends and expects. Failures
// before the files are open go straight to finish as UNKNOWN; later ends go through report, which
// closes the trace first.
int runCheck(const Options& opt, int64_t startUs) {
    // A plugin prints its status line alone; the progress is on standard error only when asked.
    Progress progress(opt.verbosity, startUs);
    CheckOutcome o;
    o.warn = opt.warn;
    o.crit = opt.crit;
    std::string err;
    Protocol::LoginFields fields;
    if (!gatherFields(opt, fields, err)) {
        o.state = CheckExit::unknown;
        o.failure = "usage";
        o.summary = err;
        return finish(opt, o, progress);
    }
    o.host = fields.address;
    o.port = fields.port;
    o.service_name = fields.service;
    o.user = fields.userId;

    EvidenceFiles files;
    // The password and key are copied into this vector so the trace can mask them, and open wipes
    // those copies.
    if (!files.open(opt, std::vector<std::string>{fields.password, fields.key}, startUs, err)) {
        fields.clearSecrets();
        o.state = CheckExit::unknown;
        o.failure = "usage";
        o.summary = err;
        return finish(opt, o, progress);
    }
    for (const std::string& n : files.notices())
        progress.warning("quillon-cli: " + n);
    // The trace is complete before the report. A trace that could not be written makes a
    // check that went well UNKNOWN (as connect exits 8): what was asked for is not there.
    auto report = [&] {
        files.close();
        if (const std::string e = files.error(); !e.empty()) {
            progress.message("quillon-cli: " + e);
            if (o.state != CheckExit::critical) {
                o.state = CheckExit::unknown;
                o.failure = "local-output";
                o.summary = e + "; the login itself: " + o.summary;
            }
        }
        return finish(opt, o, progress);
    };
    // Read before fields is moved into the Session.
    const bool keyGiven = !fields.key.empty();
    Session s(std::move(fields), progress, startUs);
    s.setTrace(files.trace());
    // Unlike connect, check always sets a deadline, and the login and the expect wait share it.
    // For example, timeoutMs 10,000 gives startUs plus 10,000,000 µs.
    const int64_t deadlineUs = startUs + int64_t(opt.timeoutMs) * 1000;
    const LoginEnd end = s.login(deadlineUs);
    o.encrypted = s.core().encrypted();
    // The core notes each step on the monotonic clock; a step it did not finish has no time.
    const auto took = [&s](Protocol::LoginStep step) {
        return secondsBetween(s.core().stepBegan(step), s.core().stepEnded(step));
    };
    // Connect time counts from the run's start, not from the step's own begin stamp, so gathering
    // fields and opening files are included.
    o.connect = secondsBetween(startUs, s.core().stepEnded(Protocol::LoginStep::Connecting));
    o.service = took(Protocol::LoginStep::ServiceReply);
    o.keyDelta = took(Protocol::LoginStep::KeyDelta);
    o.login = took(Protocol::LoginStep::LoginReply);
    // A timeout over the whole login is always CRITICAL, whatever the failure table would give.
    if (end == LoginEnd::overallTimeout) {
        o.state = CheckExit::critical;
        o.failure = Protocol::loginTimeoutName;
        o.summary = Protocol::loginTimeoutText(double(opt.timeoutMs) / 1000);
        progress.message(o.summary);
    } else if (end == LoginEnd::failed) {
        const Protocol::FailureKindRow& kind = Protocol::failureKindRow(s.core().failure());
        o.state = kind.checkState;
        o.failure = kind.name;
        o.summary = std::string(kind.label) + ": " + s.core().message();
        if (const std::string hint = loginHint(s, keyGiven); !hint.empty()) {
            o.summary += " (" + hint + ")";
            progress.message("quillon-cli: hint: " + hint);
        }
    } else {
        o.loginReply = s.core().message();
        o.summary =
            "Logged in to " +
            (o.service_name.empty() ? std::string("the service") : "'" + o.service_name + "'") +
            " at " + o.host + ":" + o.port + (o.encrypted ? ", encrypted" : "") + ": " +
            o.loginReply;
        // CR is the host's line end, the same byte connect sends for Enter.
        if (opt.send)
            s.queueSend(*opt.send + "\r");
        // Timing starts after the send is queued, so it measures the wait for the host's answer
        // and not the login.
        const int64_t expectStart = monoUs();
        bool ok = true;
        if (opt.expect) {
            const ExpectEnd e = awaitText(s, *opt.expect, deadlineUs);
            if (e == ExpectEnd::found) {
                o.expect = secondsBetween(expectStart, monoUs());
                o.summary += "; '" + *opt.expect + "' received";
            } else {
                ok = false;
                o.state = CheckExit::critical;
                const bool timedOut = e == ExpectEnd::timedOut;
                o.failure = timedOut ? Protocol::expectTimeoutName : Protocol::expectClosedName;
                o.summary = timedOut ? Protocol::expectTimeoutText(*opt.expect,
                                                                   double(opt.timeoutMs) / 1000)
                                     : Protocol::expectClosedText(*opt.expect);
                progress.message(o.summary);
            }
        } else {
            // With no expect, this is the only place the queued line is written before the socket
            // closes.
            flushSends(s, deadlineUs);
        }
        s.close("closed by the client");
        o.total = secondsBetween(startUs, monoUs());
        // Skipped when the expect failed, which leaves its CRITICAL as set.
        if (ok)
            applyThresholds(o);
        return report();
    }
    // Reached only after a login timeout or failure. report may still turn the state to UNKNOWN,
    // but never when it is CRITICAL.
    s.close("closed by the client");
    o.total = secondsBetween(startUs, monoUs());
    return report();
}

} // namespace Cli
