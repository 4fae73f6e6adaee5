/*
 * Runs one serving thread. run waits on epoll for at most waitMs, dispatches each event by its
 * 64-bit tag, then runs due deadlines and the one timed call, and last the after-batch hook. Other
 * threads reach the loop only through post, which queues work under m_postLock and writes the
 * eventfd; the loop drains that queue when the wake tag fires. Sessions sit in slots reused
 * through m_freeSlots. Each epoll tag carries the slot with a serial and each heap entry the slot
 * with a generation, so events and deadlines meant for a session dropped or rearmed since are
 * skipped.
 */
#include "host_loop.h"

#include "posix/clock.h"

#include "host_connection.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace RefHost {

namespace {

// Tags of epoll events that are not a session's (a session's holds its slot and serial).
constexpr uint64_t kWakeTag = ~uint64_t(0);
constexpr uint64_t kWatchTag = ~uint64_t(0) - 1;
constexpr int kEventsPerWait = 256;
constexpr int kLongestWaitMs = 1000;

uint64_t sessionTag(const HostConnection& s) {
    // Slot in the high 32 bits, serial in the low: slot 3 with serial 17 gives 0x0000000300000011,
    // and dispatch splits it back the same way.
    return uint64_t(s.place.slot) << 32 | s.place.serial;
}

} // namespace

int64_t steadyMs() {
    return Posix::monoNs() / 1000000;
}

int64_t steadyMsRoundedUp() {
    // 1,500,000 ns gives 2 here, where steadyMs gives 1.
    return (Posix::monoNs() + 999999) / 1000000;
}

HostLoop::HostLoop(int index) : m_index(index), m_readBuffer(kReadChunk) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wakeFd < 0) {
        std::perror("quillon-host: cannot make an event loop");
        std::abort();
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeTag;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &ev);
    // Read now, so sessions adopted before the first wait see a current time.
    m_now = steadyMs();
}

HostLoop::~HostLoop() {
    if (m_thread.joinable()) {
        // m_stop is set on the loop's own thread through the queue, so it needs no lock; the loop
        // finishes that batch and then leaves run.
        post([this] { m_stop = true; });
        m_thread.join();
    }
    // Cleared only after the join, so no handler runs on a session being destroyed; this skips
    // drop, so neither load nor ended() is touched.
    m_sessions.clear(); // closes their descriptors
    ::close(m_wakeFd);
    ::close(m_epoll);
}

void HostLoop::start() {
    m_thread = std::thread([this] {
        char name[16];
        // A pthread name holds at most 15 characters and the terminator, so snprintf into 16 bytes
        // truncates rather than fails.
        std::snprintf(name, sizeof name, "host-%d", m_index);
        ::pthread_setname_np(::pthread_self(), name);
        run();
    });
}

void HostLoop::post(std::function<void()> fn) {
    {
        const std::lock_guard lock(m_postLock);
        m_posted.push_back(std::move(fn));
    }
    // Several posts before the loop wakes add to one eventfd counter and fire one event; runPosted
    // then takes all queued work at once.
    wake();
}

void HostLoop::runAndWait(const std::function<void()>& fn) {
    std::mutex m;
    std::condition_variable cv;
    bool ran = false;
    // Called on the loop's own thread this would wait forever, since posted work runs only once
    // that thread is back in epoll.
    post([&] {
        fn();
        // Setting ran under m keeps the waiter from missing the notice; m, cv and ran are locals
        // that stay alive because the caller waits.
        const std::lock_guard lock(m);
        ran = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ran; });
}

