#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (offscreen: no display needed):
# - the whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/);
# - the fuzz targets (clang, build-fuzz/): each replays its corpus and fuzzes for a short time;
# - the Debian package: built, installed with apt, run and removed (package_check.sh);
# - the whole suite of the normal build (build/), whose CTest summary comes last.
# Arguments go to every ctest run (for example -R tst_link). QUILLON_QUICK=1 runs the normal
# suite only: no sanitizer or fuzz build, no package check. The exit status is non-zero when any suite failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 # as in setup.sh

jobs="$(nproc)"
failed_suites=()
passed=0
failed=0
total=0

# Runs one ctest, keeping its output, and adds its summary to the totals.
suite() {
    local name="$1"
    shift
    local log
    log="$(mktemp)"
    local status=0
    ctest --output-on-failure -j"$jobs" "$@" 2>&1 | tee "$log" || status=$?
    local summary
    summary="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)"
    rm -f "$log"
    if [ -n "$summary" ]; then
        local f t
        f="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")"
        t="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")"
        failed=$((failed + f))
        total=$((total + t))
        passed=$((passed + t - f))
    fi
    if [ "$status" -ne 0 ]; then
        failed_suites+=("$name")
    fi
}

if [ "${QUILLON_QUICK:-0}" != 1 ]; then
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_SANITIZE=ON \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
    cmake --build build-asan -j"$jobs"
    CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQUILLON_FUZZ=ON -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
    cmake --build build-fuzz -j"$jobs" --target fuzzers

    echo "=== Sanitizer build (build-asan) ==="
    suite "sanitizers" --test-dir build-asan "$@"
    echo "=== Fuzz targets (build-fuzz) ==="
    suite "fuzz" --test-dir build-fuzz "$@"
    echo "=== Debian package (build/) ==="
    scripts/package_check.sh || failed_suites+=("package")
fi
echo "=== Normal build (build) ==="
suite "normal" --test-dir build "$@"

if [ ${#failed_suites[@]} -gt 0 ]; then
    echo "Failed suites: ${failed_suites[*]}"
    if [ "$total" -gt 0 ]; then
        echo "$((passed * 100 / total))% tests passed, $failed tests failed out of $total"
    fi
    exit 1
fi
