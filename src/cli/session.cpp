// The login's poll() loop: connect without blocking, then feed the core each read, each peer
// close and each deadline that passes, sending what it hands back.
#include "cli/session.h"

#include "cli/clock.h"
#include "evidence/wire_trace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cli {

using Protocol::LoginStep;

// Every time handed to the core below is milliseconds since startUs, from nowMs().
Session::Session(Protocol::LoginFields fields, Progress& progress, int64_t startUs)
    : m_core(std::make_unique<Protocol::LoginCore>(std::move(fields))), m_progress(progress),
      m_startUs(startUs) {
    m_core->setStepClock(monoUs);
}

Session::~Session() {
    if (m_fd >= 0)
        ::close(m_fd);
}

uint32_t Session::nowMs() const {
    return uint32_t((monoUs() - m_startUs) / 1000);
}

void Session::setTrace(evidence::WireTraceWriter* trace) {
    m_trace = trace;
    if (!trace) {
        m_core->setTraceHook({});
        return;
    }
    // The hook captures this, so the Session must outlive any call the core makes into it.
    m_core->setTraceHook([this](const Protocol::TraceChunk& c) {
        // A chunk is keyed when the cipher changed its bytes, or when the cipher is on and the
        // step is past connecting and the service reply.
        const LoginStep s = m_core->step();
        // The service request and its reply go in clear even when a key is given.
        const bool keyed =
            c.wire != c.plain || (m_core->cipher().enabled() && s != LoginStep::Connecting &&
                                  s != LoginStep::ServiceReply);
        m_trace->record(c.direction == Protocol::Direction::Sent ? evidence::Direction::Sent
                                                                 : evidence::Direction::Received,
                        c.wire, c.plain, c.plainMasked, keyed);
    });
}

void Session::traceNote(const std::string& text) {
    if (m_trace)
        m_trace->note(text);
}

// Forwards the core's messages to Progress, then queues its output and tries to send it at once.
void Session::drainCore() {
    for (const std::string& m : m_core->takeMessages())
        m_progress.message(m);
    std::string out = m_core->takeOutput();
    if (!out.empty()) {
        m_out.append(out);
        sendPending();
    }
}

bool Session::sendPending() {
    // MSG_DONTWAIT stops at a full socket buffer and leaves the rest queued from m_outHead;
    // MSG_NOSIGNAL makes a closed peer an error return rather than SIGPIPE.
    while (m_fd >= 0 && m_outHead < m_out.size()) {
        const ssize_t n = ::send(m_fd, m_out.data() + m_outHead, m_out.size() - m_outHead,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return false;
        }
        m_outHead += size_t(n);
    }
    // Resetting once all is sent keeps a sent prefix from piling up in the buffer.
    if (m_outHead == m_out.size()) {
        m_out.clear();
        m_outHead = 0;
    }
    return true;
}

