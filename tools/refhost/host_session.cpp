#include "host_session.h"

#include "host_deadline_sweep.h"

#include "host_session_text.h"
#include "login_throttle.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpSocket>

#include <algorithm>
#include <climits>

namespace RefHost {

namespace {

std::string_view bytesView(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}

QByteArray bytesOf(const std::string& text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

constexpr qint64 kReadChunk = 4096;           // bytes taken from the socket at a time
constexpr qint64 kReadBuffer = 16 * 1024;     // the socket's own read buffer; TCP holds the rest
constexpr qint64 kWriteHighWater = 64 * 1024; // input waits while more than this waits to go out
constexpr int kKillAfterMs = 2000;            // a closing socket that cannot flush is aborted

Protocol::HostLoginLimits loginLimits(const HostSettings& s) {
    Protocol::HostLoginLimits l;
    l.serviceTimeoutMs = s.serviceTimeoutMs;
    l.loginTimeoutMs = s.loginTimeoutMs;
    l.replyGapMs = s.replyGapMs;
    l.maxLineLength = std::size_t(qMax(0, s.maxLineLength));
    return l;
}

void systemRandom(unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(QRandomGenerator::system()->bounded(256));
}

} // namespace

std::optional<std::string_view>
HostSession::DirectoryUsers::serviceKey(std::string_view service) const {
    const HostService* s =
        m_dir.findService(QByteArray::fromRawData(service.data(), qsizetype(service.size())));
    if (!s)
        return std::nullopt;
    return bytesView(s->key);
}

std::optional<std::string_view> HostSession::DirectoryUsers::password(std::string_view service,
                                                                      std::string_view user) const {
    const HostService* s =
        m_dir.findService(QByteArray::fromRawData(service.data(), qsizetype(service.size())));
    const HostUser* u =
        s ? s->findUser(QByteArray::fromRawData(user.data(), qsizetype(user.size()))) : nullptr;
    if (!u)
        return std::nullopt;
    return bytesView(u->password);
}

HostSession::HostSession(QTcpSocket* socket, const HostDirectory& dir, const HostSettings& settings,
                         int id, LogFn logFn, QObject* parent)
    : QObject(parent), m_sock(socket), m_cfg(settings), m_id(id), m_log(std::move(logFn)),
      m_users(dir), m_login(m_users, loginLimits(settings), systemRandom, steadyMs()) {
    m_sock->setParent(this);
    m_sock->setReadBufferSize(kReadBuffer);
    // Half-open connections of idle shells are found by the system's keep-alive probes.
    m_sock->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    m_sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_peer =
        m_sock->peerAddress().toString().toLatin1() + ':' + QByteArray::number(m_sock->peerPort());
    m_login.setAnswerDelay([this](std::string_view user, bool granted, int64_t nowMs) -> int64_t {
        if (!m_throttle)
            return 0;
        const QByteArray name(user.data(), qsizetype(user.size()));
        const LoginThrottle::Answer a = m_throttle->answer(m_address, name, granted, nowMs);
        // Each slow-down is told once, when it first holds an answer; never the password.
        for (const QByteArray& note : slowDownNotes(a, SessionText::printable(name)))
            log(note);
        return a.waitMs;
    });

    for (QTimer* t : {&m_gapTimer, &m_closeTimer, &m_killTimer})
        t->setSingleShot(true);
    connect(&m_gapTimer, &QTimer::timeout, this, [this] {
        m_gapArmedFor = -1;
        loginTick();
    });
    connect(&m_closeTimer, &QTimer::timeout, this, [this] { closeNow(m_closeReason); });
    connect(&m_killTimer, &QTimer::timeout, this, [this] {
        m_sock->abort();
        finish();
    });

    connect(m_sock, &QTcpSocket::readyRead, this, &HostSession::pump);
    connect(m_sock, &QTcpSocket::bytesWritten, this, [this] {
        if (phase() == Phase::Shell && m_cfg.idleTimeoutMs > 0)
            m_idleDue = steadyMs() + m_cfg.idleTimeoutMs;
        if (m_floodLeft > 0)
            feedFlood();
        pump();
    });
    connect(m_sock, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (m_sock->state() != QAbstractSocket::UnconnectedState)
            return; // disconnected follows
        if (m_closeReason.isEmpty())
            m_closeReason = e == QAbstractSocket::RemoteHostClosedError
                                ? QByteArray(phase() == Phase::Shell ? "client closed"
                                                                     : "client closed during login")
                                : "connection lost: " + m_sock->errorString().toLatin1();
        finish();
    });
    connect(m_sock, &QTcpSocket::disconnected, this, [this] {
        if (m_closeReason.isEmpty())
            m_closeReason =
                phase() == Phase::Shell ? "client closed" : "client closed during login";
        finish();
    });

