// One client of the reference host, from accept to close, as a plain object of the loop that
// serves it: the descriptor, the login core, the shell's state, and an output buffer only while
// the socket would block. The service request, the key delta, the login and the session cipher
// are Protocol::HostLogin's, which the session feeds and follows; after the login the session
// runs the line shell, with its bounds and idle timeout.
#pragma once

#include "host_config.h"
#include "host_log.h"

#include "protocol/host_login.h"

#include <QByteArray>
#include <QHostAddress>

#include <cstdint>
#include <functional>
#include <string>

namespace RefHost {

class HostLoop;
class LoginThrottle;

// What every session of a host shares. The throttle and the log lock themselves; the callbacks
// may be called from any serving thread.
struct SessionShared {
    const HostSettings& cfg;
    const Protocol::HostUserTable& users;
    LoginThrottle& throttle;
    HostLog& log;
    std::function<void(const QHostAddress& from)> loggedIn;
    // The session is gone (its descriptor closed).
    std::function<void(const QHostAddress& from, bool wasLoggedIn)> ended;
};

class HostConnection {
public:
    // Takes the connected, non-blocking descriptor. peer is how the log names the client; from
    // is the address its slot and the login slow-down count under.
    HostConnection(HostLoop& loop, const SessionShared& shared, int fd, int id,
                   const QHostAddress& from, QByteArray peer);
    ~HostConnection(); // closes the descriptor
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    // ---- Called by the loop ----
    void begin();
    void onEvents(uint32_t events);
    void onDeadline();
    // Brings the loop's view of the session up to date: the events wanted, the next deadline.
    void update();
    bool done() const { return m_finished; }
    int fd() const { return m_fd; }
    const QHostAddress& from() const { return m_from; }
    const SessionShared& shared() const { return m_shared; }
    bool wasLoggedIn() const { return m_granted; }
    // Bytes this session holds for its client right now (its own buffers and the login's).
    qint64 bufferedBytes() const;

    // The loop's bookkeeping of this session.
    struct Place {
        uint32_t slot = 0;
        uint32_t serial = 0;   // tells a reused slot's sessions apart in epoll's events
        uint32_t interest = 0; // events registered with epoll
        int64_t armedAt = 0;   // the earliest deadline entry in force (0: none)
        uint64_t armedGen = 0; // that entry's generation
    } place;

    enum class Phase { Service, Login, Shell, Closing };
    Phase phase() const;

private:
    void pump();
    void discardInput();
    bool heldFull() const;
    void takeIn(const char* data, std::size_t n);
    void loginTick();
    void afterLogin();
    void shellInput(const QByteArray& plain);
    void shellByte(char c);
    void runCommand(const QByteArray& line);
    void startFlood(qint64 bytes);
    void feedFlood();
    void greet();
    void send(const QByteArray& plain);
    void write(const std::string& wire);
    void flushOut();
    void lost(int err);
    void touchIdle();
    int64_t nextDue() const;
    void closeAfter(int ms, const QByteArray& why);
    void closeNow(const QByteArray& why);
    void finish();
    void log(LogLevel level, LogKind kind, const QByteArray& event) const;
    void logLoginEvent(const std::string& event) const;

    HostLoop& m_loop;
    const SessionShared& m_shared;
    const HostSettings& m_cfg;
    const int m_fd;
    const int m_id;
    const QHostAddress m_from;
    const QByteArray m_peer;

    Protocol::HostLogin m_login; // the service request, the key delta, the login, the cipher
    bool m_granted = false;      // the login's SUCCESS has gone out
    bool m_greeted = false;
    bool m_closing = false;
    bool m_batching = false;
    bool m_finished = false;

    QByteArray m_line;    // the shell line being typed, plain
    QByteArray m_pending; // shell input, plain, that arrived behind a flood
    std::string m_out;    // output the socket has not taken yet
    QByteArray m_closeReason;

    qint64 m_floodLeft = 0;
    qint64 m_floodPos = 0;

    // Steady-clock milliseconds (0: not running).
    int64_t m_idleDue = 0;
    int64_t m_closeDue = 0; // the close after a refusal or farewell
    int64_t m_killDue = 0;  // a closing socket that cannot flush is aborted then
};

} // namespace RefHost
