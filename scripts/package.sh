#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the packages with cpack and proves them:
# - stbtools .deb for amd64, armhf, arm64, mipsel and .ipk for the box CPUs,
#   from the static musl builds (scripts/musl.sh builds them), and the
#   tunersim .deb from the host build of preset ci;
# - lintian finds no error in any .deb;
# - the amd64 .debs install with dpkg -i, the installed programs answer
#   --version, man finds the three man pages, the demo scenarios run with the
#   installed tunersim and programs, and dpkg -r leaves none of their files;
# - each .ipk is an ar archive of debian-binary, control.tar.gz and
#   data.tar.gz with the expected control fields and the .deb's payload.
# Run as root on a machine where stbtools and tunersim are not installed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh dpkg-dev lintian man-db binutils fakeroot
version=$(sed -n 's/^project(stbtools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out=$PWD/build/packages
rm -rf "$out"
mkdir -p "$out"

fail() { echo "package: $*" >&2; exit 1; }

echo "=== packages ==="
for build in musl-x86_64 musl-armhf musl-arm64 musl-mipsel ci; do
  [ -d "build/$build" ] || fail "build/$build is missing: build preset $build first"
  cmake --build "build/$build" -j "$(nproc)"
  (cd "build/$build" && rm -f ./*.deb ./*.ipk && cpack >/dev/null)
  cp "build/$build"/*.deb "$out"/
  cp "build/$build"/*.ipk "$out"/ 2>/dev/null || true
done
ls -l "$out"

echo "=== lintian ==="
for deb in "$out"/*.deb; do
  # An error or a warning fails; then every tag, the overridden and the
  # informational ones too, is shown.
  lintian --fail-on error,warning "$deb" || fail "lintian: $(basename "$deb")"
  lintian --show-overrides --info "$deb" || true
  echo "lintian: $(basename "$deb"): no error, no warning"
done

echo "=== the amd64 packages installed, used and removed ==="
for package in stbtools tunersim; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    fail "$package is already installed"
  fi
done
dpkg -i "$out/stbtools_${version}_amd64.deb" "$out/tunersim_${version}_amd64.deb"
[ "$(chanprobe --version)" = "chanprobe $version" ] || fail "chanprobe --version"
[ "$(satsweep --version)" = "satsweep $version" ] || fail "satsweep --version"
chanprobe --version
satsweep --version
man -w chanprobe satsweep tunersim
samples=/usr/share/tunersim/samples
# The demo scenarios, with commands found in PATH as a box's front end runs them.
for demo in "lock-single.scn chanprobe 474000000 8 0 0" \
            "lock-multi.scn chanprobe 506000000 8 0 0" \
            "bscan.scn satsweep 950 2150 2 45 1 1 0"; do
  set -- $demo
  scenario=$1; shift
  echo "\$ tunersim run $samples/$scenario -- $*"
  output=$(tunersim run "$samples/$scenario" -- "$@")
  echo "$output"
  case "$1" in
    chanprobe) expected='^eeee0000:' ;;
    satsweep) expected='^OK VERTICAL ' ;;
  esac
  grep -q "$expected" <<<"$output" || fail "no report line from $*"
done
files=$( (dpkg -L stbtools; dpkg -L tunersim) | sort -u)
dpkg -r stbtools tunersim
left=()
while read -r path; do
  # Directories that other packages share (/usr, /usr/bin, ...) stay.
  [ -e "$path" ] && [ ! -d "$path" ] && left+=("$path")
  [ -d "$path" ] && [ -z "$(dpkg -S "$path" 2>/dev/null)" ] && left+=("$path")
done <<<"$files"
[ ${#left[@]} -eq 0 ] || fail "left after dpkg -r: ${left[*]}"
for package in stbtools tunersim; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ -z "$status" ] || [ "$status" = "unknown ok not-installed" ] || fail "$package after dpkg -r: $status"
done
echo "dpkg -r: none of the $(wc -l <<<"$files") installed paths is left"

echo "=== opkg packages ==="
for arch in armhf:armv7ahf arm64:aarch64 mipsel:mips32el; do
  deb=$out/stbtools_${version}_${arch%%:*}.deb
  ipk=$out/stbtools_${version}_${arch#*:}.ipk
  work=$(mktemp -d)
  mkdir "$work/ipk" "$work/control" "$work/ipk-data" "$work/deb-data"
  (cd "$work/ipk" && ar x "$ipk")
  [ "$(ar t "$ipk" | tr '\n' ' ')" = "debian-binary control.tar.gz data.tar.gz " ] ||
    fail "$ipk members: $(ar t "$ipk" | tr '\n' ' ')"
  [ "$(cat "$work/ipk/debian-binary")" = "2.0" ] || fail "$ipk debian-binary"
  tar -C "$work/control" -xzf "$work/ipk/control.tar.gz"
  control=$work/control/control
  for field in "Package: stbtools" "Version: $version" "Architecture: ${arch#*:}" \
               "Depends: busybox" "Maintainer: $(dpkg-deb -f "$deb" Maintainer)" \
               "Description: $(dpkg-deb -f "$deb" Description | head -n 1)"; do
    grep -qxF "$field" "$control" || fail "$ipk control lacks '$field'"
  done
  tar -C "$work/ipk-data" -xzf "$work/ipk/data.tar.gz"
  dpkg-deb -x "$deb" "$work/deb-data"
  diff -r "$work/ipk-data" "$work/deb-data" || fail "$ipk payload differs from $(basename "$deb")"
  # The same files with the same modes, owned by root.
  listing() { tar --numeric-owner -tvf - | awk '{print $1, $2, $NF}' | sed 's|/$||' | grep -v ' \.$' | sort; }
  diff <(gzip -dc "$work/ipk/data.tar.gz" | listing) <(dpkg-deb --fsys-tarfile "$deb" | listing) ||
    fail "$ipk file modes or owners differ from $(basename "$deb")"
  echo "$(basename "$ipk"): control fields and payload as $(basename "$deb")"
  rm -rf "$work"
done
