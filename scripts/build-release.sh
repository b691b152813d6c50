#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the workstation as ./run.sh starts it: a release of the program alone.
#   scripts/build-release.sh DIR [cmake options]
# ./test.sh builds the same configuration with warnings as errors, so CI sees what users build.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:?usage: scripts/build-release.sh DIR [cmake options]}"
shift
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIRAVO_BUILD_TESTS=OFF \
    -DKIRAVO_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target Kiravo2 kiravo-dicom
