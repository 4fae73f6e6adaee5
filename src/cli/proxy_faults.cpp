// The faults of one direction.
#include "cli/proxy_faults.h"

#include <algorithm>
#include <utility>

namespace Cli {

// Every byte counts toward buffered() at once. While coalescing and the hold is not done, bytes
// gather in m_held instead of the queue; otherwise each chunk becomes one Piece due latencyUs
// after it arrived.
void FaultShaper::push(std::string_view bytes, int64_t nowUs) {
    if (bytes.empty())
        return;
    m_bytes += bytes.size();
    if (m_s.coalesce && m_hold != Hold::done) {
        if (m_held.empty())
            m_heldSinceUs = nowUs;
        // Taken before the append: if the first line had already ended, this chunk is what follows
        // it, and both go out as one piece.
        const bool hadLine = m_hold == Hold::waitNext;
        m_held.append(bytes);
        if (m_hold == Hold::waitLine) {
            // The first line ends at its first CR: "abc\r" alone waits for more, while "abc\rdef"
            // releases all seven bytes at once.
            const std::size_t cr = m_held.find('\r');
            if (cr != std::string::npos) {
                m_hold = Hold::waitNext;
                // The next line came in the same chunk: both go together now.
                if (cr + 1 < m_held.size())
                    release(nowUs);
            }
        } else if (hadLine) {
            release(nowUs);
        }
        // A first line that never ends is not held past kBufferCap bytes.
        if (m_held.size() >= kBufferCap)
            release(nowUs);
        return;
    }
    m_queue.push_back(Piece{std::string(bytes), 0, nowUs + m_s.latencyUs});
}

// Ends holding for good, so later pushes queue directly; the held bytes become a single Piece.
void FaultShaper::release(int64_t nowUs) {
    m_hold = Hold::done;
    if (!m_held.empty())
        m_queue.push_back(Piece{std::exchange(m_held, {}), 0, nowUs + m_s.latencyUs});
}

std::string_view FaultShaper::ready(int64_t nowUs) {
    // A first line with nothing behind it goes out kCoalesceHoldUs after it began, or as soon as
    // the source ends.
    if (m_hold == Hold::waitNext && !m_held.empty() &&
        (m_ended || nowUs - m_heldSinceUs >= kCoalesceHoldUs))
        release(nowUs);
    // The source ended before any CR came: the partial line goes as it is.
    if (m_hold == Hold::waitLine && m_ended)
        release(nowUs);
    if (m_queue.empty() || cutReached())
        return {};
    const Piece& p = m_queue.front();
    if (p.dueUs > nowUs || m_nextWriteUs > nowUs)
        return {};
    // The piece is trimmed by split, by the bytes left before the cut, and by bandwidth to a
    // twentieth of a second's worth, at least one byte: at 1000 bytes/s, 50 bytes per write.
    std::size_t n = p.bytes.size() - p.head;
    if (m_s.split)
        n = std::min(n, m_s.split);
    if (m_s.cutAfter >= 0)
        n = std::min<std::size_t>(n, std::size_t(m_s.cutAfter - m_delivered));
    if (m_s.bytesPerSec > 0)
        n = std::min<std::size_t>(n, std::max<std::size_t>(1, std::size_t(m_s.bytesPerSec / 20)));
    return std::string_view(p.bytes).substr(p.head, n);
}

// Each write pushes back the next one: at 1000 bytes/s, 50 bytes written wait 50000 µs; with
// split, at least splitGapUs.
void FaultShaper::wrote(std::size_t n, int64_t nowUs) {
    if (n == 0)
        return;
    Piece& p = m_queue.front();
    p.head += n;
    m_bytes -= n;
    m_delivered += int64_t(n);
    if (p.head == p.bytes.size())
        m_queue.pop_front();
    int64_t next = nowUs;
    if (m_s.split)
        next = std::max(next, nowUs + m_s.splitGapUs);
    if (m_s.bytesPerSec > 0)
        next = std::max(next, nowUs + int64_t(double(n) * 1e6 / m_s.bytesPerSec));
    m_nextWriteUs = next;
}

// The earliest of the hold's deadline and the time the front piece may go, never before nowUs;
// none when nothing is queued and nothing is held, or when the cut was reached.
std::optional<int64_t> FaultShaper::wakeUs(int64_t nowUs) const {
    std::optional<int64_t> at;
    const auto soonest = [&](int64_t t) { at = at ? std::min(*at, t) : t; };
    if (m_hold == Hold::waitNext && !m_held.empty())
        soonest(m_heldSinceUs + kCoalesceHoldUs);
    if (!m_queue.empty() && !cutReached())
        soonest(std::max({m_queue.front().dueUs, m_nextWriteUs, nowUs}));
    return at;
}

} // namespace Cli
