#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the screenshots need (when missing),
# then configures and builds everything into build/. Safe to run again. clang and libFuzzer are
# for the fuzz build, ccache makes the three builds of scripts/test.sh share their work.
set -euo pipefail
cd "$(dirname "$0")/.."

# openbox: the window-manager test (and, with xdotool and imagemagick, scripts/screenshot.sh);
# bsdextrautils: hexdump, the trace test's oracle;
# python3-pexpect: the command-line client's terminal test;
# dpkg-dev: dpkg-shlibdeps, which finds the Debian packages' library dependencies;
# lintian, bash-completion, pkgconf and man-db: the packages' check (package_check.sh);
# ccache, clang-14 and libFuzzer: the sanitizer and fuzz builds;
# python3-locust, python3-gevent, python3-cffi: the Locust package; apache2-utils (ab) and
# nginx-light: the load benchmark's peers; time, hyperfine, monitoring-plugins-basic
# (check_tcp), netcat-openbsd: the command-line client's benchmark and its peers.
packages=(cmake ninja-build g++ qt6-base-dev libgl-dev libxcb1-dev fonts-dejavu-core xvfb xauth openbox
          bsdextrautils python3-pexpect dpkg-dev ccache clang-14 libfuzzer-14-dev libclang-rt-14-dev
          python3-locust python3-gevent python3-cffi time hyperfine monitoring-plugins-basic
          netcat-openbsd lintian bash-completion pkgconf man-db xdotool imagemagick apache2-utils
          nginx-light)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    echo "Installing: ${missing[*]}"
    $sudo_cmd apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Paths inside this tree are hashed relative to it, so a clone in another folder reuses the
# compiler cache of an earlier one.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    >/dev/null
cmake --build build -j"$(nproc)"
