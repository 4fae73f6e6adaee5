#!/usr/bin/env bash
# Screenshots of the real client window under Xvfb, with a small window manager so the caption
# shows (needs openbox, xdotool and imagemagick from Debian).
#   scripts/screenshot.sh window OUT.png   the window as it opens, with the demo fields
#   scripts/screenshot.sh session OUT.png  logged in to the reference host, after `help` and `time`
# BIN may name another folder holding quillon-tester and quillon-host (default build/bin).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=$1
out=$2
bin=${BIN:-build/bin}
port=2399
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT

# The client runs from a folder of its own, with a settings file for the demo user.
mkdir -p "$work/bin"
cp "$bin/quillon-tester" "$work/bin/"
printf '[Transport]\nService=demo\nTCPAddress=127.0.0.1\nTCPPort=%s\nTCPUserID=demo\nTCPPassword=demo-pass\nTCPKey=demo-key-2323\n' "$port" >"$work/bin/qtest.ini"
chmod 600 "$work/bin/qtest.ini"
install -m 600 tools/refhost/demo-users.txt "$work/users.txt"

export DISPLAY=:96
Xvfb "$DISPLAY" -screen 0 900x480x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
"$bin/quillon-host" --users "$work/users.txt" --port $port 2>/dev/null &
pids+=($!)
sleep 1
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
"$work/bin/quillon-tester" 2>/dev/null &
pids+=($!)
win=$(xdotool search --sync --name "Quillon Tester" | head -1)
sleep 1
if [ "$mode" = session ]; then
    # The Connect button sits at (90, 56) in the window, 75 by 21 pixels.
    xdotool mousemove --window "$win" 127 66 click 1
    sleep 2
    for command in help time; do
        xdotool type --delay 80 "$command"
        xdotool key Return
        sleep 0.8
    done
fi
import -window root "$out"
