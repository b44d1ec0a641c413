#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A build as a distribution or an image recipe drives it: a plain configure
# with a toolchain file and no preset, tests off, then an install of the
# programs component alone. Shows that nothing test- or emulator-related is
# looked for (no GoogleTest, no fuse3) and what the component installs.
#
#   scripts/distro-build.sh [TOOLCHAIN]     (default: cmake/toolchains/armhf.cmake)
set -euo pipefail
cd "$(dirname "$0")/.."

toolchain=${1:-cmake/toolchains/armhf.cmake}
build=build/distro
stage=$PWD/build/distro-stage
rm -rf "$build" "$stage"

echo "=== plain cross build: $toolchain, -DBUILD_TESTING=OFF ==="
cmake -G Ninja -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_TESTING=OFF
if grep -i -E '^(GTest|GMock|FUSE3|PKG_CONFIG)[A-Za-z_]*:' "$build/CMakeCache.txt"; then
  echo "distro-build: the configure looked for test or emulator dependencies" >&2
  exit 1
fi
cmake --build "$build" -j "$(nproc)"
cmake --install "$build" --prefix "$stage" --component programs --strip
(cd "$stage" && find . -type f | sort)
