/*
 * Gathers log lines under one mutex and hands them to the sink in batches. write and tick both
 * move a shared latest clock forward, turn finished flood-window seconds into summary lines, and
 * decide whether the batch is due. Refusal and failed-login lines pass through their own window
 * first; other kinds are appended directly. handOver swaps the batch out under the state lock and
 * feeds the sink outside it, so writers keep gathering meanwhile. m_due is atomic so tick can skip
 * the lock when nothing is due.
 */
#include "host_log.h"

#include <algorithm>
#include <utility>

namespace RefHost {

std::optional<LogLevel> parseLogLevel(std::string_view name) {
    if (name == "error")
        return LogLevel::Error;
    if (name == "warn")
        return LogLevel::Warn;
    if (name == "info")
        return LogLevel::Info;
    if (name == "debug")
        return LogLevel::Debug;
    return std::nullopt;
}

const char* logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::Error:
        return "error";
    case LogLevel::Warn:
        return "warn";
    case LogLevel::Info:
        return "info";
    case LogLevel::Debug:
        break;
    }
    // Debug, and any value outside the enum, falls through to "debug".
    return "debug";
}

HostLog::HostLog(LogLevel level, Sink sink) : HostLog(level, std::move(sink), {}) {}

// Without a sink m_writes is -1, so every level (0 to 3) exceeds it; with a sink, Info (2) passes
// Error, Warn and Info and drops Debug (3).
HostLog::HostLog(LogLevel level, Sink sink, BatchEnd batchEnd)
    : m_level(level), m_writes(sink ? int(level) : -1), m_sink(std::move(sink)),
      m_batchEnd(std::move(batchEnd)) {}

HostLog::~HostLog() {
    {
        const std::lock_guard lock(m_lock);
        for (LogFloodWindow* w : {&m_refused, &m_failed})
            if (std::optional<QByteArray> summary = w->closeNow())
                append(*summary);
    }
    handOver();
}

void HostLog::write(LogLevel level, LogKind kind, const QByteArray& line, int64_t nowMs) {
    if (int(level) > m_writes)
        return;
    bool due = false;
    {
        const std::lock_guard lock(m_lock);
        // Only moves forward, so a thread whose clock reading is older never steps the windows or
        // batch timing back.
        m_now = std::max(m_now, nowMs);
        closeSeconds(m_now);
        if (kind == LogKind::Other || window(kind).admit(line, m_now))
            append(line);
        due = batchDue(m_now);
    }
    if (due)
        handOver();
}

void HostLog::tick(int64_t nowMs) {
    if (nowMs < m_due.load(std::memory_order_relaxed))
        return;
    bool due = false;
    {
        const std::lock_guard lock(m_lock);
        m_now = std::max(m_now, nowMs);
        closeSeconds(m_now);
        due = batchDue(m_now);
    }
    if (due)
        handOver();
}

std::optional<int64_t> HostLog::nextDueMs() const {
    const int64_t due = m_due.load(std::memory_order_relaxed);
    if (due == kIdle)
        return std::nullopt;
    return due;
}

void HostLog::flush() {
    handOver();
}

LogFloodWindow& HostLog::window(LogKind kind) {
    return kind == LogKind::Refused ? m_refused : m_failed;
}

void HostLog::closeSeconds(int64_t nowMs) {
    // The second that ended first is told first.
    LogFloodWindow* order[] = {&m_refused, &m_failed};
    // A window with no open second counts as kIdle and sorts last; failed ending at 2000 and
    // refused at 1500 keeps refused first.
    if (m_failed.endsAt().value_or(kIdle) < m_refused.endsAt().value_or(kIdle))
        std::swap(order[0], order[1]);
    for (LogFloodWindow* w : order)
        if (std::optional<QByteArray> summary = w->closeIfOver(nowMs))
            append(*summary);
}

void HostLog::append(const QByteArray& line) {
    m_batch.append(line);
}

bool HostLog::batchDue(int64_t nowMs) {
    // Last batch at 1000: a line at 1030 waits, one at 1050 sends the batch, unless it reached
    // 4096 lines sooner.
    const bool due =
        !m_batch.isEmpty() && (nowMs >= m_lastBatch + kBatchMs || m_batch.size() >= kBatchLines);
    // Set now, not when the batch is taken: the writers meanwhile gather the next one.
    if (due)
        m_lastBatch = nowMs;
    updateDue();
    return due;
}

void HostLog::updateDue() {
    int64_t next = m_batch.isEmpty() ? kIdle : m_lastBatch + kBatchMs;
    for (const LogFloodWindow* w : {&m_refused, &m_failed})
        next = std::min(next, w->endsAt().value_or(kIdle));
    m_due.store(next, std::memory_order_relaxed);
}

void HostLog::handOver() {
    // Taken before m_lock and held through the sink calls, so a concurrent handOver waits and
    // batches reach the sink in swap order.
    const std::lock_guard handing(m_handing);
    QByteArrayList lines;
    {
        const std::lock_guard lock(m_lock);
        lines.swap(m_batch);
        updateDue();
    }
    if (lines.isEmpty() || !m_sink)
        return;
    for (const QByteArray& line : std::as_const(lines))
        m_sink(line);
    if (m_batchEnd)
        m_batchEnd();
}

} // namespace RefHost
