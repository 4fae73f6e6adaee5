"""A Locust User for the Quillon terminal service. Each step of a login (connect, service,
keydelta, login) and each awaited text (expect) is a Locust request of type "quillon", with
its time and, when it fails, the failure as "kind: text" (the kinds and texts of quillon-cli).
"""
import os

from locust import User

from .session import Session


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


class QuillonClient:
    """Opens sessions whose steps are reported to the environment's request event."""

    request_type = "quillon"

    def __init__(self, environment, address, port, user_id, password, key, service):
        self.environment = environment
        self.fields = (address, port, user_id, password, key, service)

    def _report(self, name, ms, length, failure):
        self.environment.events.request.fire(request_type=self.request_type, name=name,
                                             response_time=ms, response_length=length,
                                             exception=failure, context={})

    def session(self):
        """A new session, not yet logged in (use it in a with block, then call login())."""
        address, port, user_id, password, key, service = self.fields
        return Session(address, port, user_id, password, key, service, report=self._report)

    def login(self):
        """Logs in; the session when it succeeded (the caller closes it), else None (the
        failure is already in Locust's statistics)."""
        s = self.session()
        if s.login():
            return s
        s.close()
        return None


class QuillonUser(User):
    """Set user_id and service (or $QUILLON_USER, $QUILLON_SERVICE); the password and key come
    from $QUILLON_PASSWORD and $QUILLON_KEY unless the class sets them. The target is Locust's
    --host, as ADDRESS:PORT."""

    abstract = True
    user_id = None
    password = None
    key = None
    service = None

    def __init__(self, environment):
        super().__init__(environment)
        address, port = parse_host(self.host)
        env = os.environ.get
        self.client = QuillonClient(
            environment, address, port,
            self.user_id if self.user_id is not None else env("QUILLON_USER", ""),
            self.password if self.password is not None else env("QUILLON_PASSWORD", ""),
            self.key if self.key is not None else env("QUILLON_KEY", ""),
            self.service if self.service is not None else env("QUILLON_SERVICE", ""))
