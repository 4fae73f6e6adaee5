#!/usr/bin/python3
"""Processor time a peer terminal (xterm or PuTTY) spends while text trickles in, for the
window's trickle benchmark to be read beside it. The rows are first filled (ordinary 80-column
lines, or lines of 32767 soft hyphens, byte 0xAD), then a few bytes come every 10 ms.

    peer_trickle.py xterm|putty plain|hyphens SECONDS

xterm runs this script itself as its program (in "feed" mode) on its terminal; PuTTY connects
in raw mode to a local server that this script runs. The peer's processor time comes from the
kernel's accounting when it exits (for xterm it includes the small feeding program)."""
import os
import resource
import signal
import socket
import subprocess
import sys
import threading
import time


def payload(kind):
    if kind == "hyphens":
        first = (b"\xad" * 32767 + b"\r\n") * 16
        piece = b"\xad" * 8
    else:
        first = b"".join(b"line %d: %s\r\n" % (n, b"x" * 70) for n in range(16))
        piece = b"x"
    return first, piece


def feed(write, kind, seconds):
    first, piece = payload(kind)
    write(first)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        write(piece)
        time.sleep(0.01)


def cpu_of(proc):
    _, status, usage = os.wait4(proc.pid, 0)
    return usage.ru_utime + usage.ru_stime


def main():
    if sys.argv[1] == "feed":
        out = sys.stdout.buffer
        feed(lambda b: (out.write(b), out.flush()), sys.argv[2], float(sys.argv[3]))
        return
    peer, kind, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    if peer == "xterm":
        proc = subprocess.Popen(["xterm", "-geometry", "80x24", "-e", sys.executable,
                                 os.path.abspath(__file__), "feed", kind, str(seconds)],
                                stderr=subprocess.DEVNULL)
        cpu = cpu_of(proc)
    else:
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        port = server.getsockname()[1]
        proc = subprocess.Popen(["putty", "-raw", "-P", str(port), "127.0.0.1"],
                                stderr=subprocess.DEVNULL)
        conn, _ = server.accept()
        feed(conn.sendall, kind, seconds)
        time.sleep(0.2)
        proc.send_signal(signal.SIGTERM)
        cpu = cpu_of(proc)
        conn.close()
    print("%s, trickle of %s for %.0f s: %.2f s of processor time = %.1f%% of one core"
          % (peer, "soft-hyphen rows" if kind == "hyphens" else "ordinary text", seconds, cpu,
             100 * cpu / seconds))


main()
