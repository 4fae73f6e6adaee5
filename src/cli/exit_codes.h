// Exit codes of quillon-cli. `check` speaks the monitoring-plugin interface (0 OK, 1 WARNING,
// 2 CRITICAL, 3 UNKNOWN); `connect` gives each kind of failure a code of its own so that a
// script can tell them apart. Both tables are printed by --help.
#pragma once

namespace Cli {

namespace CheckExit {
constexpr int ok = 0;
constexpr int warning = 1;
constexpr int critical = 2;
constexpr int unknown = 3;
} // namespace CheckExit

namespace ConnectExit {
constexpr int ok = 0;          // logged in; the session ended (host closed, or input ended)
constexpr int usage = 2;       // bad option or value, missing ini, unusable secrets file
constexpr int refused = 3;     // connection refused, host not found, network unreachable
constexpr int timedOut = 4;    // no connection, or no reply, within the time allowed
constexpr int dropped = 5;     // the host closed the connection during the login
constexpr int loginFailed = 6; // the host refused the service or the login (a FAIL reply)
constexpr int unexpected = 7;  // a reply that is neither FAIL nor SUCCESS, or junk
constexpr int localIo = 8;     // standard output closed, or a trace/transcript write failed
} // namespace ConnectExit

} // namespace Cli
