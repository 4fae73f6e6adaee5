// The host's log: a level that picks which lines are written, and, under load, refusals and
// failed logins summarised once a second instead of a line each. Any thread may write; lines
// come out whole, in the order they were written.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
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

    HostLog(LogLevel level, Sink sink);

    LogLevel level() const { return m_level; }
    bool enabled(LogLevel level) const { return level <= m_level; }

    // Writes the line when its level is on; nowMs is a steady clock in milliseconds.
    void write(LogLevel level, LogKind kind, const QByteArray& line, int64_t nowMs);
    // Writes the summaries that are due; call it at least once a second while lines come.
    void tick(int64_t nowMs);

private:
    const LogLevel m_level;
    Sink m_sink;
    std::mutex m_lock;
};

} // namespace RefHost