LoginEnd Session::login(int64_t deadlineUs) {
    Protocol::LoginCore& core = *m_core;
    // The core can fail before any connection is tried; its messages are still drained.
    core.start(nowMs());
    drainCore();
    if (core.failed())
        return LoginEnd::failed;

    std::string err;
    if (!m_connector.start(core.address(), core.portNumber(), err)) {
        core.connectFailed(err, nowMs());
        drainCore();
        return LoginEnd::failed;
    }
    traceNote("connecting to " + core.address() + ":" + std::to_string(core.portNumber()));

    std::string buf;
    while (!core.done()) {
        // While connecting, poll waits for the connector's socket to become writable; afterwards
        // POLLIN is asked only while the core takes bytes, POLLOUT only while bytes are queued.
        const bool connecting = core.wantsConnect();
        pollfd p{};
        p.fd = connecting ? m_connector.fd() : m_fd;
        if (connecting)
            p.events = POLLOUT;
        else {
            if (core.readLimit() > 0)
                p.events |= POLLIN;
            if (pendingBytes() > 0)
                p.events |= POLLOUT;
        }
        // Both deadlines use 0 for none; the core's counts ms from startUs, so d = 1500 wakes at
        // startUs + 1,500,000 µs unless the overall deadline is sooner.
        int64_t wakeUs = deadlineUs;
        if (const auto d = core.deadline()) {
            const int64_t coreUs = m_startUs + int64_t(*d) * 1000;
            wakeUs = wakeUs ? std::min(wakeUs, coreUs) : coreUs;
        }
        // With no deadline, -1 lets poll wait without bound; otherwise 1,500 µs left gives 2 ms,
        // and the cap of 2^30 ms keeps the value within an int.
        int timeoutMs = -1;
        if (wakeUs) {
            const int64_t left = wakeUs - monoUs();
            // Round up, so the wake-up never comes before the deadline.
            timeoutMs = left <= 0 ? 0 : int(std::min<int64_t>((left + 999) / 1000, 1 << 30));
        }
        const int rc = ::poll(&p, 1, timeoutMs);
        if (rc < 0 && errno != EINTR) {
            // Nothing can be waited for any more: end the login as the socket's failure.
            const std::string why = std::strerror(errno);
            if (connecting)
                core.connectFailed(why, nowMs());
            else
                core.peerClosed(nowMs());
            drainCore();
            break;
        }
        // The overall deadline is checked before readiness is handled, so bytes that arrived in
        // the same wake never reach the core.
        if (deadlineUs && monoUs() >= deadlineUs && !core.done())
            return LoginEnd::overallTimeout;

        if (rc > 0 && connecting) {
            // A false finish with no error text leaves the core waiting for the next writability.
            if (m_connector.finish(err)) {
                m_fd = m_connector.release();
                traceNote("connected");
                core.connected(nowMs());
            } else if (!err.empty()) {
                core.connectFailed(err, nowMs());
            }
        } else if (rc > 0) {
            if (p.revents & POLLOUT)
                sendPending();
            // POLLHUP and POLLERR also lead to recv, so a close or error shows as a zero or failed
            // read and is reported as peerClosed.
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                const size_t limit = core.readLimit();
                if (limit > 0) {
                    // Never reads more than the core asked for, nor more than 64 KiB at once.
                    buf.resize(std::min<size_t>(limit, 64 * 1024));
                    const ssize_t n = ::recv(m_fd, buf.data(), buf.size(), MSG_DONTWAIT);
                    if (n > 0) {
                        core.received(std::string_view(buf.data(), size_t(n)), nowMs());
                    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        traceNote("connection closed by the host");
                        core.peerClosed(nowMs());
                    }
                }
            }
        }
        // The deadline is handled after this turn's I/O, so bytes read now reach the core first.
        if (!core.done())
            if (const auto d = core.deadline(); d && nowMs() >= *d)
                core.tick(nowMs());
        drainCore();
    }
    if (core.failed()) {
        // nullptr leaves no trace note; on success the socket stays open for the relay.
        close(nullptr);
        return LoginEnd::failed;
    }
    return LoginEnd::loggedIn;
}

void Session::queueSend(std::string_view plain) {
    std::string wire = m_core->encryptOutgoing(plain);
    // Swapping into an empty queue avoids copying the encrypted bytes.
    if (m_out.empty()) {
        m_out.swap(wire);
        m_outHead = 0;
    } else {
        m_out.append(wire);
    }
}

void Session::decryptIncoming(char* data, size_t n) {
    // With a trace the core returns the plaintext, which is copied back over the input; without
    // one the cipher decrypts in place.
    if (m_trace) {
        const std::string plain = m_core->decryptIncoming(std::string_view(data, n));
        std::copy(plain.begin(), plain.end(), data);
    } else {
        m_core->cipher().decrypt(data, n);
    }
}

void Session::close(const char* why) {
    if (m_fd < 0)
        return;
    if (why)
        traceNote(why);
    ::close(m_fd);
    // Marked closed, so later calls and the destructor do nothing.
    m_fd = -1;
}

} // namespace Cli
