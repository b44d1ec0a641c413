#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the cross builds need on top of the host tools: Debian's cross
# compilers for the set-top-box CPUs (armhf, arm64, mipsel), qemu-user to run
# their test binaries, and the GoogleTest sources to build it for each target.
# Like install-deps.sh it leaves present packages alone (run as root).
set -euo pipefail
exec "$(dirname "$0")/install-deps.sh" \
  g++-arm-linux-gnueabihf g++-aarch64-linux-gnu g++-mipsel-linux-gnu \
  qemu-user googletest file "$@"
