// The session of `connect` after the login: standard input to the host through the cipher,
// the host's output decrypted to standard output, in one poll() loop with bounded buffers.
#pragma once

#include "cli/session.h"

#include <cstdint>
#include <string>

namespace evidence {
class TranscriptWriter;
}

namespace Cli {

struct RelaySettings {
    bool lineEndsToCr = false; // each LF and CR LF of input goes as CR
    bool rawTty = false;       // input is a terminal in raw mode: the escape key ends the session
    int64_t quietUs = 500000;  // after input ends, close once the host is quiet this long
    int inFd = 0;
    int outFd = 1;
};

enum class RelayEnd {
    hostClosed,  // the host closed the connection (its last words were written)
    inputEnded,  // input ended and the host went quiet
    escaped,     // the escape key was typed
    outputError, // standard output failed (closed pipe, full disk)
    socketError, // the connection failed
};

struct RelayResult {
    RelayEnd end = RelayEnd::hostClosed;
    std::string error; // the system's text for outputError and socketError
};

// Bytes of host output held for a slow standard output; while this much waits, the socket
// is not read, so a host that floods cannot grow memory.
constexpr size_t kOutputQueueCap = 256 * 1024;

RelayResult relay(Session& s, const RelaySettings& cfg, evidence::TranscriptWriter* transcript);

} // namespace Cli
