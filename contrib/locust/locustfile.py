"""Example: log in to quillon-host's demo service, ask for the list of commands, hold a moment, close.

    QUILLON_PASSWORD=demo-pass QUILLON_KEY=demo-key-2323 \
    /usr/bin/python3 -m locust -f contrib/locust/locustfile.py --host 127.0.0.1:2323
"""
import os
import sys

from locust import constant, task

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quillon_locust import QuillonUser  # noqa: E402


class DemoUser(QuillonUser):
    user_id = os.environ.get("QUILLON_USER", "demo")
    service = os.environ.get("QUILLON_SERVICE", "demo")
    wait_time = constant(float(os.environ.get("QUILLON_WAIT", "0.1")))

    @task
    def login_and_ask_for_help(self):
        session = self.client.login()
        if session is None:
            return  # the failure is in the statistics already
        with session:
            session.expect("date and time", send="help", timeout=7.0)
