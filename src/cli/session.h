// One connection to the host: the login run by the protocol core from a poll() loop, and the
// socket and cipher the session continues with. No polling tick: the loop sleeps until the
// socket is ready or the core's next deadline.
#pragma once

#include "cli/report.h"
#include "posix/connector.h"
#include "protocol/login_core.h"

#include <cstdint>
#include <memory>
#include <string>

namespace evidence {
class WireTraceWriter;
}

namespace Cli {

// How the login ended, from the command line's point of view.
enum class LoginEnd { loggedIn, failed, overallTimeout };

class Session {
public:
    // startUs: the run's start on the monotonic clock (the core's clock counts from it).
    Session(Protocol::LoginFields fields, Progress& progress, int64_t startUs);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sends each chunk, during the login and after it, to the trace.
    void setTrace(evidence::WireTraceWriter* trace);

    // Runs the login until it is decided, or until deadlineUs (monotonic; 0: no bound).
    LoginEnd login(int64_t deadlineUs);

    Protocol::LoginCore& core() { return *m_core; }
    int fd() const { return m_fd; }

    // ---- After the login ----
    // Encrypts (and traces) text for the host and queues it; sendPending() writes what the
    // socket takes now.
    void queueSend(std::string_view plain);
    bool sendPending(); // false on a socket error (the host is gone)
    size_t pendingBytes() const { return m_out.size() - m_outHead; }
    // Decrypts (and traces) a read in place.
    void decryptIncoming(char* data, size_t n);
    // Notes in the trace.
    void traceNote(const std::string& text);
    // Closes the socket (noting it in the trace).
    void close(const char* why);

private:
    uint32_t nowMs() const;
    void drainCore();

    std::unique_ptr<Protocol::LoginCore> m_core;
    Progress& m_progress;
    int64_t m_startUs;
    evidence::WireTraceWriter* m_trace = nullptr;
    Posix::Connector m_connector;
    int m_fd = -1;
    std::string m_out;
    size_t m_outHead = 0;
};

} // namespace Cli
