#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the workstation with its tests and runs them.
#   ./test.sh                 plain build (what CI runs)
#   ./test.sh --asan          address + undefined-behaviour sanitizer build
#   ./test.sh --tsan          thread sanitizer build
#   ./test.sh -R tst_settings only the tests whose name matches (any ctest option passes on)
set -euo pipefail
cd "$(dirname "$0")"

build=build
sanitize=""
ctest_args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --asan) build=build-asan; sanitize=address ;;
        --tsan) build=build-tsan; sanitize=thread ;;
        *) ctest_args+=("$1") ;;
    esac
    shift
done

./scripts/install-deps.sh

# Warnings are errors here, so they stop CI and never a user.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIRAVO_SANITIZE="$sanitize" \
    -DKIRAVO_BUILD_TESTS=ON -DKIRAVO_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
if [ -z "$sanitize" ]; then
    # Also the exact configuration ./run.sh builds (-O3 finds warnings the tests' build does not).
    ./scripts/build-release.sh build-release-check -DKIRAVO_WERROR=ON
    # The core and its tests without the GUI: a widget include in the core fails here.
    cmake -S . -B build-nogui -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIRAVO_BUILD_GUI=OFF \
        -DKIRAVO_BUILD_TESTS=ON -DKIRAVO_BUILD_BENCH=OFF -DKIRAVO_WERROR=ON >/dev/null
    cmake --build build-nogui -j"$(nproc)"
fi

export QT_QPA_PLATFORM=offscreen
if [ "$sanitize" = "thread" ]; then
    # The tests start child processes (a recording or a copy to kill, mounts): a child that runs
    # threads before its exec is no fault of ours.
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$(pwd)/tests/tsan.supp"
fi
if [ "$sanitize" = "address" ]; then
    export ASAN_OPTIONS="detect_leaks=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
ctest --test-dir "$build" --output-on-failure "${ctest_args[@]}"
