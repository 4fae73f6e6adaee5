#!/usr/bin/env bash
# Runs QuillonTester against the reference host on this machine: installs what is missing and
# builds (setup.sh), starts quillon-host on 127.0.0.1 with the demo users, writes a qtest.ini
# for the demo user with a key when there is none yet, starts the client, and stops the host
# when the client exits. Press Connect and you are logged in with encryption on.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

port=2323
users=build/demo-users.txt
ini=build/bin/qtest.ini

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
    echo "run.sh: wrote $ini for user $user on service $service at 127.0.0.1:$port"
fi

build/bin/quillon-host --users "$users" --address 127.0.0.1 --port "$port" &
host_pid=$!
trap 'kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true' EXIT

# Wait until the host listens (its socket shows in /proc/net/tcp, state 0A) or has given up.
listening=":$(printf '%04X' "$port") 00000000:0000 0A"
for _ in $(seq 50); do
    kill -0 "$host_pid" 2>/dev/null || { echo "run.sh: quillon-host did not start (see above)" >&2; exit 1; }
    grep -q "$listening" /proc/net/tcp 2>/dev/null && break
    sleep 0.1
done

build/bin/quillon-tester
