#!/usr/bin/env bash
# Builds every Debian package from build/ (CPack), checks them with lintian (no error, no
# warning that is not overridden with its reason), installs them together with apt as an admin
# would, runs each program once from its installed place, imports the Locust package with
# Debian's Python, builds a C program against the library through pkg-config, reads the manual
# pages, completes a command line, and purges them again, checking that nothing is left.
# Needs root or password-less sudo; skipped with a note otherwise, or when one of the packages
# is installed already (it is left alone).
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "package_check.sh: $*"; }
fail() {
    say "FAILED: $*" >&2
    exit 1
}

packages=(quillon-cli quillon-host quillon-tester libquillon0 libquillon-dev python3-quillon-locust)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    if sudo -n true 2>/dev/null; then
        sudo_cmd=(sudo)
    else
        say "skipped: installing packages needs root or sudo without a password" >&2
        exit 0
    fi
fi
for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        say "skipped: a $p package is installed already and is left alone" >&2
        exit 0
    fi
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
rm -f build/*.deb
(cd build && cpack -G DEB >/dev/null)
debs=()
for p in "${packages[@]}"; do
    found=(build/"${p}"_*.deb)
    [ -f "${found[0]}" ] || fail "no $p package was built"
    debs+=("./${found[0]}")
done
say "built ${debs[*]}"

# The monitoring server's package: no Qt, and nothing else from the project.
cli_depends=$(dpkg-deb -f build/quillon-cli_*.deb Depends)
case "$cli_depends" in
*qt* | *libquillon* | *fonts*) fail "quillon-cli depends on more than it needs: $cli_depends" ;;
esac

# lintian: an error or a warning fails the check; the kept ones are overridden in
# packaging/lintian/ with their reasons.
if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "${debs[@]}" ||
        fail "lintian found errors or warnings"
    say "lintian: no error, no warning left"
else
    fail "lintian is not installed (scripts/setup.sh installs it)"
fi

apt_get() {
    # Waits for the package database when another apt or dpkg holds it.
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get -o DPkg::Lock::Timeout=300 -y -q "$@"
}
trap 'apt_get purge "${packages[@]}" >/dev/null 2>&1 || true' EXIT
apt_get install "${debs[@]}" >/dev/null

work=$(mktemp -d)
cleanup() {
    apt_get purge "${packages[@]}" >/dev/null 2>&1 || true
    [ -z "${host_pid:-}" ] || kill "$host_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

for f in /usr/bin/quillon-tester /usr/bin/quillon-host /usr/bin/quillon-cli; do
    [ -x "$f" ] || fail "$f is not installed"
done
[ -f /usr/share/applications/quillon-tester.desktop ] || fail "no desktop entry"
[ -f /usr/share/icons/hicolor/scalable/apps/quillon-tester.svg ] || fail "no icon"
getent passwd quillon-host >/dev/null || fail "no quillon-host system user"
[ -f /lib/systemd/system/quillon-host.service ] || fail "no systemd unit"

# Each program once. The window answers without a display and then runs offscreen.
got=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM quillon-tester --version)
[ "$got" = "quillon-tester $version" ] || fail "quillon-tester --version said: $got"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" XDG_CONFIG_HOME="$work/config" \
    QT_QPA_PLATFORM=offscreen timeout 3 quillon-tester
status=$?
set -e
[ "$status" -eq 124 ] || fail "the installed quillon-tester ended early (status $status)"
quillon-cli --version | grep -q "^quillon-cli " || fail "quillon-cli --version gave nothing"

# A new host as the packages have it: a users file from --init-users, the host serving it, and
# the check as a monitoring system runs it (both streams in one pipe: the status line first).
said=$(quillon-host --init-users "$work/users")
password=$(sed -n 's/.*, password \([A-Za-z0-9]*\)$/\1/p' <<<"$said")
[ -n "$password" ] || fail "quillon-host --init-users said: $said"
[ "$(stat -c %a "$work/users")" = 600 ] || fail "the new users file is not owner-only"
quillon-host --users "$work/users" --port 0 --reply-gap 20 2>"$work/host.log" &
host_pid=$!
port=""
for _ in $(seq 50); do
    port=$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p' "$work/host.log")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || fail "the installed quillon-host did not start: $(cat "$work/host.log")"
printf '%s\n' "$password" >"$work/pw"
chmod 600 "$work/pw"
check="quillon-cli check -H 127.0.0.1 -p $port -u quillon -S main --password-file $work/pw"
first=$(sh -c "$check -w 5 -c 10 2>&1" | head -1)
case "$first" in
"QUILLON OK - Logged in to 'main' at 127.0.0.1:$port"*) ;;
*) fail "quillon-cli check said first: $first" ;;
esac
kill "$host_pid"
wait "$host_pid" 2>/dev/null || true
host_pid=""

# The Locust package with Debian's Python, away from this tree, with the installed library.
(cd / && env -u QUILLON_LIB /usr/bin/python3 -c '
import quillon_locust
from quillon_locust import _native
print(_native.ffi.string(_native.lib.quillon_version()).decode())
') >"$work/py.out" 2>&1 || fail "import quillon_locust: $(cat "$work/py.out")"

# A C program built against the installed library through pkg-config.
cat >"$work/v.c" <<'EOF'
#include <quillon.h>
#include <stdio.h>
int main(void) { return puts(quillon_version()) < 0; }
EOF
# shellcheck disable=SC2046
cc -o "$work/v" "$work/v.c" $(pkg-config --cflags --libs quillon) ||
    fail "no program builds against libquillon-dev"
"$work/v" >/dev/null || fail "a program linked with libquillon.so.0 does not run"

# The manual pages and the completion.
for page in quillon-cli quillon-host quillon-tester "3 quillon"; do
    # shellcheck disable=SC2086
    man -w $page >/dev/null || fail "man -w $page found no page"
done
# The unit as systemd reads it (its program, its manual page, every setting known).
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify /lib/systemd/system/quillon-host.service ||
        fail "systemd-analyze verify quillon-host.service"
fi
if [ -f /usr/share/bash-completion/bash_completion ]; then
    words=$(bash -c 'source /usr/share/bash-completion/bash_completion
        source /usr/share/bash-completion/completions/quillon-cli
        COMP_WORDS=(quillon-cli check --pass); COMP_CWORD=2; COMP_LINE="quillon-cli check --pass"
        COMP_POINT=${#COMP_LINE}; _quillon_cli; echo "${COMPREPLY[*]}"')
    [ "$words" = "--password-file" ] || fail "completing 'quillon-cli check --pass' gave: $words"
fi

# Purged, nothing of them stays (the unit's options file included).
apt_get purge "${packages[@]}" >/dev/null
for f in /usr/bin/quillon-cli /usr/bin/quillon-host /usr/bin/quillon-tester \
    /etc/default/quillon-host /lib/systemd/system/quillon-host.service \
    /usr/lib/python3/dist-packages/quillon_locust; do
    [ ! -e "$f" ] || fail "$f is still there after the purge"
done
say "built, linted, installed, ran and purged: ${packages[*]} $version"
