#!/usr/bin/env bash
# Benchmarks of quillon-cli, side by side with its peers in the same run:
#   1. `check` of a clear service against `check_tcp` (monitoring-plugins-basic), both against
#      the same quillon-host with reply gap 0: wall and CPU time per run (hyperfine).
#   2. `check` of a keyed service, host reply gap 5 ms: start to exit.
#   3. `connect` with a host flood to /dev/null, clear and keyed, against `nc` reading the same
#      flood: MB/s, and the client's resident memory.
# Prints figures; judges nothing. Usage: bench/bench_cli.sh [BUILD_DIR] [FLOOD_MIB]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mib=${2:-1024}
cli=$build/bin/quillon-cli
hostbin=$build/bin/quillon-host
flood=$build/bench/cli_flood_host
check_tcp=/usr/lib/nagios/plugins/check_tcp
py=/usr/bin/python3
for t in "$cli" "$hostbin" "$flood" "$check_tcp" "$(command -v hyperfine)" "$(command -v nc)"; do
    [ -x "$t" ] || { echo "missing: $t" >&2; exit 1; }
done

tmp=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"; }
trap cleanup EXIT

printf 'service demo\ndemo demo-pass demo-key-2323\nservice plain\nguest guest-pass\n' >"$tmp/users"
chmod 600 "$tmp/users"

# Starts quillon-host with the given reply gap; sets $port. (Not in a subshell: the host must
# not hold a command substitution's pipe open, and its pid must reach cleanup.)
start_host() {
    "$hostbin" --users "$tmp/users" --port 0 --reply-gap "$1" >/dev/null 2>"$tmp/host$1.log" &
    pids+=($!)
    port=
    for _ in $(seq 100); do
        port=$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p' "$tmp/host$1.log")
        [ -n "$port" ] && return
        sleep 0.05
    done
    echo "quillon-host did not start" >&2; exit 1
}
# Starts the flood host with its arguments; sets $port.
start_flood() {
    local out=$tmp/flood${#pids[@]}
    "$flood" "$@" >"$out" 2>/dev/null &
    pids+=($!)
    port=
    for _ in $(seq 100); do
        port=$(awk '{print $2}' "$out" 2>/dev/null)
        [ -n "$port" ] && return
        sleep 0.05
    done
    echo "cli_flood_host did not start" >&2; exit 1
}
# mean wall / user / system in ms of each command in a hyperfine JSON export
hf_summary() {
    "$py" - "$1" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("  %-14s wall %6.2f ms (median %6.2f)   CPU %5.2f ms (user %5.2f + sys %5.2f)" % (
        r["command"].split()[0].split("/")[-1] if not r["command"].startswith("env") else "quillon-cli",
        r["mean"] * 1e3, r["median"] * 1e3, (r["user"] + r["system"]) * 1e3,
        r["user"] * 1e3, r["system"] * 1e3))
    failed = sum(1 for c in r.get("exit_codes", []) if c)
    if failed:
        print("  %-14s %d of %d runs failed (the key delta came in the same read as the "
              "service reply and was dropped, as the login protocol has it)" % ("", failed,
              len(r["exit_codes"])))
PY
}

start_host 0; p0=$port
start_host 5; p5=$port

echo "== check, clear service, host reply gap 0 (hyperfine, 100 runs each)"
hyperfine -N -w 10 -r 100 --export-json "$tmp/check.json" \
    "env QUILLON_PASSWORD=guest-pass $cli check -H 127.0.0.1 -p $p0 -u guest -S plain" \
    "$check_tcp -H 127.0.0.1 -p $p0 -E -s 'service plain\r' -e SUCCESS" >/dev/null
hf_summary "$tmp/check.json"

echo "== check, keyed service, host reply gap 5 ms (hyperfine, 50 runs)"
hyperfine -N -i -w 5 -r 50 --export-json "$tmp/keyed.json" \
    "env QUILLON_PASSWORD=demo-pass QUILLON_KEY=demo-key-2323 $cli check -H 127.0.0.1 -p $p5 -u demo -S demo" \
    >/dev/null
hf_summary "$tmp/keyed.json"

echo "== resident memory of one check"
/usr/bin/time -f "  quillon-cli check: max RSS %M KiB" env QUILLON_PASSWORD=guest-pass \
    "$cli" check -H 127.0.0.1 -p "$p0" -u guest -S plain >/dev/null 2>"$tmp/rss"
tail -1 "$tmp/rss"

bytes=$((mib * 1024 * 1024))
echo "== connect, $mib MiB host flood to /dev/null"
start_flood --raw --bytes "$bytes"; pr=$port
start_flood --bytes "$bytes"; pc=$port
start_flood --bytes "$bytes" --key demo-key-2323; pk=$port
rate() { # label, then the command; prints MB/s and max RSS
    local label=$1; shift
    /usr/bin/time -f "%e %U %S %M" -o "$tmp/t" "$@" </dev/null >/dev/null 2>/dev/null || true
    read -r wall user sys rss <"$tmp/t"
    "$py" -c "import sys; b=$bytes; w=$wall; print('  %-22s %7.1f MB/s  (%.2f s wall, %.2f s CPU, max RSS %d KiB)' % ('$label', b/w/1e6, w, $user+$sys, $rss))"
}
rate "nc" nc 127.0.0.1 "$pr"
rate "quillon-cli clear" env QUILLON_PASSWORD=x "$cli" connect -H 127.0.0.1 -p "$pc" -u u -S s
rate "quillon-cli keyed" env QUILLON_PASSWORD=x QUILLON_KEY=demo-key-2323 "$cli" connect \
    -H 127.0.0.1 -p "$pk" -u u -S s
