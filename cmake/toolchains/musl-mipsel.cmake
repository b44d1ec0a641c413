# SPDX-License-Identifier: MIT
# Static musl build for mipsel with Debian's mipsel-linux-gnu compiler and musl-dev:mipsel.
set(STB_CROSS_TRIPLET mipsel-linux-gnu)
set(STB_MUSL_TRIPLET mipsel-linux-musl)
set(STB_DEB_ARCH mipsel)
set(STB_QEMU_CPU mipsel)
set(CMAKE_SYSTEM_PROCESSOR mips)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
