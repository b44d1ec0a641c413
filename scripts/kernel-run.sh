#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs static programs in QEMU (TCG) on Debian's Linux 6.1 kernel with
# dvb-core and the vidtv driver loaded: the real DVB API of the kernel, on any
# PC. scripts/kernel-prepare.sh must have prepared the kernel.
#
#   scripts/kernel-run.sh [--fetch GUEST=HOST]... PROGRAM [ARGS...]
#       runs PROGRAM (a static executable, put into the guest's /bin) with ARGS
#       in /tmp of the guest; prints its standard output and standard error and
#       exits with its exit status. --fetch copies a guest file, if the program
#       left one there, to HOST.
#
#   scripts/kernel-run.sh --batch DIR
#       many runs in one boot. DIR/bin/ holds the static programs, and each
#       DIR/cases/NAME/ a file "cmd" (a shell command line for busybox sh) and
#       optionally "fetch" (guest paths, one per line). Results land in
#       DIR/out/NAME/: stdout, stderr, status, driver (module load messages)
#       and files/; DIR/out/console.log is the guest's console, DIR/out/dmesg
#       its kernel log.
#
# Each case gets a freshly loaded vidtv driver and an empty /tmp; the cases run
# one after another in name order. A boot costs about 15 to 30 s of TCG time;
# each case adds its own run time and about a second for the driver reload.
set -euo pipefail
cache=${STB_KERNEL_CACHE:-/var/cache/stbtools/kernel}
kernel=$cache/current

usage() {
  echo "usage: kernel-run.sh [--fetch GUEST=HOST]... PROGRAM [ARGS...] | --batch DIR" >&2
  exit 2
}

if [ ! -f "$kernel/ready" ]; then
  echo "kernel-run: no kernel in $cache: run scripts/kernel-prepare.sh (as root) first" >&2
  exit 2
fi

is_static() {
  local headers
  headers=$(readelf -l "$1" 2>/dev/null) || return 1
  ! grep -q 'Requesting program interpreter' <<<"$headers"
}

# Boots the kernel on batch directory $1 and fills $1/out.
run_batch() {
  local batch=$1 work
  work=$(mktemp -d)
  mkdir -p "$work/guest/run" "$work/guest/bin"
  cp -r "$batch/cases" "$work/guest/run/cases"
  for program in "$batch"/bin/*; do
    [ -e "$program" ] || continue
    if ! is_static "$program"; then
      echo "kernel-run: $program is not a static executable" >&2
      rm -rf "$work"
      return 2
    fi
    cp "$program" "$work/guest/bin/"
  done
  # A second cpio archive after the prepared one adds the run's files.
  cp "$kernel/initramfs.cpio" "$work/initrd"
  (cd "$work/guest" && find . | LC_ALL=C sort | busybox cpio -o -H newc -R 0:0 2>/dev/null) >>"$work/initrd"

  rm -rf "$batch/out"
  mkdir -p "$batch/out"
  local rc=0
  # PVH boots the plain ELF kernel directly, about twice as fast under TCG as
  # the bzImage; the first serial port is the console, the second carries the
  # results. A guest that hangs is stopped after half an hour.
  timeout 1800 qemu-system-x86_64 -nodefaults -display none -no-reboot \
    -machine pc -cpu max -m 512 -smp 1 \
    -kernel "$kernel/vmlinux" -initrd "$work/initrd" \
    -append "console=ttyS0 panic=-1 quiet mitigations=off" \
    -serial "file:$batch/out/console.log" -serial "file:$work/results.tar" || rc=$?
  if [ $rc -ne 0 ] || ! tar -xf "$work/results.tar" -C "$batch/out" 2>/dev/null || [ ! -f "$batch/out/release" ]; then
    echo "kernel-run: the guest returned no results (qemu exit status $rc); its console:" >&2
    tail -n 40 "$batch/out/console.log" >&2
    rm -rf "$work"
    return 1
  fi
  rm -rf "$work"
}

if [ "${1:-}" = "--batch" ]; then
  [ $# -eq 2 ] || usage
  run_batch "$2"
  exit
fi

fetches=()
while [ "${1:-}" = "--fetch" ]; do
  if [ $# -lt 2 ] || [[ $2 != *=* ]]; then usage; fi
  fetches+=("$2")
  shift 2
done
[ $# -ge 1 ] || usage
program=$1
shift
if ! is_static "$program"; then
  echo "kernel-run: $program is not a static executable" >&2
  exit 2
fi

batch=$(mktemp -d)
trap 'rm -rf "$batch"' EXIT
mkdir -p "$batch/bin" "$batch/cases/run"
cp "$program" "$batch/bin/"
printf '%q ' "/bin/$(basename "$program")" "$@" >"$batch/cases/run/cmd"
for fetch in "${fetches[@]}"; do
  echo "${fetch%%=*}" >>"$batch/cases/run/fetch"
done
run_batch "$batch"

out=$batch/out/run
if [ ! -f "$out/status" ]; then
  echo "kernel-run: the vidtv driver did not load:" >&2
  cat "$out/driver" >&2
  exit 1
fi
for fetch in "${fetches[@]}"; do
  guest=${fetch%%=*}
  if [ -f "$out/files/${guest##*/}" ]; then
    cp "$out/files/${guest##*/}" "${fetch#*=}"
  fi
done
cat "$out/stdout"
cat "$out/stderr" >&2
exit "$(cat "$out/status")"
