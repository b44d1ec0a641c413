# SPDX-License-Identifier: MIT
# Static musl build for arm64 with Debian's aarch64-linux-gnu compiler and musl-dev:arm64.
set(STB_CROSS_TRIPLET aarch64-linux-gnu)
set(STB_MUSL_TRIPLET aarch64-linux-musl)
set(STB_DEB_ARCH arm64)
set(STB_QEMU_CPU aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# Box kernels use 4 KiB pages; the linker's default 64 KiB alignment pads
# each program by tens of KiB.
set(STB_TARGET_LINK_FLAGS "-Wl,-z,max-page-size=4096")
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
