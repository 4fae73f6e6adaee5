// The client's login core against the host's, in memory: random fields, host limits, key delta
// and answer delays, every byte stream cut into reads at random and the clock moved on by
// random steps within and beyond the time limits. Besides crashes and sanitizer reports:
// - the host grants only a login its table holds, and (with the service's own key, or a
//   service the host does not know) the client is logged in only when the host granted, and
//   refused only with the host's own FAIL line;
// - when nothing went wrong on the way (no read took in bytes of two host writes, no time limit
//   was reached, every line fits the host's limit), both ends reach the outcome the table says:
//   logged in, "FAIL Unknown service" or "FAIL Login incorrect";
// - once both are logged in, every byte either side sends, cut into reads at random, is read
//   in clear as it was sent.
//
// Input (see fuzz_reader.h; 0 is the first choice everywhere): the picks of service, user,
// password and key, the host's limits, 16 key-delta bytes, then actions (deliver to the host,
// deliver to the client, move the clock, settle) up to an end byte 0xff, then texts for the
// session.
#include "fuzz_check.h"
#include "fuzz_reader.h"
#include "protocol/host_login.h"
#include "protocol/login_core.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Protocol::HostLogin;
using Protocol::LoginCore;

constexpr int64_t kStart = 1000;
constexpr int64_t kClientLimitMs = 7000; // the client's wait for each reply

const Protocol::HostUserList& users() {
    static const Protocol::HostUserList table = [] {
        Protocol::HostUserList t;
        t.add("keyed", "k3y-shared", "alice", "alice-pw");
        t.add("keyed", "k3y-shared", "bob", "bob-pw");
        t.add("plain", "", "guest", "guest-pw");
        return t;
    }();
    return table;
}

// A field from the table, a wrong one, or the input's own (never with a CR: the client sends
// its fields as typed, and a CR would make other lines of them).
std::string field(FuzzReader& in, const std::string& right, const std::string& wrong) {
    switch (in.pick(3)) {
    case 0:
        return right;
    case 1:
        return wrong;
    default: {
        std::string t = in.text(40);
        t.erase(std::remove(t.begin(), t.end(), '\r'), t.end());
        return t.empty() ? wrong : t;
    }
    }
}

// Bytes on their way, with the points where one write of the sender ended.
struct Wire {
    std::string bytes;
    std::vector<std::size_t> ends;

    void put(const std::string& b) {
        if (b.empty())
            return;
        bytes += b;
        ends.push_back(bytes.size());
    }
    // Takes n bytes; true when they hold the end of one write and bytes of the next.
    bool take(std::size_t n, std::string& out) {
        out = bytes.substr(0, n);
        bytes.erase(0, n);
        bool across = false;
        std::vector<std::size_t> rest;
        for (std::size_t e : ends) {
            if (e < n)
                across = true;
            if (e > n)
                rest.push_back(e - n);
        }
        ends = rest;
        return across;
    }
    std::size_t toNextEnd() const { return ends.empty() ? bytes.size() : ends.front(); }
};

struct Pair {
    LoginCore client;
    HostLogin host;
    Wire toHost, toClient;
    int64_t now = kStart;
    bool crossed = false;      // a client read took in bytes of two host writes
    bool clientClosed = false; // the client gave up (the connection is gone)

    Pair(Protocol::LoginFields f, Protocol::HostLoginLimits limits, std::string delta)
        : client(std::move(f)),
          host(
              users(), limits,
              [delta](unsigned char* out, std::size_t n) {
                  for (std::size_t i = 0; i < n; ++i)
                      out[i] = static_cast<unsigned char>(i < delta.size() ? delta[i] : 0);
              },
              kStart) {}

