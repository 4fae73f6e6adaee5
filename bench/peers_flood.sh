#!/bin/sh
# The flood rate of the window beside PuTTY and xterm, measured in one run on one X server
# (Xvfb), each drawing a flood of 80-column lines to its window:
#   xterm:  `xterm -e cat FILE`, timed to xterm's exit (cat has written the last byte to the
#           terminal and xterm has taken it in);
#   PuTTY:  `putty -raw` against a local nc that sends FILE, timed to the end of nc's send;
#   window: bench_flood (the real window and socket control over loopback TCP, key set).
# Usage: bench/peers_flood.sh [BUILD_DIR] [PEER_MiB] [WINDOW_MiB]
# Needs xterm, putty, nc (netcat-openbsd), xvfb-run.
set -eu
build=${1:-build}
peer_mib=${2:-64}
own_mib=${3:-1024}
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
file=$1 mib=$2 own=$3 build=$4
now() { date +%s.%N; }
rate() { /usr/bin/python3 -c "import sys; print('%.1f' % ($mib * 1.048576 / (float(sys.argv[2]) - float(sys.argv[1]))))" "$1" "$2"; }

t0=$(now)
xterm -geometry 80x24 -e cat "$file" 2>/dev/null
t1=$(now)
echo "xterm: $mib MiB in $(/usr/bin/python3 -c "print('%.1f' % ($t1 - $t0))") s = $(rate "$t0" "$t1") MB/s"

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
nc -N -l 127.0.0.1 "$port" < "$file" &
nc_pid=$!
sleep 0.3
t0=$(now)
putty -raw -P "$port" 127.0.0.1 2>/dev/null &
putty_pid=$!
wait "$nc_pid"
t1=$(now)
kill "$putty_pid" 2>/dev/null || true
echo "PuTTY: $mib MiB in $(/usr/bin/python3 -c "print('%.1f' % ($t1 - $t0))") s = $(rate "$t0" "$t1") MB/s"

echo "window (bench_flood, $own MiB):"
QT_QPA_PLATFORM=xcb "$build/bench/bench_flood" "$own" --flood-only 2>/dev/null | sed 's/^/  /'
SH
xvfb-run -a -s "-screen 0 1280x1024x24" sh "$work/run.sh" "$work/flood" "$peer_mib" "$own_mib" "$build"
