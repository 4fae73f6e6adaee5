// One kind of line under load (refusals, or failed logins): the first few lines of each second
// are written as they come, the rest only counted, with their reasons, for one summary line once
// the second is over. Not thread-safe: the host's log holds its lock around it.
#pragma once

#include <QByteArray>
#include <QHash>

#include <cstdint>
#include <optional>

namespace RefHost {

// The reason a line gives: what follows its session label ("#ID ADDRESS:PORT: "), or the whole
// line when it has none. The client's address stays only where the reason itself names it.
QByteArray logLineReason(const QByteArray& line);

// 9812 -> "9,812".
QByteArray groupedNumber(int64_t n);

class LogFloodWindow {
public:
    static constexpr int kLinesWrittenPerSecond = 10;
    static constexpr int64_t kSecondMs = 1000;
    // Reasons told apart per second; further ones are counted as "other reasons".
    static constexpr int kReasonsTracked = 256;
    // Reasons named in a summary, the most common first.
    static constexpr int kReasonsShown = 3;

    // How the summary begins, for one line held back and for %1 of them ("refused 1 more
    // connection", "refused %1 more connections").
    LogFloodWindow(const char* one, const char* many) : m_one(one), m_many(many) {}

    // A line of this kind at nowMs (the second that was open must have been closed first):
    // true when it is written as it comes, false when it is only counted.
    bool admit(const QByteArray& line, int64_t nowMs);
    // The summary of the second that is over at nowMs (nothing when no line was held back in
    // it); the next line starts a new second.
    std::optional<QByteArray> closeIfOver(int64_t nowMs);
    // The summary of what was held back so far, the second over or not (when the log ends).
    std::optional<QByteArray> closeNow();
    // When the open second ends; nothing when none is open.
    std::optional<int64_t> endsAt() const;

private:
    QByteArray summary() const;

    const char* m_one;
    const char* m_many;
    int64_t m_start = -1; // -1: no second open
    int m_written = 0;
    int64_t m_heldBack = 0;
    int64_t m_otherReasons = 0;
    QHash<QByteArray, int64_t> m_reasons;
};

} // namespace RefHost
