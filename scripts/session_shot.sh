#!/usr/bin/env bash
# Screenshot of a logged-in session: the reference host on 127.0.0.1, the client in a real
# window under Xvfb, Connect pressed and a few commands typed. Usage: session_shot.sh OUT.png
# (BIN may name another folder holding quillon-tester and quillon-host; default build/bin).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$1
bin=${BIN:-build/bin}
port=2399
work=$(mktemp -d)
install -m 600 tools/refhost/demo-users.txt "$work/users.txt"
mkdir -p "$work/bin"
cp "$bin/quillon-tester" "$work/bin/"
printf '[Transport]\nService=demo\nTCPAddress=127.0.0.1\nTCPPort=%s\nTCPUserID=demo\nTCPPassword=demo-pass\nTCPKey=demo-key-2323\n' "$port" >"$work/bin/qtest.ini"
chmod 600 "$work/bin/qtest.ini"

display=:96
Xvfb $display -screen 0 900x480x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
"$bin/quillon-host" --users "$work/users.txt" --port $port 2>/dev/null &
host=$!
trap 'kill $client $wm $host $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 1
export DISPLAY=$display
openbox >/dev/null 2>&1 &
wm=$!
sleep 0.5
"$work/bin/quillon-tester" 2>/dev/null &
client=$!
sleep 1.5
win=$(xdotool search --sync --name "Quillon Tester" | head -1)
# The Connect button sits at (90, 56) in the window, 75 by 21 pixels.
xdotool mousemove --window "$win" 127 66 click 1
sleep 2
xdotool type --delay 80 "help"
xdotool key Return
sleep 0.6
xdotool type --delay 80 "time"
xdotool key Return
sleep 0.8
import -window root "$out"
