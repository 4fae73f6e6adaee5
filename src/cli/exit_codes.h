// Exit codes of quillon-cli. `check` speaks the monitoring-plugin interface (0 OK, 1 WARNING,
// 2 CRITICAL, 3 UNKNOWN); `connect` gives each kind of failure a code of its own so that a
// script can tell them apart. Both tables are printed by --help.
#pragma once

#include "protocol/failure_kinds.h"

namespace Cli {

namespace CheckExit {
constexpr int ok = 0;
constexpr int warning = 1;
constexpr int critical = 2;
constexpr int unknown = 3;
} // namespace CheckExit

// The codes of a failed login are those of the failure-kind table.
namespace ConnectExit {
using Protocol::FailureKind;
constexpr int exitOf(FailureKind k) {
    return Protocol::failureKindRow(k).connectExit;
}
constexpr int ok = 0; // logged in; the session ended (host closed, or input ended)
// bad option or value, missing ini, unusable secrets file
constexpr int usage = exitOf(FailureKind::BadFields);
// connection refused, host not found, network unreachable
constexpr int refused = exitOf(FailureKind::ConnectError);
// no connection, or no reply, within the time allowed
constexpr int timedOut = exitOf(FailureKind::ConnectTimeout);
static_assert(timedOut == exitOf(FailureKind::ReplyTimeout));
constexpr int dropped = exitOf(FailureKind::Dropped); // the host closed it during the login
// the host refused the service or the login (a FAIL reply)
constexpr int loginFailed = exitOf(FailureKind::Refused);
// a reply that is neither FAIL nor SUCCESS, or junk
constexpr int unexpected = exitOf(FailureKind::Unexpected);
constexpr int localIo = 8; // standard output closed, or a trace/transcript write failed
} // namespace ConnectExit

} // namespace Cli
