#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the end-to-end test binaries of chanprobe and satsweep (every test
# binary whose name holds "e2e"; the cases ctest labels slow are left out)
# with each program run under Valgrind's memcheck (scripts/memcheck-run.sh):
# invalid reads and writes, jumps and system calls on uninitialised memory
# with the origin of the bytes. Any error in any run fails this script: the
# run exits with status 99, which the tests check, and every run's XML report
# is read here as well.
#
#   scripts/memcheck.sh
#
# The build is preset memcheck (optimised, with debug information) in
# build/memcheck; the reports go to build/memcheck/valgrind/PID-TIME.xml, outside
# the /tmp that each run covers with its own.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh valgrind

jobs=$(nproc)
build=build/memcheck
reports=$PWD/$build/valgrind
logs=$build/suites

echo "=== memcheck build ==="
cmake --preset memcheck
mapfile -t e2e_targets < <(cmake --build --preset memcheck --target help |
                           sed -n 's/^\([A-Za-z0-9_]*e2e[A-Za-z0-9_]*\): .*/\1/p')
if [ ${#e2e_targets[@]} -eq 0 ]; then
  echo "memcheck: no end-to-end test binaries in this build" >&2
  exit 1
fi
cmake --build --preset memcheck -j "$jobs" --target chanprobe satsweep tunersim "${e2e_targets[@]}"

# The cases labelled slow, by their GoogleTest names, as a negative filter.
slow=$(ctest --test-dir "$build" -N -L slow | sed -n 's/^ *Test *#[0-9]*: //p' | paste -sd: -)
filter=${slow:+-$slow}

rm -rf "$reports" "$logs"
mkdir -p "$reports" "$logs"
export MEMCHECK_REPORTS=$reports
export SIMTEST_WRAPPER=$PWD/scripts/memcheck-run.sh
# The programs run several times slower under Valgrind, starting a shell from
# one (satsweep) about ten times slower.
export SIMTEST_TIMEOUT_SCALE=4

# Each binary runs as several GoogleTest shards, started shard by shard
# across the binaries and more at a time than there are cores: the chanprobe
# runs keep the cores busy while the satsweep runs mostly sleep as told.
shards=4
parallel=$((2 * jobs))
echo "=== end-to-end suites under memcheck: ${e2e_targets[*]}, $shards shards each, $parallel at a time ==="
SECONDS=0
for ((shard = 0; shard < shards; ++shard)); do
  for target in "${e2e_targets[@]}"; do
    binary=$(find "$build/tests" -type f -name "$target" -perm -u+x | head -n 1)
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
    (
      status=0
      GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
        "$binary" ${filter:+"--gtest_filter=$filter"} >"$logs/$target.$shard.log" 2>&1 || status=$?
      echo "$status" >"$logs/$target.$shard.status"
    ) &
  done
done
wait

count() { # count PATTERN LOG...: the sum of the numbers the pattern picks out
  sed -n "s/$1/\1/p" "${@:2}" | awk '{ sum += $1 } END { print sum + 0 }'
}
failed_suites=()
for target in "${e2e_targets[@]}"; do
  shard_logs=("$logs/$target".*.log)
  passed=$(count '^\[  PASSED  \] \([0-9]*\) tests\?\.$' "${shard_logs[@]}")
  skipped=$(count '^\[  SKIPPED \] \([0-9]*\) tests\?, listed below:$' "${shard_logs[@]}")
  failed=$(count '^\[  FAILED  \] \([0-9]*\) tests\?, listed below:$' "${shard_logs[@]}")
  echo "$target: $passed passed, $skipped skipped, $failed failed"
  for ((shard = 0; shard < shards; ++shard)); do
    if [ "$(cat "$logs/$target.$shard.status")" -ne 0 ]; then
      failed_suites+=("$target.$shard")
      echo "--- $target, shard $shard:" >&2
      grep -vE '^\[ +(RUN|OK) +\]' "$logs/$target.$shard.log" >&2 || true
    fi
  done
done

runs=0
failed_runs=()
for xml in "$reports"/*.xml; do
  [ -e "$xml" ] || continue
  runs=$((runs + 1))
  # A run that ended normally closes its report; an open one means that
  # Valgrind itself was killed or died.
  if grep -q '<error>' "$xml" || ! grep -q '</valgrindoutput>' "$xml"; then
    failed_runs+=("$xml")
  fi
done
# Each error as its text, its origin when known, and its stack as function
# (file:line).
summarise() {
  awk '
    function text(line) {
      gsub(/^[^>]*>|<\/[^<]*$/, "", line)
      gsub(/&lt;/, "<", line); gsub(/&gt;/, ">", line); gsub(/&quot;/, "\"", line); gsub(/&amp;/, "\\&", line)
      return line
    }
    /<line>Command:/           { print "  " text($0) }
    /<error>/                  { inside = 1 }
    inside && /<what>|<auxwhat>|<text>/ { print "  " text($0) }
    inside && /<frame>/        { fn = "?"; file = ""; line = "" }
    inside && /<fn>/           { fn = text($0) }
    inside && /<file>/         { file = text($0) }
    inside && /<line>/         { line = ":" text($0) }
    inside && /<\/frame>/      { print "    " fn (file == "" ? "" : " (" file line ")") }
    /<\/error>/                { inside = 0 }
  ' "$1"
}
for xml in "${failed_runs[@]}"; do
  echo "--- memcheck report $xml:" >&2
  if grep -q '</valgrindoutput>' "$xml"; then summarise "$xml" >&2; else echo "  (ended early)" >&2; fi
done

echo "=== memcheck: $runs program runs under Valgrind in ${SECONDS} s, ${#failed_runs[@]} with errors ==="
if [ "$runs" -eq 0 ]; then
  echo "memcheck: no program ran under Valgrind (tunersim needs access to /dev/fuse, and root or unprivileged user namespaces)" >&2
  exit 1
fi
if [ ${#failed_suites[@]} -ne 0 ] || [ ${#failed_runs[@]} -ne 0 ]; then
  echo "memcheck: FAILED" >&2
  exit 1
fi
