# SPDX-License-Identifier: MIT
# Cross build for armhf set-top boxes with Debian's arm-linux-gnueabihf toolchain.
set(STB_CROSS_TRIPLET arm-linux-gnueabihf)
set(STB_QEMU_CPU arm)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
