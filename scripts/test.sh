#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test: a release build with warnings as errors, then a
# debug build under AddressSanitizer and UndefinedBehaviorSanitizer, static
# analysis and the end-to-end suites under Valgrind, the fuzz targets, then the
# cross builds for the set-top-box CPUs, whose tests run under qemu-user, the
# static musl builds, a plain distribution-style cross build, the packages,
# and last the suite on the kernel's vidtv driver.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every end-to-end run covers /tmp with a private one, so the programs that
# Valgrind and qemu-user are asked to start must not lie under /tmp: test a
# copy of the tree elsewhere instead.
case "$(pwd -P)/" in
  /tmp/*)
    copy=/var/tmp/stbtools-test
    echo "test.sh: the tree lies under /tmp; testing a copy in $copy"
    rm -rf "$copy"
    mkdir -p "$copy"
    tar -C . --exclude=./build -cf - . | tar -C "$copy" -xf -
    exec "$copy/scripts/test.sh"
    ;;
esac

scripts/install-deps.sh

# An ordinary user for the tests that run tunersim without root (TunersimAsUser
# in tests/tunersim/runner_test.cpp, which switch to it with setpriv), allowed
# to open /dev/fuse as a normal Debian install allows every user (mode 0666).
# tunersim then needs unprivileged user namespaces, which Debian allows; where
# they are off, its message in the failing test names the setting.
if [ "$(id -u)" -eq 0 ]; then
  test_user=stbtools-test
  id -u "$test_user" >/dev/null 2>&1 || useradd --no-create-home --shell /usr/sbin/nologin "$test_user"
  if [ -c /dev/fuse ]; then chmod 0666 /dev/fuse; fi
  export SIMTEST_USER=$test_user
fi

jobs=$(nproc)
for preset in ci asan; do
  echo "=== $preset build ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# clang-tidy and cppcheck; then the end-to-end suites with every program run
# under Valgrind's memcheck.
scripts/analyse.sh
scripts/memcheck.sh

# libFuzzer targets for the parsers, the NIT walk and dbgLog, 30 s each.
scripts/fuzz.sh 30

scripts/install-cross.sh
for preset in armhf arm64 mipsel; do
  echo "=== $preset cross build, tests under qemu-user ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# satsweep's end-to-end suites against every cross-built satsweep.
scripts/cross-e2e.sh

# Static musl builds for every CPU: the x86_64 programs through the whole
# end-to-end and fault suites, each box CPU's satsweep through its
# end-to-end suites under qemu-user.
scripts/musl.sh

# A plain cross build with a toolchain file and -DBUILD_TESTING=OFF.
scripts/distro-build.sh

# .deb and .ipk packages: lintian, install, use, remove.
scripts/package.sh

# The DVB calls on the Linux kernel's own DVB core: Debian's 6.1 kernel with
# the vidtv driver in QEMU, and tunersim compared with it.
scripts/kernel-test.sh
