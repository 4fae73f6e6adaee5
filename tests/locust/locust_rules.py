#!/usr/bin/python3
"""The Locust package's own rules, against small hosts of its own (one whose every refusal
differs, one that never answers, one that logs in and then closes or stays silent):
failure texts shown escaped, at most a few distinct ones kept per kind (a wrong key makes every
reply different junk); a --host without a port is one clear error that stops the run; logins
still under way when a run ends are counted as "cut"; each login step reported once, in order,
with the time the core noted; an expected text that does not come reported in quillon-cli's
words.

Usage: locust_rules.py LIBQUILLON CONTRIB-LOCUST-DIR
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

from locust_run import HERE, PY, check, failures

LIB, CONTRIB = sys.argv[1:3]
os.environ["QUILLON_LIB"] = LIB
sys.path.insert(0, CONTRIB)

from locust.env import Environment  # noqa: E402

from quillon_locust.session import Session  # noqa: E402
from quillon_locust.user import TEXTS_PER_KIND, QuillonClient  # noqa: E402


def serve(answer):
    """A host on a free port that answers each connection with answer(n) and closes it (or,
    given None, accepts and never answers); returns the listening socket."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    held = []

    def run():
        n = 0
        while True:
            try:
                c, _ = server.accept()
            except OSError:
                return
            n += 1
            if answer is None:
                held.append(c)  # accepted, never answered
                continue
            c.recv(256)
            c.sendall(answer(n))
            c.close()

    threading.Thread(target=run, daemon=True).start()
    return server


def texts_are_kept_few_and_escaped():
    # Every refusal differs, and carries a screen clear.
    server = serve(lambda n: b"FAIL busy #%d \x1b[2J\r" % n)
    env = Environment()
    env.create_local_runner()
    client = QuillonClient(env, "127.0.0.1", str(server.getsockname()[1]), "demo", "demo-pass",
                           "", "demo")
    logins = 3 * TEXTS_PER_KIND
    for _ in range(logins):
        check(client.login() is None, "every login refused")
    server.close()
    errors = list(env.stats.errors.values())
    kinds = {e.error.kind for e in errors}
    check(kinds == {"refused"}, f"refusals: {kinds}")
    check(len(errors) == TEXTS_PER_KIND + 1, f"few distinct texts kept: {len(errors)}")
    check(sum(e.occurrences for e in errors) == logins, "every failure counted")
    check(any("other texts" in e.error.text for e in errors), "the rest under one text")
    check(any(e.error.text.endswith("FAIL busy #1 \\x1b[2J") for e in errors),
          f"the text escaped: {[e.error.text for e in errors]}")
    for e in errors:
        bad = [c for c in e.error.text if ord(c) < 0x20 or 0x7f <= ord(c) < 0xc0]
        check(not bad, f"no raw control byte shown: {e.error.text!r}")


