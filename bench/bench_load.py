#!/usr/bin/python3
"""Load figures: quillon-cli load against quillon-host on loopback (keyed logins per second,
p99 login, client CPU per login, client memory per idle session), the host at 100, 1,000 and
10,000 concurrent sessions, a Locust worker with our User beside Locust's HttpUser against a
local HTTP server, and the processor time each side spends per iteration beside ab against
nginx, in the same run. Prints figures; asserts nothing.

Usage: bench/bench_load.py [BUILD_DIR] [--peers-only] [--other-cli PATH]   (default build)
  --peers-only      only the part beside ab and nginx (about a minute and a half)
  --other-cli PATH  beside ab, also this quillon-cli (an older build, say) in the same runs
"""
import argparse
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

PARSER = argparse.ArgumentParser(description="Load figures, side by side with ab and nginx.")
PARSER.add_argument("build", nargs="?", default="build", help="the build tree (default build)")
PARSER.add_argument("--peers-only", action="store_true",
                    help="only the part beside ab and nginx")
PARSER.add_argument("--other-cli", metavar="PATH",
                    help="beside ab, also this quillon-cli (an older build, say) in the same runs")
ARGS = PARSER.parse_args()
BUILD = os.path.abspath(ARGS.build)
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


def start_host(tmp, threads, gap, level=None):
    users = os.path.join(tmp, "users.txt")
    with open(os.open(users, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write("service demo\ndemo demo-pass demo-key-2323\n")
    log = open(os.path.join(tmp, f"host{threads}-{gap}-{level}.log"), "w+")
    # One address may take every slot, and no login delay.
    proc = subprocess.Popen([HOST, "--users", users, "--port", "0", "--threads", str(threads),
                             "--reply-gap", str(gap), "--login-delay-max", "0",
                             "--max-clients", "19000", "--max-per-address", "19000"] +
                            (["--log-level", level] if level else []),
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


def run_measured(cmd, env=None, watch=None):
    """Runs cmd to its end; its standard output, its own processor seconds (its rusage, from
    wait4), its peak resident KiB, and the most resident KiB the process watch had meanwhile.
    The peak is the high-water mark in /proc, looked at every 50 ms: rusage's would start from
    this script's own size, which the child had before it ran cmd."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(cmd, env=env, stdout=out, stderr=err)
        peak = own = 0
        while True:
            pid, status, ru = os.wait4(p.pid, os.WNOHANG)
            if pid:
                break
            own = max(own, rss_kib(p.pid, "VmHWM"))
            if watch:
                peak = max(peak, rss_kib(watch))
            time.sleep(0.05)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        text, errors = out.read().decode(), err.read().decode(errors="replace")
    if p.returncode not in (0, 1):
        sys.stderr.write(errors)
    return text, ru.ru_utime + ru.ru_stime, own, peak


def proc_cpu_s(pids):
    """Processor seconds (user + system) the processes have used so far, from /proc."""
    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / tick


def rss_kib(pid, field="VmRSS"):
    try:
        with open(f"/proc/{pid}/status") as f:
            return int(re.search(field + r":\s+(\d+)", f.read()).group(1))
    except (OSError, AttributeError):  # ended meanwhile
        return 0


def load(port, *args, watch=None, cli=CLI):
    """Runs quillon-cli load --json; the summary plus its CPU seconds and peak resident KiB,
    and with watch the most resident KiB of that process meanwhile."""
    cmd = [cli, "load", "-H", "127.0.0.1", "-p", str(port), "-u", "demo", "-S", "demo",
           "--json", "-q"] + [str(a) for a in args]
    text, cpu, rss, peak = run_measured(cmd, ENV, watch)
    out = json.loads(text.strip().splitlines()[-1])
    out["cpu"] = cpu
    out["rss_kib"] = rss
    out["watched_kib"] = peak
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


NGINX_CONF = """worker_processes 1;
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    server {{
        listen 127.0.0.1:{port} backlog=4096;
        root {prefix}/www;
    }}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_nginx(prefix):
    """nginx in the foreground with its own prefix: one worker, no access log, a small page.
    Its master and worker ids, and its port."""
    os.chmod(prefix, 0o755)  # the worker may run as another user
    os.mkdir(os.path.join(prefix, "www"))
    with open(os.path.join(prefix, "www", "index.html"), "w") as f:
        f.write("<html><body>hello</body></html>\n")
    port = free_port()
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(prefix=prefix, port=port))
    proc = subprocess.Popen(["/usr/sbin/nginx", "-p", prefix, "-c", conf, "-e",
                             os.path.join(prefix, "error.log")], stderr=subprocess.DEVNULL)
    for _ in range(250):
        workers = [int(d) for d in os.listdir("/proc") if d.isdigit() and parent(int(d)) == proc.pid]
        if workers:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return proc, [proc.pid] + workers, port
            except OSError:
                pass
        if proc.poll() is not None:
            break
        time.sleep(0.02)
    raise SystemExit("nginx did not start: " + open(os.path.join(prefix, "error.log")).read())


def parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def ab(port, n, c):
    """ab against nginx: a new connection per request. Requests/s, ab's and the server's
    processor time per request (µs), and the requests that failed or got no 200."""
    text, cpu, _, _ = run_measured(["ab", "-q", "-n", str(n), "-c", str(c),
                                    f"http://127.0.0.1:{port}/"])
    got = lambda label: float((re.search(label + r":\s+([\d.]+)", text) or [0, 0])[1])
    done = got("Complete requests")
    return {"rps": got("Requests per second"), "client_us": cpu / max(done, 1) * 1e6,
            "done": done, "bad": got("Failed requests") + got("Non-2xx responses")}


def spread(values, fmt="{:.1f}"):
    return fmt.format(min(values)) + "-" + fmt.format(max(values))


def peers(tmp, runs=5, n=20000, c=100):
    """The side by side: ab against nginx, and quillon-cli load against quillon-host, each with
    a new connection per iteration, c at once, the client on one thread, the server on one."""
    print(f"\n== beside ab and nginx: {n:,} iterations, {c} at once, one client thread, one "
          f"server thread; load average {os.getloadavg()[0]:.2f} ==")
    nginx_dir = tempfile.TemporaryDirectory(prefix="nginx-")
    nginx, nginx_pids, http_port = start_nginx(nginx_dir.name)
    # nginx writes no line per request (access_log off); the host beside it writes none either
    # (warn: refusals and failures only). The host at its default level, a line per login, is
    # measured in the same runs.
    host, port = start_host(tmp, threads=1, gap=5, level="warn")
    host_info, info_port = start_host(tmp, threads=1, gap=5)
    rows, other, info = [], [], []
    try:
        ab(http_port, 2000, c)  # warm both up
        load(port, "-c", c, "-n", 2000, "--ramp-up", 0, "--threads", 1)
        load(info_port, "-c", c, "-n", 2000, "--ramp-up", 0, "--threads", 1)
        for i in range(runs):
            before = proc_cpu_s(nginx_pids)
            a = ab(http_port, n, c)
            a["server_us"] = (proc_cpu_s(nginx_pids) - before) / max(a["done"], 1) * 1e6
            before = proc_cpu_s([host.pid])
            r = load(port, "-c", c, "-n", n, "--ramp-up", 0, "--threads", 1, "-t", 10)
            done = max(r["logged_in"], 1)
            q = {"rps": r["logins_per_second"], "client_us": r["cpu"] / done * 1e6,
                 "server_us": (proc_cpu_s([host.pid]) - before) / done * 1e6,
                 "failed": r["failed"], "hazards": r.get("hazards", {}).get("keydelta-with-reply", 0)}
            rows.append((a, q))
            print(f"run {i + 1}: ab {a['rps']:,.0f} requests/s, ab {a['client_us']:.1f} µs and "
                  f"nginx {a['server_us']:.1f} µs CPU per request ({a['bad']:.0f} failed) | "
                  f"quillon-cli load {q['rps']:,.0f} logins/s, client {q['client_us']:.1f} µs and "
                  f"quillon-host {q['server_us']:.1f} µs CPU per login, {q['failed']} failed, "
                  f"{q['hazards']} keydelta-with-reply{failures(r)}")
            before = proc_cpu_s([host_info.pid])
            d = load(info_port, "-c", c, "-n", n, "--ramp-up", 0, "--threads", 1, "-t", 10)
            info.append((proc_cpu_s([host_info.pid]) - before) / max(d["logged_in"], 1) * 1e6)
            print(f"       quillon-host at the default log level (a line per login): "
                  f"{info[-1]:.1f} µs CPU per login{failures(d)}")
            if ARGS.other_cli:
                o = load(port, "-c", c, "-n", n, "--ramp-up", 0, "--threads", 1, "-t", 10,
                         cli=ARGS.other_cli)
                other.append(o["cpu"] / max(o["logged_in"], 1) * 1e6)
                print(f"       the other quillon-cli: {o['logins_per_second']:,.0f} logins/s, "
                      f"client {other[-1]:.1f} µs CPU per login{failures(o)}")
    finally:
        for p in (nginx, host, host_info):
            p.terminate()
            p.wait()
        nginx_dir.cleanup()
    a_c = [a["client_us"] for a, _ in rows]
    a_s = [a["server_us"] for a, _ in rows]
    q_c = [q["client_us"] for _, q in rows]
    q_s = [q["server_us"] for _, q in rows]
    print(f"ab: {spread([a['rps'] for a, _ in rows], '{:,.0f}')} requests/s, "
          f"{spread(a_c)} µs CPU per request; nginx {spread(a_s)} µs per request")
    print(f"quillon-cli load: {spread([q['rps'] for _, q in rows], '{:,.0f}')} logins/s, "
          f"{spread(q_c)} µs CPU per login; quillon-host {spread(q_s)} µs per login")
    ratio = lambda ours, theirs: spread([o / t for o, t in zip(ours, theirs)], "{:.2f}")
    if other:
        print(f"the other quillon-cli: {spread(other)} µs CPU per login; against ab "
              f"{ratio(other, a_c)}x")
    print(f"quillon-host against nginx, CPU per iteration: {ratio(q_s, a_s)}x (goal <= 1.5x); "
          f"at the default log level {spread(info)} µs per login, {ratio(info, a_s)}x")
    print(f"quillon-cli load against ab, CPU per iteration: {ratio(q_c, a_c)}x (goal <= 0.75x)")
    print(f"failures per run: {[q['failed'] for _, q in rows]}, keydelta-with-reply hazards per "
          f"run: {[q['hazards'] for _, q in rows]} (goal: none)")

    host, port = start_host(tmp, threads=2, gap=5)
    try:
        r = load(port, "-c", 10000, "-d", 10, "--ramp-up", 2, "--threads", 1, "-t", 30)
        print(f"10,000 concurrent keyed sessions, host --threads 2: p99 login "
              f"{r['steps']['login']['p99_ms']:.1f} ms (goal < 100 ms), {r['logged_in']:,} logged "
              f"in, {r['failed']} failed{failures(r)}")
    finally:
        host.terminate()
        host.wait()

    # A wide reply gap keeps each key delta apart from its reply while thousands start at once.
    host, port = start_host(tmp, threads=2, gap=50)
    try:
        base = load(port, "-c", 10, "--ramp-up", 0, "--hold", 30, "-d", 3, "--threads", 1,
                    watch=host.pid)
        big = load(port, "-c", 10000, "--ramp-up", 5, "--hold", 30, "-d", 10, "--threads", 1,
                   watch=host.pid)
    finally:
        host.terminate()
        host.wait()
    held = max(big["logged_in"], 1)
    host_kib = (big["watched_kib"] - base["watched_kib"]) / held
    cli_kib = (big["rss_kib"] - base["rss_kib"]) / held
    print(f"10,000 idle keyed sessions ({big['logged_in']:,} logged in): quillon-host "
          f"{host_kib:.2f} KiB resident per session ({big['watched_kib'] / 1024:.1f} MiB, with 10 "
          f"{base['watched_kib'] / 1024:.1f} MiB; goal < 8 KiB), quillon-cli load {cli_kib:.2f} "
          f"KiB per session ({big['rss_kib'] / 1024:.1f} MiB, with 10 {base['rss_kib'] / 1024:.1f} "
          f"MiB){failures(big)}")
    print(f"load average at the end {os.getloadavg()[0]:.2f}")


def ours(tmp):
    """The figures of quillon-cli load, quillon-host and the Locust User on their own."""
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
    http_port = free_port()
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



def main():
    soft, hard = raise_nofile()
    print(f"open-file limit {soft} (hard {hard}); {os.cpu_count()} cores; load average "
          f"{os.getloadavg()[0]:.2f}")
    with tempfile.TemporaryDirectory() as tmp:
        if not ARGS.peers_only:
            ours(tmp)
        peers(tmp)

if __name__ == "__main__":
    main()
