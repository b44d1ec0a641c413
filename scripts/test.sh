#!/usr/bin/env bash
# Builds and runs every test: a release build with warnings as errors, then a
# debug build under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
for preset in ci asan; do
  echo "=== $preset build ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# libFuzzer targets for the parsers, the NIT walk and dbgLog, 30 s each.
scripts/fuzz.sh 30
