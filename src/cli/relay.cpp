// The relay loop of `connect`. Standard input and output stay blocking (they may be shared
// with a shell); poll() says when each can move without waiting. The socket is non-blocking.
#include "cli/relay.h"

#include "cli/clock.h"
#include "cli/tty.h"
#include "evidence/transcript.h"
#include "protocol/line_ends.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cli {

namespace {

constexpr size_t kReadChunk = 256 * 1024;
constexpr size_t kSendQueueCap = 64 * 1024;

} // namespace

RelayResult relay(Session& s, const RelaySettings& cfg, evidence::TranscriptWriter* transcript) {
    RelayResult result;
    std::string outQ; // host output not yet written
    size_t outHead = 0;
    std::string buf(kReadChunk, '\0');
    std::string in(4096, '\0');
    bool inputOpen = true;
    bool hostOpen = true;
    int64_t lastHostUs = monoUs();
    Protocol::LineEndsToCr lineEnds;

    auto outPending = [&] { return outQ.size() - outHead; };
    // Writes as much of the queue as standard output takes; false on an output error.
    auto writeOut = [&]() -> bool {
        while (outPending() > 0) {
            const ssize_t n = ::write(cfg.outFd, outQ.data() + outHead, outPending());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                result.error = std::strerror(errno);
                return false;
            }
            outHead += size_t(n);
            // A write to a slow reader may have blocked; the socket was not read meanwhile.
            lastHostUs = std::max(lastHostUs, monoUs());
            break; // once per readiness: a blocking write may have taken only part
        }
        if (outHead == outQ.size()) {
            outQ.clear();
            outHead = 0;
        }
        return true;
    };

    for (;;) {
        if (!hostOpen && outPending() == 0) {
            result.end = RelayEnd::hostClosed;
            break;
        }
        pollfd fds[3]{};
        int nfds = 0;
        int sockIx = -1, inIx = -1, outIx = -1;
        if (hostOpen) {
            short ev = 0;
            if (outPending() < kOutputQueueCap)
                ev |= POLLIN;
            if (s.pendingBytes() > 0)
                ev |= POLLOUT;
            sockIx = nfds;
            fds[nfds++] = {s.fd(), ev, 0};
        }
        if (inputOpen && hostOpen && s.pendingBytes() < kSendQueueCap) {
            inIx = nfds;
            fds[nfds++] = {cfg.inFd, POLLIN, 0};
        }
        if (outPending() > 0) {
            outIx = nfds;
            fds[nfds++] = {cfg.outFd, POLLOUT, 0};
        }
        // While the socket is not read (standard output is behind), the host's silence is
        // ours: the quiet time counts only while its text could come in.
        if (outPending() >= kOutputQueueCap)
            lastHostUs = monoUs();
        int timeoutMs = -1;
        if (!inputOpen && hostOpen && s.pendingBytes() == 0) {
            const int64_t left = lastHostUs + cfg.quietUs - monoUs();
            if (left <= 0) {
                result.end = RelayEnd::inputEnded;
                break;
            }
            timeoutMs = int((left + 999) / 1000);
        }
        const int rc = ::poll(fds, nfds_t(nfds), timeoutMs);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            result.end = RelayEnd::socketError;
            result.error = std::strerror(errno);
            break;
        }
        if (rc == 0)
            continue;

        if (outIx >= 0 && (fds[outIx].revents & (POLLOUT | POLLERR | POLLHUP))) {
            if (!writeOut()) {
                result.end = RelayEnd::outputError;
                break;
            }
        }
        if (sockIx >= 0) {
            const short re = fds[sockIx].revents;
            if ((re & POLLOUT) && !s.sendPending()) {
                hostOpen = false;
                continue;
            }
            if (re & (POLLIN | POLLHUP | POLLERR)) {
                const size_t room = std::min(kReadChunk, kOutputQueueCap - outPending());
                const ssize_t n = ::recv(s.fd(), buf.data(), room, MSG_DONTWAIT);
                if (n > 0) {
                    lastHostUs = monoUs();
                    s.decryptIncoming(buf.data(), size_t(n));
                    if (transcript)
                        transcript->write(std::string_view(buf.data(), size_t(n)));
                    size_t done = 0;
                    if (outPending() == 0) {
                        // Straight out when nothing waits and the output is ready: no copy
                        // into the queue.
                        pollfd o{cfg.outFd, POLLOUT, 0};
                        if (::poll(&o, 1, 0) > 0 && (o.revents & POLLOUT)) {
                            const ssize_t w = ::write(cfg.outFd, buf.data(), size_t(n));
                            if (w < 0 && errno != EINTR && errno != EAGAIN) {
                                result.end = RelayEnd::outputError;
                                result.error = std::strerror(errno);
                                break;
                            }
                            done = w > 0 ? size_t(w) : 0;
                            lastHostUs = std::max(lastHostUs, monoUs());
                        }
                    }
                    outQ.append(buf.data() + done, size_t(n) - done);
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    hostOpen = false;
                    s.traceNote("connection closed by the host");
                }
            }
        }
        if (inIx >= 0 && (fds[inIx].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(cfg.inFd, in.data(), in.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                inputOpen = false;
                lastHostUs = std::max(lastHostUs, monoUs());
                s.traceNote("end of input");
                continue;
            }
            std::string_view typed(in.data(), size_t(n));
            bool escape = false;
            if (cfg.rawTty) {
                const size_t at = typed.find(char(kEscapeKey));
                if (at != std::string_view::npos) {
                    typed = typed.substr(0, at);
                    escape = true;
                }
            }
            if (cfg.lineEndsToCr)
                typed = typed.substr(0, lineEnds.convert(in.data(), typed.size()));
            if (!typed.empty()) {
                s.queueSend(typed);
                s.sendPending();
            }
            if (escape) {
                result.end = RelayEnd::escaped;
                break;
            }
        }
        if (outPending() > 0 && outIx < 0) {
            // New output: try it at once (standard output is usually ready).
            pollfd p{cfg.outFd, POLLOUT, 0};
            if (::poll(&p, 1, 0) > 0 && !writeOut()) {
                result.end = RelayEnd::outputError;
                break;
            }
        }
    }
    // Whatever ended the session, what the host said last goes out first.
    while (result.end != RelayEnd::outputError && outPending() > 0)
        if (!writeOut())
            result.end = RelayEnd::outputError;
    // Typed text still queued for the host goes out before the close (briefly).
    const int64_t until = monoUs() + 1000000;
    while (s.fd() >= 0 && hostOpen && s.pendingBytes() > 0 && monoUs() < until) {
        pollfd p{s.fd(), POLLOUT, 0};
        if (::poll(&p, 1, 100) > 0 && !s.sendPending())
            break;
    }
    return result;
}

} // namespace Cli
