# SPDX-License-Identifier: MIT
# Cross build for arm64 set-top boxes with Debian's aarch64-linux-gnu toolchain.
set(STB_CROSS_TRIPLET aarch64-linux-gnu)
set(STB_QEMU_CPU aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# The linker's default 64 KiB segment alignment pads each program to about
# 66 KiB; box kernels use 4 KiB pages, so align to those.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-z,max-page-size=4096")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
