#!/bin/sh
# SPDX-License-Identifier: MIT
# init of the guest that scripts/kernel-run.sh boots (busybox sh). Loads
# dvb-core, then runs each case under /run/cases/ in name order against a
# freshly loaded vidtv driver: the case's shell command line (cmd), run in an
# empty /tmp, leaves its standard output, standard error and exit status (143
# when it is killed after 300 s) in /out/<case>/, and copies of the guest files
# its optional "fetch" list names in /out/<case>/files/. At the end /out goes
# to the host as a tar stream over the second serial port.
export PATH=/bin
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mkdir -p /out
# The bridge asks for its tuner and demodulator by module name; they are
# loaded by hand already, so the kernel need not look for a modprobe.
echo >/proc/sys/kernel/modprobe

insmod /lib/modules/mc.ko
insmod /lib/modules/dvb-core.ko

wait_for_devices() {
  tries=0
  for node in frontend0 demux0 dvr0; do
    while [ ! -e /dev/dvb/adapter0/$node ]; do
      tries=$((tries + 1))
      if [ $tries -gt 1000 ]; then
        echo "guest: /dev/dvb/adapter0/$node did not appear" >&2
        return 1
      fi
      usleep 10000
    done
  done
}

load_vidtv() {
  insmod /lib/modules/dvb-vidtv-tuner.ko &&
    insmod /lib/modules/dvb-vidtv-demod.ko &&
    insmod /lib/modules/dvb-vidtv-bridge.ko &&
    wait_for_devices
}

unload_vidtv() {
  rmmod dvb_vidtv_bridge dvb_vidtv_demod dvb_vidtv_tuner
  while [ -e /dev/dvb/adapter0/frontend0 ]; do usleep 10000; done
}

for case in /run/cases/*; do
  [ -f "$case/cmd" ] || continue
  name=${case##*/}
  out=/out/$name
  mkdir -p "$out/files"
  rm -rf /tmp/* /tmp/.[!.]*
  if load_vidtv >"$out/driver" 2>&1; then
    (cd /tmp && timeout 300 sh "$case/cmd" >"$out/stdout" 2>"$out/stderr")
    echo $? >"$out/status"
    if [ -f "$case/fetch" ]; then
      while IFS= read -r path; do
        [ -e "$path" ] && cp "$path" "$out/files/${path##*/}"
      done <"$case/fetch"
    fi
  fi
  unload_vidtv >>"$out/driver" 2>&1
done

dmesg >/out/dmesg
uname -r >/out/release
stty -F /dev/ttyS1 raw -echo
tar -cf /dev/ttyS1 -C /out .
sync
reboot -f
