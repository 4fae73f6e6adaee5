#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (offscreen: no display needed),
# then builds the Debian package and checks that it installs and runs (package_check.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
ctest --test-dir build --output-on-failure -j2 "$@"
scripts/package_check.sh
