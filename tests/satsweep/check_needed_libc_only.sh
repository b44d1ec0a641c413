#!/bin/sh
# Fails unless the dynamic section of the given program names libc.so.6 as
# its one and only NEEDED library.
set -eu
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
if [ "$needed" != "libc.so.6" ]; then
  echo "$1 needs: ${needed:-nothing}" >&2
  exit 1
fi
