// One raw connection of `probe`: connecting within a deadline, sending, and reads stamped with
// the moment they arrived. Each call blocks in poll() no longer than the deadline it is given
// (monotonic microseconds, as monoUs()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Cli {

enum class ReadEnd { data, closed, timedOut };

class ProbeConn {
public:
    ProbeConn() = default;
    ~ProbeConn() { close(); }
    ProbeConn(const ProbeConn&) = delete;
    ProbeConn& operator=(const ProbeConn&) = delete;

    // Connects to host:port (from `source` when it is not empty). False with `err` set, and
    // `timedOut` when the deadline passed first.
    bool open(const std::string& host, const std::string& port, const std::string& source,
              int64_t deadlineUs, std::string& err, bool& timedOut);
    bool isOpen() const { return m_fd >= 0; }
    // Queues bytes; they go out while the connection is read or flushed.
    void queue(std::string_view bytes) { m_out.append(bytes); }
    std::size_t pending() const { return m_out.size() - m_head; }
    // Sends what is queued; false when the peer is gone or the deadline passed first.
    bool flush(int64_t deadlineUs);
    // Waits for the next read (sending what is queued meanwhile) and appends it to `into`, at
    // most `limit` bytes. A peer that reset the connection counts as closed.
    ReadEnd read(std::string& into, int64_t deadlineUs, std::size_t limit = 64 * 1024);
    // When the latest read arrived.
    int64_t readUs() const { return m_readUs; }
    void close();

private:
    bool sendSome(); // false on a send error
    int m_fd = -1;
    std::string m_out;
    std::size_t m_head = 0;
    bool m_broken = false;
    int64_t m_readUs = 0;
};

// Milliseconds left until deadlineUs for poll(), rounded up; 0 once it has passed.
int pollWaitMs(int64_t deadlineUs);

} // namespace Cli
