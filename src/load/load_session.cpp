#include "load/load_session.h"

#include "posix/clock.h"
#include "protocol/host_login.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <sys/epoll.h>
#include <unistd.h>
#include <utility>

namespace Load {

using Protocol::LoginStep;

namespace {
constexpr std::size_t kReadChunk = 16 * 1024;
} // namespace

LoadSession::LoadSession(const LoadConfig& cfg, const Target& target, LoadStats& stats,
                         LiveCounters& live)
    : m_cfg(cfg), m_target(target), m_stats(stats), m_live(live), m_core(cfg.fields),
      m_match(cfg.expect.value_or(std::string())) {
    m_core.setStepClock(Posix::monoUs);
    m_core.setKeepDeltaWithReply(!cfg.likeWindow);
}

LoadSession::~LoadSession() {
    finish();
}

void LoadSession::start(int64_t nowUs, int64_t dueUs) {
    ++m_stats.started;
    m_stats.lastStartUs = std::max(m_stats.lastStartUs, nowUs);
    ++m_live.open;
    m_startUs = m_stepUs = nowUs;
    m_dueUs = std::min(dueUs, nowUs);
    m_endUs = nowUs + int64_t(m_cfg.sessionTimeoutMs) * 1000;
    m_core.start(coreMs(nowUs));
    if (m_core.wantsConnect()) {
        std::string err;
        if (m_connector.start(m_target, err)) {
            m_fd = m_connector.fd();
            ++m_socketSerial;
            m_connecting = true;
        } else {
            m_core.connectFailed(err, coreMs(nowUs));
        }
    }
    afterCore(nowUs);
}

uint32_t LoadSession::wantedEvents() const {
    if (m_phase == Phase::Done || m_fd < 0)
        return 0;
    // Edge-triggered, the same from the connect to the close: the loop is told of each change
    // once, so the socket never needs re-arming, and the session reads until a read comes back
    // short (or, once the host has closed, to the end).
    return EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
}

int64_t LoadSession::deadlineUs() const {
    if (m_phase == Phase::Done)
        return INT64_MAX;
    int64_t d = m_endUs;
    if (m_phase == Phase::Login) {
        if (const auto core = m_core.deadline()) {
            // The core's clock is 32-bit milliseconds: its deadline is a distance from now.
            const int32_t left = int32_t(*core - coreMs(m_stepUs));
            d = std::min(d, m_stepUs + int64_t(std::max(left, 0)) * 1000);
        }
    }
    return d;
}

void LoadSession::onReady(uint32_t events, int64_t nowUs) {
    if (m_phase == Phase::Done)
        return;
    constexpr uint32_t kTrouble = EPOLLHUP | EPOLLERR;
    if (m_connecting) {
        if (!(events & (EPOLLOUT | kTrouble)))
            return; // the handshake is still under way
        std::string err;
        if (m_connector.finish((events & EPOLLOUT) && !(events & kTrouble), err)) {
            m_fd = m_connector.release();
            m_connecting = false;
            m_core.connected(coreMs(nowUs));
        } else {
            // The connector closed the socket; it may be trying the next address.
            m_fd = m_connector.fd();
            m_connecting = m_fd >= 0;
            if (m_connecting)
                ++m_socketSerial;
            else
                m_core.connectFailed(err, coreMs(nowUs));
        }
        afterCore(nowUs);
        if (m_connecting || m_phase == Phase::Done)
            return;
        events &= ~uint32_t(EPOLLOUT); // the service request went out with afterCore
    }
    if ((events & EPOLLOUT) && !flush())
        events |= EPOLLIN; // the read will see the close
    // Once the host has closed, no further edge comes: read to the end now.
    const bool toEnd = events & (EPOLLRDHUP | kTrouble);
    if (events & (EPOLLIN | EPOLLRDHUP | kTrouble))
        readSome(nowUs, toEnd);
}

void LoadSession::readSome(int64_t nowUs, bool toEnd) {
    char buf[kReadChunk];
    while (m_phase != Phase::Done) {
        const bool login = m_phase == Phase::Login;
        const std::size_t limit = login ? std::min(m_core.readLimit(), sizeof buf) : sizeof buf;
        if (limit == 0)
            return; // paused
        const ssize_t n = ::recv(m_fd, buf, limit, 0);
        if (n < 0 && errno == EINTR)
            continue; // edge-triggered: giving up here would lose the edge
        if (n < 0 && errno == EAGAIN)
            return;
        if (login)
            takeLogin(buf, n, nowUs);
        else
            takeAfterLogin(buf, n, nowUs);
        // A short read took all there was: the next bytes bring a new edge.
        if (n <= 0 || (std::size_t(n) < limit && !toEnd))
            return;
    }
}

void LoadSession::takeLogin(const char* buf, ssize_t n, int64_t nowUs) {
    if (n > 0) {
        m_stepBytes += uint64_t(n);
        m_core.received(std::string_view(buf, std::size_t(n)), coreMs(nowUs));
    } else {
        m_core.peerClosed(coreMs(nowUs));
    }
    afterCore(nowUs);
}

void LoadSession::takeAfterLogin(char* buf, ssize_t n, int64_t nowUs) {
    if (n <= 0) {
        if (m_phase == Phase::Expect)
            fail(Step::Expect, Protocol::expectClosedName,
                 Protocol::expectClosedText(*m_cfg.expect));
        return finish();
    }
    if (m_phase != Phase::Expect)
        return; // held: what the host sends is read and dropped
    m_stepBytes += uint64_t(n);
    m_core.cipher().decrypt(buf, std::size_t(n));
    if (m_match.feed(std::string_view(buf, std::size_t(n)))) {
        StepTally& t = m_stats.steps[std::size_t(Step::Expect)];
        t.times.record(uint64_t(nowUs - m_stepUs));
        t.bytes += m_stepBytes;
        ++m_stats.completed;
        return hold(nowUs);
    }
}

void LoadSession::onTimer(int64_t nowUs) {
    switch (m_phase) {
    case Phase::Done:
        return;
    case Phase::Hold:
        if (nowUs >= m_endUs)
            finish();
        return;
    case Phase::Expect:
        if (nowUs >= m_endUs) {
            fail(Step::Expect, Protocol::expectTimeoutName,
                 Protocol::expectTimeoutText(*m_cfg.expect, double(m_cfg.sessionTimeoutMs) / 1000));
            finish();
        }
        return;
    case Phase::Login:
        if (nowUs >= m_endUs) {
            fail(currentStep(), Protocol::loginTimeoutName,
                 Protocol::loginTimeoutText(double(m_cfg.sessionTimeoutMs) / 1000));
            return finish();
        }
        m_core.tick(coreMs(nowUs));
        return afterCore(nowUs);
    }
}

void LoadSession::wrapUp(int64_t nowUs) {
    m_wrapped = true; // a login that ends from now on does not hold
    if (m_phase == Phase::Hold) {
        m_endUs = nowUs;
        finish();
    }
}

void LoadSession::cut() {
    if (m_phase == Phase::Login || m_phase == Phase::Expect)
        ++m_stats.cut;
    finish();
}

Step LoadSession::currentStep() const {
    switch (m_step) {
    case LoginStep::ServiceReply:
        return Step::Service;
    case LoginStep::KeyDelta:
        return Step::KeyDelta;
    case LoginStep::LoginReply:
        return Step::Login;
    default:
        return Step::Connect;
    }
}

void LoadSession::afterCore(int64_t nowUs) {
    std::string out = m_core.takeOutput();
    if (!out.empty()) {
        const bool sent = sendOut(out);
        Protocol::secureClear(out);
        if (!sent) {
            m_core.peerClosed(coreMs(nowUs));
            (void)m_core.takeOutput();
        }
    }
    (void)m_core.takeMessages();
    const LoginStep now = m_core.step();
    if (now == m_step)
        return;
    const Step left = currentStep();
    if (now == LoginStep::Failed) {
        const Protocol::FailureKind kind = m_core.failure();
        m_turnedAway =
            kind == Protocol::FailureKind::ConnectError || kind == Protocol::FailureKind::Refused;
        if (kind == Protocol::FailureKind::Refused &&
            m_core.message() == Protocol::cutAtCr(Protocol::hostBusyReply()))
            ++m_stats.hostBusy;
        fail(left, Protocol::failureKindName(kind), m_core.message());
        return finish();
    }
    recordSteps();
    if (!m_hazardCounted && m_core.deltaCameWithReply() && !m_cfg.likeWindow) {
        m_hazardCounted = true;
        ++m_stats.keyDeltaWithReply;
        ++m_live.hazards;
    }
    m_stepUs = nowUs;
    m_step = now;
    if (now == LoginStep::LoggedIn)
        loggedIn(nowUs);
}

// Each step the core has finished since the last look goes into its histogram with the time
// the core noted; the bytes read since then belong to the first of them, the one that was
// waiting for them.
void LoadSession::recordSteps() {
    static constexpr std::pair<LoginStep, Step> kTimed[] = {
        {LoginStep::Connecting, Step::Connect},
        {LoginStep::ServiceReply, Step::Service},
        {LoginStep::KeyDelta, Step::KeyDelta},
        {LoginStep::LoginReply, Step::Login},
    };
    for (std::size_t i = 0; i < std::size(kTimed); ++i) {
        const auto [core, step] = kTimed[i];
        const int64_t ended = m_core.stepEnded(core);
        if (ended == 0 || (m_recorded & (1u << i)))
            continue;
        StepTally& t = m_stats.steps[std::size_t(step)];
        int64_t began = m_core.stepBegan(core);
        if (core == LoginStep::Connecting)
            began = std::min(began, m_dueUs);
        t.times.record(uint64_t(ended - began));
        t.bytes += m_stepBytes;
        m_stepBytes = 0;
        m_recorded |= 1u << i;
    }
}

void LoadSession::loggedIn(int64_t nowUs) {
    ++m_stats.loggedIn;
    m_stats.lastLoginUs = std::max(m_stats.lastLoginUs, nowUs);
    ++m_live.loggedIn;
    if (m_cfg.send) {
        std::string line = *m_cfg.send + "\r";
        m_core.cipher().encrypt(line.data(), line.size());
        if (!sendOut(line) && !m_cfg.expect)
            return finish();
    }
    if (m_cfg.expect) {
        m_phase = Phase::Expect;
        return;
    }
    ++m_stats.completed;
    hold(nowUs);
}

void LoadSession::hold(int64_t nowUs) {
    if (m_cfg.holdSec <= 0 || m_wrapped)
        return finish();
    m_phase = Phase::Hold;
    m_endUs = nowUs + int64_t(m_cfg.holdSec * 1e6);
}

bool LoadSession::sendSome(std::string_view& bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 && errno == EAGAIN; // EAGAIN: the socket's room brings an edge
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

bool LoadSession::flush() {
    std::string_view rest(m_out);
    const bool ok = sendSome(rest);
    m_out.erase(0, m_out.size() - rest.size());
    return ok;
}

bool LoadSession::sendOut(std::string_view bytes) {
    if (!m_out.empty()) {
        m_out.append(bytes);
        return flush();
    }
    // Straight from the caller's bytes: usually the socket takes them all and nothing is kept.
    const bool ok = sendSome(bytes);
    m_out.append(bytes);
    return ok;
}

void LoadSession::fail(Step step, const std::string& kind, const std::string& text) {
    m_stats.fail(step, kind, text);
    ++m_live.failed;
}

void LoadSession::finish() {
    if (m_phase == Phase::Done)
        return;
    m_phase = Phase::Done;
    --m_live.open;
    if (m_fd >= 0 && !m_connecting)
        ::close(m_fd); // while connecting, the connector owns the socket
    m_fd = -1;
}

} // namespace Load
