"""One session of the protocol over a gevent socket: the login with each step timed by the
core, a line sent and a text awaited after it, and the close. What it did is reported through a
callback report(name, response_time_ms, response_length, failure_or_None): by default one
"login" per login, from the start of the connection to the login reply or, when the first
expect() follows, to the expected text; with steps=True each step on its own, named connect,
service, keydelta, login (the login reply) and expect. Failures carry the same kinds and texts
as quillon-cli.
"""
import socket

import gevent
from gevent import socket as gsocket

from ._native import (CONNECTING, FAILED, IDLE, KEY_DELTA, LOGGED_IN, LOGIN_REPLY,
                      SERVICE_REPLY, Core, Matcher, clock_us, expect_failure_text,
                      safe_text)

# The steps reported, in their order, with the times the core notes for them.
TIMED_STEPS = ((CONNECTING, "connect"), (SERVICE_REPLY, "service"), (KEY_DELTA, "keydelta"),
               (LOGIN_REPLY, "login"))

# The hazard of a key delta kept from the service reply's read, and what it means.
HAZARD_KEYDELTA_WITH_REPLY = "keydelta-with-reply"
HAZARD_KEYDELTA_WITH_REPLY_TEXT = (
    "the key delta came in the same read as the service reply: a client that reads as the "
    "window does would have failed these logins (give the host a reply gap, or check it with "
    "quillon-cli probe)")

# The most kept of the progress messages of one session (they are few in a normal login).
MESSAGE_CAP = 32


class QuillonFailure(Exception):
    """A failed step: kind (as quillon-cli names it) and the text the tools show."""

    def __init__(self, kind, text):
        # The text may carry the host's bytes: Locust shows it on a terminal and in its CSV.
        text = safe_text(text)
        super().__init__(f"{kind}: {text}")
        self.kind = kind
        self.text = text

    # Locust keys and shows failures by repr(): keep it the plain "kind: text".
    def __repr__(self):
        return f"{self.kind}: {self.text}"

    __str__ = __repr__


