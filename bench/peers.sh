#!/bin/sh
# The window beside PuTTY and xterm, measured in one run on one X server (Xvfb):
#   flood:    80-column lines drawn as fast as each takes them, then the same while logging to
#             a file (xterm -l, putty -sessionlog, the window's transcript):
#               xterm:  `xterm -e cat FILE`, timed to xterm's exit;
#               PuTTY:  `putty -raw` against a local nc that sends FILE, timed to the end of
#                       nc's send;
#               window: bench_flood (the real window and socket control over loopback TCP);
#   trickle:  the processor time each spends while a few bytes come every 10 ms, over rows of
#             ordinary text and over rows full of soft hyphens (peer_trickle.py, bench_trickle).
# Usage: bench/peers.sh [BUILD_DIR] [PEER_MiB] [WINDOW_MiB] [TRICKLE_SECONDS]
# Needs xterm, putty, nc (netcat-openbsd), xvfb-run.
set -eu
build=$(cd "${1:-build}" && pwd)
peer_mib=${2:-64}
own_mib=${3:-1024}
seconds=${4:-20}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

/usr/bin/python3 - "$work/flood" "$peer_mib" <<'PY'
import sys
size = int(sys.argv[2]) * 1024 * 1024
out = bytearray()
n = 0
while len(out) < size:
    line = b"line %d: " % n
    k = 0
    while len(line) < 78:
        line += bytes([33 + (n + k) % 94])
        k += 1
    out += line + b"\r\n"
    n += 1
open(sys.argv[1], "wb").write(out[:size])
PY

cat > "$work/run.sh" <<'SH'
set -eu
file=$1 mib=$2 own=$3 build=$4 here=$5 seconds=$6 work=$7
now() { date +%s.%N; }
report() { # name t0 t1
    /usr/bin/python3 -c "import sys; t = float(sys.argv[3]) - float(sys.argv[2]); print('%s: %s MiB in %.1f s = %.1f MB/s' % (sys.argv[1], sys.argv[4], t, float(sys.argv[4]) * 1.048576 / t))" "$1" "$2" "$3" "$mib"
}
xterm_flood() { # name, extra options
    name=$1; shift
    t0=$(now)
    xterm -geometry 80x24 "$@" -e cat "$file" 2>/dev/null
    report "$name" "$t0" "$(now)"
}
putty_flood() { # name, extra options
    name=$1; shift
    port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    nc -N -l 127.0.0.1 "$port" < "$file" &
    nc_pid=$!
    sleep 0.3
    t0=$(now)
    putty -raw -P "$port" "$@" 127.0.0.1 2>/dev/null &
    putty_pid=$!
    wait "$nc_pid"
    t1=$(now)
    kill "$putty_pid" 2>/dev/null || true
    wait "$putty_pid" 2>/dev/null || true
    report "$name" "$t0" "$t1"
}

echo "== flood"
xterm_flood "xterm"
putty_flood "PuTTY"
echo "window (bench_flood, $own MiB):"
QT_QPA_PLATFORM=xcb "$build/bench/bench_flood" "$own" --flood-only 2>/dev/null | sed 's/^/  /'
echo "== flood, logging to a file"
cd "$work"
xterm_flood "xterm -l" -l -lf "$work/xterm.log"
putty_flood "PuTTY -sessionlog" -sessionlog "$work/putty.log" -logoverwrite
echo "window (bench_flood --transcript, $own MiB):"
QT_QPA_PLATFORM=xcb "$build/bench/bench_flood" "$own" --transcript 2>/dev/null | sed 's/^/  /'
rm -f "$work"/*.log
echo "== trickle"
for kind in plain hyphens; do
    /usr/bin/python3 "$here/peer_trickle.py" xterm "$kind" "$seconds"
    /usr/bin/python3 "$here/peer_trickle.py" putty "$kind" "$seconds"
done
echo "window (bench_trickle):"
QT_QPA_PLATFORM=xcb "$build/bench/bench_trickle" "$seconds" 2>/dev/null | sed 's/^/  /'
SH
xvfb-run -a -s "-screen 0 1280x1024x24" sh "$work/run.sh" "$work/flood" "$peer_mib" "$own_mib" \
    "$build" "$here" "$seconds" "$work"
