#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The static musl builds for every CPU (presets musl-x86_64, musl-armhf,
# musl-arm64, musl-mipsel) and their proof:
# - each program has no NEEDED entry and no program interpreter, and answers
#   --version, --help and too few arguments as it should, under qemu-user
#   for the box CPUs;
# - the x86_64 programs pass chanprobe's and satsweep's whole end-to-end and
#   fault suites under tunersim;
# - each box CPU's satsweep passes satsweep's end-to-end suites under
#   qemu-user (scripts/cross-e2e.sh).
# Needs the host build of preset ci (tunersim and the test binaries).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-cross.sh
jobs=$(nproc)
version=$(sed -n 's/^project(stbtools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

fail() { echo "musl: $*" >&2; exit 1; }

for cpu in x86_64 armhf arm64 mipsel; do
  preset=musl-$cpu
  echo "=== $preset build ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  case "$cpu" in
    x86_64) run=() ;;
    armhf)  run=(qemu-arm) ;;
    arm64)  run=(qemu-aarch64) ;;
    mipsel) run=(qemu-mipsel) ;;
  esac
  for program in chanprobe satsweep; do
    binary=build/$preset/$program/$program
    readelf -d "$binary" | grep -q NEEDED && fail "$binary needs a shared library"
    readelf -l "$binary" | grep -q INTERP && fail "$binary names a program interpreter"
    answer=$("${run[@]}" "$binary" --version)
    [ "$answer" = "$program $version" ] || fail "$binary --version: '$answer'"
    help=$("${run[@]}" "$binary" --help)
    [[ "$help" == "Usage: $binary "* ]] || fail "$binary --help: '$help'"
    echo "$preset $program: static, --version and --help answer"
  done
  usage=$("${run[@]}" "build/$preset/chanprobe/chanprobe" 2>&1 >/dev/null)
  [ "$usage" = "Usage: build/$preset/chanprobe/chanprobe <freq> <bandwidth> <adapter> <frontend> [--debug]" ] ||
    fail "$preset chanprobe without arguments: '$usage'"
done

echo "=== chanprobe and satsweep end-to-end and fault suites, musl-x86_64 programs ==="
cmake --build --preset ci -j "$jobs" --target tunersim chanprobe_e2e_tests satsweep_e2e_tests
# The cases mostly wait as the programs tell them to, so more of them run at
# a time than there are cores.
SIMTEST_CHANPROBE=$PWD/build/musl-x86_64/chanprobe/chanprobe \
  SIMTEST_SATSWEEP=$PWD/build/musl-x86_64/satsweep/satsweep \
  ctest --test-dir build/ci -R '(Chanprobe|Satsweep).*E2e' -j "$((3 * jobs))" --output-on-failure

scripts/cross-e2e.sh musl-armhf musl-arm64 musl-mipsel
