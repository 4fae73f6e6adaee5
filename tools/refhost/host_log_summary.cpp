/*
 * Caps one kind of log line per second. admit writes the first ten lines of a window opened by the
 * first line, then only counts the rest under the reason logLineReason cuts from each, keeping at
 * most 256 distinct reasons plus one overflow count. closeIfOver or closeNow ends the window,
 * returns a summary only when something was held back, and resets every counter so the next line
 * opens a new window. endsAt tells the caller when to ask.
 */
#include "host_log_summary.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace RefHost {

QByteArray logLineReason(const QByteArray& line) {
    if (!line.startsWith('#'))
        return line;
    // An IPv6 address and its port hold colons, never a colon and a space.
    const qsizetype end = line.indexOf(": ");
    return end < 0 ? line : line.mid(end + 2);
}

QByteArray groupedNumber(int64_t n) {
    QByteArray digits = QByteArray::number(qlonglong(n < 0 ? -n : n));
    // Commas go in from the right, which keeps the earlier positions valid: 1234567 gets them at
    // 4, then at 1, giving "1,234,567".
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, ',');
    return n < 0 ? '-' + digits : digits;
}

bool LogFloodWindow::admit(const QByteArray& line, int64_t nowMs) {
    // The window opens at the first line's own time, not on a whole-second boundary.
    if (m_start < 0) {
        m_start = nowMs;
        m_written = 0;
    }
    if (m_written < kLinesWrittenPerSecond) {
        ++m_written;
        return true;
    }
    ++m_heldBack;
    QByteArray reason = logLineReason(line);
    // A reason already tracked is still counted past the cap; only new reasons past 256 fall into
    // m_otherReasons.
    const auto it = m_reasons.find(reason);
    if (it != m_reasons.end())
        ++*it;
    else if (m_reasons.size() < kReasonsTracked)
        m_reasons.insert(std::move(reason), 1);
    else
        ++m_otherReasons;
    return false;
}

std::optional<QByteArray> LogFloodWindow::closeIfOver(int64_t nowMs) {
    // Opened at 5000, the window is over at any nowMs of 6000 or more.
    if (m_start < 0 || nowMs < m_start + kSecondMs)
        return std::nullopt;
    return closeNow();
}

std::optional<QByteArray> LogFloodWindow::closeNow() {
    std::optional<QByteArray> out;
    if (m_heldBack > 0)
        out = summary();
    // The reset runs even when nothing was held back, so a window of only written lines ends too.
    m_start = -1;
    m_written = 0;
    m_heldBack = 0;
    m_otherReasons = 0;
    m_reasons.clear();
    return out;
}

std::optional<int64_t> LogFloodWindow::endsAt() const {
    if (m_start < 0)
        return std::nullopt;
    return m_start + kSecondMs;
}

// "refused 9,812 more connections in the last second: 9,800 <reason>; 12 <reason>": reasons
// hold commas of their own, so a semicolon parts them.
QByteArray LogFloodWindow::summary() const {
    std::vector<std::pair<int64_t, QByteArray>> byCount;
    byCount.reserve(std::size_t(m_reasons.size()));
    for (auto it = m_reasons.cbegin(); it != m_reasons.cend(); ++it)
        byCount.emplace_back(it.value(), it.key());
    const std::size_t shown = std::min<std::size_t>(byCount.size(), kReasonsShown);
    // The most common first; equal counts by their text, so a summary reads the same each time.
    std::partial_sort(byCount.begin(), byCount.begin() + std::ptrdiff_t(shown), byCount.end(),
                      [](const auto& a, const auto& b) {
                          return a.first != b.first ? a.first > b.first : a.second < b.second;
                      });
    QByteArray out = m_heldBack == 1 ? QByteArray(m_one)
                                     : QByteArray(m_many).replace("%1", groupedNumber(m_heldBack));
    out += " in the last second: ";
    int64_t rest = m_otherReasons;
    for (std::size_t i = 0; i < byCount.size(); ++i) {
        if (i >= shown) {
            rest += byCount[i].first;
            continue;
        }
        if (i > 0)
            out += "; ";
        out += groupedNumber(byCount[i].first) + ' ' + byCount[i].second;
    }
    if (rest > 0)
        out += (shown > 0 ? "; " : "") + groupedNumber(rest) + " for other reasons";
    return out;
}

} // namespace RefHost
