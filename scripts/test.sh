#!/usr/bin/env bash
# Sets the machine up, checks that includes run only downward between the
# rooms of the tree and the layering of the client's toolkit, then
# builds and runs every test: the fuzz targets
# briefly (clang, libFuzzer), the unit tests under ThreadSanitizer, and last
# the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
# Between them the release build (g++ -O3, warnings as errors) is built, not
# run, so that the optimiser's warnings and the benchmarks stay buildable.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
/usr/bin/python3 scripts/check_rooms.py
bash scripts/check_ui_layer.sh

jobs=$(nproc)
# Compiler cache hits across clones of the tree: paths below the tree are
# hashed relative to it, and debug builds do not hash the folder they run in.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
# The sanitizers' options come with the test presets (CMakePresets.json), so
# that `ctest --preset debug` by hand runs what this runs.

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"