void HostLoop::wake() {
    const uint64_t one = 1;
    // Adds one to the eventfd counter; with EFD_NONBLOCK a full counter makes the write fail
    // instead of block, and a count already pending wakes the loop anyway.
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void HostLoop::run() {
    epoll_event events[kEventsPerWait];
    while (!m_stop) {
        const int n = ::epoll_wait(m_epoll, events, kEventsPerWait, waitMs());
        // Read once per wake, so every event and deadline of the batch sees the same time.
        m_now = steadyMs();
        for (int i = 0; i < n; ++i)
            dispatch(events[i].data.u64, events[i].events);
        runDeadlines();
        if (m_afterBatch)
            m_afterBatch();
    }
}

int HostLoop::waitMs() const {
    // 0 means nothing is due; the earliest of the heap's top, the timed call and the log's next
    // due wins.
    int64_t due = m_deadlines.empty() ? 0 : m_deadlines.top().at;
    if (m_callDue && (!due || m_callDue < due))
        due = m_callDue;
    if (m_afterBatchDue)
        if (const std::optional<int64_t> logDue = m_afterBatchDue(); logDue && (!due || *logDue < due))
            due = *logDue;
    // At least once a second: the log's summaries come due without any event.
    const int64_t now = steadyMs();
    // Nothing due, or due more than a second away, waits 1000 ms; due 5 ms away waits 6; already
    // past due clamps to 0 and polls.
    if (!due || due > now + kLongestWaitMs)
        return kLongestWaitMs;
    // One millisecond more: a wait cut short by the clock's rounding would wake for nothing.
    return int(std::clamp<int64_t>(due - now + 1, 0, kLongestWaitMs));
}

void HostLoop::dispatch(uint64_t tag, uint32_t events) {
    if (tag == kWakeTag) {
        uint64_t count = 0;
        // Reading resets the counter, so level-triggered epoll stops reporting the eventfd.
        [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
        return runPosted();
    }
    if (tag == kWatchTag) {
        if (m_onWatchReady)
            m_onWatchReady();
        return;
    }
    const uint32_t slot = uint32_t(tag >> 32);
    // A slot reused by a newer session holds a newer serial, so an event tagged for the old one is
    // ignored.
    if (slot >= m_sessions.size() || !m_sessions[slot] ||
        m_sessions[slot]->place.serial != uint32_t(tag))
        return; // a session that ended earlier in this batch
    HostConnection& s = *m_sessions[slot];
    s.onEvents(events);
    if (s.done())
        return drop(slot);
    s.update();
}

void HostLoop::runPosted() {
    std::vector<std::function<void()>> work;
    {
        const std::lock_guard lock(m_postLock);
        // Work runs outside the lock, so a posted function may post again; what it posts waits for
        // a later wake.
        work.swap(m_posted);
    }
    for (auto& fn : work)
        fn();
}

void HostLoop::runDeadlines() {
    if (m_callDue && m_now >= m_callDue) {
        m_callDue = 0;
        // m_call is emptied and m_callDue cleared before fn runs, so fn may set the next call with
        // callAt.
        std::exchange(m_call, {})();
    }
    while (!m_deadlines.empty() && m_deadlines.top().at <= m_now) {
        const Due d = m_deadlines.top();
        m_deadlines.pop();
        // arm gives each arming a new generation, so only the latest entry for a session fires;
        // earlier ones are popped and skipped.
        if (d.slot >= m_sessions.size() || !m_sessions[d.slot] ||
            m_sessions[d.slot]->place.armedGen != d.gen)
            continue; // stale: the session ended or wants another time
        HostConnection& s = *m_sessions[d.slot];
        // Cleared before onDeadline, so the session sees itself unarmed and may arm again.
        s.place.armedAt = 0;
        s.onDeadline();
        if (s.done())
            drop(d.slot);
        else
            s.update();
    }
}

void HostLoop::adopt(std::unique_ptr<HostConnection> session) {
    uint32_t slot;
    if (!m_freeSlots.empty()) {
        slot = m_freeSlots.back();
        m_freeSlots.pop_back();
    } else {
        slot = uint32_t(m_sessions.size());
        m_sessions.emplace_back();
    }
    session->place = {};
    session->place.slot = slot;
    session->place.serial = ++m_nextSerial;
    HostConnection& s = *session;
    m_sessions[slot] = std::move(session);
    // A new session first waits for its service request.
    epoll_event ev{};
    ev.events = s.place.interest = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = sessionTag(s);
    // On failure drop runs before begin: the slot, the load counted by the caller and the end
    // report are all handled there.
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, s.fd(), &ev) != 0)
        return drop(slot);
    s.begin();
    s.update();
}

void HostLoop::drop(uint32_t slot) {
    // from, wasLoggedIn and shared are read before the reset; shared is used after it, so it must
    // outlive the session.
    std::unique_ptr<HostConnection> s = std::move(m_sessions[slot]);
    m_freeSlots.push_back(slot);
    // Closing the descriptor (its only one) takes it out of epoll's set as well.
    const QHostAddress from = s->from();
    const bool loggedIn = s->wasLoggedIn();
    const SessionShared& shared = s->shared();
    s.reset(); // closes the descriptor
    // Balances the addLoad(1) made by whoever chose this loop for the session.
    addLoad(-1);
    shared.ended(from, loggedIn);
}

void HostLoop::setInterest(HostConnection& s, uint32_t events) {
    // An unchanged set of events costs no system call.
    if (s.place.interest == events)
        return;
    s.place.interest = events;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = sessionTag(s);
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, s.fd(), &ev);
}

void HostLoop::arm(HostConnection& s, int64_t dueMs) {
    s.place.armedAt = dueMs;
    // Generations come from one loop-wide counter and are never reused.
    s.place.armedGen = m_nextGen++;
    m_deadlines.push({dueMs, s.place.slot, s.place.armedGen});
}

void HostLoop::watch(int fd, std::function<void()> onReady) {
    m_watchFd = fd;
    m_onWatchReady = std::move(onReady);
    setWatching(true);
}

void HostLoop::setWatching(bool on) {
    // Does nothing until watch has given a descriptor.
    if (m_watchFd < 0)
        return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWatchTag;
    ::epoll_ctl(m_epoll, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, m_watchFd, &ev);
}

void HostLoop::callAt(int64_t dueMs, std::function<void()> fn) {
    // Raised to at least 1 because 0 means no call; an earlier due time still runs on the next
    // batch.
    m_callDue = std::max<int64_t>(dueMs, 1);
    m_call = std::move(fn);
}

qint64 HostLoop::bufferedBytes() const {
    qint64 total = 0;
    // Walks every slot on the loop's thread; other threads reach it through runAndWait.
    for (const auto& s : m_sessions)
        if (s)
            total += s->bufferedBytes();
    return total;
}

} // namespace RefHost
