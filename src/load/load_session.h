// One session of a load run on a non-blocking socket: the login through the protocol core,
// then the optional line and expected text, then the hold, then the close. The worker's event
// loop tells it when its socket is ready and when its deadline has come; it records each step
// in the worker's statistics.
#pragma once

#include "load/load_config.h"
#include "load/load_stats.h"
#include "posix/connector.h"
#include "protocol/login_core.h"
#include "protocol/text_match.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace Load {

// The target's addresses, looked up once for the whole run.
using Target = std::vector<Posix::Endpoint>;

class LoadSession {
public:
    LoadSession(const LoadConfig& cfg, const Target& target, LoadStats& stats, LiveCounters& live);
    ~LoadSession();
    LoadSession(const LoadSession&) = delete;
    LoadSession& operator=(const LoadSession&) = delete;

    // dueUs: when it should have started (with a rate): its connect step is timed from then,
    // so that the generator's own delay is not left out of the figures.
    void start(int64_t nowUs, int64_t dueUs);
    // The socket became ready (epoll events).
    void onReady(uint32_t events, int64_t nowUs);
    // The deadline has come (or the worker asks it to look).
    void onTimer(int64_t nowUs);
    // The run is over: a session that is holding closes now; one in its login goes on.
    void wrapUp(int64_t nowUs);
    // The run's grace is over: a session still logging in or waiting for its text is counted
    // as cut (not a failure) and closes.
    void cut();

    int fd() const { return m_fd; }
    // Changes whenever fd() is a new socket (a number may come back for the next address).
    uint32_t socketSerial() const { return m_socketSerial; }
    // The epoll events it waits for now.
    uint32_t wantedEvents() const;
    // When onTimer must be called next (INT64_MAX: nothing waits on time).
    int64_t deadlineUs() const;
    bool done() const { return m_phase == Phase::Done; }
    // Done because the connection was refused or the host answered FAIL.
    bool turnedAway() const { return m_turnedAway; }

private:
    enum class Phase { Login, Expect, Hold, Done };

    void afterCore(int64_t nowUs);
    // Sends what the socket takes of bytes (the rest stays in them); false when it is gone.
    bool sendSome(std::string_view& bytes);
    // Sends what waits in m_out; false when the socket is gone.
    bool flush();
    // Sends bytes after those waiting; what the socket does not take waits in m_out.
    bool sendOut(std::string_view bytes);
    // Reads until a read comes back short (toEnd: until the end or nothing is left).
    void readSome(int64_t nowUs, bool toEnd);
    void takeLogin(const char* buf, ssize_t n, int64_t nowUs);
    void takeAfterLogin(char* buf, ssize_t n, int64_t nowUs);
    void recordSteps();
    void loggedIn(int64_t nowUs);
    void hold(int64_t nowUs);
    void fail(Step step, const std::string& kind, const std::string& text);
    void finish();
    Step currentStep() const;
    static uint32_t coreMs(int64_t us) { return uint32_t(us / 1000); }

    const LoadConfig& m_cfg;
    const Target& m_target;
    LoadStats& m_stats;
    LiveCounters& m_live;
    Protocol::LoginCore m_core;
    Posix::Connector m_connector;
    int m_fd = -1;
    uint32_t m_socketSerial = 0;
    Phase m_phase = Phase::Login;
    bool m_connecting = false;
    bool m_wrapped = false;
    bool m_hazardCounted = false;
    bool m_turnedAway = false;
    Protocol::LoginStep m_step = Protocol::LoginStep::Idle;
    int64_t m_startUs = 0;
    int64_t m_dueUs = 0;
    int64_t m_stepUs = 0; // when the current step began
    uint64_t m_stepBytes = 0;
    int64_t m_endUs = 0;           // the session timeout, then the end of the hold
    std::string m_out;             // bytes the socket has not taken yet
    Protocol::TextMatcher m_match; // the expected text in what the host sends
    unsigned m_recorded = 0;       // the steps already in the histograms, one bit each
};

} // namespace Load
