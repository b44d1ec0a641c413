# SPDX-License-Identifier: MIT
# Cross build for mipsel set-top boxes with Debian's mipsel-linux-gnu toolchain.
set(STB_CROSS_TRIPLET mipsel-linux-gnu)
set(STB_QEMU_CPU mipsel)
set(CMAKE_SYSTEM_PROCESSOR mips)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
