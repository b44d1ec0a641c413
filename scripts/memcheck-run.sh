#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one command under Valgrind's memcheck: the wrapper that
# scripts/memcheck.sh puts before every program run of the end-to-end tests.
# The XML report goes to $MEMCHECK_REPORTS/PID-TIME.xml through a descriptor
# opened here, far above the ones the command opens, so that the command
# numbers its own descriptors as in a plain run and its standard error holds
# its own text only. Any error makes the run exit with status 99.
# --vgdb=no keeps Valgrind's gdbserver FIFOs out of the run's /tmp, which the
# tests look into; leaks are left alone, only the program's own use of memory
# is checked.
set -euo pipefail
exec 200>"$MEMCHECK_REPORTS/$$-${EPOCHREALTIME/[.,]/}.xml"
exec valgrind --tool=memcheck --error-exitcode=99 -q --track-origins=yes --leak-check=no \
  --vgdb=no --xml=yes --xml-fd=200 "$@"
