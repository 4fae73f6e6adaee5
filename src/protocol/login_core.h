// The connect-and-login handshake as an event-driven core: no socket, no clock, no Qt. The
// caller owns the connection and a timer and feeds the core what happens (connected, a connect
// error, each read of received bytes, the peer closing, timer ticks with its own clock in ms);
// the core hands back the bytes to send, the progress and failure messages in the order the
// window shows them, the next deadline for the caller's timer, and in the end the outcome and
// the session cipher for the traffic that follows the login.
//
// Every client of the login runs on it: the window's polling tcpConnect, quillon-cli, the load
// generator and libquillon. The same messages, the same wire bytes, the same reply judging,
// 7 seconds for each reply and 30 for the connection, whoever drives it.
// A received chunk counts as one read of the socket: a line that arrives in the same read as
// the reply before it is lost, as the login protocol has it. One exception on request: a caller
// that reads late (a load generator with many sessions on one loop) may keep what came after
// the service reply's CR as the start of the key delta (setKeepDeltaWithReply).
//
// Typical driver:
//   LoginCore core(fields);
//   core.start(now);                      // may fail at once (bad fields)
//   if (core.wantsConnect()) connect to core.address() : core.portNumber();
//   on connected:   core.connected(now);
//   on error:       core.connectFailed(socket's error text, now);
//   on readable:    core.received(read at most core.readLimit() bytes, now);
//   on peer close:  core.peerClosed(now);
//   on timer:       core.tick(now);
//   after each call: send core.takeOutput(), show core.takeMessages(), re-arm the timer for
//   core.deadline(), close the connection once core.failed().
#pragma once

#include "protocol/cipher.h"
#include "protocol/failure_kinds.h"
#include "protocol/reply.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Protocol {

// The six fields of the login, as typed (spaces around them already removed by the caller).
struct LoginFields {
    std::string userId;
    std::string password;
    std::string address;
    std::string port;
    std::string key; // empty: the link stays in clear
    std::string service;

    // Zeros the password and the key.
    void clearSecrets();
};

// What a client shows when the host closes the connection after the login.
extern const char* const hostDroppedSessionText;

enum class LoginStep {
    Idle,         // start() not called yet
    Connecting,   // waiting for the caller's connection
    ServiceReply, // "service ..." sent, waiting for SUCCESS or FAIL in clear
    KeyDelta,     // waiting for the KEYDELTA line under the person's key
    LoginReply,   // "user ..." and "pass ..." sent, waiting for the verdict
    LoggedIn,     // done: the session runs under cipher()
    Failed,       // done: message() says why, failure() what kind
};

enum class Direction { Sent, Received };

// One chunk as it went over the wire and as it reads in clear. plainMasked is plain with the
// password's bytes replaced by '*' (the same length, so the columns of a trace line up).
struct TraceChunk {
    Direction direction;
    std::string_view wire;
    std::string_view plain;
    std::string_view plainMasked;
};
using TraceHook = std::function<void(const TraceChunk&)>;

class LoginCore {
public:
    explicit LoginCore(LoginFields fields);
    // Clears every secret it holds (the fields' password and key and the session key).
    ~LoginCore();
    LoginCore(const LoginCore&) = delete;
    LoginCore& operator=(const LoginCore&) = delete;

    // ---- Hooks (optional) ----
    // Called with each chunk sent and each read taken in, during the login and after it
    // (through encryptOutgoing / decryptIncoming).
    void setTraceHook(TraceHook hook) { m_trace = std::move(hook); }
    // A clock of the caller's in any unit (microseconds, say), finer than the events' ms: the
    // core notes on it when each step begins and ends.
    void setStepClock(std::function<int64_t()> clock) { m_stepClock = std::move(clock); }

    // ---- Options (before start()) ----
    // Off (the window's way): bytes that come after the service reply's CR in the same read are
    // dropped, so a key delta sent with the reply is lost and its wait runs out. On: they are
    // taken as the first read of the key delta.
    void setKeepDeltaWithReply(bool keep) { m_keepDeltaWithReply = keep; }

    // ---- Events from the caller ----
    // Checks the fields and shows "Connecting to ...". On success the caller must connect.
    void start(uint32_t nowMs);
    // The connection is made: sends the service request.
    void connected(uint32_t nowMs);
    // The connection attempt failed with the socket's error text; an empty text means it fell
    // back to closed without reporting an error.
    void connectFailed(std::string_view description, uint32_t nowMs);
    // One read of the socket during the login. Bytes past readLimit() are kept as if they had
    // stayed with the socket and taken in as the next read of the next reply. Ignored once the
    // login is done: after it, received text goes through decryptIncoming().
    void received(std::string_view bytes, uint32_t nowMs);
    // The host closed the connection.
    void peerClosed(uint32_t nowMs);
    // The caller's timer: ends the step whose time is up.
    void tick(uint32_t nowMs);

