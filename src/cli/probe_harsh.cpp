// The probe's slower and harsher cases (--all), and the helpers every case shares.
#include "cli/clock.h"
#include "cli/probe.h"
#include "cli/probe_conn.h"
#include "cli/probe_login.h"

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace Cli {

using Protocol::FailureKind;
using V = ProbeVerdict;

const char* verdictName(ProbeVerdict v) {
    switch (v) {
    case V::pass:
        return "PASS";
    case V::warn:
        return "WARN";
    case V::fail:
        return "FAIL";
    case V::skip:
        return "SKIP";
    }
    return "SKIP";
}

Protocol::LoginFields fieldsWith(const Protocol::LoginFields& f, const std::string* service,
                                 const std::string* password) {
    Protocol::LoginFields out = f;
    if (service)
        out.service = *service;
    if (password)
        out.password = *password;
    return out;
}

std::string quoted(std::string_view text) {
    constexpr std::size_t shown = 120;
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += c < 0x20 || c == 0x7f ? '?' : char(c);
    }
    if (text.size() > shown)
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string msText(double sec) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f ms", sec * 1000);
    return b;
}

std::string secText(double sec) {
    if (sec < 1)
        return msText(sec);
    char b[32];
    std::snprintf(b, sizeof b, "%.3f s", sec);
    return b;
}

ProbeCase silentClient(const ProbeSettings& s) {
    ProbeConn c;
    std::string err;
    bool timedOut = false;
    if (!c.open(s.fields.address, s.fields.port, {}, monoUs() + s.connectLimitUs, err, timedOut))
        return {"silent-client", V::fail, "no connection: " + err, {}, 0};
    const int64_t t0 = monoUs();
    const int64_t deadline = t0 + int64_t(s.silentLimitSec * 1e6);
    std::string got;
    while (c.read(got, deadline) == ReadEnd::data) {
    }
    const double held = double(monoUs() - t0) / 1e6;
    if (monoUs() >= deadline)
        return {"silent-client", V::warn,
                "a client that sends nothing is still held after " + secText(s.silentLimitSec) +
                    ": close connections that send no service request in time",
                secText(held), 0};
    return {"silent-client", V::pass, "closed a silent connection", "after " + secText(held), 0};
}

ProbeCase oneAddressFlood(const ProbeSettings& s) {
    constexpr int idle = 64;
    std::vector<std::unique_ptr<ProbeConn>> held;
    for (int i = 0; i < idle; ++i) {
        auto c = std::make_unique<ProbeConn>();
        std::string err;
        bool timedOut = false;
        if (c->open(s.fields.address, s.fields.port, {}, monoUs() + s.connectLimitUs, err,
                    timedOut))
            held.push_back(std::move(c));
    }
    ProbeLogin l;
    l.fields = fieldsWith(s.fields, nullptr, nullptr);
    l.source = s.secondAddress;
    l.connectLimitUs = s.connectLimitUs;
    l.run();
    const std::string fig = std::to_string(held.size()) + " of " + std::to_string(idle) +
                            " idle connections made" +
                            (l.loggedIn() ? ", login " + secText(l.loginSec) : std::string());
    if (l.loggedIn())
        return {"one-address-flood", V::pass,
                "a login from " + s.secondAddress + " was served while one address held " +
                    std::to_string(held.size()) + " idle connections",
                fig, 0};
    return {"one-address-flood", V::fail,
            "a login from " + s.secondAddress + " was not served while one address held " +
                std::to_string(held.size()) + " idle connections: \"" + quoted(l.message()) +
                "\"; limit the connections one address may hold",
            fig, 0};
}

ProbeCase guessRate(const ProbeSettings& s) {
    constexpr int guesses = 20;
    constexpr double slowSec = 2;
    constexpr double busyRetrySec = 5;
    const int64_t t0 = monoUs();
    char fig[96];
    for (int i = 1; i <= guesses; ++i) {
        std::string wrong = s.fields.password + "-guess-" + std::to_string(i);
        ProbeLogin l;
        // A host still giving back the slots of the cases before may turn a connection away
        // for a moment: each guess is tried again for a few seconds before that counts.
        const int64_t retryUntil = monoUs() + int64_t(busyRetrySec * 1e6);
        for (;;) {
            l = ProbeLogin{};
            l.fields = fieldsWith(s.fields, nullptr, &wrong);
            l.connectLimitUs = s.connectLimitUs;
            l.run();
            if (l.loginSent || l.failure() != FailureKind::Refused || monoUs() >= retryUntil)
                break;
            ::usleep(100000);
        }
        Protocol::secureClear(wrong);
        const double spent = double(monoUs() - t0) / 1e6;
        std::snprintf(fig, sizeof fig, "%d guesses in %.3f s, %.1f a second", i, spent,
                      spent > 0 ? i / spent : 0.0);
        if (l.loggedIn())
            return {"guess-rate", V::fail, "wrong password " + std::to_string(i) + " was granted",
                    fig, 0};
        if (!l.loginSent)
            return {"guess-rate", V::fail,
                    "guess " + std::to_string(i) +
                        " did not reach the login: " + quoted(l.message()),
                    fig, 0};
        const bool slowed = l.failure() == FailureKind::ReplyTimeout || l.loginSec >= slowSec;
        if (slowed)
            return {"guess-rate", V::pass,
                    "guessing is slowed: the answer to wrong password " + std::to_string(i) +
                        " took " + (l.loginSec >= 0 ? secText(l.loginSec) : "over 7 s"),
                    fig, 0};
    }
    return {"guess-rate", V::warn,
            "all 20 wrong passwords were answered within 2 s each: guessing is not slowed; delay "
            "the answers after failed logins from one address",
            fig, 0};
}

} // namespace Cli
