#!/usr/bin/env bash
# Installs what is missing, builds (warnings are errors) with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# the whole test suite through CTest (with the fuzz targets of build/fuzz and the
# ThreadSanitizer test programs of build/tsan); then runs the test programs once more as a
# Release build without sanitizers (build/release-tests), where faults that only optimisation
# shows come out.
set -euo pipefail
source "$(dirname "$0")/common.sh"
nv_ensure_packages build demo pulse test
cd "$NV_ROOT"
BUILD="${NV_TEST_BUILD:-build/test}"
FUZZ="${NV_FUZZ_BUILD:-build/fuzz}"
TSAN="${NV_TSAN_BUILD:-build/tsan}"
RELEASE="${NV_RELEASE_TEST_BUILD:-build/release-tests}"
# The libFuzzer targets need clang; CTest runs them from the test build.
CC=clang CXX=clang++ cmake -S . -B "$FUZZ" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_FUZZ=ON -DNV_WERROR=ON
cmake --build "$FUZZ" -j "$NV_JOBS"
# Only the test programs marked TSAN (and what they link) are built here.
cmake -S . -B "$TSAN" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_TSAN=ON -DNV_WERROR=ON
cmake --build "$TSAN" -j "$NV_JOBS"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_SANITIZE=ON -DNV_WERROR=ON -DNV_BUILD_TESTS=ON \
  -DNV_BUILD_TOOLS=ON -DNV_BUILD_BENCH=ON -DNV_FUZZ_DIR="$NV_ROOT/$FUZZ" -DNV_TSAN_DIR="$NV_ROOT/$TSAN"
cmake --build "$BUILD" -j "$NV_JOBS"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$BUILD" --output-on-failure -j "$NV_JOBS" --timeout 900 "$@"
# The same test programs optimised as shipped: the GoogleTest programs' cases only (label "unit":
# no fuzz targets, ThreadSanitizer programs or end-to-end runs of several processes).
cmake -S . -B "$RELEASE" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_WERROR=ON -DNV_BUILD_TESTS=ON -DNV_BUILD_TOOLS=ON \
  -DNV_BUILD_BENCH=OFF
cmake --build "$RELEASE" -j "$NV_JOBS"
ctest --test-dir "$RELEASE" --output-on-failure -j "$NV_JOBS" --timeout 900 -L '^unit$' "$@"
