# SPDX-License-Identifier: MIT
# Shared part of the cross toolchain files: Debian's cross compilers for
# STB_CROSS_TRIPLET, their target headers and libraries under /usr/<triplet>,
# and qemu-user to run the target's test binaries on the build host.
# Set STB_CROSS_TRIPLET, STB_QEMU_CPU and CMAKE_SYSTEM_PROCESSOR, then include.
set(CMAKE_SYSTEM_NAME Linux)

# A missing compiler stops here, before CMake records a compiler it cannot
# run: once it is installed, the same configure works.
find_program(STB_CROSS_CC ${STB_CROSS_TRIPLET}-gcc)
find_program(STB_CROSS_CXX ${STB_CROSS_TRIPLET}-g++)
if(NOT STB_CROSS_CC OR NOT STB_CROSS_CXX)
  unset(STB_CROSS_CC CACHE)
  unset(STB_CROSS_CXX CACHE)
  message(FATAL_ERROR "No ${STB_CROSS_TRIPLET}-g++: install the Debian package "
                      "g++-${STB_CROSS_TRIPLET} (scripts/install-cross.sh installs it)")
endif()
set(CMAKE_C_COMPILER ${STB_CROSS_CC})
set(CMAKE_CXX_COMPILER ${STB_CROSS_CXX})

set(CMAKE_FIND_ROOT_PATH /usr/${STB_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L points qemu at the target's dynamic loader and libc; static binaries
# ignore it.
find_program(STB_QEMU NAMES qemu-${STB_QEMU_CPU} qemu-${STB_QEMU_CPU}-static)
if(STB_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${STB_QEMU} -L /usr/${STB_CROSS_TRIPLET})
elseif(NOT CMAKE_IN_TRY_COMPILE)
  message(WARNING "qemu-${STB_QEMU_CPU} not found: this build's tests cannot run "
                  "(scripts/install-cross.sh installs it)")
endif()
