#!/usr/bin/python3
"""Locust, distributed on this machine, against quillon-host through libquillon.so: a headless
master and two workers (on a free port) run the example user for a few seconds. With the right
password every login succeeds and both workers report requests; with a wrong one the refusals
arrive in Locust's statistics with the host's text.

Usage: locust_run.py QUILLON-HOST LIBQUILLON CONTRIB-LOCUST-DIR
"""
import csv
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

PY = "/usr/bin/python3"  # apt's modules (locust, gevent, cffi) live with this one
HERE = os.path.dirname(os.path.abspath(__file__))
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_host(host_bin, tmp):
    users = os.path.join(tmp, "users.txt")
    with open(os.open(users, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write("service demo\ndemo demo-pass demo-key-2323\n")
    log = open(os.path.join(tmp, "host.log"), "w+")
    args = [host_bin, "--users", users, "--port", "0", "--reply-gap", "5"]
    args += HOST_LOAD_OPTIONS
    proc = subprocess.Popen(args, stderr=log)
    for _ in range(500):
        log.seek(0)
        m = re.search(r"listening on 127\.0\.0\.1:(\d+)", log.read())
        if m:
            return proc, int(m.group(1))
        if proc.poll() is not None:
            break
        time.sleep(0.02)
    proc.kill()
    log.seek(0)
    raise SystemExit("quillon-host did not start: " + log.read())


def host_log(tmp):
    with open(os.path.join(tmp, "host.log")) as f:
        return f.read()


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def run_locust(tmp, tag, host_port, lib, contrib, password):
    prefix = os.path.join(tmp, tag)
    report = prefix + "_workers.json"
    env = dict(os.environ, QUILLON_LIB=lib, QUILLON_CONTRIB=contrib, QUILLON_PASSWORD=password,
               QUILLON_KEY="demo-key-2323", QUILLON_WORKER_REPORT=report, QUILLON_WAIT="0.05",
               PYTHONUNBUFFERED="1")
    locustfile = os.path.join(HERE, "ci_locustfile.py")
    port = free_port()
    master_log = open(prefix + "_master.log", "w+")
    master = subprocess.Popen(
        [PY, "-m", "locust", "-f", locustfile, "--master", "--master-bind-host", "127.0.0.1",
         "--master-bind-port", str(port), "--headless", "--expect-workers", "2",
         "--expect-workers-max-wait", "30", "-u", "4", "-r", "4", "-t", "4s", "--csv", prefix,
         "--host", f"127.0.0.1:{host_port}"],
        env=env, stdout=master_log, stderr=subprocess.STDOUT)
    workers = [subprocess.Popen(
        [PY, "-m", "locust", "-f", locustfile, "--worker", "--master-host", "127.0.0.1",
         "--master-port", str(port)],
        env=env, stdout=open(f"{prefix}_worker{i}.log", "w"), stderr=subprocess.STDOUT)
        for i in range(2)]
    try:
        rc = master.wait(timeout=60)
        for w in workers:
            w.wait(timeout=20)
    finally:
        for p in [master] + workers:
            if p.poll() is None:
                p.kill()
                p.wait()
    master_log.seek(0)
    output = master_log.read()
    stats = {row["Name"]: row for row in read_csv(prefix + "_stats.csv")}
    errors = read_csv(prefix + "_failures.csv")
    per_worker = json.load(open(report)) if os.path.exists(report) else {}
    return rc, output, stats, errors, per_worker


def main():
    host_bin, lib, contrib = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as tmp:
        host, host_port = start_host(host_bin, tmp)
        try:
            rc, out, stats, errors, per_worker = run_locust(tmp, "good", host_port, lib, contrib,
                                                            "demo-pass")
            check("pre 2.0" not in out, "a worker was turned away:\n" + out)
            # Only the logins still under way when the time was up (one per user at most) may
            # fail, as "cut"; then the run exits 1 for them.
            cut = [e for e in errors if e["Error"].strip("'").startswith("cut: ")]
            cuts = sum(int(e["Occurrences"]) for e in cut)
            check(len(cut) == len(errors), f"no failures but cut logins: {errors}")
            check(cuts <= 4, f"at most one cut login per user: {errors}")
            check(rc == (1 if cuts else 0), f"master exit code {rc}:\n{out}")
            # One entry, "login", one request per login: the host granted every one that
            # Locust saw succeed (and perhaps some of the cut ones).
            check(set(stats) == {"login", "Aggregated"}, f"only logins: {sorted(stats)}")
            total = stats.get("Aggregated", {})
            logins = int(stats.get("login", {}).get("Request Count", "0"))
            check(int(total.get("Request Count", "-1")) == logins, "the total counts logins")
            check(int(total.get("Failure Count", "1")) == cuts, "no failures but the cut ones")
            check(logins >= 4, "several logins")
            granted = host_log(tmp).count("login granted, user demo")
            check(logins - cuts <= granted <= logins, f"{logins} logins ({cuts} cut), "
                  f"{granted} granted by the host")
            check(len(per_worker) == 2 and all(n > 0 for n in per_worker.values()),
                  f"both workers reported requests: {per_worker}")
            print("good run:", {k: v["Request Count"] for k, v in stats.items()}, per_worker)

            rc, out, stats, errors, per_worker = run_locust(tmp, "wrong", host_port, lib, contrib,
                                                            "not-the-password")
            check("pre 2.0" not in out, "a worker was turned away:\n" + out)
            check(rc != 0, "a run with failures exits non-zero")
            login = stats.get("login", {})
            total = stats.get("Aggregated", {})
            check(set(stats) == {"login", "Aggregated"}, f"only logins: {sorted(stats)}")
            check(int(login.get("Failure Count", "0")) > 0, "refused logins counted")
            # Every login failed: 100% failures (not the refused step's share of all steps).
            for row in (login, total):
                check(int(row.get("Failure Count", "0")) == int(row.get("Request Count", "-1")),
                      f"every login refused: {row}")
            texts = [(e["Name"], e["Error"]) for e in errors]
            check(any(n == "login" and "refused: FAIL Login incorrect" in t for n, t in texts),
                  f"the refusal with its text: {texts}")
            check(all(n == "login" or "cut: " in t for n, t in texts),
                  f"only logins failed (but for cut ones): {texts}")
            check(len(per_worker) == 2, f"both workers reported: {per_worker}")
            print("wrong-password run:", texts, per_worker)
        finally:
            host.terminate()
            host.wait()
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("locust_run: all checks passed")
    return 0


# One address (this machine) holds every session and may fail logins without being slowed;
# two threads serve them.
HOST_LOAD_OPTIONS = ["--max-clients", "64", "--max-per-address", "64", "--login-delay-max", "0",
                     "--threads", "2"]

if __name__ == "__main__":
    sys.exit(main())
