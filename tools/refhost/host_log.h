// The host's log: a level that picks which lines are written, and, under load, refusals and
// failed logins summarised once a second instead of a line each. Any thread may write; lines
// come out whole, in the order they were written.
//
// Lines are gathered here and handed to the sink in batches, so that a fast stream of lines
// costs one write to the output per batch rather than one per line: a line written when the
// last batch went out 50 ms ago or more goes out at once, with whatever waited before it;
// otherwise it waits for the write or tick that comes once those 50 ms are over. A batch goes to
// the sink one line per call, from one thread at a time, and then to batchEnd, where an output
// writes what the sink gathered (see LogOutput). A loop that may sleep longer than the serving
// loops' sweep asks nextDueMs() when to tick next.
#pragma once

#include "host_log_summary.h"

#include <QByteArray>
#include <QByteArrayList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>

namespace RefHost {

// error: only what stops the host from serving; warn: also refusals, failed logins and
// slow-downs; info (the default): also one line per granted login; debug: every connection
// event (connected, each login step, closed and why, floods).
enum class LogLevel { Error, Warn, Info, Debug };

std::optional<LogLevel> parseLogLevel(std::string_view name);
const char* logLevelName(LogLevel level);

// What a line is about, for the summaries under load.
enum class LogKind {
    Other,       // written as it comes whenever its level is on
    Refused,     // a connection refused for want of a slot
    LoginFailed, // a login or service request refused, or timed out
};

class HostLog {
public:
    // sink receives each line without its line end.
    using Sink = std::function<void(const QByteArray& line)>;
    // Called after the last line of each batch.
    using BatchEnd = std::function<void()>;

    static constexpr int64_t kBatchMs = 50;
    // A batch that has grown this long goes out without waiting for its time.
    static constexpr int kBatchLines = 4096;

    HostLog(LogLevel level, Sink sink);
    HostLog(LogLevel level, Sink sink, BatchEnd batchEnd);
    // Hands over what is left, with the summaries of the seconds still open.
    ~HostLog();
    HostLog(const HostLog&) = delete;
    HostLog& operator=(const HostLog&) = delete;

    LogLevel level() const { return m_level; }
    bool enabled(LogLevel level) const { return level <= m_level; }

    // Writes the line when its level is on; nowMs is a steady clock in milliseconds.
    void write(LogLevel level, LogKind kind, const QByteArray& line, int64_t nowMs);
    // Writes the summaries that are due and hands over the batch when its time is up; call it
    // at least once a second while lines come (it costs a comparison when nothing is due).
    void tick(int64_t nowMs);
    // When tick next has something to do (a batch or a summary is due); nothing when idle.
    std::optional<int64_t> nextDueMs() const;
    // Hands over the lines gathered so far at once.
    void flush();

private:
    static constexpr int64_t kIdle = std::numeric_limits<int64_t>::max();

    // Under m_lock: the summaries of the seconds over at nowMs, into the batch.
    void closeSeconds(int64_t nowMs);
    void append(const QByteArray& line);
    // Under m_lock: whether the batch is to go out now; sets m_due.
    bool batchDue(int64_t nowMs);
    // Under m_lock: when tick has something to do next.
    void updateDue();
    void handOver();
    LogFloodWindow& window(LogKind kind);

    const LogLevel m_level;
    // The most talkative level written: m_level, or below every level without a sink, so that
    // a line not written costs write() one comparison.
    const int m_writes;
    Sink m_sink;
    BatchEnd m_batchEnd;
    std::mutex m_lock;    // the state below
    std::mutex m_handing; // one batch at a time goes to the sink, in order
    int64_t m_now = 0;    // the latest clock seen: threads may read theirs in another order
    int64_t m_lastBatch = std::numeric_limits<int64_t>::min() / 2;
    QByteArrayList m_batch;
    LogFloodWindow m_refused{"refused 1 more connection", "refused %1 more connections"};
    LogFloodWindow m_failed{"failed 1 more login or service request",
                            "failed %1 more logins and service requests"};
    std::atomic<int64_t> m_due{kIdle};
};

} // namespace RefHost