    // Moves what each side produced onto the wire.
    void collect() {
        toHost.put(client.takeOutput());
        client.takeMessages();
        const std::string out = host.takeOutput();
        toClient.put(out);
        host.takeEvents();
        if (client.failed())
            clientClosed = true;
    }
    bool over() const {
        return clientClosed || (client.loggedIn() && host.sessionOpen() && toClient.bytes.empty());
    }
    void toHostNow(std::size_t n) {
        if (toHost.bytes.empty() || clientClosed)
            return;
        std::string b;
        toHost.take(std::min(n, toHost.bytes.size()), b);
        host.received(b, now);
        collect();
    }
    void toClientNow(std::size_t n) {
        const std::size_t room = client.readLimit();
        if (toClient.bytes.empty() || room == 0 || clientClosed)
            return;
        std::string b;
        crossed |= toClient.take(std::min({n, toClient.bytes.size(), room}), b);
        client.received(b, uint32_t(now));
        collect();
    }
    void advance(int64_t ms) {
        now += ms;
        host.tick(now);
        client.tick(uint32_t(now));
        collect();
        hostClosing();
    }
    // A host that ended the login closes once its last line is out.
    void hostClosing() {
        if (host.finished() && toClient.bytes.empty() && !client.done()) {
            client.peerClosed(uint32_t(now));
            collect();
        }
    }
    // Delivers everything in whole writes and lets time run to the next deadline, until the
    // login is over one way or the other.
    void settle() {
        for (int round = 0; round < 64 && !over(); ++round) {
            if (!toHost.bytes.empty() && !clientClosed) {
                toHostNow(toHost.bytes.size());
            } else if (!toClient.bytes.empty() && client.readLimit() > 0 && !clientClosed) {
                toClientNow(toClient.toNextEnd());
            } else {
                hostClosing();
                if (over() || client.failed())
                    break;
                std::optional<int64_t> due = host.deadline();
                if (const std::optional<uint32_t> c = client.deadline())
                    due = due ? std::min<int64_t>(*due, *c) : int64_t(*c);
                if (!due)
                    break;
                advance(std::max<int64_t>(0, *due - now));
            }
        }
    }
};