def serve_login(then_close):
    """A host for one clear login that grants it, then closes the connection or stays silent;
    returns the listening socket."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)

    def run():
        c, _ = server.accept()
        c.recv(256)  # service
        c.sendall(b"SUCCESS ready\r\n")
        c.recv(256)  # user and pass
        time.sleep(0.02)
        c.sendall(b"SUCCESS Logged in\r\n")
        time.sleep(0.1)
        if then_close:
            c.close()
        else:
            time.sleep(2)

    threading.Thread(target=run, daemon=True).start()
    return server


def steps_timed_and_expect_failures_worded():
    for then_close, kind, words in (
            (True, "expect-closed",
             "'pong' not received before the host closed the connection"),
            (False, "expect-timeout", "'pong' not received within 0.5 seconds")):
        server = serve_login(then_close)
        reports = []
        session = Session("127.0.0.1", server.getsockname()[1], "ann", "pw", "", "plain",
                          report=lambda *r: reports.append(r), steps=True)
        check(session.login(), f"logged in: {session.messages}")
        check(not session.expect("pong", timeout=0.5), "the text never comes")
        session.close()
        server.close()
        names = [r[0] for r in reports]
        check(names == ["connect", "service", "login", "expect"], f"steps: {names}")
        check(all(r[1] >= 0 for r in reports), f"times: {reports}")
        login_ms = reports[2][1] if len(reports) > 2 else -1
        check(login_ms >= 15, f"the login step took the host's 20 ms pause: {login_ms}")
        failure = reports[-1][3] if reports else None
        check(failure is not None and failure.kind == kind and failure.text == words,
              f"expect failure: {failure!r}")


def one_report_per_login():
    # By default a login is one "login" report: to the login reply, or through the first
    # expected text when one follows (its failure then fails the login); a later expect is its
    # own report.
    for expect, failed in ((None, None), ("pong", "expect-timeout")):
        server = serve_login(False)
        reports = []
        session = Session("127.0.0.1", server.getsockname()[1], "ann", "pw", "", "plain",
                          report=lambda *r: reports.append(r))
        check(session.login(), f"logged in: {session.messages}")
        check(reports == [], f"nothing reported before the login is whole: {reports}")
        if expect is not None:
            session.expect(expect, timeout=0.3)
            session.expect("never", timeout=0.05)
        session.close()
        server.close()
        names = [r[0] for r in reports]
        want = ["login"] if expect is None else ["login", "expect"]
        check(names == want, f"reports {names}, not {want}")
        login = reports[0] if reports else ("", 0, 0, None)
        check(login[1] >= 15, f"the login's time spans the host's pause: {login[1]}")
        got = login[3].kind if login[3] is not None else None
        check(got == failed, f"expect {expect!r}: login failure {got}")
        check(login[2] >= len(b"SUCCESS ready\r\nSUCCESS Logged in\r\n"), f"bytes {login[2]}")
    server = serve(lambda n: b"FAIL no\r")
    reports = []
    session = Session("127.0.0.1", server.getsockname()[1], "ann", "pw", "", "plain",
                      report=lambda *r: reports.append(r))
    check(not session.login(), "refused")
    session.close()
    server.close()
    check([(r[0], r[3].kind) for r in reports] == [("login", "refused")], f"refused: {reports}")


def delta_with_reply_kept_unless_like_window():
    # The service reply and the key delta in one write, then the host closes: kept, the login
    # goes on to its reply (and fails there on the close) with the hazard noted; like the
    # window, it waits for the key delta it dropped.
    key = b"abcde"
    delta = bytes(c ^ key[i % 5] ^ key[(i + 1) % 5] for i, c in enumerate(b"KEYDELTA 414243\r"))
    for like_window, step, hazard in ((False, "login", "keydelta-with-reply"),
                                      (True, "keydelta", None)):
        server = serve(lambda n: b"SUCCESS svc\r" + delta)
        reports = []
        session = Session("127.0.0.1", server.getsockname()[1], "ann", "pw", key.decode(),
                          "svc", report=lambda *r: reports.append(r), like_window=like_window,
                          steps=True)
        check(not session.login(), "the host closes")
        server.close()
        check(session.hazard == hazard, f"hazard: {session.hazard}")
        failed = [r[0] for r in reports if r[3] is not None]
        check(failed == [step], f"like_window={like_window}: failed in {failed}")
        session.close()


def run_headless(tmp, tag, host, seconds, users=2):
    prefix = os.path.join(tmp, tag)
    env = dict(os.environ, QUILLON_LIB=LIB, QUILLON_CONTRIB=CONTRIB, QUILLON_PASSWORD="demo-pass",
               QUILLON_KEY="demo-key-2323", QUILLON_WAIT="0.05", PYTHONUNBUFFERED="1")
    t0 = time.monotonic()
    p = subprocess.run([PY, "-m", "locust", "-f", os.path.join(HERE, "ci_locustfile.py"),
                        "--headless", "-u", str(users), "-r", str(users), "-t", f"{seconds}s",
                        "--csv", prefix, "--host", host],
                       env=env, capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout + p.stderr, time.monotonic() - t0, prefix


def host_without_port_stops_at_once(tmp):
    rc, out, took, _ = run_headless(tmp, "noport", "127.0.0.1", 30, users=4)
    check(took < 15, f"the run stopped at once ({took:.1f} s)")
    check(rc != 0, "a run without a target exits non-zero")
    check(out.count("must be given as ADDRESS:PORT") == 1, "one clear error:\n" + out)
    check("Traceback" not in out, "no traceback:\n" + out)


def silent_host_logins_are_cut(tmp):
    server = serve(None)
    try:
        rc, out, _, _ = run_headless(tmp, "silent", f"127.0.0.1:{server.getsockname()[1]}", 2)
    finally:
        server.close()
    # Locust's closing error report (its CSV file is written before the users are stopped).
    check("cut: the run ended before the login did" in out, f"unfinished logins cut:\n{out}")
    check(rc != 0, f"a run with cut logins exits non-zero:\n{out}")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        texts_are_kept_few_and_escaped()
        steps_timed_and_expect_failures_worded()
        delta_with_reply_kept_unless_like_window()
        one_report_per_login()
        host_without_port_stops_at_once(tmp)
        silent_host_logins_are_cut(tmp)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("locust_rules: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
