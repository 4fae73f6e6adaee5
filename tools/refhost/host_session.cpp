#include "host_session.h"

#include "host_deadline_sweep.h"

#include "host_session_text.h"
#include "login_throttle.h"
#include "protocol/cipher.h"
#include "protocol/key_delta.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpSocket>

namespace RefHost {

using SessionText::printable;

namespace {

std::string_view bytesView(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}

constexpr qint64 kReadChunk = 4096;           // bytes taken from the socket at a time
constexpr qint64 kReadBuffer = 16 * 1024;     // the socket's own read buffer; TCP holds the rest
constexpr qint64 kWriteHighWater = 64 * 1024; // input waits while more than this waits to go out
constexpr int kKillAfterMs = 2000;            // a closing socket that cannot flush is aborted
constexpr int kKeyDeltaBytes = 16;            // 32 hex digits

QByteArray hexDelta() {
    QByteArray raw(kKeyDeltaBytes, '\0');
    for (int i = 0; i < kKeyDeltaBytes; ++i)
        raw[i] = char(QRandomGenerator::system()->bounded(256));
    return raw.toHex().toUpper();
}

} // namespace

HostSession::HostSession(QTcpSocket* socket, const HostDirectory& dir, const HostSettings& settings,
                         int id, LogFn logFn, QObject* parent)
    : QObject(parent), m_sock(socket), m_dir(dir), m_cfg(settings), m_id(id),
      m_log(std::move(logFn)) {
    m_sock->setParent(this);
    m_sock->setReadBufferSize(kReadBuffer);
    // Half-open connections of idle shells are found by the system's keep-alive probes.
    m_sock->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    m_sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_peer =
        m_sock->peerAddress().toString().toLatin1() + ':' + QByteArray::number(m_sock->peerPort());

    for (QTimer* t : {&m_gapTimer, &m_closeTimer, &m_killTimer})
        t->setSingleShot(true);
    connect(&m_gapTimer, &QTimer::timeout, this, [this] {
        m_hold = false;
        if (auto then = std::exchange(m_afterGap, nullptr))
            (this->*then)();
        pump();
    });
    connect(&m_closeTimer, &QTimer::timeout, this, [this] { closeNow(m_closeReason); });
    connect(&m_killTimer, &QTimer::timeout, this, [this] {
        m_sock->abort();
        finish();
    });

    connect(m_sock, &QTcpSocket::readyRead, this, &HostSession::pump);
    connect(m_sock, &QTcpSocket::bytesWritten, this, [this] {
        if (m_phase == Phase::Shell && m_cfg.idleTimeoutMs > 0)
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
                                ? QByteArray(m_phase == Phase::Shell ? "client closed"
                                                                     : "client closed during login")
                                : "connection lost: " + m_sock->errorString().toLatin1();
        finish();
    });
    connect(m_sock, &QTcpSocket::disconnected, this, [this] {
        if (m_closeReason.isEmpty())
            m_closeReason =
                m_phase == Phase::Shell ? "client closed" : "client closed during login";
        finish();
    });

    log("connected");
    const qint64 now = steadyMs();
    m_loginDue = now + m_cfg.loginTimeoutMs;
    // A client that connects and says nothing holds a slot only briefly.
    if (m_cfg.serviceTimeoutMs > 0 && m_cfg.serviceTimeoutMs < m_cfg.loginTimeoutMs)
        m_serviceDue = now + m_cfg.serviceTimeoutMs;
    DeadlineSweep::local().add(this);
}

void HostSession::checkDeadlines(qint64 nowMs) {
    if (m_finished)
        return;
    if (m_serviceDue && nowMs >= m_serviceDue) {
        m_serviceDue = 0;
        if (m_phase == Phase::Service)
            return closeNow("service request timed out");
    }
    if (m_loginDue && nowMs >= m_loginDue) {
        m_loginDue = 0;
        if (m_phase != Phase::Shell && m_phase != Phase::Closing)
            return closeNow("login timed out");
    }
    if (m_idleDue && nowMs >= m_idleDue) {
        m_idleDue = 0;
        if (m_phase == Phase::Shell) {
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
           m_line.capacity() + m_userLine.capacity() + m_pending.capacity() +
           m_keyDeltaLine.capacity();
}

void HostSession::log(const QByteArray& event) const {
    if (m_log)
        m_log('#' + QByteArray::number(m_id) + ' ' + m_peer + ": " + event);
}

// Takes in what the client sent, as long as nothing holds it back: a reply gap, a closing
// session, a flood in progress, or output the client is not reading.
void HostSession::pump() {
    if (m_finished)
        return;
    if (m_phase == Phase::Closing) {
        m_sock->skip(m_sock->bytesAvailable()); // nothing more is answered
        return;
    }
    while (!m_hold && m_floodLeft == 0 && m_phase != Phase::Closing &&
           m_sock->bytesToWrite() < kWriteHighWater) {
        QByteArray raw;
        if (!m_pending.isEmpty())
            raw = std::exchange(m_pending, {});
        else if (m_sock->bytesAvailable() > 0)
            raw = m_sock->read(kReadChunk);
        if (raw.isEmpty())
            break;
        if (m_phase == Phase::Shell && m_cfg.idleTimeoutMs > 0)
            m_idleDue = steadyMs() + m_cfg.idleTimeoutMs;
        takeIn(raw);
    }
}

void HostSession::takeIn(const QByteArray& raw) {
    // What a chunk of input brings out (echoes, above all) goes out in one write.
    m_batching = true;
    const auto flush = qScopeGuard([this] {
        m_batching = false;
        if (!m_out.isEmpty() && !m_finished) {
            m_sock->write(std::exchange(m_out, {}));
            // Into the system at once: a client that sent its request and half-closed gets its
            // answer, where Qt would drop what waits to go out when it reads the end of input.
            m_sock->flush();
        }
    });
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (m_phase == Phase::Closing)
            return;
        if (m_hold || m_floodLeft > 0) {
            // Kept undecrypted: the receive key may change before it is read.
            m_pending = raw.mid(i);
            return;
        }
        char c = raw[i];
        switch (m_phase) {
        case Phase::Service:
            serviceByte(c);
            break;
        case Phase::Login:
        case Phase::Shell:
            if (!m_recvKey.isEmpty())
                Protocol::cryptInPlace(bytesView(m_recvKey), m_recvPos, &c, 1);
            if (m_phase == Phase::Login)
                loginByte(c);
            else
                shellByte(c);
            break;
        case Phase::Closing:
            return;
        }
    }
}

// ---- Service request ----------------------------------------------------------------------

void HostSession::serviceByte(char c) {
    if (c == '\n')
        return; // lets a plain telnet try the host; the client ends its lines with CR alone
    if (c == '\r') {
        serviceLine();
        m_line.clear();
        return;
    }
    if (m_line.size() >= m_cfg.maxLineLength) {
        refuse("FAIL Line too long\r", "service request too long");
        return;
    }
    m_line += c;
}

void HostSession::serviceLine() {
    static const QByteArray prefix = "service ";
    if (!m_line.startsWith(prefix)) {
        refuse("FAIL Expected a service request\r", "no service request");
        return;
    }
    const QByteArray name = m_line.mid(prefix.size());
    m_service = m_dir.findService(name);
    if (!m_service) {
        refuse("FAIL Unknown service\r", "unknown service " + printable(name));
        return;
    }
    m_serviceDue = 0;
    send(m_service->key.isEmpty() ? "SUCCESS Service ready\r"
                                  : "SUCCESS Service ready, key delta follows\r");
    m_phase = Phase::Login;
    if (m_service->key.isEmpty()) {
        log("service " + printable(name) + " granted, clear text");
        return;
    }
    log("service " + printable(name) + " granted, key delta");
    // The delta is fixed now so that nothing can change the order of what goes out; it is sent
    // once the client has surely taken the reply line on its own.
    const QByteArray hex = hexDelta();
    m_keyDeltaLine = "KEYDELTA" + hex + '\r';
    const std::string key = Protocol::interleaveKey(Protocol::decodeKeyDelta(bytesView(hex)),
                                                    bytesView(m_service->key));
    m_sessionKey = QByteArray(key.data(), qsizetype(key.size()));
    holdFor(m_cfg.replyGapMs, &HostSession::sendKeyDelta);
}

void HostSession::sendKeyDelta() {
    // The line goes out under the user's key from send position 0. The client's receive
    // position ends where this line leaves ours (its length modulo the key's), and both sides
    // then read that position in the session key. Receiving starts at 0 of the session key.
    m_sendKey = m_service->key;
    m_sendPos = 0;
    send(std::exchange(m_keyDeltaLine, {}));
    m_sendKey = m_sessionKey;
    m_recvKey = m_sessionKey;
    m_recvPos = 0;
}

// ---- Login --------------------------------------------------------------------------------

void HostSession::loginByte(char c) {
    if (c == '\n')
        return;
    if (c == '\r') {
        if (!m_haveUserLine) {
            m_haveUserLine = true;
            m_userLine = std::exchange(m_line, {});
            return;
        }
        checkLogin();
        m_line.clear();
        return;
    }
    if (m_line.size() >= m_cfg.maxLineLength) {
        refuse("FAIL Line too long\r", "login line too long");
        return;
    }
    m_line += c;
}

void HostSession::checkLogin() {
    static const QByteArray userPrefix = "user ";
    static const QByteArray passPrefix = "pass ";
    // Fails alike for an unknown user, a wrong password and a malformed request, and takes the
    // same steps for each: a password is always compared, against a stand-in when needed.
    static const QByteArray standIn(32, '\x7f');
    const bool wellFormed = m_userLine.startsWith(userPrefix) && m_line.startsWith(passPrefix);
    const QByteArray name = m_userLine.mid(userPrefix.size());
    const QByteArray password = m_line.mid(passPrefix.size());
    const HostUser* user = wellFormed ? m_service->findUser(name) : nullptr;
    const bool passwordOk = equalSecret(user ? user->password : standIn, password);
    m_userLine.clear();
    m_line.fill('\0');
    m_loginGranted = wellFormed && user && passwordOk;
    m_loginUser = printable(name);
    const LoginThrottle::Answer a = m_throttle
                                        ? m_throttle->answer(m_address, name, m_loginGranted,
                                                             QDeadlineTimer::current().deadline())
                                        : LoginThrottle::Answer{};
    if (!m_loginGranted)
        log("login refused, user " + m_loginUser);
    for (const QByteArray& note : slowDownNotes(a, m_loginUser))
        log(note);
    const int wait = a.waitMs;
    if (wait > 0) {
        // Input waits with the answer; the session keeps its slot meanwhile.
        holdFor(wait, &HostSession::answerLogin);
        return;
    }
    answerLogin();
}

void HostSession::answerLogin() {
    if (!m_loginGranted) {
        refuse("FAIL Login incorrect\r", "login refused");
        return;
    }
    send("SUCCESS Logged in\r");
    log("login granted, user " + m_loginUser);
    emit loggedIn();
    m_phase = Phase::Shell;
    m_loginDue = 0;
    if (m_cfg.idleTimeoutMs > 0)
        m_idleDue = steadyMs() + m_cfg.idleTimeoutMs;
    // The greeting waits so that it does not share a read with the login reply.
    holdFor(m_cfg.replyGapMs, &HostSession::greet);
}

// ---- Sending and closing ------------------------------------------------------------------

void HostSession::send(QByteArray plain) {
    if (m_finished || plain.isEmpty())
        return;
    if (!m_sendKey.isEmpty())
        Protocol::cryptInPlace(bytesView(m_sendKey), m_sendPos, plain.data(),
                               std::size_t(plain.size()));
    if (m_batching)
        m_out += plain;
    else
        m_sock->write(plain);
}

void HostSession::holdFor(int ms, void (HostSession::*then)()) {
    // The gap counts from when the reply is on the wire. A busy host comes back to a socket
    // late, and a reply still queued then would leave in one piece with the text after the
    // gap, which the client drops.
    if (!m_out.isEmpty() && !m_finished)
        m_sock->write(std::exchange(m_out, {}));
    if (!m_finished)
        m_sock->flush();
    m_hold = true;
    m_afterGap = then;
    m_gapTimer.start(qMax(0, ms));
}

void HostSession::refuse(const QByteArray& reply, const QByteArray& why) {
    send(reply);
    // The client closes on a refusal; it must see the line before it sees the host close.
    closeAfter(m_cfg.closeDelayMs, why);
}

void HostSession::closeAfter(int ms, const QByteArray& why) {
    m_phase = Phase::Closing;
    m_floodLeft = 0;
    m_line.clear();
    m_userLine.clear();
    m_pending.clear();
    m_gapTimer.stop();
    m_idleDue = 0;
    m_loginDue = 0;
    m_serviceDue = 0;
    m_closeReason = why;
    m_closeTimer.start(qMax(0, ms));
}

void HostSession::closeNow(const QByteArray& why) {
    if (m_finished)
        return;
    m_phase = Phase::Closing;
    m_closeReason = why;
    m_floodLeft = 0;
    m_serviceDue = m_loginDue = m_idleDue = 0;
    for (QTimer* t : {&m_gapTimer, &m_closeTimer})
        t->stop();
    if (!m_out.isEmpty())
        m_sock->write(std::exchange(m_out, {}));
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
    m_serviceDue = m_loginDue = m_idleDue = 0;
    for (QTimer* t : {&m_gapTimer, &m_closeTimer, &m_killTimer})
        t->stop();
    log("closed (" + m_closeReason + ")");
    emit finished(this);
}

} // namespace RefHost