// Lines end at CR and the host skips LF: what the host makes of a field.
std::string clean(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

// The FAIL line the host sends for the reason it logs.
std::string failLine(const std::string& reason) {
    if (reason == "login refused")
        return "FAIL Login incorrect";
    if (reason.rfind("unknown service", 0) == 0)
        return "FAIL Unknown service";
    if (reason == "no service request")
        return "FAIL Expected a service request";
    if (reason.size() > 8 && reason.compare(reason.size() - 8, 8, "too long") == 0)
        return "FAIL Line too long";
    return "(no FAIL line for: " + reason + ")";
}

// The login the client tries, as typed.
struct Attempt {
    std::string service, user, pass, key;
    std::string serviceKey; // the key of the service the host makes of it (empty: none)
};

Attempt pickAttempt(FuzzReader& in) {
    static const char* const services[] = {"keyed", "plain", "games"};
    Attempt a;
    const std::size_t svcPick = in.pick(4);
    a.service = svcPick < 3 ? services[svcPick] : in.text(40);
    a.service.erase(std::remove(a.service.begin(), a.service.end(), '\r'), a.service.end());
    const bool keyed = clean(a.service) == "keyed";
    a.user = field(in, keyed ? "alice" : "guest", "bob");
    a.pass = field(in, keyed ? "alice-pw" : "guest-pw", "wrong-pw");
    a.serviceKey = std::string(users().serviceKey(clean(a.service)).value_or(""));
    switch (in.pick(3)) {
    case 0:
        a.key = a.serviceKey;
        break;
    case 1:
        a.key = in.text(40);
        break;
    default:
        break; // none
    }
    return a;
}

// Each limit is its default for 0, else base + (byte - 1) * step.
Protocol::HostLoginLimits pickLimits(FuzzReader& in) {
    const auto limit = [&in](int64_t byDefault, int64_t step, int64_t base) {
        const uint8_t b = in.byte();
        return b == 0 ? byDefault : base + (b - 1) * step;
    };
    Protocol::HostLoginLimits limits;
    limits.replyGapMs = limit(250, 4, 0);
    limits.serviceTimeoutMs = limit(5000, 64, 0);
    limits.loginTimeoutMs = limit(30000, 200, 1);
    limits.maxLineLength = std::size_t(limit(4096, 1, 1));
    return limits;
}

// The actions of the input, up to its end byte; then the rest of the login runs its course.
void runTheWay(Pair& p, FuzzReader& in) {
    for (int steps = 0; steps < 200 && !in.atEnd() && !p.over(); ++steps) {
        const uint8_t op = in.byte();
        if (op == 0xff)
            break;
        const uint8_t arg = in.byte();
        switch (op % 4) {
        case 0:
            p.toHostNow(arg == 0 ? SIZE_MAX : arg);
            break;
        case 1:
            p.toClientNow(arg == 0 ? p.toClient.toNextEnd() : arg);
            break;
        case 2:
            p.advance(arg < 128 ? int64_t(arg) * 10 : int64_t(arg - 128) * 400);
            break;
        default:
            p.settle();
            break;
        }
    }
    p.settle();
}

// Checks that the two ends agree on the outcome; true when the session's bytes can be checked.
bool checkOutcome(const Attempt& a, const Protocol::HostLoginLimits& limits, const Pair& p) {
    const std::optional<std::string_view> stored =
        users().password(clean(a.service), clean(a.user));
    const bool known = users().serviceKey(clean(a.service)).has_value();
    const bool credentialsOk = stored && *stored == clean(a.pass);
    const bool properKey = !known || a.key == a.serviceKey;
    if (!properKey)
        return false; // the client reads the host's lines as junk: no agreement to check
    if (p.client.loggedIn())
        FUZZ_CHECK(p.host.granted());
    if (p.host.granted())
        FUZZ_CHECK(credentialsOk);
    if (p.client.failure() == Protocol::FailureKind::Refused) {
        FUZZ_CHECK(p.host.refused());
        FUZZ_CHECK(p.client.message() == failLine(p.host.closeReason()));
    }

    const std::size_t longest = std::max({std::string("service ").size() + clean(a.service).size(),
                                          5 + clean(a.user).size(), 5 + clean(a.pass).size()});
    int64_t hostLimit = limits.loginTimeoutMs;
    if (limits.serviceTimeoutMs > 0 && limits.serviceTimeoutMs < limits.loginTimeoutMs)
        hostLimit = limits.serviceTimeoutMs;
    const bool smooth = !p.crossed && p.now - kStart < std::min(kClientLimitMs, hostLimit) &&
                        longest <= limits.maxLineLength;
    if (smooth) {
        if (!known) {
            FUZZ_CHECK(p.client.message() == "FAIL Unknown service");
            FUZZ_CHECK(p.host.refused());
        } else if (credentialsOk) {
            FUZZ_CHECK(p.client.loggedIn());
            FUZZ_CHECK(p.host.sessionOpen());
        } else {
            FUZZ_CHECK(p.client.message() == "FAIL Login incorrect");
            FUZZ_CHECK(p.host.refused());
        }
    }
    return p.client.loggedIn() && p.host.sessionOpen();
}

// Texts both ways through the session cipher, cut into reads, arrive as sent.
void checkSession(Pair& p, FuzzReader& in) {
    for (int round = 0; round < 8; ++round) {
        std::string up = in.text(200), down = in.text(200);
        if (round == 0 && up.empty() && down.empty())
            up = down = "ls -l\r\n";
        const std::size_t cut = 1 + in.pick(64);
        const std::string upWire = p.client.encryptOutgoing(up);
        std::string upRead;
        for (std::size_t at = 0; at < upWire.size(); at += cut) {
            p.host.received(std::string_view(upWire).substr(at, cut), p.now);
            upRead += p.host.takeInput();
        }
        FUZZ_CHECK(upRead == up);
        const std::string downWire = p.host.encryptOutgoing(down);
        std::string downRead;
        for (std::size_t at = 0; at < downWire.size(); at += cut)
            downRead += p.client.decryptIncoming(std::string_view(downWire).substr(at, cut));
        FUZZ_CHECK(downRead == down);
        if (in.atEnd())
            break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const Attempt a = pickAttempt(in);
    const Protocol::HostLoginLimits limits = pickLimits(in);
    std::string delta;
    for (std::size_t i = 0; i < HostLogin::keyDeltaBytes; ++i)
        delta += char(in.byte());

    Pair p({a.user, a.pass, "127.0.0.1", "2323", a.key, a.service}, limits, delta);
    p.host.setAnswerDelay(
        [&in](std::string_view, bool, int64_t) { return int64_t(in.byte()) * 40; });
    p.client.start(uint32_t(p.now));
    p.client.connected(uint32_t(p.now));
    p.collect();
    runTheWay(p, in);
    if (checkOutcome(a, limits, p))
        checkSession(p, in);
    return 0;
}