    // ---- What to do ----
    // True from start() until connected() or connectFailed().
    bool wantsConnect() const { return m_step == LoginStep::Connecting; }
    const std::string& address() const { return m_fields.address; }
    uint16_t portNumber() const { return m_port; }
    // Bytes to send, as they go on the wire (taken: the next call returns only newer ones).
    std::string takeOutput();
    // The progress and failure messages since the last call, in order.
    std::vector<std::string> takeMessages();
    // When tick() must next be called (caller's clock); none when nothing waits on time.
    std::optional<uint32_t> deadline() const;
    // At most this many bytes should be read for the next received(); 0 pauses reading.
    std::size_t readLimit() const;

    // ---- Where it stands ----
    LoginStep step() const { return m_step; }
    bool done() const { return m_step == LoginStep::LoggedIn || m_step == LoginStep::Failed; }
    bool loggedIn() const { return m_step == LoginStep::LoggedIn; }
    bool failed() const { return m_step == LoginStep::Failed; }
    FailureKind failure() const { return m_failure; }
    // The host's login reply line on success, the failure message on failure.
    const std::string& message() const { return m_message; }
    // The service reply line once it came.
    const std::string& serviceReply() const { return m_serviceLine; }
    // True once the session key from the key delta is in use.
    bool encrypted() const { return m_keyAgreed; }
    // True when the read that ended the service reply of a keyed login held bytes after its CR
    // (the start of the key delta, kept or dropped as the option above says).
    bool deltaCameWithReply() const { return m_deltaWithReply; }
    // On the step clock: when the step began, and when it was done with for the next one (a
    // failure ends none: stepBegan(Failed) is when it came). 0: not reached, or no clock.
    int64_t stepBegan(LoginStep step) const { return m_stepTimes[std::size_t(step)].began; }
    int64_t stepEnded(LoginStep step) const { return m_stepTimes[std::size_t(step)].ended; }

    // ---- The session after the login ----
    // The cipher with its running positions (keyOut for sending, keyIn for receiving).
    StreamCipher& cipher() { return m_cipher; }
    const StreamCipher& cipher() const { return m_cipher; }
    // Encrypts text to send and decrypts a received read, continuing the positions; both
    // report the chunk to the trace hook.
    std::string encryptOutgoing(std::string_view plain);
    std::string decryptIncoming(std::string_view wire);

    // Zeros the password, the key and the session key (after Disconnect). Does not change the
    // step.
    void clearSecrets();

private:
    void show(std::string text);
    void fail(FailureKind kind, std::string text);
    // Sends plain (encrypted when encrypt is set); the trace shows maskLen bytes from maskAt
    // as '*'.
    void send(std::string plain, bool encrypt, std::size_t maskAt, std::size_t maskLen);
    void beginWait(LoginStep step, uint32_t nowMs);
    void takeRead(std::string_view wire);
    void waitEnded(bool timedOut, uint32_t nowMs);
    void sendLogin(uint32_t nowMs);
    bool inWait() const;
    void enter(LoginStep step);

    // Bytes kept past the read limit stop here (a caller that honours readLimit() never has
    // more than one read's worth).
    static constexpr std::size_t backlogCap = std::size_t(8) << 20;

    LoginFields m_fields;
    uint16_t m_port = 0;
    LoginStep m_step = LoginStep::Idle;
    FailureKind m_failure = FailureKind::None;
    std::string m_message;
    std::string m_serviceLine;
    bool m_keyAgreed = false;
    bool m_keepDeltaWithReply = false;
    bool m_deltaWithReply = false;

    StreamCipher m_cipher;
    std::string m_where; // "address:port"
    std::string m_output;
    std::vector<std::string> m_messages;
    ReplyBuffer m_reply;   // the reply being gathered
    std::string m_backlog; // received past the read limit, "still with the socket"
    uint32_t m_stepStart = 0;
    uint32_t m_now = 0; // the time of the event being handled
    TraceHook m_trace;
    std::function<int64_t()> m_stepClock;
    struct StepTime {
        int64_t began = 0, ended = 0;
    };
    std::array<StepTime, std::size_t(LoginStep::Failed) + 1> m_stepTimes{};
};

} // namespace Protocol
