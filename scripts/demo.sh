#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the programs and runs them against tunersim, the emulated DVB adapter,
# with the bundled sample scenarios. Runs as root, or as an ordinary user
# where tunersim may use a user namespace (tunersim/README.md); installing
# missing packages needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target chanprobe satsweep tunersim

bin=build/release
samples=tunersim/samples

run() {
  local scenario=$1; shift
  echo
  echo "\$ tunersim run $scenario -- $*"
  "$bin/tunersim/tunersim" run "$samples/$scenario" -- "$@"
}

echo "=== chanprobe: a single-multiplex NIT on adapter 0, frontend 0 ==="
run lock-single.scn "$bin/chanprobe/chanprobe" 474000000 8 0 0

echo
echo "=== chanprobe: a NIT describing several multiplexes ==="
run lock-multi.scn "$bin/chanprobe/chanprobe" 506000000 8 0 0

echo
echo "=== satsweep: blind scan of 950-2150 MHz, 2-45 Msym/s, vertical, band 1, frontend 0 ==="
run bscan.scn "$bin/satsweep/satsweep" 950 2150 2 45 1 1 0

echo
echo "=== a front end's whole scan in one session: chanprobe over a channel plan, then satsweep ==="
run world.scn sh -c "
  for freq in 474000000 482000000 490000000 514000000 538000000; do
    $bin/chanprobe/chanprobe \$freq 8 0 0
  done
  $bin/satsweep/satsweep 950 2150 2 45 1 0 0"
