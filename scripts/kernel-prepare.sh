#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prepares the kernel that scripts/kernel-run.sh boots: Debian's own Linux 6.1
# with dvb-core and the vidtv test driver, which Debian does not ship and so is
# built here out of tree from Debian's source package, against the headers and
# the dvb-core of the very same kernel.
#
#   scripts/kernel-prepare.sh        (as root; prints the prepared directory)
#
# The kernel is the one the archive serves now (the candidate of
# linux-image-amd64), so an archive that moves on gets a new directory rather
# than a broken one. Everything lives under $STB_KERNEL_CACHE (default
# /var/cache/stbtools/kernel), never in the source tree:
#
#   <release>_<version>/vmlinux         the ELF kernel out of the bzImage (QEMU boots it through PVH)
#   <release>_<version>/initramfs.cpio  busybox, mc, dvb-core and the three vidtv modules, guest init
#   current                             symbolic link to the directory above
#
# A prepared directory is reused; other versions are removed once a new one is
# ready.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${STB_KERNEL_CACHE:-/var/cache/stbtools/kernel}

"$here/install-deps.sh" qemu-system-x86 busybox-static gcc-12 make xz-utils binutils

# linux-image-amd64 names the ABI release (linux-image-6.1.0-NN-amd64); the
# image, headers, kbuild and source packages all share its version.
image_pkg=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ { print $2; exit }')
release=${image_pkg#linux-image-}
version=$(apt-cache policy "$image_pkg" | awk '/Candidate:/ { print $2 }')
case "$release" in
  6.1.*) ;;
  *) echo "kernel-prepare: linux-image-amd64 points at '$image_pkg', not a 6.1 kernel" >&2; exit 1 ;;
esac
if [ -z "$version" ] || [ "$version" = "(none)" ]; then
  echo "kernel-prepare: the archive serves no $image_pkg (run apt-get update)" >&2
  exit 1
fi

# One preparation at a time; a second caller waits and then finds it done.
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

dir=$cache/${release}_$version
if [ -f "$dir/ready" ]; then
  ln -sfn "$(basename "$dir")" "$cache/current"
  echo "$dir"
  exit 0
fi

echo "kernel-prepare: preparing $release ($version) in $dir" >&2
rm -rf "$dir"
mkdir -p "$dir/debs" "$dir/root" "$dir/vidtv"
cd "$dir/debs"
# apt-get download as root cannot drop to its sandbox user in a directory that
# user may not write; the packages are verified against the archive all the same.
apt-get download -q -o APT::Sandbox::User=root \
  "$image_pkg=$version" "linux-headers-$release=$version" \
  "linux-headers-${release%-amd64}-common=$version" "linux-kbuild-6.1=$version" \
  "linux-source-6.1=$version" >&2

for deb in linux-headers-* linux-kbuild-*; do
  dpkg-deb -x "$deb" "$dir/root"
done
# Of the image only the kernel and the two media core modules are needed.
media=lib/modules/$release/kernel/drivers/media
dpkg-deb --fsys-tarfile "$image_pkg"_*.deb |
  tar -xf - -C "$dir/root" "./boot/vmlinuz-$release" "./$media/mc/mc.ko" "./$media/dvb-core/dvb-core.ko"

# The headers' Makefile includes the common half by its installed path; point
# it at the extracted copy.
headers=$dir/root/usr/src/linux-headers-$release
sed -i "s|^include /usr/src/|include $dir/root/usr/src/|" "$headers/Makefile"

# Only the vidtv folder is needed from the source tarball.
dpkg-deb --fsys-tarfile linux-source-6.1_*.deb |
  tar -xOf - ./usr/src/linux-source-6.1.tar.xz |
  tar -xJf - -C "$dir/vidtv" --strip-components=5 linux-source-6.1/drivers/media/test-drivers/vidtv
make -s -C "$headers" M="$dir/vidtv" CONFIG_DVB_VIDTV=m -j "$(nproc)" modules >&2

# The bzImage holds the ELF kernel as an xz stream after its setup code.
bzimage=$dir/root/boot/vmlinuz-$release
offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$bzimage" | head -1 | cut -d: -f1)
# xz complains about what follows the stream; the ELF check below decides.
tail -c +"$((offset + 1))" "$bzimage" | xz -dc >"$dir/vmlinux" 2>/dev/null || true
if [ "$(head -c 4 "$dir/vmlinux" | od -An -tx1 | tr -d ' ')" != "7f454c46" ]; then
  echo "kernel-prepare: no ELF kernel found in $bzimage" >&2
  exit 1
fi

# The initramfs: busybox, the modules in load order, the guest's init.
initrd=$dir/initramfs
mkdir -p "$initrd/bin" "$initrd/lib/modules" "$initrd/proc" "$initrd/sys" "$initrd/dev" "$initrd/tmp"
cp /bin/busybox "$initrd/bin/busybox"
ln -s busybox "$initrd/bin/sh"
for ko in "$dir/root/$media/mc/mc.ko" "$dir/root/$media/dvb-core/dvb-core.ko" \
          "$dir/vidtv/dvb-vidtv-tuner.ko" "$dir/vidtv/dvb-vidtv-demod.ko" "$dir/vidtv/dvb-vidtv-bridge.ko"; do
  # Unpacking and loading is faster without the debug sections.
  strip --strip-debug -o "$initrd/lib/modules/$(basename "$ko")" "$ko"
done
install -m 755 "$here/kernel-guest-init.sh" "$initrd/init"
(cd "$initrd" && find . | LC_ALL=C sort | busybox cpio -o -H newc -R 0:0 >"$dir/initramfs.cpio" 2>/dev/null)

# The build tree is not needed any more: the kernel, initramfs and modules are.
rm -rf "$dir/debs" "$dir/root"
touch "$dir/ready"
ln -sfn "$(basename "$dir")" "$cache/current"
for old in "$cache"/*_*; do
  [ "$old" = "$dir" ] || rm -rf "$old"
done
echo "$dir"
