#!/usr/bin/env bash
# scripts/run.sh refuses to go on, before it builds anything, when there is no display, when
# its port is not a port, and when something else already listens on its port (here the
# reference host on a port of its choosing).
#   run_sh_checks.sh QUILLON_HOST_BIN
set -uo pipefail
host_bin=$1
run_sh="$(dirname "$0")/../scripts/run.sh"
failures=0

expect() { # expect NAME STATUS TEXT -- command...
    local name=$1 status=$2 text=$3
    shift 4
    local out got
    out=$("$@" 2>&1)
    got=$?
    if [ "$got" -ne "$status" ] || ! grep -qF -- "$text" <<<"$out"; then
        echo "FAIL: $name: status $got (wanted $status), said:"
        sed 's/^/    /' <<<"$out"
        failures=$((failures + 1))
    else
        echo "PASS: $name"
    fi
}

expect "no display" 1 "there is no display" -- \
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$run_sh"
expect "a port that is not a number" 2 "whole number from 1 to 65535" -- \
    env DISPLAY=:99 "$run_sh" --port 23x
expect "port 0" 2 "whole number from 1 to 65535" -- env DISPLAY=:99 "$run_sh" --port 0
expect "port 65536" 2 "whole number from 1 to 65535" -- env DISPLAY=:99 "$run_sh" --port=65536
expect "an unknown argument" 2 "unknown argument '--prot'" -- env DISPLAY=:99 "$run_sh" --prot 1

work=$(mktemp -d)
install -m 600 "$(dirname "$0")/../tools/refhost/demo-users.txt" "$work/users.txt"
"$host_bin" --users "$work/users.txt" --address 127.0.0.1 --port 0 2>"$work/host.log" &
host_pid=$!
trap 'kill "$host_pid" 2>/dev/null; wait "$host_pid" 2>/dev/null; rm -rf "$work"' EXIT
port=
for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\);.*/\1/p' "$work/host.log")
    [ -n "$port" ] && break
    sleep 0.05
done
if [ -z "$port" ]; then
    echo "FAIL: the host did not start"
    exit 1
fi
expect "a port taken by something else" 1 "port $port is already in use" -- \
    env DISPLAY=:99 "$run_sh" --port "$port"

[ "$failures" -eq 0 ]
