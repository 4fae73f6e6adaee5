// One serving thread of the host: an epoll loop over its sessions, with an eventfd through which
// other threads hand it work (new connections, questions, the order to stop) and one min-heap
// of session deadlines (stale entries are skipped when they come up). Sessions are plain
// objects owned by the loop; only the loop's thread touches them.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace RefHost {

class HostConnection;

// Milliseconds of the system's steady clock.
int64_t steadyMs();
// The same clock read now and rounded up to the next millisecond: a wait counted from it lasts
// at least its length however the loop's own reading was truncated.
int64_t steadyMsRoundedUp();

class HostLoop {
public:
    explicit HostLoop(int index);
    // Stops the thread (when started) and closes every session it still holds.
    ~HostLoop();
    HostLoop(const HostLoop&) = delete;
    HostLoop& operator=(const HostLoop&) = delete;

    void start();
    int index() const { return m_index; }
    // Sessions this loop serves or is about to (any thread may read it).
    int load() const { return m_load.load(std::memory_order_relaxed); }
    void addLoad(int n) { m_load.fetch_add(n, std::memory_order_relaxed); }

    // ---- From any thread ----
    // Runs fn on the loop's thread, soon.
    void post(std::function<void()> fn);
    // Runs fn on the loop's thread and waits until it has run.
    void runAndWait(const std::function<void()>& fn);

    // ---- On the loop's thread ----
    // Takes a new session; the loop owns it from now on.
    void adopt(std::unique_ptr<HostConnection> session);
    // Watches one more descriptor for input (the listening socket); onReady runs when readable.
    void watch(int fd, std::function<void()> onReady);
    void setWatching(bool on); // off: the watched descriptor is left alone for a while
    // Runs fn once at dueMs (one such call at a time; a later call replaces the earlier).
    void callAt(int64_t dueMs, std::function<void()> fn);
    // Runs fn after each batch of events, and at least once a second (set before start()).
    // fn runs after each batch of events; the loop also wakes by nextDue's time when it says one.
    void setAfterBatch(std::function<void()> fn,
                       std::function<std::optional<int64_t>()> nextDue = {}) {
        m_afterBatch = std::move(fn);
        m_afterBatchDue = std::move(nextDue);
    }
    qint64 bufferedBytes() const;

    // ---- For the sessions (loop thread) ----
    int64_t now() const { return m_now; }
    // The events (EPOLLIN, EPOLLOUT) the session wants to hear about.
    void setInterest(HostConnection& s, uint32_t events);
    // The session wants a call of onDeadline() at dueMs (or earlier: it checks for itself).
    void arm(HostConnection& s, int64_t dueMs);
    // Scratch space for one read, shared by the loop's sessions.
    char* readBuffer() { return m_readBuffer.data(); }
    static constexpr std::size_t kReadChunk = 4096;

private:
    struct Due {
        int64_t at;
        uint32_t slot;
        uint64_t gen;
        bool operator>(const Due& o) const { return at > o.at; }
    };

    void run();
    void runPosted();
    void dispatch(uint64_t tag, uint32_t events);
    void runDeadlines();
    int waitMs() const;
    void drop(uint32_t slot);
    void wake();

    const int m_index;
    int m_epoll = -1;
    int m_wakeFd = -1;
    std::thread m_thread;
    std::atomic<int> m_load{0};
    bool m_stop = false;

    std::mutex m_postLock; // guards m_posted
    std::vector<std::function<void()>> m_posted;

    int64_t m_now = 0;
    std::vector<std::unique_ptr<HostConnection>> m_sessions; // by slot; null: free
    std::vector<uint32_t> m_freeSlots;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> m_deadlines;
    uint64_t m_nextGen = 1;
    uint32_t m_nextSerial = 0;

    int m_watchFd = -1;
    std::function<void()> m_onWatchReady;
    int64_t m_callDue = 0; // 0: none
    std::function<void()> m_call;

    std::function<void()> m_afterBatch;
    std::function<std::optional<int64_t>()> m_afterBatchDue;
    std::vector<char> m_readBuffer;
};

} // namespace RefHost
