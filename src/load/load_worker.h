// One worker thread of a load run: its share of the sessions on one epoll loop. It sleeps
// until a socket is ready, a deadline comes or it is time to start more sessions; nothing
// polls.
#pragma once

#include "load/load_config.h"
#include "load/load_session.h"
#include "load/load_stats.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <queue>
#include <vector>

namespace Load {

class LoadWorker {
public:
    // share: this worker's part of the concurrency or rate (same units) and of the count.
    LoadWorker(const LoadConfig& cfg, const Target& target, double share, uint64_t countShare,
               LiveCounters& live);
    ~LoadWorker();
    LoadWorker(const LoadWorker&) = delete;
    LoadWorker& operator=(const LoadWorker&) = delete;

    // Runs until the duration is over (or stop() is called) and every session has ended:
    // sessions still under way then get graceUs more, and are cut after it.
    void run(int64_t startUs);
    // From any thread: end the run now, as if its time were up.
    void stop();

    static constexpr int64_t graceUs = 1000000;
    const LoadStats& stats() const { return m_stats; }
    // From any thread: the loop lag p99 of its latest whole second (µs).
    uint64_t lastLagP99Us() const { return m_lastLagP99Us; }

private:
    struct Due {
        int64_t atUs;
        uint32_t slot;
        uint32_t generation;
        bool operator>(const Due& o) const { return atUs > o.atUs; }
    };
    struct Slot {
        std::optional<LoadSession> session; // in place: no allocation per login
        uint32_t generation = 0;
        uint32_t events = 0; // registered with epoll
        int64_t dueUs = 0;   // the deadline queued (0: none)
        uint32_t socket = 0; // the session's socketSerial() registered
    };

    // How many sessions should have started (rate) or be open (concurrency) at t.
    uint64_t target(double elapsedSec) const;
    // When target() next grows, as an absolute time (INT64_MAX: never).
    int64_t nextGrowthUs(int64_t startUs, uint64_t reached) const;
    void startSessions(int64_t startUs, int64_t nowUs);
    void startOne(int64_t nowUs, int64_t dueUs);
    // Notes how long a turn of the loop kept it busy; publishes each second's p99.
    void noteLag(int64_t startUs, int64_t turnUs, int64_t nowUs);
    void update(uint32_t slot, int64_t nowUs);
    void wrapUp(int64_t nowUs);
    void cutAll(int64_t nowUs);

    const LoadConfig& m_cfg;
    const Target& m_target;
    const double m_share;
    const uint64_t m_countShare;
    LiveCounters& m_live;
    LoadStats m_stats;
    int m_epoll = -1;
    int m_wake = -1; // eventfd: stop() rings it
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_lastLagP99Us{0};
    bool m_wrappedUp = false;
    std::deque<Slot> m_slots; // grows without moving the sessions
    std::vector<uint32_t> m_free;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> m_due;
    uint64_t m_started = 0;
    int64_t m_open = 0;
    // With a concurrency: when each slot that was turned away may start again, oldest first.
    std::deque<int64_t> m_retryAt;
    Histogram m_lagThisSecond;
    int64_t m_lagSecond = 0; // the second of the run m_lagThisSecond is for
    // Sessions open, and slots waiting to retry.
    uint64_t occupied() const { return uint64_t(m_open) + m_retryAt.size(); }
};

} // namespace Load
