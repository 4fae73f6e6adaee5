/*
 * Runs a whole load: resolves the target, splits the concurrency or the rate, and the count,
 * across threads, and runs each LoadWorker on its own thread from one shared start time. Meanwhile
 * the calling thread wakes each second to print the live line from the shared atomic counters, and
 * passes an outside stop on to the workers once. The worker threads and this loop share running,
 * guarded by m and signalled through cv. After every worker has finished, the threads are joined,
 * their statistics merged, and the spans of the run derived.
 */
#include "load/load_run.h"

#include "load/load_worker.h"
#include "posix/clock.h"
#include "protocol/reply.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Load {

namespace {

bool resolveTarget(const LoadConfig& cfg, Target& out, std::string& err) {
    // The port text is parsed and narrowed to 16 bits; on failure the resolver's message gets the
    // address in front.
    if (Posix::resolve(cfg.fields.address, uint16_t(Protocol::parsePort(cfg.fields.port)), out,
                       err))
        return true;
    err = "cannot resolve " + cfg.fields.address + ": " + err;
    return false;
}

} // namespace

LoadResult runLoad(const LoadConfig& cfg, std::FILE* live, const std::atomic<bool>* stop) {
    LoadResult result;
    Target target;
    // When resolution fails only error is set, and seconds stays 0.
    if (!resolveTarget(cfg, target, result.error))
        return result;
    const int threads = std::max(1, cfg.threads);
    LiveCounters counters;
    std::vector<std::unique_ptr<LoadWorker>> workers;
    const double whole = cfg.concurrency > 0 ? double(cfg.concurrency) : cfg.rate;
    for (int i = 0; i < threads; ++i) {
        // Whole sessions for concurrency (the first ones take the remainder), an even split of
        // the rate, and of the count.
        double share = whole / threads;
        if (cfg.concurrency > 0)
            share = double(cfg.concurrency / threads + (i < cfg.concurrency % threads ? 1 : 0));
        // The count splits the same way: 10 over 4 gives 3, 3, 2, 2, and 2 over 4 gives 1, 1, 0,
        // 0.
        const uint64_t count = cfg.count ? cfg.count / uint64_t(threads) +
                                               (uint64_t(i) < cfg.count % uint64_t(threads))
                                         : 0;
        // A thread whose share or count comes out empty gets no worker, so there may be fewer
        // workers than threads; with none at all, running starts at 0 and the loop below ends at
        // once.
        if ((cfg.count && count == 0) || share <= 0)
            continue;
        workers.push_back(std::make_unique<LoadWorker>(cfg, target, share, count, counters));
    }
    const int64_t startUs = Posix::monoUs();
    std::mutex m;
    std::condition_variable cv;
    int running = int(workers.size());
    std::vector<std::thread> pool;
    for (auto& w : workers)
        pool.emplace_back([&, wp = w.get()] {
            wp->run(startUs);
            const std::lock_guard<std::mutex> lock(m);
            --running;
            cv.notify_all();
        });

    uint64_t lastLogins = 0;
    bool stopped = false;
    for (int tick = 1;; ++tick) {
        std::unique_lock<std::mutex> lock(m);
        // Wakes each second for the live line, and at once when the workers are done.
        const auto at = std::chrono::steady_clock::time_point(std::chrono::microseconds(startUs)) +
                        std::chrono::seconds(tick);
        const bool finished = cv.wait_until(
            lock, at, [&] { return running == 0 || (stop && stop->load() && !stopped); });
        lock.unlock();
        if (stop && stop->load() && !stopped) {
            stopped = true;
            for (auto& w : workers)
                w->stop();
        }
        // Ends only when every worker is done.
        if (finished && running == 0)
            break;
        // Prints only once this tick's second has actually passed, not when the wake was for a
        // stop; logins/s is the difference since the last printed line, and the lag is the largest
        // of the workers' last p99.
        if (live && Posix::monoUs() >= startUs + int64_t(tick) * 1000000) {
            const uint64_t logins = counters.loggedIn.load();
            uint64_t lagUs = 0;
            for (const auto& w : workers)
                lagUs = std::max(lagUs, w->lastLagP99Us());
            std::fprintf(
                live,
                "%5ds  logins/s %8llu  open %7lld  failures %llu  hazards %llu  lag p99 %.1f ms\n",
                tick, (unsigned long long)(logins - lastLogins), (long long)counters.open.load(),
                (unsigned long long)counters.failed.load(),
                (unsigned long long)counters.hazards.load(), double(lagUs) / 1000.0);
            std::fflush(live);
            lastLogins = logins;
        }
    }
    for (auto& t : pool)
        t.join();
    // Measured after the join, so it covers the last session's end.
    result.seconds = double(Posix::monoUs() - startUs) / 1e6;
    for (auto& w : workers)
        result.stats.merge(w->stats());
    // startSeconds and loginSeconds stay 0 when no session started or none logged in, which the
    // report treats as no span.
    if (result.stats.lastStartUs > startUs)
        result.startSeconds = double(result.stats.lastStartUs - startUs) / 1e6;
    if (result.stats.lastLoginUs > startUs)
        result.loginSeconds = double(result.stats.lastLoginUs - startUs) / 1e6;
    return result;
}

} // namespace Load
