// What the relay does to one direction of a connection on purpose: deliver it a few bytes at a
// time, late, slowly, with the first line held back and given in one write with what follows,
// or cut off after so many bytes. No I/O and no clock of its own: bytes and the time go in,
// what may be written now and when to look again come out. Memory is bounded by the caller,
// which stops reading its source while buffered() is at least kBufferCap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace Cli {

struct FaultSettings {
    std::size_t split = 0;         // deliver at most this many bytes per write (0: as they come)
    int64_t splitGapUs = 0;        // between two such writes
    int64_t latencyUs = 0;         // each chunk is held this long
    bool coalesce = false;         // the first line is held and given in one write with the next
    int64_t cutAfter = -1;         // close both sides after this many bytes (-1: never)
    double bytesPerSec = 0;        // bandwidth (0: unlimited)
};

class FaultShaper {
public:
    static constexpr std::size_t kBufferCap = 256 * 1024;
    // A held first line goes out at the latest this long after it came, so that a host which
    // sends nothing behind it does not hang the client for good.
    static constexpr int64_t kCoalesceHoldUs = 2'000'000;

    explicit FaultShaper(FaultSettings s = {}) : m_s(s) {}

    // Bytes read from the source at nowUs.
    void push(std::string_view bytes, int64_t nowUs);
    // The source has ended: whatever is held may go.
    void sourceEnded() { m_ended = true; }
    // What may be written now (the caller writes it, or a part, in one write).
    std::string_view ready(int64_t nowUs);
    // The caller wrote n bytes of ready() at nowUs.
    void wrote(std::size_t n, int64_t nowUs);
    // When ready() may next give more (none: nothing waits on time).
    std::optional<int64_t> wakeUs(int64_t nowUs) const;
    std::size_t buffered() const { return m_bytes; }
    // The cut was reached: close both sides.
    bool cutReached() const { return m_s.cutAfter >= 0 && m_delivered >= m_s.cutAfter; }
    // Nothing more will come out: the source ended and all was delivered (or the cut came).
    bool finished() const { return (m_ended && m_bytes == 0) || cutReached(); }
    int64_t delivered() const { return m_delivered; }
    // Each write is one measured piece (split or bandwidth): one write per pass of the loop.
    bool paced() const { return m_s.split > 0 || m_s.bytesPerSec > 0; }

private:
    struct Piece {
        std::string bytes;
        std::size_t head = 0;
        int64_t dueUs = 0;
    };
    void release(int64_t nowUs);

    FaultSettings m_s;
    std::deque<Piece> m_queue;
    std::string m_held; // the first line and what came behind it, while held
    int64_t m_heldSinceUs = 0;
    enum class Hold { waitLine, waitNext, done } m_hold = Hold::waitLine;
    std::size_t m_bytes = 0;
    int64_t m_delivered = 0;
    int64_t m_nextWriteUs = 0; // a split piece or the bandwidth allows no write before this
    bool m_ended = false;
};

} // namespace Cli
