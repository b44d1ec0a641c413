# SPDX-License-Identifier: MIT
# Static musl build for x86_64 with Debian's x86_64-linux-gnu compiler and musl-dev:amd64.
set(STB_CROSS_TRIPLET x86_64-linux-gnu)
set(STB_MUSL_TRIPLET x86_64-linux-musl)
set(STB_DEB_ARCH amd64)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
