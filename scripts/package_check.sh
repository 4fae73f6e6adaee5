#!/usr/bin/env bash
# Builds the Debian package from build/ (CPack), installs it with apt as a person would, checks
# that both programs run from their installed place (the client on the offscreen platform, so no
# display is needed) and that the desktop entry and icon are there, then removes it again.
# Needs root or password-less sudo; skipped with a note otherwise, or when a quillon-tester
# package is installed already (it is left alone).
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "package_check.sh: $*"; }

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    if sudo -n true 2>/dev/null; then
        sudo_cmd=(sudo)
    else
        say "skipped: installing a package needs root or sudo without a password" >&2
        exit 0
    fi
fi
if dpkg-query -W -f='${Status}' quillon-tester 2>/dev/null | grep -q "install ok installed"; then
    say "skipped: a quillon-tester package is installed already and is left alone" >&2
    exit 0
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
rm -f build/quillon-tester_*.deb
(cd build && cpack -G DEB >/dev/null)
debs=(build/quillon-tester_*.deb)
deb=${debs[0]}
say "built $deb"

apt_get() {
    # Waits for the package database when another apt or dpkg holds it.
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get -o DPkg::Lock::Timeout=300 -y -q "$@"
}
trap 'apt_get remove --purge quillon-tester >/dev/null 2>&1 || true' EXIT
apt_get install "./$deb" >/dev/null

fail() {
    say "FAILED: $*" >&2
    exit 1
}
[ -x /usr/bin/quillon-tester ] || fail "/usr/bin/quillon-tester is not installed"
[ -x /usr/bin/quillon-host ] || fail "/usr/bin/quillon-host is not installed"
[ -f /usr/share/applications/quillon-tester.desktop ] || fail "no desktop entry"
[ -f /usr/share/icons/hicolor/scalable/apps/quillon-tester.svg ] || fail "no icon"

got=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen quillon-tester --version)
[ "$got" = "quillon-tester $version" ] || fail "quillon-tester --version said: $got"
quillon-host --help | grep -q -- "--users" || fail "quillon-host --help gave no usage"
if [ -e build/bin/quillon-cli ]; then
    [ -x /usr/bin/quillon-cli ] || fail "/usr/bin/quillon-cli is not installed"
    quillon-cli --help | grep -q "quillon-cli check" || fail "quillon-cli --help gave no usage"
fi

# The window comes up from the installed copy (its platform plugin and font are there) and keeps
# running until it is stopped; settings go to a folder of this check's own.
home=$(mktemp -d)
set +e
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/config" \
    QT_QPA_PLATFORM=offscreen timeout 3 quillon-tester
status=$?
set -e
rm -rf "$home"
[ "$status" -eq 124 ] || fail "the installed quillon-tester ended early (status $status)"

say "installed, ran quillon-tester $version, quillon-host and quillon-cli, and removed it again"
