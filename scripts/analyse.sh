#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Static analysis of chanprobe, satsweep and tunersim over the compile
# commands of the release preset (build/release/compile_commands.json):
# clang-tidy with the checks in .clang-tidy, then cppcheck. Any finding of
# either fails the run; suppressions stand in the code, each with its reason.
#
#   scripts/analyse.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh clang-tidy-14 cppcheck

jobs=$(nproc)
echo "=== analysis: configure release for its compile_commands.json ==="
cmake --preset release >/dev/null
database=build/release/compile_commands.json
logs=build/analysis
mkdir -p "$logs"
status=0

echo "=== clang-tidy ==="
# Checks, header filter and options come from .clang-tidy, where every
# enabled check is an error.
run-clang-tidy-14 -p build/release -j "$jobs" -quiet \
  "^$PWD/(common|chanprobe|satsweep|tunersim)/[^/]+\.cpp\$" >"$logs/clang-tidy.log" 2>&1 || status=1
# Shown without run-clang-tidy's colours, its command lines and clang's counts
# of warnings left out in system headers: what remains are the findings.
sed 's/\x1b\[[0-9;]*m//g' "$logs/clang-tidy.log" |
  grep -vE '^(clang-tidy-14 |[0-9]+ warnings? (generated|treated as errors)|Suppressed [0-9]+ warnings|Use -header-filter)' ||
  true
files=$(sed 's/\x1b\[[0-9;]*m//g' "$logs/clang-tidy.log" | grep -c '^clang-tidy-14 ' || true)
echo "clang-tidy: $files source files"
if [ "$files" -eq 0 ]; then
  echo "clang-tidy: no source files matched" >&2
  status=1
fi

echo "=== cppcheck ==="
# missingIncludeSystem: cppcheck reads the project's headers only and knows
# the C, C++ and POSIX libraries from its std and posix configurations.
cppcheck --project="$database" \
  --file-filter='common/*' --file-filter='chanprobe/*' --file-filter='satsweep/*' --file-filter='tunersim/*' \
  --std=c++20 --library=posix --enable=warning,style,performance,portability \
  --inline-suppr --suppress=missingIncludeSystem --error-exitcode=1 -j "$jobs" -q \
  --template='{file}:{line}:{column}: {severity}: {message} [{id}]' || status=1

if [ "$status" -ne 0 ]; then
  echo "analysis: FAILED" >&2
  exit 1
fi
echo "=== analysis: clang-tidy and cppcheck clean ==="
