// The host's end of the login as an event-driven core: no socket, no clock, no Qt. The caller
// owns the connection and its timers and feeds the core each read of what the client sent and
// its own clock (ms, monotonic); the core hands back the bytes to send, the log events, the
// next deadline and in the end the outcome, and then carries the session's cipher both ways.
//
// What it speaks, in order: the service request in clear ("service NAME", CR), its reply, after
// the reply gap the key delta under the service's key (keyed services only), the two login lines
// ("user NAME", CR, "pass PASSWORD", CR; under the session key when keyed) and the verdict, and
// the reply gap after a granted login before the session's own text. Lines end at CR; LF is
// skipped. Any refusal is one FAIL line, after which the caller closes the connection.
//
// Typical driver:
//   HostLogin login(users, limits, random, now);
//   on readable (while !login.holding()): login.received(one read, now);
//   on timer / sweep:                     login.tick(now);
//   after each call: send login.takeOutput(), log login.takeEvents(), re-arm a timer for
//   login.deadline(); once login.refused() close after a moment, once login.timedOut() close
//   now; once login.sessionOpen() the session's text goes through takeInput() and
//   encryptOutgoing().
#pragma once

#include "protocol/cipher.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Protocol {

// The services and users a host serves, as the caller keeps them. Views stay valid while the
// table lives.
class HostUserTable {
public:
    virtual ~HostUserTable() = default;
    // The service's shared key (empty: the service runs in clear); none when not served.
    virtual std::optional<std::string_view> serviceKey(std::string_view service) const = 0;
    // The user's password on the service; none when the user is not one of its users.
    virtual std::optional<std::string_view> password(std::string_view service,
                                                     std::string_view user) const = 0;
};

// A plain table in memory (tests, benchmarks, tools without a users file).
class HostUserList : public HostUserTable {
public:
    ~HostUserList() override;
    // Adds the service (with its key) when new, and the user to it.
    void add(std::string_view service, std::string_view key, std::string_view user,
             std::string_view password);
    std::optional<std::string_view> serviceKey(std::string_view service) const override;
    std::optional<std::string_view> password(std::string_view service,
                                             std::string_view user) const override;

private:
    struct Entry {
        std::string service, key, user, password;
    };
    std::vector<Entry> m_entries;
};

// The host's answer to a connection it will not serve (too many already), sent in clear.
std::string_view hostBusyReply();

// True when the texts are equal; the time taken does not depend on where they differ.
bool equalSecret(std::string_view a, std::string_view b);
// Text from a client made safe for one log line: printable ASCII only ('?' for the rest), at
// most 64 characters, then "...".
std::string printableForLog(std::string_view text);

struct HostLoginLimits {
    int64_t serviceTimeoutMs = 5000;  // from the start to a complete service request; applies
                                      // only when above 0 and below loginTimeoutMs
    int64_t loginTimeoutMs = 30000;   // from the start to the answer of a granted login
    int64_t replyGapMs = 250;         // between a reply line and the host's next text
    std::size_t maxLineLength = 4096; // longest line taken, without its CR
};

enum class HostStep {
    Service,     // reading the service request, in clear
    KeyDeltaGap, // service granted; the key delta waits for the reply gap
    Login,       // reading the two login lines
    AnswerWait,  // login judged; its answer waits as the caller's answer delay says
    LoginGap,    // login granted; the session's text waits for the reply gap
    Session,     // logged in: received text goes to takeInput()
    Refused,     // a FAIL line went out: the caller closes after a moment
    TimedOut,    // the service request or the login took too long: the caller closes now
};

class HostLogin {
public:
    // Fills n bytes with random values (the key delta's source).
    using RandomBytes = std::function<void(unsigned char* out, std::size_t n)>;
    // How long the answer to a judged login of user (the name as sent) must wait (ms; 0: at
    // once).
    using AnswerDelay =
        std::function<int64_t(std::string_view user, bool granted, int64_t nowMs)>;

    static constexpr std::size_t keyDeltaBytes = 16; // 32 hex digits

