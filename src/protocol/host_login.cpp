// The host's end of the login: the service request, the key delta, the login lines and the
// verdict, with their waits, limits and texts.
#include "protocol/host_login.h"

#include "protocol/key_delta.h"
#include "protocol/reply.h"

#include <algorithm>
#include <utility>

namespace Protocol {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// What follows the prefix; empty when the text is shorter.
std::string_view after(std::string_view text, std::size_t prefixLength) {
    return text.substr(std::min(prefixLength, text.size()));
}

std::string upperHex(const unsigned char* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

std::size_t heapBytes(const std::string& s) {
    return s.empty() ? 0 : s.capacity();
}

} // namespace

// ---- Users ---------------------------------------------------------------------------------

HostUserList::~HostUserList() {
    for (Entry& e : m_entries) {
        secureClear(e.key);
        secureClear(e.password);
    }
}

void HostUserList::add(std::string_view service, std::string_view key, std::string_view user,
                       std::string_view password) {
    m_entries.push_back(
        {std::string(service), std::string(key), std::string(user), std::string(password)});
}

std::optional<std::string_view> HostUserList::serviceKey(std::string_view service) const {
    for (const Entry& e : m_entries)
        if (e.service == service)
            return std::string_view(e.key);
    return std::nullopt;
}

std::optional<std::string_view> HostUserList::password(std::string_view service,
                                                       std::string_view user) const {
    for (const Entry& e : m_entries)
        if (e.service == service && e.user == user)
            return std::string_view(e.password);
    return std::nullopt;
}

// ---- Shared rules --------------------------------------------------------------------------

std::string_view hostBusyReply() {
    return "FAIL Too many connections\r";
}

bool equalSecret(std::string_view a, std::string_view b) {
    const std::size_t n = std::max(a.size(), b.size());
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        const unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        diff |= x ^ y;
    }
    return diff == 0;
}

std::string printableForLog(std::string_view text) {
    constexpr std::size_t kMax = 64;
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < kMax; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += (c >= 32 && c < 127) ? char(c) : '?';
    }
    if (text.size() > kMax)
        out += "...";
    return out;
}

// ---- The login -----------------------------------------------------------------------------

HostLogin::HostLogin(const HostUserTable& users, HostLoginLimits limits, RandomBytes random,
                     int64_t nowMs)
    : m_users(users), m_limits(limits), m_random(std::move(random)), m_now(nowMs) {
    m_loginDue = nowMs + m_limits.loginTimeoutMs;
    // A client that connects and says nothing holds its connection only briefly.
    if (m_limits.serviceTimeoutMs > 0 && m_limits.serviceTimeoutMs < m_limits.loginTimeoutMs)
        m_serviceDue = nowMs + m_limits.serviceTimeoutMs;
}

HostLogin::~HostLogin() {
    clearLines();
    secureClear(m_serviceKey);
    secureClear(m_sessionKey);
    secureClear(m_keyDeltaLine);
    secureClear(m_input);
}

void HostLogin::received(std::string_view wire, int64_t nowMs) {
    m_now = nowMs;
    if (finished() || wire.empty())
        return;
    m_held.append(wire);
    run();
}

void HostLogin::tick(int64_t nowMs) {
    m_now = nowMs;
    if (finished())
        return;
    if (m_serviceDue && nowMs >= *m_serviceDue) {
        m_serviceDue.reset();
        if (m_step == HostStep::Service)
            return timeOut("service request timed out");
    }
    if (m_loginDue && nowMs >= *m_loginDue) {
        m_loginDue.reset();
        if (!granted())
            return timeOut("login timed out");
    }
    if (holding() && nowMs >= m_holdUntil) {
        if (auto then = std::exchange(m_afterHold, nullptr))
            (this->*then)();
        run();
    }
}

std::string HostLogin::takeOutput() {
    return std::exchange(m_output, {});
}

std::vector<std::string> HostLogin::takeEvents() {
    return std::exchange(m_events, {});
}

std::string HostLogin::takeInput() {
    return std::exchange(m_input, {});
}

std::optional<int64_t> HostLogin::deadline() const {
    if (finished())
        return std::nullopt;
    std::optional<int64_t> due;
    const auto consider = [&due](std::optional<int64_t> t) {
        if (t && (!due || *t < *due))
            due = t;
    };
    if (m_step == HostStep::Service)
        consider(m_serviceDue);
    if (!granted())
        consider(m_loginDue);
    if (holding())
        consider(m_holdUntil);
    return due;
}

std::size_t HostLogin::heldBytes() const {
    return heapBytes(m_line) + heapBytes(m_userLine) + heapBytes(m_held) +
           heapBytes(m_keyDeltaLine) + heapBytes(m_output) + heapBytes(m_input);
}

// Takes in held bytes until a wait or the end stops it; the rest stays held, undecrypted: the
// receiving key may change before it is read.
void HostLogin::run() {
    std::size_t i = 0;
    while (i < m_held.size() && !holding() && !finished()) {
        if (m_step == HostStep::Session) {
            m_input += m_cipher.decrypted(std::string_view(m_held).substr(i));
            i = m_held.size();
            break;
        }
        char c = m_held[i++];
        if (m_step == HostStep::Login)
            m_cipher.decrypt(&c, 1);
        frameByte(c);
    }
    if (finished())
        secureClear(m_held);
    else
        m_held.erase(0, i);
}

