// Why a login failed, and what each kind is called and leads to, in one table: the short name
// logs and reports use, the label check's status line shows, check's monitoring state and
// connect's exit code. Standard library only.
#pragma once

#include <string>
#include <string_view>

namespace Protocol {

enum class FailureKind {
    None,
    BadFields,      // an empty address, port, user ID or password, or a port that is no port
    ConnectError,   // the connection was refused, unreachable or closed while being made
    ConnectTimeout, // no connection within 30 seconds
    ReplyTimeout,   // a reply did not come (complete) within 7 seconds
    Dropped,        // the host closed the connection during the login
    Refused,        // the host answered FAIL
    Unexpected,     // the host answered something else, or junk
};

struct FailureKindRow {
    FailureKind kind;
    const char* name;  // "bad-fields", "connect-error", ...
    const char* label; // "bad input", "cannot connect", ...
    int checkState;    // the monitoring-plugin state of `check`: 2 CRITICAL, 3 UNKNOWN
    int connectExit;   // the exit code of `connect`
};

// In the order of the enumeration.
inline constexpr FailureKindRow failureKinds[] = {
    {FailureKind::None, "none", "failed", 0, 0},
    {FailureKind::BadFields, "bad-fields", "bad input", 3, 2},
    {FailureKind::ConnectError, "connect-error", "cannot connect", 2, 3},
    {FailureKind::ConnectTimeout, "connect-timeout", "connect timed out", 2, 4},
    {FailureKind::ReplyTimeout, "reply-timeout", "no reply", 2, 4},
    {FailureKind::Dropped, "dropped", "connection dropped", 2, 5},
    {FailureKind::Refused, "refused", "login refused", 2, 6},
    {FailureKind::Unexpected, "unexpected", "unexpected reply", 2, 7},
};

constexpr const FailureKindRow& failureKindRow(FailureKind kind) {
    return failureKinds[int(kind)];
}

// True when n is one of the enumeration's values.
constexpr bool isFailureKind(int n) {
    return n >= 0 && n < int(sizeof failureKinds / sizeof failureKinds[0]);
}

// The short name of a kind, for logs and reports.
const char* failureKindName(FailureKind kind);

// ---- Failures the tools meet around the login, with their names and texts ----
// A whole-run time bound ended the login.
inline constexpr const char* loginTimeoutName = "timeout";
std::string loginTimeoutText(double seconds);
// The expected text did not come after the login, within the time, or before the close.
inline constexpr const char* expectTimeoutName = "expect-timeout";
inline constexpr const char* expectClosedName = "expect-closed";
std::string expectTimeoutText(std::string_view wanted, double seconds);
std::string expectClosedText(std::string_view wanted);

} // namespace Protocol
