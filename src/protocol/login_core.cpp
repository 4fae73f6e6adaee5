// The event-driven login: each step, its reply wait and the verdict on what came.
#include "protocol/login_core.h"

#include "protocol/key_delta.h"

#include <algorithm>
#include <utility>

namespace Protocol {

void LoginFields::clearSecrets() {
    secureClear(password);
    secureClear(key);
}

LoginCore::LoginCore(LoginFields fields) : m_fields(std::move(fields)) {}

LoginCore::~LoginCore() {
    clearSecrets();
}

// Besides the fields and the cipher's key, the backlog is zeroed, since it may hold received login
// bytes not yet taken in.
void LoginCore::clearSecrets() {
    m_fields.clearSecrets();
    m_cipher.clear();
    secureClear(m_backlog);
}

// ---- Events ----------------------------------------------------------------------------------

void LoginCore::start(uint32_t nowMs) {
    // Only the first call does anything; a second start() is ignored.
    if (m_step != LoginStep::Idle)
        return;
    // The person's key goes in before the fields are checked, because the cipher's enabled() at
    // the service reply decides whether a key delta is awaited.
    m_cipher.setKey(m_fields.key);
    if (m_fields.address.empty() || m_fields.port.empty())
        return fail(FailureKind::BadFields, "No Valid TCP/IP Address");
    if (m_fields.userId.empty() || m_fields.password.empty())
        return fail(FailureKind::BadFields, "Invalid UserID/Password combination.");
    m_where = m_fields.address + ":" + m_fields.port;
    show("Connecting to " + m_where);
    const int32_t port = parsePort(m_fields.port);
    // A port of 0 counts as invalid, so the fields fail here and the caller is never asked to
    // connect.
    if (port == 0)
        return fail(FailureKind::BadFields, "Invalid TCP/IP Port: " + m_fields.port +
                                                " (a whole number from 1 to 65535 is needed)");
    m_port = uint16_t(port);
    enter(LoginStep::Connecting);
    // The connect limit counts from here; tick() and deadline() both measure from m_stepStart.
    m_stepStart = nowMs;
}

void LoginCore::connected(uint32_t nowMs) {
    if (m_step != LoginStep::Connecting)
        return;
    // Both directions start at key position 0, so the key delta is read from the key's start.
    m_cipher.setPositions(0, 0);
    send("service " + m_fields.service + "\r", false, 0, 0); // always in clear
    beginWait(LoginStep::ServiceReply, nowMs);
}

void LoginCore::connectFailed(std::string_view description, uint32_t) {
    if (m_step != LoginStep::Connecting)
        return;
    // peerClosed() during Connecting arrives here with an empty text.
    if (description.empty())
        return fail(FailureKind::ConnectError, "Connect Failed: the connection to " + m_where +
                                                   " was closed before it was established.");
    fail(FailureKind::ConnectError, std::string(description));
}

void LoginCore::received(std::string_view bytes, uint32_t nowMs) {
    // The time is noted even for ignored reads so that takeRead() and waitEnded() see this event's
    // clock.
    m_now = nowMs;
    if (!inWait() || bytes.empty())
        return;
    // While bytes wait in the backlog, new bytes queue behind them rather than jump ahead;
    // anything past backlogCap (8 MiB) is dropped.
    if (!m_backlog.empty()) {
        // The reply is full: the bytes stay "with the socket" for the next reply.
        m_backlog.append(bytes.substr(0, std::min(bytes.size(), backlogCap - m_backlog.size())));
        return;
    }
    // Only the reply's free room is taken in now; the rest waits in the backlog for the next
    // reply.
    const std::size_t take = std::min(bytes.size(), m_reply.room());
    m_backlog.assign(bytes.substr(take));
    takeRead(bytes.substr(0, take));
}

void LoginCore::peerClosed(uint32_t nowMs) {
    switch (m_step) {
    case LoginStep::Connecting:
        return connectFailed({}, nowMs);
    case LoginStep::ServiceReply:
    case LoginStep::LoginReply:
        return fail(FailureKind::Dropped, "Host dropped the connection.");
    // A close while the key delta is awaited is reported with the key delta's timeout text.
    case LoginStep::KeyDelta:
        return fail(FailureKind::Dropped, "Timeout waiting for KeyDelta.");
    // Idle, LoggedIn and Failed ignore the close.
    default:
        return;
    }
}

void LoginCore::tick(uint32_t nowMs) {
    // Differences are taken unsigned, so the limits hold across the clock's wrap.
    const uint32_t spent = nowMs - m_stepStart;
    if (m_step == LoginStep::Connecting && spent >= connectLimitMs)
        return fail(FailureKind::ConnectTimeout,
                    "Connect Timed Out: no connection to " + m_where + " within " +
                        std::to_string(connectLimitMs / 1000) + " seconds.");
    if (inWait() && spent >= replyLimitMs)
        waitEnded(true, nowMs);
}

// ---- Outputs ---------------------------------------------------------------------------------

std::string LoginCore::takeOutput() {
    return std::exchange(m_output, {});
}

std::vector<std::string> LoginCore::takeMessages() {
    return std::exchange(m_messages, {});
}

std::optional<uint32_t> LoginCore::deadline() const {
    // The sum wraps in 32 bits just as tick()'s difference does, so the two agree.
    if (m_step == LoginStep::Connecting)
        return m_stepStart + connectLimitMs;
    if (inWait())
        return m_stepStart + replyLimitMs;
    return std::nullopt;
}

std::size_t LoginCore::readLimit() const {
    if (m_step == LoginStep::LoggedIn)
        return SIZE_MAX;
    // A non-empty backlog pauses reading until beginWait() takes it in as the next reply's first
    // read.
    if (!inWait() || !m_backlog.empty())
        return 0;
    return m_reply.room();
}

std::string LoginCore::encryptOutgoing(std::string_view plain) {
    std::string wire = m_cipher.encrypted(plain);
    if (m_trace)
        m_trace({Direction::Sent, wire, plain, plain});
    return wire;
}

std::string LoginCore::decryptIncoming(std::string_view wire) {
    std::string plain = m_cipher.decrypted(wire);
    if (m_trace)
        m_trace({Direction::Received, wire, plain, plain});
    return plain;
}

// ---- Steps -----------------------------------------------------------------------------------

bool LoginCore::inWait() const {
    return m_step == LoginStep::ServiceReply || m_step == LoginStep::KeyDelta ||
           m_step == LoginStep::LoginReply;
}

void LoginCore::enter(LoginStep step) {
    if (m_stepClock) {
        const int64_t now = m_stepClock();
        // A failure leaves the previous step's end time unset.
        if (step != LoginStep::Failed)
            m_stepTimes[std::size_t(m_step)].ended = now;
        m_stepTimes[std::size_t(step)].began = now;
    }
    m_step = step;
}

void LoginCore::show(std::string text) {
    m_messages.push_back(std::move(text));
}

void LoginCore::fail(FailureKind kind, std::string text) {
    // After clearSecrets() the cipher holds no key, so nothing more can be encrypted or decrypted.
    enter(LoginStep::Failed);
    m_failure = kind;
    m_message = text;
    show(std::move(text));
    m_reply.clear();
    clearSecrets();
}

// plain is taken by value so this copy can be zeroed once it is queued.
void LoginCore::send(std::string plain, bool encrypt, std::size_t maskAt, std::size_t maskLen) {
    std::string wire = encrypt ? m_cipher.encrypted(plain) : plain;
    if (m_trace) {
        std::string shown = plain;
        for (std::size_t i = maskAt; i < maskAt + maskLen && i < shown.size(); ++i)
            shown[i] = '*';
        m_trace({Direction::Sent, wire, plain, shown});
    }
    m_output += wire;
    secureClear(plain);
    secureClear(wire);
}

void LoginCore::beginWait(LoginStep step, uint32_t nowMs) {
    enter(step);
    // Every reply except the service reply is decrypted as it arrives.
    m_reply = ReplyBuffer(step != LoginStep::ServiceReply);
    m_stepStart = nowMs;
    if (!m_backlog.empty()) {
        // What stayed with the socket is the first read of this reply.
        m_now = nowMs;
        // The backlog is emptied before takeRead(), which may end this wait and start the next
        // one, and that one reads m_backlog again.
        std::string waiting = std::exchange(m_backlog, {});
        const std::size_t take = std::min(waiting.size(), m_reply.room());
        // Whatever does not fit this reply stays in the backlog.
        m_backlog.assign(waiting, take);
        takeRead(std::string_view(waiting).substr(0, take));
    }
}

void LoginCore::takeRead(std::string_view wire) {
    std::string plain(wire);
    if (m_reply.decrypting())
        m_cipher.decrypt(plain.data(), plain.size());
    if (m_trace)
        m_trace({Direction::Received, wire, plain, plain});
    // When add() reports the reply complete, the wait ends at the read's time.
    if (m_reply.add(plain))
        waitEnded(false, m_now);
}

void LoginCore::waitEnded(bool timedOut, uint32_t nowMs) {
    const FailureKind noLine = timedOut ? FailureKind::ReplyTimeout : FailureKind::Unexpected;
    if (m_step == LoginStep::KeyDelta) {
        const KeyDeltaJudgement j = judgeKeyDelta(m_reply.text());
        if (!j.ok)
            return fail(noLine, j.message);
        // keyOut is still 0 and keyIn stays where the reply left it: both now count in the new
        // key, which is at least twice as long as the old one.
        std::string delta = decodeKeyDelta(j.hexText);
        // For example, key "abc" and a two-byte delta "XY" give "XaYbXc", six characters.
        m_cipher.setKey(interleaveKey(delta, m_cipher.key()));
        secureClear(delta);
        m_keyAgreed = true;
        show("Encryption is enabled.");
        // The login lines go out under the new key.
        return sendLogin(nowMs);
    }
    const Judgement j = judgeReply(m_reply.text());
    switch (j.verdict) {
    case Verdict::NoLine:
        return fail(noLine, j.message);
    case Verdict::Fail:
        return fail(FailureKind::Refused, j.message);
    case Verdict::Unexpected:
        return fail(FailureKind::Unexpected, j.message);
    case Verdict::Success:
        break;
    }
    show(j.line);
    if (m_step == LoginStep::ServiceReply) {
        m_serviceLine = j.line;
        if (m_cipher.enabled()) {
            // The reply's read ended at its CR; what came after it in that read is the start of
            // the key delta, still under the person's key from position 0.
            const std::string& text = m_reply.text();
            // after is the index just past the reply's CR; these bytes are still raw, because the
            // service reply is not decrypted, so the KeyDelta wait decrypts them.
            const std::size_t after = text.find('\r') + 1;
            m_deltaWithReply = after < text.size();
            if (m_deltaWithReply && m_keepDeltaWithReply)
                m_backlog.insert(0, text, after);
            return beginWait(LoginStep::KeyDelta, nowMs);
        }
        // Without a key, no key delta is awaited and the login lines follow at once.
        return sendLogin(nowMs);
    }
    m_message = j.line;
    enter(LoginStep::LoggedIn);
    m_reply.clear();
    // Only the fields are cleared; the cipher keeps the session key and its positions for the
    // session.
    m_fields.clearSecrets(); // the session key stays for the session
}

void LoginCore::sendLogin(uint32_t nowMs) {
    // Both lines in one send, from position 0 of the session key.
    const std::string head = "user " + m_fields.userId + "\rpass ";
    // For userId "ann", head is "user ann\rpass " (14 bytes), so the trace shows bytes from index
    // 14 for the password's length as '*'.
    send(head + m_fields.password + "\r", true, head.size(), m_fields.password.size());
    beginWait(LoginStep::LoginReply, nowMs);
}

const char* const hostDroppedSessionText = "The Remote Host dropped the Network connection.";

} // namespace Protocol
