"""The example user for the distributed test, and on the master a record of how many requests
each worker reported (written as JSON to $QUILLON_WORKER_REPORT when the master quits)."""
import json
import os
import sys

from locust import events

sys.path.insert(0, os.environ["QUILLON_CONTRIB"])
from locustfile import DemoUser  # noqa: E402,F401

_per_worker = {}


@events.worker_report.add_listener
def _count(client_id, data):
    n = sum(e.get("num_requests", 0) + e.get("num_failures", 0) for e in data.get("stats", []))
    _per_worker[client_id] = _per_worker.get(client_id, 0) + n


@events.quitting.add_listener
def _write(environment, **kwargs):
    path = os.environ.get("QUILLON_WORKER_REPORT")
    if path and _per_worker:
        with open(path, "w") as f:
            json.dump(_per_worker, f)
