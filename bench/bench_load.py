#!/usr/bin/python3
"""Load figures: quillon-cli load against quillon-host on loopback (keyed logins per second,
p99 login, client CPU per login, client memory per idle session), the host at 100, 1,000 and
10,000 concurrent sessions, and a Locust worker with our User beside Locust's HttpUser against
a local HTTP server, in the same run. Prints figures; asserts nothing.

Usage: bench/bench_load.py [BUILD_DIR]   (default build)
"""
import csv
import json
import os
import re
import resource
import socket
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CLI = os.path.join(BUILD, "bin", "quillon-cli")
HOST = os.path.join(BUILD, "bin", "quillon-host")
LIB = os.path.join(BUILD, "lib", "libquillon.so")
PY = "/usr/bin/python3"
ENV = dict(os.environ, QUILLON_PASSWORD="demo-pass", QUILLON_KEY="demo-key-2323")


def raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)


def start_host(tmp, threads, gap):
    users = os.path.join(tmp, "users.txt")
    with open(os.open(users, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write("service demo\ndemo demo-pass demo-key-2323\n")
    log = open(os.path.join(tmp, f"host{threads}-{gap}.log"), "w+")
    # One address may take every slot, and no login delay.
    proc = subprocess.Popen([HOST, "--users", users, "--port", "0", "--threads", str(threads),
                             "--reply-gap", str(gap), "--login-delay-max", "0",
                             "--max-clients", "19000", "--max-per-address", "19000"],
                            stderr=log)
    for _ in range(500):
        log.seek(0)
        text = log.read()
        m = re.search(r"listening on 127\.0\.0\.1:(\d+).*at most (\d+) clients", text)
        if m:
            proc.max_clients = int(m.group(2))
            return proc, int(m.group(1))
        if proc.poll() is not None:
            break
        time.sleep(0.02)
    raise SystemExit("quillon-host did not start: " + text)


def load(port, *args):
    """Runs quillon-cli load --json under /usr/bin/time; the summary plus CPU seconds and
    peak resident KiB."""
    cmd = ["/usr/bin/time", "-f", "TIME %U %S %M", CLI, "load", "-H", "127.0.0.1", "-p",
           str(port), "-u", "demo", "-S", "demo", "--json", "-q"] + [str(a) for a in args]
    p = subprocess.run(cmd, env=ENV, capture_output=True, text=True)
    out = json.loads(p.stdout.strip().splitlines()[-1])
    user, sys_, rss = re.search(r"TIME (\S+) (\S+) (\d+)", p.stderr).groups()
    out["cpu"] = float(user) + float(sys_)
    out["rss_kib"] = int(rss)
    return out


def failures(r):
    return "" if not r["failed"] else f"  ({r['failed']} failed: {list(r['failures'])})"


def locust_rate(tmp, user_class, host_arg, seconds=8, users=20):
    prefix = os.path.join(tmp, user_class)
    env = dict(ENV, QUILLON_LIB=LIB, QUILLON_CONTRIB=os.path.join(ROOT, "contrib", "locust"))
    subprocess.run([PY, "-m", "locust", "-f", os.path.join(HERE, "locust_bench.py"),
                    "--headless", "-u", str(users), "-r", str(users), "-t", f"{seconds}s",
                    "--csv", prefix, "--host", host_arg, "--only-summary", user_class],
                   env=env, capture_output=True)
    rows = {r["Name"]: r for r in csv.DictReader(open(prefix + "_stats.csv"))}
    name = "login" if user_class == "LoginUser" else "/"
    row = rows.get(name, {})
    return float(row.get("Requests/s", 0)), int(row.get("Failure Count", 0))


def main():
    soft, hard = raise_nofile()
    print(f"open-file limit {soft} (hard {hard}); {os.cpu_count()} cores")
    with tempfile.TemporaryDirectory() as tmp:
        host, port = start_host(tmp, threads=2, gap=5)
        # Idle sessions are about memory: a wide reply gap keeps every key delta apart from
        # its service reply even while thousands of logins start at once.
        calm, calm_port = start_host(tmp, threads=2, gap=50)
        try:
            print("\n== quillon-cli load, keyed, host with 2 threads and a 5 ms reply gap ==")
            for threads in (1, 2):
                r = load(port, "-c", 100, "-d", 5, "--ramp-up", 0, "--threads", threads, "-t", 2)
                us = r["cpu"] / max(1, r["logged_in"]) * 1e6
                print(f"100 concurrent, {threads} client thread(s): {r['logins_per_second']:.0f} "
                      f"logins/s, p99 login {r['steps']['login']['p99_ms']:.2f} ms, p99 keydelta "
                      f"{r['steps']['keydelta']['p99_ms']:.2f} ms, client CPU {us:.1f} us per "
                      f"login{failures(r)}")

            print("\n== idle sessions held by quillon-cli load ==")
            base = load(calm_port, "-c", 10, "--ramp-up", 0, "--hold", 30, "-d", 3, "--threads", 1)
            big = load(calm_port, "-c", 10000, "--ramp-up", 5, "--hold", 30, "-d", 10,
                       "--threads", 1)
            per = (big["rss_kib"] - base["rss_kib"]) * 1024 / 10000
            print(f"10,000 held: {big['logged_in']} logged in, peak resident "
                  f"{big['rss_kib'] / 1024:.1f} MiB (10 held: {base['rss_kib'] / 1024:.1f} MiB): "
                  f"{per / 1024:.2f} KiB per session{failures(big)}")

            print("\n== quillon-host, keyed logins (client: quillon-cli load, 1 thread) ==")
            for n in (100, 1000, 10000):
                # Thousands of logins at once wait for the host: give each one time.
                r = load(port, "-c", n, "-d", 6 if n < 10000 else 10, "--ramp-up", 1 if n < 10000 else 2,
                         "--threads", 1, "-t", 2 if n < 1000 else 30)
                print(f"{n:>6} concurrent: {r['logins_per_second']:.0f} logins/s, p99 login "
                      f"{r['steps']['login']['p99_ms']:.2f} ms, p99 whole step chain "
                      f"connect {r['steps']['connect']['p99_ms']:.1f} / service "
                      f"{r['steps']['service']['p99_ms']:.1f} / keydelta "
                      f"{r['steps']['keydelta']['p99_ms']:.1f} ms{failures(r)}")
        finally:
            for p in (host, calm):
                p.terminate()
                p.wait()

        print("\n== one Locust worker (one process), 20 users, no wait ==")
        host, port = start_host(tmp, threads=1, gap=5)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            http_port = s.getsockname()[1]
        www = os.path.join(tmp, "www")
        os.mkdir(www)
        with open(os.path.join(www, "index.html"), "w") as f:
            f.write("<html><body>hello</body></html>\n")
        http = subprocess.Popen([PY, "-m", "http.server", "-b", "127.0.0.1", str(http_port)],
                                cwd=www, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(0.5)
            ours, f1 = locust_rate(tmp, "LoginUser", f"127.0.0.1:{port}")
            theirs, f2 = locust_rate(tmp, "PageUser", f"http://127.0.0.1:{http_port}")
            print(f"our User (keyed login, close): {ours:.0f} logins/s ({f1} failed)")
            print(f"Locust's HttpUser (GET / from python3 -m http.server): {theirs:.0f} "
                  f"requests/s ({f2} failed)")
        finally:
            http.terminate()
            host.terminate()
            http.wait()
            host.wait()


if __name__ == "__main__":
    main()
