#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The DVB calls on the Linux kernel's own DVB core: prepares Debian's 6.1
# kernel with the vidtv driver (once per kernel version the archive serves,
# cached under /var/cache/stbtools/kernel), then runs tests/kernel: every
# dvbpoke case and chanprobe on vidtv in one QEMU boot, chanprobe's answers
# checked, and the same cases under tunersim with samples/vidtv.scn compared
# line by line. Needs root (packages, the cache, tunersim).
#
#   scripts/kernel-test.sh [FACTS_DIR]
#
# With FACTS_DIR, also writes each case with the kernel's answer there, one
# text file per case.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/kernel-prepare.sh >/dev/null
cmake --preset ci -B build/kernel -DSTB_KERNEL_TESTS=ON
cmake --build build/kernel -j "$(nproc)" --target dvbpoke_static chanprobe_static tunersim
ctest --test-dir build/kernel -L kernel --output-on-failure --verbose
if [ $# -ge 1 ]; then
  python3 tests/kernel/vidtv_suite.py facts --work build/kernel/tests/kernel/vidtv --facts "$1"
fi
