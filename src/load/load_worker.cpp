#include "load/load_worker.h"

#include "posix/clock.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Load {

namespace {
constexpr int kStartsPerWake = 64; // then the sockets get their turn
constexpr uint64_t kWakeTag = UINT64_MAX;
} // namespace

LoadWorker::LoadWorker(const LoadConfig& cfg, const Target& target, double share,
                       uint64_t countShare, LiveCounters& live)
    : m_cfg(cfg), m_target(target), m_share(share), m_countShare(countShare), m_live(live) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeTag;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
}

LoadWorker::~LoadWorker() {
    m_slots.clear();
    ::close(m_wake);
    ::close(m_epoll);
}

void LoadWorker::stop() {
    m_stop = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
}

uint64_t LoadWorker::target(double t) const {
    const double ramp = m_cfg.rampSec;
    if (m_cfg.concurrency > 0) {
        const double open = ramp > 0 && t < ramp ? m_share * t / ramp : m_share;
        return uint64_t(std::ceil(open - 1e-9));
    }
    return uint64_t(std::floor(arrivalsBy(m_share, ramp, t) + 1e-9));
}

int64_t LoadWorker::nextGrowthUs(int64_t startUs, uint64_t reached) const {
    const double ramp = m_cfg.rampSec;
    const double want = double(reached + 1);
    double t;
    if (m_cfg.concurrency > 0) {
        if (ramp <= 0 || want > m_share)
            return INT64_MAX;
        t = ramp * (want - 1) / m_share;
    } else if (ramp > 0 && want <= m_share * ramp / 2) {
        t = std::sqrt(2 * ramp * want / m_share);
    } else {
        t = want / m_share + ramp / 2;
    }
    return startUs + int64_t(std::ceil(t * 1e6));
}

void LoadWorker::run(int64_t startUs) {
    const int64_t endUs =
        m_cfg.durationSec > 0 ? startUs + int64_t(m_cfg.durationSec * 1e6) : INT64_MAX;
    int64_t cutUs = INT64_MAX; // when the sessions still under way at the end are cut
    int64_t turnUs = 0;        // when this turn of the loop began (0: the first turn)
    std::vector<epoll_event> events(256);
    for (;;) {
        int64_t now = Posix::monoUs();
        const bool ending = m_stop || now >= endUs;
        const bool noMore = ending || (m_countShare && m_started >= m_countShare);
        if (ending) {
            if (cutUs == INT64_MAX)
                cutUs = std::min(now, endUs) + graceUs;
            wrapUp(now);
            if (now >= cutUs)
                cutAll(now);
        } else if (!noMore) {
            while (!m_retryAt.empty() && m_retryAt.front() <= now)
                m_retryAt.pop_front();
            startSessions(startUs, now);
        }
        if (noMore && m_open == 0) {
            if (m_lagThisSecond.count()) // the last, partial second
                m_stats.lagP99PerSecond.record(m_lagThisSecond.percentile(0.99));
            return;
        }

        // Sleep until the next deadline, the next start, the end of the run or of its grace.
        int64_t wakeUs = ending ? cutUs : endUs;
        if (!noMore) {
            const bool concurrent = m_cfg.concurrency > 0;
            const uint64_t reached = concurrent ? occupied() : m_started;
            if (concurrent && reached < target(double(now - startUs) / 1e6))
                wakeUs = now; // more to start than one wake takes
            else
                wakeUs = std::min(wakeUs, nextGrowthUs(startUs, reached));
            if (!m_retryAt.empty())
                wakeUs = std::min(wakeUs, m_retryAt.front());
        }
        while (!m_due.empty()) {
            const Due& d = m_due.top();
            const Slot& s = m_slots[d.slot];
            if (!s.session || s.generation != d.generation || s.dueUs != d.atUs) {
                m_due.pop(); // stale
                continue;
            }
            wakeUs = std::min(wakeUs, d.atUs);
            break;
        }
        now = Posix::monoUs();
        const int timeoutMs = wakeUs == INT64_MAX
                                  ? -1
                                  : int(std::clamp<int64_t>((wakeUs - now + 999) / 1000, 0, 60000));
        if (turnUs)
            noteLag(startUs, turnUs, now);
        const int n = ::epoll_wait(m_epoll, events.data(), int(events.size()), timeoutMs);
        now = turnUs = Posix::monoUs();
        for (int i = 0; i < n; ++i) {
            if (events[std::size_t(i)].data.u64 == kWakeTag) {
                uint64_t v;
                [[maybe_unused]] const ssize_t r = ::read(m_wake, &v, sizeof v);
                continue;
            }
            const uint32_t slot = uint32_t(events[std::size_t(i)].data.u64);
            const uint32_t gen = uint32_t(events[std::size_t(i)].data.u64 >> 32);
            Slot& s = m_slots[slot];
            if (!s.session || s.generation != gen)
                continue;
            s.session->onReady(events[std::size_t(i)].events, now);
            update(slot, now);
        }
        while (!m_due.empty() && m_due.top().atUs <= now) {
            const Due d = m_due.top();
            m_due.pop();
            Slot& s = m_slots[d.slot];
            if (!s.session || s.generation != d.generation || s.dueUs != d.atUs)
                continue;
            s.dueUs = 0;
            s.session->onTimer(now);
            update(d.slot, now);
        }
    }
}

