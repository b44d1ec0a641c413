# SPDX-License-Identifier: MIT
# Static musl build for armhf with Debian's arm-linux-gnueabihf compiler and musl-dev:armhf.
set(STB_CROSS_TRIPLET arm-linux-gnueabihf)
set(STB_MUSL_TRIPLET arm-linux-musleabihf)
set(STB_DEB_ARCH armhf)
set(STB_QEMU_CPU arm)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
