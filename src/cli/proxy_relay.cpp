// The relay's poll() loop and its connections.
#include "cli/proxy_relay.h"

#include "cli/clock.h"
#include "cli/proxy_decode.h"
#include "evidence/clock.h"
#include "evidence/transcript.h"
#include "evidence/wire_trace.h"
#include "posix/connector.h"
#include "protocol/reply.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace Cli {

namespace {

// Set from the signal handler and tested at the top of each pass of run(); a poll() interrupted by
// the signal fails with EINTR, so the test runs again at once.
std::atomic<bool> g_stop{false};

extern "C" void onStopSignal(int) {
    g_stop = true;
}

// IPv4 gives host:port; any other family is read as IPv6 and gives [host]:port.
std::string peerName(const sockaddr_storage& a) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        port = ntohs(v4->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    port = ntohs(v6->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

// One direction: the shaper between the socket it reads and the one it writes.
struct Flow {
    FaultShaper shaper;
    bool ended = false;    // the source closed
    bool shutDown = false; // the end was passed on to the destination
    bool blocked = false;  // the destination took no more: wait until it is writable
    int64_t bytes = 0;     // read from the source
};

// One accepted client and its host. client and host are -1 while not open or once closed;
// connecting holds the attempt until finishConnect takes its descriptor.
struct Link {
    long id = 0;
    std::string peer;
    int client = -1, host = -1;
    std::unique_ptr<Posix::Connector> connecting;
    Flow up, down; // up: client to host; down: host to client
    std::unique_ptr<ProxyDecoder> decoder;
    int64_t openedUs = 0;
    std::string openedAt; // local time, to the millisecond
    std::string closedBy;
    // Set only by end(); run() drops done links at the end of each pass.
    bool done = false;
};

class Relay {
public:
    explicit Relay(const RelaySettings& s) : m_s(s) {}
    long run(int listenFd);

private:
    void accept(int listenFd);
    void finishConnect(Link& l);
    void readSide(Link& l, bool fromClient);
    void writeSide(Link& l, bool toClient);
    void settle(Link& l);
    void end(Link& l, const std::string& why);
    void trace(Link& l, bool fromClient, std::string_view wire, const DecodedChunk& d);

    // Held by reference: the caller's settings must outlive the run.
    const RelaySettings& m_s;
    std::list<Link> m_links;
    evidence::LocalStamp m_stamp;
    // m_accepted numbers the links and limits accepting against count; m_ended limits the loop
    // itself.
    long m_accepted = 0, m_ended = 0;
};

// Accepts until accept4 fails, which on the non-blocking socket includes no client waiting, or
// until count connections were accepted even if more wait.
void Relay::accept(int listenFd) {
    for (;;) {
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &len,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        Link& l = m_links.emplace_back();
        l.id = ++m_accepted;
        l.peer = peerName(from);
        l.client = fd;
        l.openedUs = monoUs();
        char stamp[24];
        const int n = m_stamp.format(evidence::systemWallMs(), stamp);
        l.openedAt.assign(stamp + 11, std::size_t(n - 11)); // the time of day
        const FaultSettings none{};
        // Only one direction is shaped, as toHost picks; the other gets default settings, which
        // hold nothing back and pass bytes on as they come.
        l.up.shaper = FaultShaper(m_s.toHost ? m_s.faults : none);
        l.down.shaper = FaultShaper(m_s.toHost ? none : m_s.faults);
        l.decoder = std::make_unique<ProxyDecoder>(m_s.key);
        if (m_s.trace) {
            m_s.trace->setTag("#" + std::to_string(l.id));
            m_s.trace->note(
                "accepted " + l.peer + ", connecting to " + m_s.host + ":" + m_s.port +
                (m_s.key.empty() ? " (no key: bytes under a key are traced as they are)" : ""));
        }
        l.connecting = std::make_unique<Posix::Connector>();
        std::string err;
        const int32_t port = Protocol::parsePort(m_s.port);
        if (port <= 0)
            err = "not a port: " + m_s.port;
        // A failed start ends the link at once: it stays in m_links as done until the pass ends.
        if (port <= 0 || !l.connecting->start(m_s.host, uint16_t(port), err))
            end(l, "the host " + m_s.host + ":" + m_s.port + " cannot be reached: " + err);
        if (m_s.count && m_accepted >= m_s.count)
            return;
    }
}

// A false result with no error leaves the attempt pending, so the next pass polls its descriptor
// for POLLOUT again.
void Relay::finishConnect(Link& l) {
    std::string err;
    if (l.connecting->finish(err)) {
        l.host = l.connecting->release();
        l.connecting.reset();
        if (m_s.trace) {
            m_s.trace->setTag("#" + std::to_string(l.id));
            m_s.trace->note("connected to the host");
        }
    } else if (!err.empty()) {
        end(l, "the host " + m_s.host + ":" + m_s.port + " cannot be reached: " + err);
    }
}

// Notes are taken even without a working trace, so they do not pile up in the decoder. Only the
// host's session text goes to the transcript.
void Relay::trace(Link& l, bool fromClient, std::string_view wire, const DecodedChunk& d) {
    evidence::WireTraceWriter* t = m_s.trace;
    if (t && !t->failed()) {
        t->setTag("#" + std::to_string(l.id));
        t->record(fromClient ? evidence::Direction::Sent : evidence::Direction::Received, wire,
                  d.plain, d.masked, d.keyed);
        for (const std::string& n : l.decoder->takeNotes())
            t->note(n);
    } else {
        l.decoder->takeNotes();
    }
    if (!fromClient && d.sessionAt != std::string::npos && m_s.transcript)
        m_s.transcript->write(std::string_view(d.plain).substr(d.sessionAt));
}

// Reads no more than the shaper has room for: with 200 KiB buffered, 56 KiB at most.
void Relay::readSide(Link& l, bool fromClient) {
    Flow& f = fromClient ? l.up : l.down;
    const int fd = fromClient ? l.client : l.host;
    char buf[64 * 1024];
    const std::size_t room =
        FaultShaper::kBufferCap - std::min(FaultShaper::kBufferCap, f.shaper.buffered());
    if (room == 0 || f.ended)
        return;
    const ssize_t n = ::recv(fd, buf, std::min(room, sizeof buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // recv returning 0 or failing both count as the source ending; closedBy keeps whichever side
    // ended first.
    if (n <= 0) {
        f.ended = true;
        f.shaper.sourceEnded();
        if (l.closedBy.empty())
            l.closedBy = fromClient ? "closed by the client" : "closed by the host";
        return;
    }
    const std::string_view wire(buf, std::size_t(n));
    f.bytes += n;
    // Decoded and traced before shaping: the trace shows bytes as they were read, not as
    // delivered.
    const DecodedChunk d = fromClient ? l.decoder->fromClient(wire) : l.decoder->fromHost(wire);
    trace(l, fromClient, wire, d);
    f.shaper.push(wire, monoUs());
}

// Writes what the shaper allows until it gives nothing, the socket would block, or the shaper is
// paced or cut. The host side is skipped while it is still connecting.
void Relay::writeSide(Link& l, bool toClient) {
    Flow& f = toClient ? l.down : l.up;
    const int fd = toClient ? l.client : l.host;
    if (fd < 0)
        return;
    // Cleared on each try, and set again only if this send would block; run() asks for POLLOUT
    // only while it is set.
    f.blocked = false;
    for (;;) {
        const int64_t now = monoUs();
        const std::string_view r = f.shaper.ready(now);
        if (r.empty())
            return;
        const ssize_t n = ::send(fd, r.data(), r.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                f.blocked = true;
                return;
            }
            // A send error ends the whole link, both directions.
            return end(l, std::string(toClient ? "the client" : "the host") +
                              " went away: " + std::strerror(errno));
        }
        f.shaper.wrote(std::size_t(n), monoUs());
        if (f.shaper.paced() || f.shaper.cutReached())
            return; // one piece per pass: the next one waits for its gap
    }
}

// A cut closes both sockets at once. Otherwise a direction whose source ended and whose shaper has
// delivered everything passes the end on with shutdown(SHUT_WR), but only once the host is
// connected.
void Relay::settle(Link& l) {
    if (l.done)
        return;
    if (l.up.shaper.cutReached() || l.down.shaper.cutReached())
        return end(l, "cut at " + std::to_string(m_s.faults.cutAfter) + " bytes");
    const auto pass = [](Flow& f, int fd) {
        if (f.ended && !f.shutDown && f.shaper.finished() && fd >= 0) {
            ::shutdown(fd, SHUT_WR);
            f.shutDown = true;
        }
    };
    if (!l.connecting) {
        pass(l.up, l.host);
        pass(l.down, l.client);
    }
    // A host that closed ends the link once its last bytes reached the client; a client's close
    // alone only half-closes toward the host, which may still answer.
    if ((l.up.shutDown && l.down.shutDown) || (l.down.ended && l.down.shutDown))
        end(l, l.closedBy);
}

// Runs at most once per link: logs the outcome, closes both descriptors and drops a pending
// connect; run() removes the link afterwards.
void Relay::end(Link& l, const std::string& why) {
    if (l.done)
        return;
    l.done = true;
    ++m_ended;
    if (m_s.trace) {
        m_s.trace->setTag("#" + std::to_string(l.id));
        m_s.trace->note(why);
    }
    if (!m_s.quiet) {
        const std::string outcome =
            l.decoder->outcome().empty() ? "login not seen" : l.decoder->outcome();
        std::fprintf(stderr,
                     "quillon-cli proxy: #%ld %s opened %s: %s; %lld bytes to the host, %lld to "
                     "the client; %s after %.3f s\n",
                     l.id, l.peer.c_str(), l.openedAt.c_str(), outcome.c_str(),
                     (long long)l.up.bytes, (long long)l.down.bytes, why.c_str(),
                     double(monoUs() - l.openedUs) / 1e6);
    }
    if (l.client >= 0)
        ::close(l.client);
    if (l.host >= 0)
        ::close(l.host);
    l.client = l.host = -1;
    l.connecting.reset();
}

// Each pass rebuilds the poll set from the links, waits at most until the earliest shaper time,
// reads what is ready, then tries writes and settles every link.
long Relay::run(int listenFd) {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    std::vector<pollfd> fds;
    std::vector<std::pair<Link*, int>> who; // for each pollfd after the first: link and side
    while (!g_stop && !(m_s.count && m_ended >= m_s.count)) {
        fds.clear();
        who.clear();
        const bool accepting = !m_s.count || m_accepted < m_s.count;
        // The listening socket keeps index 0 even with no events once count was accepted, so
        // fds[i] always belongs to who[i - 1].
        fds.push_back({listenFd, short(accepting ? POLLIN : 0), 0});
        const int64_t now = monoUs();
        int64_t wake = 0;
        for (Link& l : m_links) {
            const auto events = [&](Flow& in, Flow& out) {
                short e = 0;
                // A side is read only while its source is open and its flow has room; POLLOUT is
                // asked only while a write would block.
                if (!in.ended && in.shaper.buffered() < FaultShaper::kBufferCap)
                    e |= POLLIN;
                if (out.blocked)
                    e |= POLLOUT;
                return e;
            };
            // A side with nothing to wait for is left out, so a hang-up it reported cannot
            // wake the loop again and again while its data waits for room.
            const short ce = events(l.up, l.down);
            // A descriptor of -1 makes poll() skip the entry but keeps it in place beside who.
            fds.push_back({ce ? l.client : -1, ce, 0});
            who.emplace_back(&l, 0);
            if (l.connecting) {
                // A connecting host waits for POLLOUT to learn how the connect ended; side 2
                // routes it to finishConnect.
                fds.push_back({l.connecting->fd(), POLLOUT, 0});
            } else {
                const short he = events(l.down, l.up);
                fds.push_back({he ? l.host : -1, he, 0});
            }
            who.emplace_back(&l, l.connecting ? 2 : 1);
            // A blocked flow waits for POLLOUT, not for the clock, so its time is left out.
            for (const Flow* f : {&l.up, &l.down})
                if (const auto w = f->shaper.wakeUs(now); w && !f->blocked)
                    wake = wake ? std::min(wake, *w) : *w;
        }
        // Rounded up to whole milliseconds so poll() does not wake before the shaper's time: 1500
        // µs gives 2 ms; with no time to wait for, poll() blocks.
        const int timeout = wake ? int(std::max<int64_t>(0, (wake - now + 999) / 1000)) : -1;
        const int rc = ::poll(fds.data(), fds.size(), timeout);
        if (rc < 0 && errno != EINTR)
            break;
        if (rc > 0 && (fds[0].revents & POLLIN))
            accept(listenFd);
        for (std::size_t i = 1; rc > 0 && i < fds.size(); ++i) {
            Link& l = *who[i - 1].first;
            const short ev = fds[i].revents;
            // Links ended earlier in this pass, by a failed connect or a write, are skipped.
            if (!ev || l.done)
                continue;
            const int side = who[i - 1].second;
            if (side == 2)
                finishConnect(l);
            else if (ev & (POLLIN | POLLHUP | POLLERR))
                readSide(l, side == 0);
        }
        // Writes are tried on every live link each pass, not only after POLLOUT, since releases
        // that wait on time bring no event.
        for (Link& l : m_links) {
            if (!l.done && !l.connecting) {
                writeSide(l, false);
                if (!l.done)
                    writeSide(l, true);
            }
            settle(l);
        }
        m_links.remove_if([](const Link& l) { return l.done; });
    }
    // On a stop signal every link still open is ended and logged.
    for (Link& l : m_links)
        end(l, "the proxy stopped");
    // The number accepted, not the number ended.
    return m_accepted;
}

} // namespace

long runRelay(int listenFd, const RelaySettings& s) {
    Relay r(s);
    return r.run(listenFd);
}

} // namespace Cli
