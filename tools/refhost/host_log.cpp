#include "host_log.h"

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
    return "debug";
}

HostLog::HostLog(LogLevel level, Sink sink) : m_level(level), m_sink(std::move(sink)) {}

void HostLog::write(LogLevel level, LogKind, const QByteArray& line, int64_t) {
    if (!enabled(level) || !m_sink)
        return;
    const std::lock_guard lock(m_lock);
    m_sink(line);
}

void HostLog::tick(int64_t) {}

} // namespace RefHost
