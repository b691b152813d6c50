#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the parser and pupil tracker fuzz targets with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a million inputs; then runs the ten-second garbage
# soak of both serial readers over pseudo-terminals.
#   fuzz/run.sh [runs]          (default 1000000)
# Needs clang-14 and libclang-rt-14-dev (fuzzing), cmake, ninja and socat (the soak).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-1000000}
OUT=${FUZZ_OUT:-$ROOT/build-fuzz}
mkdir -p "$OUT"

SOURCES="$ROOT/headpose/sensorframes.cpp $ROOT/headpose/headpose.cpp $ROOT/platform/serialports.cpp
$ROOT/settings/scan.cpp $ROOT/settings/settings.cpp $ROOT/settings/settingsfile.cpp
$ROOT/platform/messageseam.cpp $ROOT/platform/textcodec.cpp $ROOT/platform/atomicfile.cpp
$ROOT/platform/clock.cpp"
FLAGS="-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
-fno-sanitize-recover=undefined -I$ROOT"

for target in fuzz_m5stick fuzz_mpu6050 fuzz_phone; do
    echo "== building $target"
    # shellcheck disable=SC2086
    clang++-14 $FLAGS -o "$OUT/$target" "$ROOT/fuzz/$target.cpp" $SOURCES
done
# The ASF readers of the recording repair stand alone.
echo "== building fuzz_asf"
# shellcheck disable=SC2086
clang++-14 $FLAGS -o "$OUT/fuzz_asf" "$ROOT/fuzz/fuzz_asf.cpp" "$ROOT/video/asfformat.cpp"
# The pupil tracker: pictures from bytes, on OpenCV's own (uninstrumented) libraries.
echo "== building fuzz_pupiltracker"
# shellcheck disable=SC2086
clang++-14 $FLAGS -o "$OUT/fuzz_pupiltracker" "$ROOT/fuzz/fuzz_pupiltracker.cpp" \
    "$ROOT/analysis/pupiltracker.cpp" -I/usr/include/opencv4 -lopencv_imgproc -lopencv_core

for target in fuzz_m5stick fuzz_mpu6050 fuzz_phone fuzz_asf fuzz_pupiltracker; do
    echo "== running $target for $RUNS inputs"
    mkdir -p "$OUT/corpus-$target"
    "$OUT/$target" -runs="$RUNS" -max_len=4096 -print_final_stats=1 \
        -artifact_prefix="$OUT/$target-" "$OUT/corpus-$target"
done

echo "== ten seconds of random bytes on each serial line"
SOAK=${SOAK_BUILD:-$ROOT/build-soak}
cmake -S "$ROOT" -B "$SOAK" -G Ninja -DKIRAVO_BUILD_GUI=OFF -DKIRAVO_BUILD_BENCH=OFF >/dev/null
ninja -C "$SOAK" tst_serialreaders
KIRAVO_GARBAGE_MS=10000 "$SOAK/tests/headpose/tst_serialreaders" garbageIsNeverApplied
echo "== all clean"