def now_ms():
    """The core's event clock: a wrapping 32-bit count of milliseconds on the library's clock."""
    return (clock_us() // 1000) & 0xFFFFFFFF


def _ms_until(deadline):
    diff = (deadline - now_ms()) & 0xFFFFFFFF
    if diff >= 1 << 31:
        diff -= 1 << 32
    return max(diff, 0)


def _nothing(name, ms, length, failure):
    pass


class Session:
    def __init__(self, address, port, user_id, password, key="", service="", report=None,
                 read_size=16384, like_window=False, steps=False):
        self.core = Core(user_id, password, address, port, key, service)
        self.core.set_like_window(like_window)
        self.like_window = like_window
        self.steps = steps
        self.report = report or _nothing
        self.read_size = read_size
        self.sock = None
        self.messages = []
        self.failure = None  # the QuillonFailure of the login, if it failed
        self._step = IDLE
        self._reported = set()  # the steps already reported
        self._t0 = clock_us()
        self._bytes = 0
        self._login_bytes = 0  # everything read during the login
        # A login that succeeded, not reported yet: (when it ended, bytes), for the whole-login
        # report that the first expect() completes.
        self._pending = None

    # ---- The login ----
    def login(self):
        """Runs the login to its end; True when logged in."""
        core = self.core
        self._t0 = clock_us()
        core.start(now_ms())
        try:
            if core.wants_connect():
                self._connect()
            self._after()
            while core.step() not in (LOGGED_IN, FAILED):
                self._wait_and_feed()
                self._after()
        except gevent.GreenletExit:
            # The run ended (or the user was stopped) with this login under way: counted as
            # "cut", so that a host that accepts and never answers does not end with 0 failures.
            self.failure = QuillonFailure("cut", "the run ended before the login did")
            if self.steps:
                name, began = self._running()
                self.report(name, (clock_us() - began) / 1000, self._bytes, self.failure)
            else:
                self._report_login(clock_us(), 0, self.failure)
            self._close_socket()
            raise
        if core.step() == FAILED:
            self._close_socket()
            if not self.steps:
                self._report_login(core.step_times(FAILED)[0], 0, self.failure)
        elif not self.steps:
            self._pending = (clock_us(), self._login_bytes)
        return core.step() == LOGGED_IN

    def _report_login(self, ended_us, more_bytes, failure):
        self.report("login", (ended_us - self._t0) / 1000, self._login_bytes + more_bytes,
                    failure)

    def _flush_login(self):
        """Reports a login that succeeded and was not followed by expect()."""
        if self._pending is not None:
            ended, _ = self._pending
            self._pending = None
            self._report_login(ended, 0, None)

    @property
    def hazard(self):
        """HAZARD_KEYDELTA_WITH_REPLY when the key delta came in the same read as the service
        reply and was kept (a client that reads as the window does would have failed this
        login), else None."""
        if not self.like_window and self.core.delta_came_with_reply():
            return HAZARD_KEYDELTA_WITH_REPLY
        return None

    def _connect(self):
        core = self.core
        deadline = core.deadline()
        try:
            self.sock = gsocket.create_connection((core.address(), core.port()),
                                                  timeout=_ms_until(deadline) / 1000)
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except socket.timeout:
            self.sock = None
            core.tick(deadline)
            return
        except OSError as e:
            self.sock = None
            core.connect_failed(e.strerror or str(e), now_ms())
            return
        core.connected(now_ms())

    def _wait_and_feed(self):
        core = self.core
        deadline = core.deadline()
        timeout = None if deadline is None else _ms_until(deadline) / 1000
        limit = core.read_limit()
        if self.sock is None or limit == 0:
            gevent.sleep(timeout or 0)
            core.tick(now_ms())
            return
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(min(limit, self.read_size))
        except socket.timeout:
            core.tick(now_ms())
            return
        except OSError:
            data = b""
        if data:
            self._bytes += len(data)
            self._login_bytes += len(data)
            core.received(data, now_ms())
        else:
            core.peer_closed(now_ms())

    def _after(self):
        """Sends what the core wants sent, keeps its messages and reports finished steps."""
        core = self.core
        while True:
            out = core.take_output()
            if out and self.sock is not None:
                try:
                    self.sock.sendall(out)
                except OSError:
                    self._close_socket()
                    core.peer_closed(now_ms())
                    continue
            for m in core.take_messages():
                if len(self.messages) < MESSAGE_CAP:
                    self.messages.append(m)
            break
        step = core.step()
        if step == self._step:
            return
        self._step = step
        # Each step the core finished since the last look, with the times it noted; the bytes
        # read since then belong to the first of them, the one that was waiting for them.
        for timed, name in TIMED_STEPS:
            times = core.step_times(timed)
            if times is None or timed in self._reported or not times[1]:
                continue
            if self.steps:
                self.report(name, (times[1] - times[0]) / 1000, self._bytes, None)
            self._reported.add(timed)
            self._bytes = 0
        if step == FAILED:
            name, began = self._running()
            self.failure = QuillonFailure(core.failure_name(), core.message())
            if self.steps:
                self.report(name, (core.step_times(FAILED)[0] - began) / 1000, self._bytes,
                            self.failure)
            self._bytes = 0

    def _running(self):
        """The name of the step under way and when it began: the one the core began and did not
        finish (connect, from the start of the login, when none began)."""
        for timed, name in TIMED_STEPS:
            times = self.core.step_times(timed)
            if times is not None and not times[1]:
                return name, times[0]
        return "connect", self._t0

    # ---- After the login ----
    def send_line(self, text):
        """Sends text and CR through the session cipher."""
        data = text if isinstance(text, bytes) else text.encode("latin-1")
        self.sock.sendall(self.core.encrypt(data + b"\r"))

    def expect(self, want, send=None, timeout=7.0):
        """Optionally sends a line, then waits up to timeout seconds for want in what the host
        sends; returns True when the text came. The first one after the login ends the login's
        report; a later one (or any, with steps=True) is reported as "expect"."""
        want_b = want if isinstance(want, bytes) else want.encode("latin-1")
        t0 = clock_us()
        end = t0 + int(timeout * 1e6)
        received = 0
        failure = None
        try:
            if send is not None:
                self.send_line(send)
            match = Matcher(want_b)
            while True:
                left = (end - clock_us()) / 1e6
                if left <= 0:
                    failure = QuillonFailure("expect-timeout",
                                             expect_failure_text(want_b, True, timeout))
                    break
                self.sock.settimeout(left)
                try:
                    data = self.sock.recv(self.read_size)
                except socket.timeout:
                    continue
                if not data:
                    raise ConnectionResetError()
                received += len(data)
                if match.feed(self.core.decrypt(data)):
                    break
        except OSError:
            failure = QuillonFailure("expect-closed", expect_failure_text(want_b, False, timeout))
        if self._pending is not None:
            self._pending = None
            self._report_login(clock_us(), received, failure)
        else:
            self.report("expect", (clock_us() - t0) / 1000, received, failure)
        return failure is None

    def hold(self, seconds):
        self._flush_login()
        gevent.sleep(seconds)

    def close(self):
        self._flush_login()
        self._close_socket()
        self.core.free()

    def _close_socket(self):
        if self.sock is not None:
            try:
                self.sock.close()
            finally:
                self.sock = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
