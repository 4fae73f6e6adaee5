"""Locust load tests for the Quillon terminal service, over libquillon.so (the protocol core
with its cipher and key derivation, the same code as quillon-cli and the window).

    from quillon_locust import QuillonUser
"""
import locust
import locust.runners

# Debian 12's python3-locust (2.12.1) reports an empty version: locust/_version.py holds ''
# and the package metadata says 0.0.0. A worker sends that version in its "client_ready"
# message, and a master turns an empty one away as "An old (pre 2.0) worker tried to connect",
# so a distributed run never starts. The runners read the module global at call time, so
# filling it in here (the locustfile is imported before any runner exists, on the master and on
# every worker) lets masters and workers meet.
LOCUST_VERSION_FALLBACK = "2.12.1"


def _fill_in_locust_version():
    if locust.__version__ and locust.runners.__version__:
        return
    version = LOCUST_VERSION_FALLBACK
    try:
        from importlib.metadata import version as package_version
        found = package_version("locust")
        if found and found != "0.0.0":
            version = found
    except Exception:
        pass
    locust.__version__ = version
    locust.runners.__version__ = version


_fill_in_locust_version()

from ._native import Core, lib  # noqa: E402
from .session import QuillonFailure, Session  # noqa: E402
from .user import QuillonClient, QuillonUser, parse_host  # noqa: E402

__all__ = ["Core", "QuillonClient", "QuillonFailure", "QuillonUser", "Session", "lib",
           "parse_host"]