    // users must outlive the core. The service and login time limits count from nowMs.
    HostLogin(const HostUserTable& users, HostLoginLimits limits, RandomBytes random,
              int64_t nowMs);
    // Clears every secret it holds.
    ~HostLogin();
    HostLogin(const HostLogin&) = delete;
    HostLogin& operator=(const HostLogin&) = delete;

    void setAnswerDelay(AnswerDelay delay) { m_answerDelay = std::move(delay); }

    // ---- Events from the caller ----
    // One read of what the client sent. Bytes behind a point where input waits (a reply gap,
    // a held answer) are kept, undecrypted, and taken in when the wait ends. Ignored once
    // refused or timed out.
    void received(std::string_view wire, int64_t nowMs);
    // The caller's timer: ends a time limit or a wait whose time has come.
    void tick(int64_t nowMs);

    // ---- What to do ----
    std::string takeOutput();                // bytes to send, as they go on the wire
    std::vector<std::string> takeEvents();   // log events since the last call, in order
    std::string takeInput();                 // the session's received text, decrypted
    std::optional<int64_t> deadline() const; // when tick() must next be called
    // True while input waits: the caller need not read more until the next tick().
    bool holding() const {
        return m_step == HostStep::KeyDeltaGap || m_step == HostStep::AnswerWait ||
               m_step == HostStep::LoginGap;
    }
    // When the running wait ends (meaningful while holding()).
    int64_t holdUntil() const { return m_holdUntil; }

    // ---- Where it stands ----
    HostStep step() const { return m_step; }
    bool servicePending() const { return m_step == HostStep::Service; }
    // True once the login reply SUCCESS has been sent.
    bool granted() const { return m_step == HostStep::LoginGap || m_step == HostStep::Session; }
    bool sessionOpen() const { return m_step == HostStep::Session; }
    bool refused() const { return m_step == HostStep::Refused; }
    bool timedOut() const { return m_step == HostStep::TimedOut; }
    bool finished() const { return refused() || timedOut(); }
    // Why the login ended without a session, for the log ("login refused", ...).
    const std::string& closeReason() const { return m_closeReason; }
    // The granted user, printable.
    const std::string& userName() const { return m_userName; }

    // ---- The session ----
    // keyOut is the host's sending position, keyIn its receiving one.
    const StreamCipher& cipher() const { return m_cipher; }
    std::string encryptOutgoing(std::string_view plain) { return m_cipher.encrypted(plain); }
    // Bytes the core holds for its caller (lines, held input, output and input not taken).
    std::size_t heldBytes() const;

private:
    void run();
    void frameByte(char c);
    void lineEnded();
    void serviceLine();
    void sendKeyDelta();
    void checkLogin();
    void answerLogin();
    void openSession();
    void send(std::string_view plain);
    void hold(int64_t ms, void (HostLogin::*then)());
    void refuse(std::string_view reply, std::string why);
    void timeOut(std::string why);
    void event(std::string text) { m_events.push_back(std::move(text)); }
    void clearLines();

    const HostUserTable& m_users;
    const HostLoginLimits m_limits;
    RandomBytes m_random;
    AnswerDelay m_answerDelay;

    HostStep m_step = HostStep::Service;
    int64_t m_now = 0;
    std::optional<int64_t> m_serviceDue, m_loginDue; // none: not running
    int64_t m_holdUntil = 0;
    void (HostLogin::*m_afterHold)() = nullptr;

    std::string m_service;      // the granted service's name
    std::string m_serviceKey;   // its shared key
    std::string m_sessionKey;   // derived from the key delta, in force once it has been sent
    std::string m_keyDeltaLine; // waiting for its reply gap to end
    std::string m_line;         // the line being received, plain
    std::string m_userLine;     // the login's first line until its second arrives
    bool m_haveUserLine = false;
    bool m_loginOk = false; // the judged login, while its answer waits
    std::string m_userName;
    std::string m_closeReason;

    std::string m_held; // received bytes not yet taken in (behind a wait)
    std::string m_output;
    std::string m_input;
    std::vector<std::string> m_events;
    StreamCipher m_cipher;
};

} // namespace Protocol
