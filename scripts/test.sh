#!/usr/bin/env bash
# Sets the machine up, checks that includes run only downward between the
# rooms of the tree and the layering of the client's toolkit, then
# builds and runs every test: the fuzz targets
# briefly (clang, libFuzzer), the unit tests of the code that runs threads
# under ThreadSanitizer, and last the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer. Between them the release build (g++ -O3,
# warnings as errors) of the programs and the benchmarks is built, not run,
# so that the optimiser's warnings and the benchmarks stay buildable.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each stage's wall and CPU time, printed at the end.
source scripts/stage_times.sh
stage setup bash scripts/setup.sh
stage check-rooms /usr/bin/python3 scripts/check_rooms.py
stage check-ui-layer bash scripts/check_ui_layer.sh

jobs=$(nproc)
# Compiler cache hits across clones of the tree: paths below the tree are
# hashed relative to it, and debug builds do not hash the folder they run in.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
# The sanitizers' options come with the test presets (CMakePresets.json), so
# that `ctest --preset debug` by hand runs what this runs.

build() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}

stage fuzz-build build fuzz
stage fuzz-run ctest --preset fuzz -j "$jobs"

stage release-build build release

stage tsan-build build tsan
stage tsan-run ctest --preset tsan -j "$jobs"

stage debug-build build debug
# Many of the whole suite's tests wait on processes and sockets rather than
# compute: on a small machine four run at once.
test_jobs=$(( jobs < 4 ? 4 : jobs ))
stage debug-run ctest --preset debug -j "$test_jobs"
