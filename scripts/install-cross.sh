#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the cross builds need on top of the host tools: Debian's cross
# compilers for the set-top-box CPUs (armhf, arm64, mipsel), musl for the
# static builds of every CPU, qemu-user to run their test binaries, and the
# GoogleTest sources to build it for each target.
# Like install-deps.sh it leaves present packages alone (run as root).
set -euo pipefail
# musl for the static builds comes for each box CPU from Debian's multiarch
# packages (musl-dev:armhf, ...), which dpkg takes only once it knows the
# architecture.
for arch in armhf arm64 mipsel; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    [ "$(id -u)" -eq 0 ] || { echo "install-cross: run as root to add architecture $arch" >&2; exit 1; }
    dpkg --add-architecture "$arch"
  fi
done
exec "$(dirname "$0")/install-deps.sh" \
  g++-arm-linux-gnueabihf g++-aarch64-linux-gnu g++-mipsel-linux-gnu \
  musl-dev musl-dev:armhf musl-dev:arm64 musl-dev:mipsel \
  qemu-user googletest file "$@"
