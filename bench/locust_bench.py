"""Locust users for bench_load.py: ours logs in and closes as fast as it can; Locust's own
HttpUser fetches / from a local HTTP server as fast as it can. Pick one by class name."""
import os
import sys

from locust import HttpUser, constant, task

sys.path.insert(0, os.environ["QUILLON_CONTRIB"])
from quillon_locust import QuillonUser  # noqa: E402


class LoginUser(QuillonUser):
    wait_time = constant(0)
    user_id = "demo"
    service = "demo"

    @task
    def login(self):
        session = self.client.login()
        if session is not None:
            session.close()


class PageUser(HttpUser):
    wait_time = constant(0)

    @task
    def page(self):
        self.client.get("/")
