#!/usr/bin/env bash
# Installs what is missing, builds the library and its programs, and runs the main demo.
set -euo pipefail
source "$(dirname "$0")/common.sh"
nv_ensure_packages
cd "$NV_ROOT"
BUILD="${NV_DEMO_BUILD:-build/release}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BUILD_TOOLS=ON -DNV_BUILD_BENCH=ON
cmake --build "$BUILD" -j "$NV_JOBS"
echo "The two-player room demo is not built yet; running the foundation self-check instead."
"$BUILD/tools/selfcheck/nv_selfcheck"
