// The host's worker threads: each runs its own event loop, and the sessions handed to it live
// and end there. The accepting thread picks the worker with the fewest sessions.
#pragma once

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace RefHost {

class HostWorkers {
public:
    // Starts n threads (n >= 1).
    explicit HostWorkers(int n);
    // Runs each thread's last call (see stop) and joins the threads.
    ~HostWorkers();
    HostWorkers(const HostWorkers&) = delete;
    HostWorkers& operator=(const HostWorkers&) = delete;

    int size() const { return int(m_threads.size()); }
    // The worker with the fewest sessions now.
    int leastBusy() const;
    // Sessions counted on worker i (kept by the caller through adjust).
    int sessions(int i) const { return m_threads[std::size_t(i)]->sessions.load(); }
    void adjust(int i, int delta) { m_threads[std::size_t(i)]->sessions += delta; }
    // Runs fn on worker i's thread, after what was posted there before.
    void post(int i, std::function<void()> fn);
    // Runs fn on worker i's thread and waits for it (never call it from a worker thread).
    void run(int i, const std::function<void()>& fn);
    // The object that lives in worker i's thread (a parent for what is made there).
    QObject* context(int i) const { return m_threads[std::size_t(i)]->context; }
    // Runs last on each thread before it ends, then the threads are joined.
    void stop(const std::function<void(int)>& lastCall);

private:
    struct Worker {
        QThread thread;
        QObject* context = nullptr; // deleted in its own thread when it finishes
        std::atomic<int> sessions{0};
    };
    std::vector<std::unique_ptr<Worker>> m_threads;
    bool m_stopped = false;
};

} // namespace RefHost
