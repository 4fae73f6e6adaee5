// The probe's default cases, in their order: from the connection through the service request,
// the key delta and the login to requests no host should grant.
#include "cli/clock.h"
#include "cli/probe.h"
#include "cli/probe_conn.h"
#include "cli/probe_login.h"
#include "protocol/reply.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>

namespace Cli {

namespace {

using Protocol::FailureKind;
using Protocol::LoginStep;
using V = ProbeVerdict;

std::string randomHex(std::size_t n) {
    static const char hex[] = "0123456789abcdef";
    std::random_device rd;
    std::mt19937 gen(rd());
    std::string s(n, '0');
    for (char& c : s)
        c = hex[gen() % 16];
    return s;
}

// Random bytes of any value but CR.
std::string randomJunk(std::size_t n) {
    std::random_device rd;
    std::mt19937 gen(rd());
    std::string s(n, '\0');
    for (char& c : s) {
        const unsigned b = gen() % 255;
        c = char(b >= '\r' ? b + 1 : b);
    }
    return s;
}

ProbeCase row(const char* name, V v, std::string why, std::string figures = {}) {
    return ProbeCase{name, v, std::move(why), std::move(figures), 0};
}

ProbeLogin loginWith(const ProbeSettings& s, const std::string* service,
                     const std::string* password) {
    ProbeLogin l;
    l.fields = fieldsWith(s.fields, service, password);
    l.connectLimitUs = s.connectLimitUs;
    return l;
}

// Why a login did not get as far as its login reply.
std::string notReached(const ProbeLogin& l) {
    if (!l.connected)
        return "no connection: " + quoted(l.message());
    if (l.failedAt == LoginStep::ServiceReply)
        return "the service request failed: " + quoted(l.message());
    return "the key delta step failed: " + quoted(l.message());
}

// The verdict on a request the host should refuse, once the wait for its answer ended without
// a grant: a FAIL reply passes; a close gives `closed`; no answer in 7 s fails, saying
// `silentWhy`; any other reply gives `other`.
ProbeCase refusal(const char* name, const ProbeLogin& l, V closed, std::string closedWhy,
                  std::string silentWhy, V other, const std::string& fig) {
    switch (l.failure()) {
    case FailureKind::Refused:
        return row(name, V::pass, "refused: " + quoted(l.message()), fig);
    case FailureKind::Dropped:
        return row(name, closed, std::move(closedWhy), fig);
    case FailureKind::ReplyTimeout:
        return row(name, V::fail, std::move(silentWhy), fig);
    default:
        return row(name, other, "answered neither FAIL nor SUCCESS: " + quoted(l.message()), fig);
    }
}

const char kNoFailLine[] = "closed without a reply: send a FAIL line first so the client can say why";
const std::string kTimedOut =
    "no answer in 7 s: the window shows \"" + std::string(Protocol::loginTimedOutText) + "\"";

ProbeCase connectCase(const ProbeSettings& s) {
    ProbeConn c;
    std::string err;
    bool timedOut = false;
    const int64_t t0 = monoUs();
    const std::string where = s.fields.address + ":" + s.fields.port;
    if (!c.open(s.fields.address, s.fields.port, {}, t0 + s.connectLimitUs, err, timedOut))
        return row("connect", V::fail, "cannot connect to " + where + ": " + err);
    return row("connect", V::pass, "connected to " + where, msText(double(monoUs() - t0) / 1e6));
}

ProbeCase serviceUnknown(const ProbeSettings& s) {
    const std::string name = "no-such-service-" + randomHex(8);
    ProbeLogin l = loginWith(s, &name, nullptr);
    l.stopAfterService = true;
    l.run();
    const std::string fig = l.serviceSec >= 0 ? secText(l.serviceSec) : std::string();
    if (!l.connected)
        return row("service-unknown", V::fail, notReached(l));
    if (l.serviceGranted)
        return row("service-unknown", V::fail,
                   "the made-up service '" + name + "' was granted (" + quoted(l.serviceReply) +
                       "): refuse a service you do not have with a FAIL line",
                   fig);
    return refusal("service-unknown", l, V::warn, kNoFailLine, kTimedOut, V::warn, fig);
}

ProbeCase serviceKnown(const ProbeSettings& s) {
    ProbeLogin l = loginWith(s, nullptr, nullptr);
    l.stopAfterService = true;
    l.run();
    if (!l.connected)
        return row("service-known", V::fail, notReached(l));
    if (!l.serviceGranted)
        return row("service-known", V::fail,
                   "the service '" + s.fields.service + "' was not granted: " +
                       quoted(l.message()),
                   l.serviceSec >= 0 ? secText(l.serviceSec) : std::string());
    const char* end = l.lineEnd == 2 ? "CR LF" : "CR";
    std::string why = "granted: " + quoted(l.serviceReply) + "; replies end in " + end;
    if (l.lineEnd == 2 && !s.fields.key.empty())
        why += " (the LF reaches the key-delta wait when it comes in a read of its own)";
    return row("service-known", V::pass, why, secText(l.serviceSec));
}

ProbeCase keyDeltaFormat(const ProbeSettings& s) {
    if (s.fields.key.empty())
        return row("keydelta-format", V::skip, "no key given: the link runs in clear");
    ProbeLogin l = loginWith(s, nullptr, nullptr);
    l.run();
    if (!l.connected || l.failedAt == LoginStep::ServiceReply)
        return row("keydelta-format", V::fail, notReached(l));
    if (l.failedAt == LoginStep::KeyDelta) {
        if (l.keyDeltaText.empty())
            return row("keydelta-format", V::fail,
                       "the key delta never came after the service reply (" +
                           quoted(l.message()) + ")");
        return row("keydelta-format", V::fail,
                   "the key delta does not decode under the key: it reads " +
                       quoted(l.keyDeltaText) + "; send \"" + std::string(Protocol::keyDeltaWord) + "\" and hex digits, encrypted "
                                                "with the service's key from position 0");
    }
    const Protocol::KeyDeltaJudgement j = Protocol::judgeKeyDelta(l.keyDeltaText);
    const std::size_t digits =
        std::size_t(std::count_if(j.hexText.begin(), j.hexText.end(),
                                  [](char c) { return std::isxdigit((unsigned char)c) != 0; }));
    const std::string fig = std::to_string(digits) + " hex digits, " + secText(l.keyDeltaSec);
    if (digits != j.hexText.size())
        return row("keydelta-format", V::warn,
                   "the key delta holds characters that are not hex digits: " + quoted(j.hexText),
                   fig);
    if (digits == 0)
        return row("keydelta-format", V::warn,
                   std::string(Protocol::keyDeltaWord) +
                       " without digits: the derived key then adds nothing to the key", fig);
    if (digits % 2)
        return row("keydelta-format", V::warn,
                   "an odd number of hex digits: the last one adds little or nothing; send pairs",
                   fig);
    return row("keydelta-format", V::pass, std::string(Protocol::keyDeltaWord) + " with an even number of hex digits", fig);
}

// One handshake read as the window reads: whole reads, stamped. Returns the gap between the
// read that ended the service reply and the read that brought the key delta (0: the same read),
// or a negative value with `err` set.
double separateGapMs(const ProbeSettings& s, std::string& err) {
    Protocol::LoginCore core(fieldsWith(s.fields, nullptr, nullptr));
    core.start(0);
    ProbeConn c;
    bool timedOut = false;
    if (core.failed() || !c.open(s.fields.address, s.fields.port, {},
                                 monoUs() + s.connectLimitUs, err, timedOut)) {
        err = "no connection: " + (err.empty() ? core.message() : err);
        return -1;
    }
    core.connected(0);
    c.queue(core.takeOutput()); // the service request, as the core words it
    std::string got;
    const int64_t deadline = monoUs() + int64_t(Protocol::replyLimitMs) * 1000;
    std::size_t cr = std::string::npos;
    while (cr == std::string::npos) {
        if (c.read(got, deadline) != ReadEnd::data) {
            err = "no service reply";
            return -1;
        }
        cr = got.find('\r');
    }
    const int64_t replyUs = c.readUs();
    if (!Protocol::startsWithNoCase(got, "SUCCESS")) {
        err = "the service was not granted: " + quoted(Protocol::cutAtCr(got));
        return -1;
    }
    // An LF right behind the CR belongs to the reply's line end.
    const std::size_t tail = cr + 1 + (got.size() > cr + 1 && got[cr + 1] == '\n' ? 1 : 0);
    if (got.size() > tail)
        return 0;
    got.clear();
    if (c.read(got, deadline) != ReadEnd::data) {
        err = "no key delta after the service reply";
        return -1;
    }
    return double(c.readUs() - replyUs) / 1000;
}

ProbeCase keyDeltaSeparate(const ProbeSettings& s) {
    if (s.fields.key.empty())
        return row("keydelta-separate", V::skip, "no key given: no key delta is sent");
    std::vector<double> gaps;
    int together = 0;
    for (int i = 0; i < 5; ++i) {
        std::string err;
        const double gap = separateGapMs(s, err);
        if (gap < 0)
            return row("keydelta-separate", V::fail, "login " + std::to_string(i + 1) + ": " + err);
        together += gap == 0;
        gaps.push_back(gap);
    }
    std::sort(gaps.begin(), gaps.end());
    char fig[96];
    std::snprintf(fig, sizeof fig, "min %.3f ms, median %.3f ms", gaps.front(), gaps[2]);
    if (together)
        return row("keydelta-separate", V::fail,
                   std::to_string(together) +
                       " of 5 key deltas came in the same read as the service reply: the window "
                       "and every faithful client drop it and fail with \"" +
                       std::string(Protocol::unexpectedResponseText) +
                       "\"; wait at least 250 ms after the service reply before sending it",
                   fig);
    if (gaps.front() < 1)
        return row("keydelta-separate", V::warn,
                   "the key delta came less than 1 ms after the service reply: a client that "
                   "reads a moment late gets both in one read and drops the key delta",
                   fig);
    return row("keydelta-separate", V::pass, "every key delta came in a read of its own", fig);
}

ProbeCase loginGood(const ProbeSettings& s, const char* name) {
    ProbeLogin l = loginWith(s, nullptr, nullptr);
    const int64_t t0 = monoUs();
    l.run();
    if (l.loggedIn())
        return row(name, V::pass, "logged in: " + quoted(l.message()),
                   "login " + secText(l.loginSec) + ", total " +
                       secText(double(monoUs() - t0) / 1e6));
    return row(name, V::fail, "the login failed with \"" + quoted(l.message()) + "\"",
               l.loginSec >= 0 ? secText(l.loginSec) : std::string());
}

ProbeCase loginBadPassword(const ProbeSettings& s) {
    std::string wrong = s.fields.password + "-not-" + randomHex(6);
    ProbeLogin l = loginWith(s, nullptr, &wrong);
    Protocol::secureClear(wrong);
    l.run();
    if (!l.loginSent)
        return row("login-bad-password", V::fail, notReached(l));
    const std::string fig = secText(l.loginSec);
    if (l.loggedIn())
        return row("login-bad-password", V::fail,
                   "a wrong password was granted (" + quoted(l.message()) + ")", fig);
    return refusal("login-bad-password", l, V::warn, kNoFailLine, kTimedOut, V::warn, fig);
}

ProbeCase loginGarbage(const ProbeSettings& s) {
    ProbeLogin l = loginWith(s, nullptr, nullptr);
    l.garbageLogin = true;
    l.run();
    if (!l.loginSent)
        return row("login-garbage", V::fail, notReached(l));
    const std::string fig = secText(l.loginSec);
    if (l.loggedIn())
        return row("login-garbage", V::fail,
                   "random bytes as the login were granted (" + quoted(l.message()) + ")", fig);
    return refusal("login-garbage", l, V::pass, "the connection was closed",
                   "no answer in 7 s: the connection hangs on a login it cannot read", V::warn,
                   fig);
}

ProbeCase junkRequest(const ProbeSettings& s) {
    ProbeConn c;
    std::string err;
    bool timedOut = false;
    const int64_t t0 = monoUs();
    if (!c.open(s.fields.address, s.fields.port, {}, t0 + s.connectLimitUs, err, timedOut))
        return row("junk-request", V::fail, "no connection: " + err);
    c.queue(randomJunk(4096));
    const int64_t sent = monoUs();
    const int64_t deadline = sent + int64_t(Protocol::replyLimitMs) * 1000;
    std::string got;
    ReadEnd r = ReadEnd::data;
    while (got.find('\r') == std::string::npos && (r = c.read(got, deadline)) == ReadEnd::data) {
    }
    const std::string fig = secText(double(monoUs() - sent) / 1e6);
    if (got.find('\r') != std::string::npos) {
        const Protocol::Judgement j = Protocol::judgeReply(got);
        if (j.verdict == Protocol::Verdict::Fail)
            return row("junk-request", V::pass, "refused: " + quoted(j.line), fig);
        if (j.verdict == Protocol::Verdict::Success)
            return row("junk-request", V::fail,
                       "4 KiB of random bytes were granted as a service (" + quoted(j.line) + ")",
                       fig);
        return row("junk-request", V::warn, "answered neither FAIL nor SUCCESS: " + quoted(j.line),
                   fig);
    }
    if (r == ReadEnd::closed)
        return row("junk-request", V::pass, "the connection was closed", fig);
    return row("junk-request", V::warn,
               "still open and silent after 7 s: refuse or close a request that is not a "
               "service line, or a client can hold the connection",
               fig);
}

ProbeCase longLine(const ProbeSettings& s) {
    const std::string name(std::size_t(1) << 20, 'x');
    ProbeLogin l = loginWith(s, &name, nullptr);
    l.stopAfterService = true;
    const int64_t t0 = monoUs();
    l.run();
    const std::string fig = secText(double(monoUs() - t0) / 1e6);
    if (!l.connected)
        return row("long-line", V::fail, notReached(l));
    if (l.serviceGranted)
        return row("long-line", V::fail, "a 1 MiB service name was granted", fig);
    return refusal("long-line", l, V::pass, "the connection was closed",
                   "no answer in 7 s to a 1 MiB service name: bound the line you read", V::pass,
                   fig);
}

} // namespace

std::vector<ProbeCase> runProbe(const ProbeSettings& s, const ProbeSink& sink) {
    std::vector<ProbeCase> out;
    const auto add = [&](const std::function<ProbeCase()>& run, const char* name) {
        const int64_t t0 = monoUs();
        ProbeCase c = out.empty() || out.front().verdict != V::fail
                          ? run()
                          : row(name, V::skip, "no connection to the host");
        c.seconds = double(monoUs() - t0) / 1e6;
        sink(c);
        out.push_back(std::move(c));
    };
    add([&] { return connectCase(s); }, "connect");
    add([&] { return serviceUnknown(s); }, "service-unknown");
    add([&] { return serviceKnown(s); }, "service-known");
    add([&] { return keyDeltaFormat(s); }, "keydelta-format");
    add([&] { return keyDeltaSeparate(s); }, "keydelta-separate");
    add([&] { return loginGood(s, "login-good"); }, "login-good");
    add([&] { return loginBadPassword(s); }, "login-bad-password");
    add([&] { return loginGarbage(s); }, "login-garbage");
    add([&] { return junkRequest(s); }, "junk-request");
    add([&] { return longLine(s); }, "long-line");
    add([&] { return loginGood(s, "still-serving"); }, "still-serving");
    if (s.all) {
        add([&] { return silentClient(s); }, "silent-client");
        add([&] { return oneAddressFlood(s); }, "one-address-flood");
        add([&] { return guessRate(s); }, "guess-rate");
    }
    return out;
}

} // namespace Cli
