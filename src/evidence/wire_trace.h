// The wire trace: every chunk sent to and received from the host, as on the wire and decrypted.
//
//   # wire trace started 2026-12-13 04:50:01.123 local time; times are ms since then
//   # wire bytes of keyed chunks are left out (only counted); secrets are masked
//        0.412 ms  -- connected to 127.0.0.1:2323
//        1.200 ms  sent 13 bytes, clear
//     wire       00000000  73 65 72 76 69 63 65 20  64 65 6d 6f 0d           |service demo.|
//        3.915 ms  received 14 bytes, clear
//     wire       00000000  53 55 43 43 45 53 53 20  64 65 6d 6f 0d 0a        |SUCCESS demo..|
//      260.518 ms  sent 15 bytes, keyed, wire bytes left out, secrets masked
//     decrypted  00000000  70 61 73 73 20 2a 2a 2a  2a 2a 2a 2a 2a 2a 0d     |pass *********.|
//      262.007 ms  -- closed by the host
//
// Each chunk has a header line (milliseconds since the start, with microseconds; "sent" or
// "received"; the byte count on the wire; "clear" or "keyed") and rows of 16 bytes as
// `hexdump -C` prints them: offset, hex, and the printable ASCII characters (others as '.').
// When a key is in use, or the decrypted bytes differ from the wire bytes, the chunk has a
// "decrypted" block (the bytes the host or client meant); otherwise one "wire" block shows both.
// The wire bytes of such a chunk XORed with its decrypted bytes are the key stream, so they are
// only counted ("wire bytes left out") unless setShowSecrets(true), which prints a "wire" block
// before the "decrypted" one. Secrets (password, key) are masked in the decrypted bytes, and in
// the single block of a clear chunk, unless setShowSecrets(true); the header then says "secrets
// masked". The second line of the file says which of the two the trace does; the proxy, the
// window and quillon-cli all write through this class, so they share the rule. Notes ("-- ...")
// mark events such as connect and close.
//
// The login code hands over (direction, wire, plain, plainMasked); a caller without a masked
// copy sets the secrets instead and every occurrence of them in one chunk is replaced by '*'
// (a secret split across chunks, typed a key at a time, is not found that way: such callers
// should pass a masked copy). Each chunk goes to the file before record() returns.
#pragma once

#include "evidence/clock.h"
#include "evidence/sink.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace evidence {

enum class Direction { Sent, Received };

struct WireChunk {
    Direction direction = Direction::Sent;
    std::string_view wire;  // the bytes on the socket
    std::string_view plain; // the same bytes decrypted (equal to wire when no key is in use)
    // `plain` with the password and key replaced, when the caller masked it itself.
    std::optional<std::string_view> plainMasked;
    bool keyed = false; // a key is in use for this chunk
};

class WireTraceWriter {
public:
    // `monotonic` gives the times printed (defaults to steady_clock), `wall` the local time in
    // the first line (defaults to the system clock).
    explicit WireTraceWriter(MonotonicClock monotonic = {}, WallClock wall = {});

    // Starts a trace in `path` ("-" for standard error) and writes its first line. Times count
    // from now unless setStart() gave another moment. Returns false with `reason` set when the
    // file cannot be opened.
    bool open(const std::string& path, std::string& reason, OpenMode mode = OpenMode::Truncate);
    // Writes to a descriptor the caller keeps open.
    void attach(int fd, std::string name);
    void close();

    // Times are printed relative to this reading of the monotonic clock (e.g. program start)
    // instead of the moment the trace was opened.
    void setStart(std::int64_t monotonicNs) { start_ = monotonicNs; }
    // Byte strings masked where a chunk brings no masked copy; empty ones are ignored.
    void setSecrets(std::vector<std::string> secrets);
    // Prints the secrets as they are, and the wire bytes of keyed chunks (the user asked for
    // it). Set before open(): the file's header says which.
    void setShowSecrets(bool show) { showSecrets_ = show; }
    // A word printed behind the time of each chunk and note (a relay's connection number);
    // empty: none.
    void setTag(std::string tag) { tag_ = std::move(tag); }

    void record(const WireChunk& chunk);
    void record(Direction direction, std::string_view wire, std::string_view plain,
                std::string_view plainMasked, bool keyed);
    // A line "-- text" at the current time; line ends in `text` become spaces.
    void note(std::string_view text);

    bool isOpen() const { return sink_.isOpen(); }
    bool failed() const { return sink_.failed(); }
    const std::string& error() const { return sink_.error(); }
    // Set by open() when the file's mode was changed (see output_file.h); tell the user.
    const std::string& notice() const { return sink_.notice(); }
    void setErrorHandler(Sink::ErrorHandler handler) { sink_.setErrorHandler(std::move(handler)); }

private:
    void begin();
    void putTime();

    MonotonicClock monotonic_;
    WallClock wall_;
    Sink sink_;
    std::optional<std::int64_t> start_;
    std::int64_t origin_ = 0;
    std::vector<std::string> secrets_;
    bool showSecrets_ = false;
    std::string masked_;
    std::string tag_;
};

// Rows of 16 bytes in the hexdump -C layout, each after `label` padded to 9 characters and
// ended by LF. Exposed for tests.
void putHexRows(Sink& sink, std::string_view label, std::string_view bytes);

// `plain` with every occurrence of each non-empty secret replaced by '*'; true if any was found.
bool maskSecrets(std::string_view plain, const std::vector<std::string>& secrets, std::string& out);

} // namespace evidence
