"""A Locust User for the Quillon terminal service. Each login is one Locust request of type
"quillon" named "login", from the connection to the login reply (or, when the first expect()
follows, to the expected text), so that Locust's requests/s and failure percentage mean logins;
a failure reads "kind: text" (the kinds and texts of quillon-cli). With report_steps each step
(connect, service, keydelta, login, expect) is a request of its own instead.
"""
import logging
import os

import gevent
from locust import User

from .session import HAZARD_KEYDELTA_WITH_REPLY_TEXT, QuillonFailure, Session


def parse_host(host):
    """ "ADDRESS:PORT" or "quillon://ADDRESS:PORT" into (address, port text)."""
    text = (host or "").strip()
    if "://" in text:
        text = text.split("://", 1)[1]
    text = text.rstrip("/")
    address, sep, port = text.rpartition(":")
    if not sep or not address or not port:
        raise ValueError(f"the host must be given as ADDRESS:PORT (for example --host "
                         f"127.0.0.1:2323), not {host!r}")
    return address.strip("[]"), port


# Distinct failure texts kept per kind, as quillon-cli load keeps them: a host whose every
# refusal differs (or a wrong key, which turns every reply into different junk) must not grow
# Locust's error table, its memory and its report without bound.
TEXTS_PER_KIND = 8
OTHER_TEXTS = f"other texts (only the first {TEXTS_PER_KIND} of this kind are kept)"


class QuillonClient:
    """Opens sessions whose steps are reported to the environment's request event."""

    request_type = "quillon"
    # kind -> the (name, text) pairs reported so far; one table for the process
    _texts = {}

    # hazard name -> logins with it in this process
    hazards = {}

    def __init__(self, environment, address, port, user_id, password, key, service,
                 like_window=False, steps=False):
        self.environment = environment
        self.fields = (address, port, user_id, password, key, service)
        self.like_window = like_window
        self.steps = steps

    def _report(self, name, ms, length, failure):
        if failure is not None:
            failure = self._kept(name, failure)
        self.environment.events.request.fire(request_type=self.request_type, name=name,
                                             response_time=ms, response_length=length,
                                             exception=failure, context={})

    @classmethod
    def _kept(cls, name, failure):
        kind = getattr(failure, "kind", None)
        if kind is None:
            return failure
        seen = cls._texts.setdefault(kind, set())
        key = (name, failure.text)
        if key in seen:
            return failure
        if len(seen) < TEXTS_PER_KIND:
            seen.add(key)
            return failure
        return QuillonFailure(kind, OTHER_TEXTS)

    def session(self):
        """A new session, not yet logged in (use it in a with block, then call login())."""
        address, port, user_id, password, key, service = self.fields
        return Session(address, port, user_id, password, key, service, report=self._report,
                       like_window=self.like_window, steps=self.steps)

    def login(self):
        """Logs in; the session when it succeeded (the caller closes it), else None (the
        failure is already in Locust's statistics)."""
        s = self.session()
        ok = s.login()
        self._note_hazard(s.hazard)
        if ok:
            return s
        s.close()
        return None

    @classmethod
    def _note_hazard(cls, hazard):
        """Counts a hazard (not a failure: Locust's statistics do not see it) and says once
        per process what it means."""
        if hazard is None:
            return
        n = cls.hazards.get(hazard, 0) + 1
        cls.hazards[hazard] = n
        if n == 1:
            logging.warning("quillon_locust: hazard %s: %s", hazard,
                            HAZARD_KEYDELTA_WITH_REPLY_TEXT)


class QuillonUser(User):
    """Set user_id and service (or $QUILLON_USER, $QUILLON_SERVICE); the password and key come
    from $QUILLON_PASSWORD and $QUILLON_KEY unless the class sets them. The target is Locust's
    --host, as ADDRESS:PORT."""

    abstract = True
    user_id = None
    password = None
    key = None
    service = None
    # True: read as the window does (a key delta in the service reply's read fails the login).
    # False: it is kept and the login counted as a keydelta-with-reply hazard, as quillon-cli
    # load does by default.
    like_window = False
    # False: one "login" request per login. True: each step its own request (the figures then
    # count steps, not logins).
    report_steps = False
    _host_error_told = False

    def __init__(self, environment):
        super().__init__(environment)
        try:
            address, port = parse_host(self.host)
        except ValueError as e:
            # One clear error for the whole run, which then stops: not a traceback per user
            # and a run that goes on for its whole time doing nothing.
            self.client = None
            if not QuillonUser._host_error_told:
                QuillonUser._host_error_told = True
                logging.error("quillon_locust: %s", e)
                environment.process_exit_code = 2
                if environment.runner is not None:
                    gevent.spawn(environment.runner.quit)
            return
        env = os.environ.get
        self.client = QuillonClient(
            environment, address, port,
            self.user_id if self.user_id is not None else env("QUILLON_USER", ""),
            self.password if self.password is not None else env("QUILLON_PASSWORD", ""),
            self.key if self.key is not None else env("QUILLON_KEY", ""),
            self.service if self.service is not None else env("QUILLON_SERVICE", ""),
            like_window=self.like_window, steps=self.report_steps)

    def run(self):
        if self.client is None:
            return  # no target: the run is being stopped
        super().run()
