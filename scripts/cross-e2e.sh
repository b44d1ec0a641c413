#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs satsweep's end-to-end suites under tunersim against each cross-built
# satsweep, through qemu-user. Its driver side is shell commands, which
# qemu-user hands to the host kernel as they are. chanprobe's DVB requests do
# not pass through qemu-user (see the README), so it is not run here.
#
#   scripts/cross-e2e.sh [PRESET...]     (default: armhf arm64 mipsel)
#
# The musl presets (musl-armhf, musl-arm64, musl-mipsel) are taken as well.
#
# Needs the cross builds and uses the host build of preset ci for tunersim and
# the test binary.
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(armhf arm64 mipsel)

cmake --build --preset ci -j "$(nproc)" --target tunersim satsweep_e2e_tests

for preset in "${presets[@]}"; do
  case "$preset" in
    armhf|musl-armhf)   cpu=arm     triplet=arm-linux-gnueabihf ;;
    arm64|musl-arm64)   cpu=aarch64 triplet=aarch64-linux-gnu ;;
    mipsel|musl-mipsel) cpu=mipsel  triplet=mipsel-linux-gnu ;;
    *) echo "cross-e2e: unknown preset $preset" >&2; exit 2 ;;
  esac
  program=$PWD/build/$preset/satsweep/satsweep
  if [ ! -x "$program" ]; then
    echo "cross-e2e: $program is missing: build preset $preset first" >&2
    exit 1
  fi
  echo "=== satsweep end-to-end, $preset build under qemu-$cpu ==="
  # The cases mostly sleep as the program tells them to, so more of them run
  # at a time than there are cores.
  SIMTEST_SATSWEEP=$program SIMTEST_WRAPPER="qemu-$cpu -L /usr/$triplet" SIMTEST_TIMEOUT_SCALE=2 \
    ctest --test-dir build/ci -R 'Satsweep.*E2e' -j "$((3 * $(nproc)))" --output-on-failure
done