void LoadWorker::startSessions(int64_t startUs, int64_t nowUs) {
    const uint64_t want = target(double(nowUs - startUs) / 1e6);
    for (int i = 0; i < kStartsPerWake; ++i) {
        if (m_countShare && m_started >= m_countShare)
            return;
        const bool more = m_cfg.concurrency > 0 ? occupied() < want : m_started < want;
        if (!more)
            return;
        // With a rate, each login is due when the count reaches it, however late this is.
        const int64_t due =
            m_cfg.concurrency > 0 ? nowUs : std::min(nowUs, nextGrowthUs(startUs, m_started));
        startOne(nowUs, due);
    }
}

void LoadWorker::startOne(int64_t nowUs, int64_t dueUs) {
    uint32_t slot;
    if (!m_free.empty()) {
        slot = m_free.back();
        m_free.pop_back();
    } else {
        slot = uint32_t(m_slots.size());
        m_slots.emplace_back();
    }
    Slot& s = m_slots[slot];
    ++s.generation;
    s.events = 0;
    s.dueUs = 0;
    s.socket = 0;
    s.session.emplace(m_cfg, m_target, m_stats, m_live);
    ++m_started;
    ++m_open;
    s.session->start(nowUs, dueUs);
    update(slot, nowUs);
}

// Brings epoll and the deadline queue in line with the session, or frees its slot when done.
void LoadWorker::update(uint32_t slot, int64_t nowUs) {
    Slot& s = m_slots[slot];
    LoadSession& session = *s.session;
    if (session.done()) {
        // A slot turned away by the host waits before it tries again, so that a host at its
        // limit is not hammered.
        if (m_cfg.concurrency > 0 && session.turnedAway() && m_cfg.retryWaitMs > 0)
            m_retryAt.push_back(nowUs + int64_t(m_cfg.retryWaitMs) * 1000);
        s.session.reset(); // closing the socket takes it out of epoll
        ++s.generation;
        m_free.push_back(slot);
        --m_open;
        return;
    }
    const uint32_t want = session.wantedEvents();
    const bool fresh = session.socketSerial() != s.socket; // a new socket, maybe the same number
    if (session.fd() >= 0 && (fresh || want != s.events)) {
        epoll_event ev{};
        ev.events = want;
        ev.data.u64 = (uint64_t(s.generation) << 32) | slot;
        ::epoll_ctl(m_epoll, fresh ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, session.fd(), &ev);
        s.socket = session.socketSerial();
        s.events = want;
    }
    // A deadline that has passed already is looked at again a millisecond later, so a
    // session that is not ready to act on it cannot make the loop spin. A later deadline than
    // the one queued waits: that one wakes the session early (harmless: it acts only on what
    // is due), and the session's own deadline is queued then. So the later steps of a login,
    // whose deadlines only move on, queue nothing.
    const int64_t due = session.deadlineUs();
    const int64_t at = due > nowUs ? due : nowUs + 1000;
    if (due != INT64_MAX && (s.dueUs == 0 || at < s.dueUs)) {
        s.dueUs = at;
        m_due.push(Due{at, slot, s.generation});
    }
}

void LoadWorker::noteLag(int64_t startUs, int64_t turnUs, int64_t nowUs) {
    const int64_t second = (nowUs - startUs) / 1000000;
    if (second != m_lagSecond && m_lagThisSecond.count()) {
        const uint64_t p99 = m_lagThisSecond.percentile(0.99);
        m_stats.lagP99PerSecond.record(p99);
        m_lastLagP99Us = p99;
        m_lagThisSecond = Histogram();
    }
    m_lagSecond = second;
    const uint64_t busy = uint64_t(std::max<int64_t>(nowUs - turnUs, 0));
    m_lagThisSecond.record(busy);
    m_stats.loopLag.record(busy);
}

void LoadWorker::cutAll(int64_t nowUs) {
    for (uint32_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i].session) {
            m_slots[i].session->cut();
            update(i, nowUs);
        }
}

void LoadWorker::wrapUp(int64_t nowUs) {
    if (m_wrappedUp)
        return;
    m_wrappedUp = true;
    for (uint32_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i].session) {
            m_slots[i].session->wrapUp(nowUs);
            update(i, nowUs);
        }
}

} // namespace Load