    log("connected");
    DeadlineSweep::local().add(this);
}

HostSession::Phase HostSession::phase() const {
    if (m_closing || m_login.finished())
        return Phase::Closing;
    if (m_login.servicePending())
        return Phase::Service;
    return m_login.granted() ? Phase::Shell : Phase::Login;
}

void HostSession::checkDeadlines(qint64 nowMs) {
    if (m_finished)
        return;
    if (!m_closing && !m_login.sessionOpen()) {
        const std::optional<int64_t> due = m_login.deadline();
        if (due && nowMs >= *due)
            return loginTick();
    }
    if (m_idleDue && nowMs >= m_idleDue) {
        m_idleDue = 0;
        if (phase() == Phase::Shell) {
            send("\r\nIdle too long, closing.\r\n");
            closeAfter(m_cfg.closeDelayMs, "idle timeout");
        }
    }
}

void HostSession::setLoginThrottle(LoginThrottle* throttle, const QHostAddress& address) {
    m_throttle = throttle;
    m_address = address;
}

HostSession::~HostSession() {
    DeadlineSweep::local().remove(this);
    // The socket is closed before the session's members go, and tells the session nothing more.
    m_sock->disconnect(this);
    delete m_sock;
}

qint64 HostSession::bufferedBytes() const {
    return m_sock->bytesAvailable() + m_sock->bytesToWrite() + m_out.capacity() +
           m_line.capacity() + m_pending.capacity() + qint64(m_login.heldBytes());
}

void HostSession::log(const QByteArray& event) const {
    if (m_log)
        m_log('#' + QByteArray::number(m_id) + ' ' + m_peer + ": " + event);
}

// Takes in what the client sent, as long as nothing holds it back: a wait of the login, a
// closing session, a flood in progress, or output the client is not reading.
void HostSession::pump() {
    if (m_finished)
        return;
    if (phase() == Phase::Closing) {
        m_sock->skip(m_sock->bytesAvailable()); // nothing more is answered
        return;
    }
    while (m_floodLeft == 0 && phase() != Phase::Closing &&
           m_sock->bytesToWrite() < kWriteHighWater) {
        if (!m_pending.isEmpty()) {
            shellInput(std::exchange(m_pending, {}));
            continue;
        }
        if (m_login.holding() || m_sock->bytesAvailable() <= 0)
            break;
        const QByteArray raw = m_sock->read(kReadChunk);
        if (raw.isEmpty())
            break;
        if (phase() == Phase::Shell && m_cfg.idleTimeoutMs > 0)
            m_idleDue = steadyMs() + m_cfg.idleTimeoutMs;
        takeIn(raw);
    }
}

void HostSession::takeIn(const QByteArray& raw) {
    // What a chunk of input brings out (echoes, above all) goes out in one write.
    m_batching = true;
    const auto flush = qScopeGuard([this] {
        m_batching = false;
        flushOut();
    });
    m_login.received(bytesView(raw), steadyMs());
    afterLogin();
}

// A wait or a time limit of the login has come (or may have: a timer can fire a little early).
void HostSession::loginTick() {
    if (m_finished || m_closing)
        return;
    m_login.tick(steadyMs());
    afterLogin();
    pump();
}

// Sends what the login has to send, logs its events and follows where it has got to; once the
// session is open, runs the shell on what the client typed.
void HostSession::afterLogin() {
    if (m_finished || m_closing)
        return;
    write(m_login.takeOutput());
    for (const std::string& event : m_login.takeEvents())
        log(bytesOf(event));
    if (m_login.refused())
        // The client closes on a refusal; it must see the line before it sees the host close.
        return closeAfter(m_cfg.closeDelayMs, bytesOf(m_login.closeReason()));
    if (m_login.timedOut())
        return closeNow(bytesOf(m_login.closeReason()));
    if (m_login.granted() && !m_granted) {
        m_granted = true;
        emit loggedIn();
        if (m_cfg.idleTimeoutMs > 0)
            m_idleDue = steadyMs() + m_cfg.idleTimeoutMs;
    }
    if (m_login.holding()) {
        // The wait counts from when the reply is on the wire. A busy host comes back to a socket
        // late, and a reply still queued then would leave in one piece with the text after the
        // wait, which the client drops.
        flushOut();
        if (m_gapArmedFor != m_login.holdUntil()) {
            m_gapArmedFor = m_login.holdUntil();
            m_gapTimer.start(int(std::clamp<qint64>(m_gapArmedFor - steadyMs(), 0, INT_MAX)));
        }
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

void HostSession::shellInput(const QByteArray& plain) {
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

// ---- Sending and closing ------------------------------------------------------------------

void HostSession::send(const QByteArray& plain) {
    if (m_finished || plain.isEmpty())
        return;
    write(m_login.encryptOutgoing(bytesView(plain)));
}

void HostSession::write(const std::string& wire) {
    if (m_finished || wire.empty())
        return;
    if (m_batching)
        m_out += bytesOf(wire);
    else
        m_sock->write(wire.data(), qint64(wire.size()));
}

void HostSession::flushOut() {
    if (!m_out.isEmpty() && !m_finished) {
        m_sock->write(std::exchange(m_out, {}));
        // Into the system at once: a client that sent its request and half-closed gets its
        // answer, where Qt would drop what waits to go out when it reads the end of input.
        m_sock->flush();
    }
}

void HostSession::closeAfter(int ms, const QByteArray& why) {
    m_closing = true;
    m_floodLeft = 0;
    m_line.clear();
    m_pending.clear();
    m_gapTimer.stop();
    m_idleDue = 0;
    m_closeReason = why;
    m_closeTimer.start(qMax(0, ms));
}

void HostSession::closeNow(const QByteArray& why) {
    if (m_finished)
        return;
    m_closing = true;
    m_closeReason = why;
    m_floodLeft = 0;
    m_idleDue = 0;
    for (QTimer* t : {&m_gapTimer, &m_closeTimer})
        t->stop();
    flushOut();
    m_sock->disconnectFromHost();
    if (m_sock->state() == QAbstractSocket::UnconnectedState)
        finish();
    else
        m_killTimer.start(kKillAfterMs); // a client that reads nothing cannot hold it open
}

void HostSession::finish() {
    if (m_finished)
        return;
    m_finished = true;
    m_idleDue = 0;
    for (QTimer* t : {&m_gapTimer, &m_closeTimer, &m_killTimer})
        t->stop();
    log("closed (" + m_closeReason + ")");
    emit finished(this);
}

} // namespace RefHost
