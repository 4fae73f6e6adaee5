#!/usr/bin/env bash
# Takes a screenshot of the real client window under Xvfb (with a small window manager, so the
# caption shows). Usage: scripts/screenshot.sh OUT.png [SECONDS] [-- command to run after start]
# The client runs from build/bin with whatever qtest.ini is there.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$1
wait_s=${2:-2}
display=:97
Xvfb $display -screen 0 900x480x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $client $wm $xvfb 2>/dev/null || true' EXIT
sleep 1
export DISPLAY=$display
openbox >/dev/null 2>&1 &
wm=$!
sleep 0.5
${CLIENT:-build/bin/quillon-tester} &
client=$!
sleep "$wait_s"
if [ "${3:-}" = "--" ]; then
    shift 3
    "$@"
fi
import -window root "$out"
