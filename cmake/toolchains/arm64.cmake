# Cross build for arm64 set-top boxes with Debian's aarch64-linux-gnu toolchain.
set(STB_CROSS_TRIPLET aarch64-linux-gnu)
set(STB_QEMU_CPU aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
