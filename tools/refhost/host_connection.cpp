#include "host_connection.h"

#include "host_loop.h"
#include "host_session_text.h"
#include "login_throttle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace RefHost {

namespace {

constexpr std::size_t kWriteHighWater = 64 * 1024; // input waits while more waits to go out
constexpr int64_t kKillAfterMs = 2000;             // a closing socket that cannot flush is aborted
constexpr int kReadsPerWake = 4;                   // then the loop's other sessions get a turn
constexpr std::size_t kHeldWhileWaiting = 16 * 1024; // input taken while the login waits

QByteArray bytesOf(const std::string& text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

Protocol::HostLoginLimits loginLimits(const HostSettings& s) {
    Protocol::HostLoginLimits l;
    l.serviceTimeoutMs = s.serviceTimeoutMs;
    l.loginTimeoutMs = s.loginTimeoutMs;
    l.replyGapMs = s.replyGapMs;
    l.maxLineLength = std::size_t(qMax(0, s.maxLineLength));
    return l;
}

// The key delta's random bytes, all of them from one call.
void systemRandom(unsigned char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::getrandom(out + got, n - got, 0);
        if (r > 0)
            got += std::size_t(r);
        else if (r < 0 && errno != EINTR)
            std::abort(); // no randomness: no key delta may go out
    }
}

} // namespace

HostConnection::HostConnection(HostLoop& loop, const SessionShared& shared, int fd, int id,
                               const QHostAddress& from, QByteArray peer)
    : m_loop(loop), m_shared(shared), m_cfg(shared.cfg), m_fd(fd), m_id(id), m_from(from),
      m_peer(std::move(peer)),
      m_login(shared.users, loginLimits(shared.cfg), systemRandom, loop.now()) {
    m_login.setAnswerDelay([this](std::string_view user, bool granted, int64_t nowMs) -> int64_t {
        const QByteArray name(user.data(), qsizetype(user.size()));
        const LoginThrottle::Answer a = m_shared.throttle.answer(m_from, name, granted, nowMs);
        // Each slow-down is told once, when it first holds an answer; never the password.
        for (const QByteArray& note : slowDownNotes(a, SessionText::printable(name)))
            log(LogLevel::Warn, LogKind::Other, note);
        return a.waitMs;
    });
}

HostConnection::~HostConnection() {
    ::close(m_fd);
}

// The socket came with keep-alive probes and without Nagle's delay from the listening socket.
void HostConnection::begin() {
    log(LogLevel::Debug, LogKind::Other, "connected");
}

HostConnection::Phase HostConnection::phase() const {
    if (m_closing || m_login.finished())
        return Phase::Closing;
    if (m_login.servicePending())
        return Phase::Service;
    return m_login.granted() ? Phase::Shell : Phase::Login;
}

qint64 HostConnection::bufferedBytes() const {
    return qint64(m_out.capacity() > 15 ? m_out.capacity() : 0) + m_line.capacity() +
           m_pending.capacity() + qint64(m_login.heldBytes());
}

void HostConnection::log(LogLevel level, LogKind kind, const QByteArray& event) const {
    if (m_shared.log.enabled(level))
        m_shared.log.write(level, kind,
                           '#' + QByteArray::number(m_id) + ' ' + m_peer + ": " + event,
                           m_loop.now());
}

// A login's own events: a refused login is a warning, a granted one the login's line, the
// steps before them detail.
void HostConnection::logLoginEvent(const std::string& event) const {
    const std::string_view e = event;
    if (e.rfind("login refused", 0) == 0)
        return log(LogLevel::Warn, LogKind::LoginFailed, bytesOf(event));
    if (e.rfind("login granted", 0) == 0)
        return log(LogLevel::Info, LogKind::Other, bytesOf(event));
    log(LogLevel::Debug, LogKind::Other, bytesOf(event));
}

// ---- Events from the loop -----------------------------------------------------------------

void HostConnection::onEvents(uint32_t events) {
    if (m_finished)
        return;
    if (events & (EPOLLERR | EPOLLHUP)) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
        return lost(err ? err : ECONNRESET);
    }
    if (events & EPOLLOUT) {
        flushOut();
        if (m_floodLeft > 0)
            feedFlood();
    }
    if (m_finished)
        return;
    pump();
}