void HostLogin::frameByte(char c) {
    if (c == '\n')
        return; // lets a plain telnet try the host; the client ends its lines with CR alone
    if (c == '\r')
        return lineEnded();
    if (m_line.size() >= m_limits.maxLineLength)
        return refuse("FAIL Line too long\r", m_step == HostStep::Service
                                                  ? "service request too long"
                                                  : "login line too long");
    m_line += c;
}

void HostLogin::lineEnded() {
    if (m_step == HostStep::Service) {
        serviceLine();
        m_line.clear();
        return;
    }
    if (!m_haveUserLine) {
        m_haveUserLine = true;
        m_userLine = std::exchange(m_line, {});
        return;
    }
    checkLogin();
}

void HostLogin::serviceLine() {
    static constexpr std::string_view prefix = "service ";
    if (!startsWith(m_line, prefix))
        return refuse("FAIL Expected a service request\r", "no service request");
    const std::string_view name = after(m_line, prefix.size());
    const std::optional<std::string_view> key = m_users.serviceKey(name);
    if (!key)
        return refuse("FAIL Unknown service\r", "unknown service " + printableForLog(name));
    m_service = std::string(name);
    m_serviceKey = std::string(*key);
    m_serviceDue.reset();
    m_step = HostStep::Login;
    if (m_serviceKey.empty()) {
        send("SUCCESS Service ready\r");
        event("service " + printableForLog(name) + " granted, clear text");
        return;
    }
    send("SUCCESS Service ready, key delta follows\r");
    event("service " + printableForLog(name) + " granted, key delta");
    // The delta is fixed now so that nothing can change the order of what goes out; it is sent
    // once the client has surely taken the reply line on its own.
    unsigned char raw[keyDeltaBytes] = {};
    m_random(raw, keyDeltaBytes);
    const std::string hex = upperHex(raw, keyDeltaBytes);
    secureZero(raw, sizeof raw);
    m_keyDeltaLine = std::string(keyDeltaWord) + hex + '\r';
    std::string delta = decodeKeyDelta(hex);
    m_sessionKey = interleaveKey(delta, m_serviceKey);
    secureClear(delta);
    m_step = HostStep::KeyDeltaGap;
    hold(m_limits.replyGapMs, &HostLogin::sendKeyDelta);
}

void HostLogin::sendKeyDelta() {
    // The line goes out under the service's key from sending position 0. The client's receiving
    // position ends where this line leaves ours (its length modulo the key's), and both sides
    // then read that position in the session key. Receiving starts at 0 of the session key.
    m_cipher.setKey(m_serviceKey);
    m_cipher.setPositions(0, 0);
    send(m_keyDeltaLine);
    secureClear(m_keyDeltaLine);
    m_cipher.setKey(std::exchange(m_sessionKey, {}));
    m_cipher.setPositions(m_cipher.keyOut(), 0);
    m_step = HostStep::Login;
}

void HostLogin::checkLogin() {
    static constexpr std::string_view userPrefix = "user ";
    static constexpr std::string_view passPrefix = "pass ";
    // Fails alike for an unknown user, a wrong password and a malformed request, and takes the
    // same steps for each: a password is always compared, against a stand-in when needed.
    static const std::string standIn(32, '\x7f');
    const bool wellFormed = startsWith(m_userLine, userPrefix) && startsWith(m_line, passPrefix);
    const std::string_view name = after(m_userLine, userPrefix.size());
    const std::optional<std::string_view> stored =
        wellFormed ? m_users.password(m_service, name) : std::nullopt;
    const bool passwordOk =
        equalSecret(stored ? *stored : standIn, after(m_line, passPrefix.size()));
    m_loginOk = wellFormed && stored && passwordOk;
    m_userName = printableForLog(name);
    const int64_t wait =
        m_answerDelay ? std::max<int64_t>(0, m_answerDelay(name, m_loginOk, m_now)) : 0;
    clearLines();
    if (!m_loginOk)
        event("login refused, user " + m_userName);
    if (wait > 0) {
        m_step = HostStep::AnswerWait;
        return hold(wait, &HostLogin::answerLogin);
    }
    answerLogin();
}

void HostLogin::answerLogin() {
    if (!m_loginOk)
        return refuse("FAIL Login incorrect\r", "login refused");
    send("SUCCESS Logged in\r");
    event("login granted, user " + m_userName);
    m_loginDue.reset();
    m_step = HostStep::LoginGap;
    // The session's first text waits so that it does not share a read with the login reply.
    hold(m_limits.replyGapMs, &HostLogin::openSession);
}

void HostLogin::openSession() {
    m_step = HostStep::Session;
}

void HostLogin::send(std::string_view plain) {
    m_output += m_cipher.encrypted(plain);
}

void HostLogin::hold(int64_t ms, void (HostLogin::*then)()) {
    m_holdUntil = m_now + std::max<int64_t>(0, ms);
    m_afterHold = then;
}

void HostLogin::refuse(std::string_view reply, std::string why) {
    send(reply);
    m_step = HostStep::Refused;
    m_closeReason = std::move(why);
    clearLines();
}

void HostLogin::timeOut(std::string why) {
    m_step = HostStep::TimedOut;
    m_closeReason = std::move(why);
    clearLines();
    secureClear(m_held);
}

void HostLogin::clearLines() {
    secureClear(m_line);
    secureClear(m_userLine);
    m_haveUserLine = false;
}

} // namespace Protocol
