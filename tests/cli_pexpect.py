#!/usr/bin/python3
"""pexpect sessions with quillon-cli connect against the reference host program.

quillon-cli runs on a pseudo-terminal, so its input is in raw mode: keys go one at a time,
Enter sends CR, and the host's CR LF reaches the reader unchanged (no CR added). With no
password given it asks for one without echo. Usage: cli_pexpect.py QUILLON_CLI QUILLON_HOST
"""
import io
import os
import re
import subprocess
import sys
import tempfile

import pexpect


def start_host(host_bin, users):
    host = subprocess.Popen([host_bin, "--users", users, "--port", "0", "--reply-gap", "50"],
                            stderr=subprocess.PIPE, text=True)
    line = host.stderr.readline()
    m = re.search(r"listening on [0-9.]+:(\d+)", line)
    if not m:
        host.kill()
        sys.exit("quillon-host did not start: " + line)
    return host, m.group(1)


def session(cli, port, env, ending):
    child = pexpect.spawn(cli, ["connect", "-H", "127.0.0.1", "-p", port, "-u", "demo",
                                "-S", "demo"], env=env, timeout=15, encoding="latin-1")
    seen = io.StringIO()
    child.logfile_read = seen
    if "QUILLON_PASSWORD" not in env:
        child.expect_exact("Password for demo at 127.0.0.1:%s: " % port)
        child.send("demo-pass\r")
    child.expect_exact("Encryption is enabled.")
    child.expect_exact("SUCCESS Logged in")
    child.expect_exact("type Ctrl+] to end the session.")
    child.expect_exact("> ")
    # Typed a key at a time: the host echoes each one.
    child.send("he")
    child.expect_exact("he")
    child.send("lp\r")
    child.expect_exact("Commands:")
    child.expect_exact("> ")
    child.send("time\r")
    child.expect(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC")
    # Backspace (127) removes a character on the host's line.
    child.send("timx\x7fe\r")
    child.expect(r"\d\d:\d\d:\d\d UTC")
    if ending == "escape":
        child.sendcontrol("]")
        child.expect_exact("Disconnected")
    else:
        child.send("quit\r")
        child.expect_exact("Goodbye.")
        child.expect_exact("The Remote Host dropped the Network connection.")
    child.expect(pexpect.EOF)
    child.close()
    if child.exitstatus != 0:
        sys.exit("%s: exit status %s" % (ending, child.exitstatus))
    text = seen.getvalue()
    # The host's line ends reach the reader as it sent them: CR LF, not CR CR LF.
    if "\r\r\n" in text or "help\r\nCommands:\r\n" not in text:
        sys.exit("%s: the host's line ends were changed on the way: %r" % (ending, text[:400]))
    # A password typed at the prompt is not echoed.
    if "demo-pass" in text:
        sys.exit("%s: the password was echoed" % ending)


def check_never_asks(cli, port, env):
    """check on a terminal with no password anywhere: UNKNOWN at once, no prompt."""
    child = pexpect.spawn(cli, ["check", "-H", "127.0.0.1", "-p", port, "-u", "demo",
                                "-S", "demo"], env=env, timeout=15, encoding="latin-1")
    child.expect(pexpect.EOF)
    child.close()
    if child.exitstatus != 3 or "Password for" in child.before \
            or not child.before.startswith("QUILLON UNKNOWN - no password"):
        sys.exit("check without a password: status %s, said %r" % (child.exitstatus, child.before))


def main():
    cli, host_bin = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        users = os.path.join(tmp, "users")
        with open(os.open(users, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write("service demo\ndemo demo-pass demo-key-2323\n")
        host, port = start_host(host_bin, users)
        try:
            env = {k: v for k, v in os.environ.items() if not k.startswith("QUILLON_")}
            env.update(QUILLON_KEY="demo-key-2323")
            check_never_asks(cli, port, env)
            # The password asked for on the terminal, then from the environment.
            session(cli, port, env, "escape")
            env.update(QUILLON_PASSWORD="demo-pass")
            session(cli, port, env, "quit")
        finally:
            host.kill()
            host.wait()
    print("pexpect sessions passed")


if __name__ == "__main__":
    main()