void HostConnection::onDeadline() {
    if (m_finished)
        return;
    const int64_t now = m_loop.now();
    if (m_killDue && now >= m_killDue) {
        // The client reads nothing: it cannot hold the connection open.
        const linger abort{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        return finish();
    }
    if (m_closeDue && now >= m_closeDue) {
        m_closeDue = 0;
        return closeNow(m_closeReason);
    }
    if (!m_closing && !m_login.sessionOpen()) {
        const std::optional<int64_t> due = m_login.deadline();
        if (due && now >= *due)
            return loginTick();
    }
    if (m_idleDue && now >= m_idleDue) {
        m_idleDue = 0;
        if (phase() == Phase::Shell) {
            send("\r\nIdle too long, closing.\r\n");
            closeAfter(m_cfg.closeDelayMs, "idle timeout");
        }
    }
}

int64_t HostConnection::nextDue() const {
    if (m_finished)
        return 0;
    if (m_killDue)
        return m_killDue;
    if (m_closeDue)
        return m_closeDue;
    int64_t due = 0;
    if (!m_closing && !m_login.sessionOpen())
        due = m_login.deadline().value_or(0);
    if (m_idleDue && (!due || m_idleDue < due))
        due = m_idleDue;
    return due;
}

void HostConnection::update() {
    if (m_finished)
        return;
    uint32_t events = 0;
    if (m_closing && !m_killDue)
        events = EPOLLIN | EPOLLRDHUP; // read and dropped until the close
    else if (!m_closing && m_floodLeft == 0 && m_out.size() < kWriteHighWater && !heldFull())
        events = EPOLLIN | EPOLLRDHUP;
    if (!m_out.empty() || (m_floodLeft > 0 && phase() == Phase::Shell))
        events |= EPOLLOUT;
    m_loop.setInterest(*this, events);
    const int64_t due = nextDue();
    if (due && (!place.armedAt || due < place.armedAt))
        m_loop.arm(*this, due);
}

// Takes in what the client sent, as long as nothing holds it back: a wait of the login, a
// closing session, a flood in progress, or output the client is not reading.
void HostConnection::pump() {
    if (m_finished)
        return;
    if (phase() == Phase::Closing)
        return discardInput();
    int reads = 0;
    while (m_floodLeft == 0 && phase() != Phase::Closing && m_out.size() < kWriteHighWater) {
        if (!m_pending.isEmpty()) {
            shellInput(std::exchange(m_pending, {}));
            continue;
        }
        if (heldFull() || reads++ == kReadsPerWake)
            break;
        char* buf = m_loop.readBuffer();
        const ssize_t n = ::recv(m_fd, buf, HostLoop::kReadChunk, 0);
        if (n > 0) {
            if (phase() == Phase::Shell)
                touchIdle();
            takeIn(buf, std::size_t(n));
            if (std::size_t(n) < HostLoop::kReadChunk && m_pending.isEmpty())
                break; // all there was: epoll tells when more comes
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n < 0)
            return lost(errno);
        // The client closed its end: what is queued for it still goes out.
        return closeNow(phase() == Phase::Shell ? "client closed" : "client closed during login");
    }
}

// While the login waits, what the client sends is kept by the login, unread, up to a bound; the
// end of its input is seen at once (the session then ends as when it is not waiting).
bool HostConnection::heldFull() const {
    return m_login.holding() && m_login.heldBytes() >= kHeldWhileWaiting;
}

// Nothing more is answered once the session closes; the end of input ends it at once.
void HostConnection::discardInput() {
    for (int reads = 0; reads < kReadsPerWake; ++reads) {
        const ssize_t n = ::recv(m_fd, m_loop.readBuffer(), HostLoop::kReadChunk, 0);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            finish();
        return;
    }
}

void HostConnection::takeIn(const char* data, std::size_t n) {
    // What a chunk of input brings out (echoes, above all) goes out in one write.
    m_batching = true;
    // The clock read now, not at the start of the loop's batch: the reply gap the login may
    // start here counts from the reply's write, which follows at once; a batch of many clients
    // takes milliseconds.
    m_login.received(std::string_view(data, n), steadyMsRoundedUp());
    afterLogin();
    m_batching = false;
    flushOut();
}

// A wait or a time limit of the login has come.
void HostConnection::loginTick() {
    if (m_finished || m_closing)
        return;
    m_login.tick(steadyMsRoundedUp()); // as in takeIn: the next gap counts from here
    afterLogin();
    pump();
}

// Sends what the login has to send, logs its events and follows where it has got to; once the
// session is open, runs the shell on what the client typed.
void HostConnection::afterLogin() {
    if (m_finished || m_closing)
        return;
    write(m_login.takeOutput());
    for (const std::string& event : m_login.takeEvents())
        logLoginEvent(event);
    if (m_login.refused())
        // The client closes on a refusal; it must see the line before it sees the host close.
        return closeAfter(m_cfg.closeDelayMs, bytesOf(m_login.closeReason()));
    if (m_login.timedOut())
        return closeNow(bytesOf(m_login.closeReason()));
    if (m_login.granted() && !m_granted) {
        m_granted = true;
        m_shared.loggedIn(m_from);
        touchIdle();
    }
    if (m_login.holding()) {
        // The wait counts from when the reply is on the wire: a reply still queued would leave
        // in one piece with the text after the wait, which the client drops.
        flushOut();
        return;
    }
    if (!m_login.sessionOpen())
        return;
    if (!m_greeted) {
        m_greeted = true;
        greet();
    }
    shellInput(bytesOf(m_login.takeInput()));
}

void HostConnection::shellInput(const QByteArray& plain) {
    for (qsizetype i = 0; i < plain.size(); ++i) {
        if (phase() == Phase::Closing)
            return;
        if (m_floodLeft > 0) {
            m_pending = plain.mid(i);
            return;
        }
        shellByte(plain[i]);
    }
}

void HostConnection::touchIdle() {
    if (m_cfg.idleTimeoutMs > 0)
        m_idleDue = m_loop.now() + m_cfg.idleTimeoutMs;
}

// ---- Sending and closing ------------------------------------------------------------------

void HostConnection::send(const QByteArray& plain) {
    if (m_finished || plain.isEmpty())
        return;
    write(m_login.encryptOutgoing({plain.constData(), std::size_t(plain.size())}));
}

void HostConnection::write(const std::string& wire) {
    if (m_finished || wire.empty())
        return;
    m_out += wire;
    if (!m_batching)
        flushOut();
}

// Into the system at once: a client that sent its request and half-closed gets its answer.
void HostConnection::flushOut() {
    if (m_finished || m_out.empty())
        return;
    std::size_t sent = 0;
    while (sent < m_out.size()) {
        const ssize_t n = ::send(m_fd, m_out.data() + sent, m_out.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        return lost(n < 0 ? errno : EPIPE);
    }
    if (sent == m_out.size())
        std::string().swap(m_out); // no buffer kept while nothing waits
    else
        m_out.erase(0, sent);
    if (sent > 0 && phase() == Phase::Shell)
        touchIdle();
    if (m_out.empty() && m_killDue)
        finish(); // everything went out before the close
}

// The connection failed under the session.
void HostConnection::lost(int err) {
    if (m_finished)
        return;
    if (m_closeReason.isEmpty()) {
        if (err == ECONNRESET || err == EPIPE)
            m_closeReason =
                phase() == Phase::Shell ? "client closed" : "client closed during login";
        else
            m_closeReason = QByteArray("connection lost: ") + std::strerror(err);
    }
    m_out.clear();
    finish();
}

void HostConnection::closeAfter(int ms, const QByteArray& why) {
    m_closing = true;
    m_floodLeft = 0;
    m_line.clear();
    m_pending.clear();
    m_idleDue = 0;
    m_closeReason = why;
    m_closeDue = m_loop.now() + qMax(0, ms);
}

void HostConnection::closeNow(const QByteArray& why) {
    if (m_finished)
        return;
    m_closing = true;
    m_closeReason = why;
    m_floodLeft = 0;
    m_idleDue = 0;
    m_closeDue = 0;
    flushOut();
    if (m_finished)
        return;
    if (m_out.empty())
        return finish();
    m_killDue = m_loop.now() + kKillAfterMs; // a client that reads nothing cannot hold it open
}

// The loop closes the descriptor and drops the session after this.
void HostConnection::finish() {
    if (m_finished)
        return;
    m_finished = true;
    m_idleDue = m_closeDue = m_killDue = 0;
    // A service refused or a login that took too long is a failed login; a refused login has
    // had its own line.
    const bool failed = m_login.timedOut() || (m_login.refused() && m_login.userName().empty());
    if (failed)
        log(LogLevel::Warn, LogKind::LoginFailed, "closed (" + m_closeReason + ")");
    else
        log(LogLevel::Debug, LogKind::Other, "closed (" + m_closeReason + ")");
}

} // namespace RefHost
