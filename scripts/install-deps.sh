#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building and testing need (run as root).
# Packages already present are left alone, so a second run costs nothing.
# Packages of another architecture (name:arch) need that architecture added
# to dpkg first (install-cross.sh does).
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config linux-libc-dev
          libfuse3-dev fuse3 libgtest-dev libgmock-dev python3)
for extra in "$@"; do packages+=("$extra"); done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive

# Another apt or dpkg (an unattended upgrade, a second install script) holds
# its locks for a while: wait for them, up to 15 minutes, instead of failing.
# apt itself waits for dpkg's lock (DPkg::Lock::Timeout); the lock of the
# package lists it does not wait for, so a refused run is tried again.
apt_get() {
  local deadline=$((SECONDS + 900)) log
  log=$(mktemp)
  while ! apt-get -o DPkg::Lock::Timeout=900 "$@" 2>"$log"; do
    if ! grep -q -e "Could not get lock" -e "Unable to lock" "$log" || [ $SECONDS -ge $deadline ]; then
      cat "$log" >&2
      rm -f "$log"
      return 1
    fi
    echo "install-deps: waiting for another apt to release its lock" >&2
    sleep 5
  done
  cat "$log" >&2
  rm -f "$log"
}

apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
