// The probe's login loop: the core decides; this file connects, sends what it hands back and
// feeds it one reply at a time.
#include "cli/probe_login.h"

#include "cli/clock.h"
#include "cli/probe_conn.h"

#include <algorithm>
#include <memory>
#include <random>

namespace Cli {

namespace {

using Protocol::LoginStep;

// How much of what is waiting the core should take as its next read: up to and including the
// first CR of the reply as the core will read it (decrypted when the reply is).
std::size_t nextPiece(const Protocol::LoginCore& core, const std::string& waiting) {
    const std::size_t n = std::min(waiting.size(), core.readLimit());
    std::string_view view(waiting.data(), n);
    std::size_t cut = std::string::npos;
    if (core.step() == LoginStep::ServiceReply) {
        cut = view.find('\r');
    } else {
        Protocol::StreamCipher lookahead = core.cipher();
        std::string plain = lookahead.decrypted(view);
        cut = plain.find('\r');
        Protocol::secureClear(plain);
    }
    return cut == std::string::npos ? n : cut + 1;
}

// In place of each of the login's two lines: random bytes without a CR, then a CR. (A host
// reads the login as two lines; one line alone would leave it waiting for the second.)
std::string randomLogin() {
    std::random_device rd;
    std::mt19937 gen(rd());
    std::uniform_int_distribution<int> byte(0, 254);
    std::string text;
    for (int line = 0; line < 2; ++line) {
        for (int i = 0; i < 24; ++i) {
            const int b = byte(gen);
            text += char(b >= '\r' ? b + 1 : b);
        }
        text += '\r';
    }
    return text;
}

double secondsSince(int64_t fromUs, int64_t toUs) {
    return double(toUs - fromUs) / 1e6;
}

} // namespace

void ProbeLogin::run() {
    m_core = std::make_unique<Protocol::LoginCore>(std::move(fields));
    Protocol::LoginCore& core = *m_core;
    const int64_t startUs = monoUs();
    const auto nowMs = [startUs] { return uint32_t((monoUs() - startUs) / 1000); };
    core.setTraceHook([this, &core](const Protocol::TraceChunk& c) {
        if (c.direction == Protocol::Direction::Received && core.step() == LoginStep::KeyDelta)
            keyDeltaText.append(c.plain);
    });
    core.start(nowMs());
    core.takeMessages();
    if (core.failed()) {
        failedAt = LoginStep::Connecting;
        return;
    }
    ProbeConn conn;
    bool timedOut = false;
    if (!conn.open(core.address(), std::to_string(core.portNumber()), source,
                   startUs + connectLimitUs, connectError, timedOut)) {
        core.connectFailed(connectError, nowMs());
        failedAt = LoginStep::Connecting;
        return;
    }
    connected = true;
    core.connected(nowMs());
    int64_t stepUs = monoUs();
    LoginStep last = core.step();
    std::string waiting;
    bool closed = false;
    while (!core.done()) {
        std::string out = core.takeOutput();
        if (!out.empty()) {
            if (garbageLogin && core.step() == LoginStep::LoginReply) {
                // The core built the login; what goes out instead is garbage, under the same
                // key from the same position, so the host reads it as lines of random bytes.
                Protocol::StreamCipher c = core.cipher();
                c.setPositions(0, c.keyIn());
                out = c.encrypted(randomLogin());
            }
            conn.queue(out);
            Protocol::secureClear(out);
        }
        if (!waiting.empty() && core.readLimit() > 0) {
            const std::size_t n = nextPiece(core, waiting);
            core.received(std::string_view(waiting.data(), n), nowMs());
            waiting.erase(0, n);
        } else if (closed) {
            core.peerClosed(nowMs());
        } else {
            const auto d = core.deadline();
            const int64_t wakeUs = d ? startUs + int64_t(*d) * 1000 : monoUs() + 100'000;
            const ReadEnd r = conn.read(waiting, wakeUs);
            if (r == ReadEnd::closed)
                closed = true;
            if (const auto dl = core.deadline(); dl && nowMs() >= *dl)
                core.tick(nowMs());
        }
        const LoginStep s = core.step();
        if (s != last) {
            const int64_t now = monoUs();
            const double spent = secondsSince(stepUs, now);
            if (last == LoginStep::ServiceReply) {
                serviceSec = spent;
                serviceAnswered = s != LoginStep::Failed ||
                                  (core.failure() != Protocol::FailureKind::ReplyTimeout &&
                                   core.failure() != Protocol::FailureKind::Dropped);
                serviceGranted = s != LoginStep::Failed;
                serviceReply = serviceGranted ? core.serviceReply() : core.message();
                if (!waiting.empty())
                    lineEnd = waiting[0] == '\n' ? 2 : 1;
            } else if (last == LoginStep::KeyDelta) {
                keyDeltaSec = spent;
                keyDeltaAnswered = s != LoginStep::Failed ||
                                   core.failure() != Protocol::FailureKind::Dropped;
            } else if (last == LoginStep::LoginReply) {
                loginSec = spent;
                answerUs = now;
            }
            if (s == LoginStep::LoginReply) {
                loginSent = true;
                loginSentUs = now;
            }
            if (s == LoginStep::Failed)
                failedAt = last;
            last = s;
            stepUs = now;
            if (stopAfterService && serviceAnswered)
                break;
        }
    }
    if (stopAfterService && serviceGranted && lineEnd == 0) {
        // Whether an LF follows the CR: it comes with the reply or not at all.
        conn.read(waiting, monoUs() + 100'000);
        if (!waiting.empty())
            lineEnd = waiting[0] == '\n' ? 2 : 1;
    }
    if (const auto cr = keyDeltaText.find('\r'); cr != std::string::npos)
        keyDeltaText.resize(cr);
    core.takeMessages();
}

} // namespace Cli
