#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (preset fuzz: clang, ASan and UBSan) and runs
# each for a bounded time, SECONDS_PER_TARGET (default 30), against a scratch
# copy of its seed corpus. Any crash, hang, leak or sanitizer report fails the
# run; its input is kept under build/fuzz/findings/. Prints per target the
# executions reached and the coverage (libFuzzer's cov: and ft: counters).
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [SECONDS_PER_TARGET]" >&2
  exit 2
fi

scripts/install-deps.sh clang-14 libclang-rt-14-dev

echo "=== fuzz build ==="
cmake --preset fuzz
cmake --build --preset fuzz -j "$(nproc)"

# target, longest input, extra seeds copied in at run time
targets=(
  "fuzz_nit_walk 4096 tunersim/samples/*.bin tunersim/samples/nit/*.bin"
  "fuzz_bscan_lines 300"
  "fuzz_dbglog 4096"
)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
findings=build/fuzz/findings
rm -rf "$findings"

# The same run every time in CI; a fresh seed per run elsewhere.
seed=()
if [ "${CI:-}" = true ]; then seed=(-seed=1); fi

summary=()
failed=()
for entry in "${targets[@]}"; do
  read -r target max_len extra_seeds <<<"$entry"
  corpus=$scratch/$target
  mkdir -p "$corpus" "$findings/$target"
  cp fuzz/corpus/"$target"/* "$corpus"/
  # shellcheck disable=SC2086 # the extra seeds are globs
  [ -z "$extra_seeds" ] || cp $extra_seeds "$corpus"/

  echo "=== $target, ${seconds} s ==="
  log=$scratch/$target.log
  status=0
  build/fuzz/fuzz/"$target" "$corpus" "${seed[@]}" \
    -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$findings/$target/" >"$log" 2>&1 || status=$?

  # Final statistics and the counters of the last status line.
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<<"$last")
  line=$(printf '%-18s executions %-10s exec/s %-7s cov %-5s ft %-6s corpus %s' \
    "$target" "${executions:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}")
  echo "$line"

  if [ "$status" -ne 0 ]; then
    echo "--- $target FAILED (exit status $status); the end of its log:" >&2
    tail -n 60 "$log" >&2
    echo "--- inputs kept in $findings/$target/:" >&2
    ls -l "$findings/$target" >&2
    failed+=("$target")
    line="$line  FAILED"
  fi
  summary+=("$line")
done

echo "=== fuzz summary (${seconds} s per target) ==="
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
