#!/usr/bin/env bash
# Runs QuillonTester against the reference host on this machine: installs what is missing and
# builds (setup.sh), starts quillon-host on 127.0.0.1 with the demo users, keeps the demo's
# settings in build/demo-qtest.ini (written for the demo user with a key when there is none yet;
# your own build/bin/qtest.ini is left alone), starts the client on them, and stops the host when
# the client exits. Press Connect and you are logged in with encryption on.
#   scripts/run.sh [--port N] [--connect]
#     --port N    the port the demo host listens on (default 2323)
#     --connect   press Connect as soon as the window is up
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "run.sh: $*" >&2; }
usage() { sed -n '7,9s/^# \{0,1\}//p' "$0"; }

port=2323
client_args=()
while [ $# -gt 0 ]; do
    case $1 in
    --port)
        [ $# -ge 2 ] || { say "--port needs a number"; exit 2; }
        port=$2
        shift 2
        ;;
    --port=*)
        port=${1#--port=}
        shift
        ;;
    --connect)
        client_args+=(--connect)
        shift
        ;;
    -h | --help)
        usage
        exit 0
        ;;
    *)
        say "unknown argument '$1'"
        usage >&2
        exit 2
        ;;
    esac
done
if ! [[ $port =~ ^[0-9]{1,5}$ ]] || [ $((10#$port)) -lt 1 ] || [ $((10#$port)) -gt 65535 ]; then
    say "--port needs a whole number from 1 to 65535, not '$port'"
    exit 2
fi
port=$((10#$port))

# The window needs a display: say so now rather than after the build.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    say "there is no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set)."
    say "Run it in a desktop session, over 'ssh -X', or under a virtual X server:"
    say "  xvfb-run -a scripts/run.sh"
    exit 1
fi

# Whether anything on this machine listens on the port already (/proc/net/tcp and tcp6 list
# listening sockets with state 0A).
port_taken() {
    local hex
    hex=$(printf '%04X' "$1")
    awk -v p=":$hex" '$2 ~ p"$" && $4 == "0A" { found = 1 } END { exit !found }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
if port_taken "$port"; then
    say "port $port is already in use by another program, so the demo host cannot listen there."
    if command -v ss >/dev/null; then
        ss -ltnpH "sport = :$port" 2>/dev/null | sed 's/^/run.sh:   /' >&2 || true
    fi
    say "Stop that program or choose another port: scripts/run.sh --port N"
    exit 1
fi

scripts/setup.sh

users=build/demo-users.txt
ini=build/demo-qtest.ini

# git keeps no file modes, and the host refuses a users file that others can read.
install -m 600 tools/refhost/demo-users.txt "$users"

if [ ! -e "$ini" ]; then
    # The first user with a key in the demo file, and its service.
    read -r service user password key < <(awk '
        /^[[:space:]]*(#|$)/ { next }
        $1 == "service" { s = $2; next }
        NF == 3 { print s, $1, $2, $3; exit }' tools/refhost/demo-users.txt)
    (
        umask 077
        printf '[Transport]\nService=%s\nTCPAddress=127.0.0.1\nTCPPort=%s\nTCPUserID=%s\nTCPPassword=%s\nTCPKey=%s\n' \
            "$service" "$port" "$user" "$password" "$key" >"$ini"
    )
    say "wrote $ini for user $user on service $service at 127.0.0.1:$port"
elif ! grep -qix "TCPPort=$port" "$ini"; then
    # The demo's settings follow the port the host listens on.
    sed -i "s/^TCPPort=.*/TCPPort=$port/I" "$ini"
    say "set TCPPort=$port in $ini"
fi

build/bin/quillon-host --users "$users" --address 127.0.0.1 --port "$port" &
host_pid=$!
trap 'kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true' EXIT

# Wait until the host listens or has given up.
listening=0
for _ in $(seq 50); do
    kill -0 "$host_pid" 2>/dev/null || { say "quillon-host did not start (see above)"; exit 1; }
    if port_taken "$port"; then
        listening=1
        break
    fi
    sleep 0.1
done
[ "$listening" -eq 1 ] || { say "quillon-host is not listening on port $port after 5 seconds"; exit 1; }

build/bin/quillon-tester --ini "$ini" "${client_args[@]}"
