// A login of `probe`, run by the protocol core over a raw connection and read as a sound TCP
// client reads: each reply is handed to the core up to its CR, and what came behind it in the
// same read stays for the next reply, so one fault of a host does not hide the ones after it.
#pragma once

#include "protocol/login_core.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Cli {

struct ProbeLogin {
    // ---- What to run ----
    Protocol::LoginFields fields;
    std::string source;            // local address to connect from; empty: the system's choice
    bool stopAfterService = false; // close once the service reply is judged
    bool garbageLogin = false;     // random bytes and CR in place of each login line
    int64_t connectLimitUs = 10'000'000;

    // ---- What happened ----
    bool connected = false;
    std::string connectError;
    bool serviceGranted = false;   // the service reply began with SUCCESS
    std::string serviceReply;      // its line, as judged
    bool serviceAnswered = false;  // a service reply line came (SUCCESS, FAIL or other)
    int lineEnd = 0;               // after the service reply: 1 CR, 2 CR LF, 0 not seen
    bool keyDeltaAnswered = false; // the key-delta wait ended with a line or junk
    std::string keyDeltaText;      // the key-delta reply as decrypted, cut at its CR
    bool loginSent = false;
    Protocol::LoginStep failedAt = Protocol::LoginStep::Idle; // the step that failed
    double serviceSec = -1, keyDeltaSec = -1, loginSec = -1;  // each reply's wait
    int64_t loginSentUs = 0, answerUs = 0;

    bool loggedIn() const { return m_core && m_core->loggedIn(); }
    bool failed() const { return m_core && m_core->failed(); }
    Protocol::FailureKind failure() const {
        return m_core ? m_core->failure() : Protocol::FailureKind::None;
    }
    // The message the window would show for the outcome (the login reply on success).
    std::string message() const { return m_core ? m_core->message() : connectError; }

    // Runs it to its end.
    void run();

private:
    std::unique_ptr<Protocol::LoginCore> m_core;
};

} // namespace Cli
