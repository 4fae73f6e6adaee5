// The --help and --version texts. The exit-code tables here are the ones the README shows.
#include "cli/options.h"

namespace Cli {

// Returns a string literal of static storage, so the pointer stays valid. cli.cpp writes it with
// fputs and exits 0 for --version. The text is fixed here and not built from any shown value.
const char* versionText() {
    return "quillon-cli 0.1 (QuillonTester)\n";
}

// The text is fixed and not assembled from the option parser or exit_codes.h. A default, limit or
// exit code it states, such as the 500 ms quiet time or the 5 second, 64 KiB secrets read, has to
// be edited here by hand when the code that sets it changes. cli.cpp writes this text on --help
// and returns ConnectExit::localIo (8) when flushing or writing standard output fails, which is
// the meaning the table below gives to 8.
const char* helpText() {
    // A raw literal: it ends at the first close parenthesis followed by a double quote, so the
    // text must never contain that pair. It starts directly with "Usage:" and ends with a newline.
    // The check codes 0 to 3 are the CheckExit constants. The connect codes 2 to 7 come from the
    // failure-kind table through ConnectExit, so this list only stays right if it is kept in step
    // with that table.
    return R"(Usage: quillon-cli check   [options]
       quillon-cli connect [options]
       quillon-cli load    [options]   (many logins at once: quillon-cli load --help)
       quillon-cli probe   [options]   (a host's conformance report: quillon-cli probe --help)
       quillon-cli proxy   [options]   (a decoding, fault-injecting relay: quillon-cli proxy --help)

Logs in to a host of the Quillon terminal service over TCP, as the QuillonTester window does,
without a window.

  check    log in, optionally send a line and wait for a text, close, and report like a
           monitoring plugin: one status line with performance data, exit code 0 to 3.
  connect  log in, then relay standard input to the host and the host's output to standard
           output (netcat-like). On a terminal, keys go one at a time in raw mode (Enter sends
           13, Backspace 127); Ctrl+] ends the session. From a pipe or a file, each LF and
           CR LF goes as CR, the host's line end.

Connection (options win over the ini):
  -H, --host, --hostname ADDRESS
                            host name or address                      (ini: TCPAddress)
  -p, --port PORT           TCP port, 1 to 65535                      (ini: TCPPort)
  -u, --user USER           user ID                                   (ini: TCPUserID)
  -S, --service NAME        service name                              (ini: Service)
      --ini PATH            read the fields from this qtest.ini ([Transport] section)
  -t, --timeout SECONDS     bound on the whole login (check: and the expected text);
                            check default 10; connect default: the login's own limits
                            (30 s to connect, 7 s per reply)

Secrets (never on the command line):
  password: --password-file FILE, else $QUILLON_PASSWORD, else TCPPassword in the ini
  key:      --key-file FILE, else $QUILLON_KEY, else TCPKey in the ini (empty: no encryption)
  A secrets file (and the ini when it holds a secret) must not be accessible by others nor
  writable by anyone but its owner (0600, or 0640 for a group). A secrets file may be a pipe,
  --password-file <(pass show host): it is read for at most 5 seconds and 64 KiB.
  One trailing newline (LF or CRLF) is removed from a secrets file.
  connect asks for the password (without echo) when none is given and standard input is a
  terminal; check never asks.

check:
  -w, --warning RANGE       WARNING when the whole check's seconds fall outside RANGE
  -c, --critical RANGE      CRITICAL when the whole check's seconds fall outside RANGE
                            RANGE as in the monitoring plugins: 10 (0 to 10), 10: (10 or
                            more), ~:10 (10 or less), 10:20, @10:20 (alert inside 10 to 20)
  -s, --send TEXT           after the login, send TEXT and CR through the cipher
  -e, --expect TEXT         after the login (and the send), wait for TEXT in the host's output
      --json                print the outcome as one JSON object instead of the status line

connect:
  -C, --crlf                turn each LF and CR LF of standard input into CR (the default
                            when standard input is not a terminal; on a terminal too with -C)
      --binary              send standard input's bytes unchanged
      --quiet-ms MS         when input ends, close once the host has sent nothing for MS
                            milliseconds (default 500)
      --transcript FILE     write what the host sends as text, each line stamped with the
                            local time to the millisecond

Both:
  -v, --verbose             check: progress messages on standard error (-vv: each with the
                            milliseconds since start); connect: the milliseconds
      --trace FILE|-        wire trace of every chunk sent and received (- : standard error);
                            the password is masked unless --trace-secrets is given
      --trace-secrets       show the password in the trace
  -h, --help                this text
  -V, --version             the version

Progress messages go to standard error, one a line, with the window's status texts (check:
only with -v). A hint follows the window's message where a key is missing or may be wrong.

Exit codes of check (monitoring-plugin interface):
  0 OK        logged in (and the expected text came) within the thresholds
  1 WARNING   as OK, but slower than -w
  2 CRITICAL  login failed (refused, timed out, dropped, FAIL reply, unexpected reply),
              the expected text did not come, or slower than -c
  3 UNKNOWN   bad options or input (ini, secrets file, missing field)

Exit codes of connect:
  0  logged in; the session ended (the host closed, input ended, or Ctrl+])
  2  usage: bad option or value, missing ini, unusable secrets file, missing field (or no
     password typed when asked)
  3  network: connection refused, host not found, unreachable
  4  timed out: no connection, or no reply, within the time allowed
  5  the host dropped the connection during the login, or the connection failed after it
  6  login refused: the host answered FAIL (service or login)
  7  unexpected reply: neither FAIL nor SUCCESS, a bad key delta, or junk (also a reply cut
     short, which the window reports as a login timeout before the 7 seconds are up)
  8  local output failed: standard output closed, trace or transcript not writable
)";
}

} // namespace Cli
