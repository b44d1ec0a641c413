# SPDX-License-Identifier: MIT
# Shared part of the musl toolchain files: fully static programs against
# Debian's musl (musl-dev, for other CPUs musl-dev:<arch>), compiled with the
# Debian gcc for STB_CROSS_TRIPLET. Only the two programs build this way:
# they use the header-only parts of the C++ library and nothing of its
# compiled part, so the C library under them can be exchanged.
# Set STB_CROSS_TRIPLET, STB_MUSL_TRIPLET, STB_DEB_ARCH, STB_QEMU_CPU and
# CMAKE_SYSTEM_PROCESSOR (and STB_TARGET_LINK_FLAGS if the CPU needs any),
# then include.
set(CMAKE_SYSTEM_NAME Linux)
set(STB_LIBC musl)

find_program(STB_CROSS_CXX ${STB_CROSS_TRIPLET}-g++)
find_program(STB_CROSS_CC ${STB_CROSS_TRIPLET}-gcc)
set(stb_musl_dir /usr/lib/${STB_MUSL_TRIPLET})
set(stb_musl_include /usr/include/${STB_MUSL_TRIPLET})
if(NOT STB_CROSS_CXX OR NOT STB_CROSS_CC OR NOT EXISTS ${stb_musl_dir}/libc.a)
  unset(STB_CROSS_CXX CACHE)
  unset(STB_CROSS_CC CACHE)
  message(FATAL_ERROR "The musl build for ${STB_DEB_ARCH} needs the Debian packages "
                      "g++-${STB_CROSS_TRIPLET} and musl-dev:${STB_DEB_ARCH} "
                      "(scripts/install-cross.sh installs them)")
endif()
set(CMAKE_C_COMPILER ${STB_CROSS_CC})
set(CMAKE_CXX_COMPILER ${STB_CROSS_CXX})

# The compiler's own headers and the C++ library's headers, then musl's C
# headers in place of glibc's, then the kernel's linux/ and asm/ headers.
execute_process(COMMAND ${STB_CROSS_CXX} -print-file-name=include
                OUTPUT_VARIABLE stb_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${STB_CROSS_CXX} -dumpversion
                OUTPUT_VARIABLE stb_gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
if(STB_CROSS_TRIPLET STREQUAL "x86_64-linux-gnu")
  set(stb_target_include /usr/include)
  set(stb_cxx_include /usr/include/c++/${stb_gcc_version})
  set(stb_cxx_target_include /usr/include/${STB_CROSS_TRIPLET}/c++/${stb_gcc_version})
  set(stb_asm_include /usr/include/${STB_CROSS_TRIPLET}/asm)
else()
  set(stb_target_include /usr/${STB_CROSS_TRIPLET}/include)
  set(stb_cxx_include ${stb_target_include}/c++/${stb_gcc_version})
  set(stb_cxx_target_include ${stb_cxx_include}/${STB_CROSS_TRIPLET})
  set(stb_asm_include ${stb_target_include}/asm)
endif()
# A directory of just the kernel's headers, so that no other glibc header can
# stand in for one that musl lacks.
set(stb_kernel_include ${CMAKE_BINARY_DIR}/musl-kernel-headers)
file(MAKE_DIRECTORY ${stb_kernel_include})
foreach(link linux asm-generic)
  file(CREATE_LINK ${stb_target_include}/${link} ${stb_kernel_include}/${link} SYMBOLIC)
endforeach()
file(CREATE_LINK ${stb_asm_include} ${stb_kernel_include}/asm SYMBOLIC)

# The C++ library's configuration asks glibc's version macro; musl has none,
# which is the answer "no glibc feature".
string(JOIN " " stb_musl_compile_flags
       -nostdinc -isystem ${stb_cxx_include} -isystem ${stb_cxx_target_include}
       -isystem ${stb_gcc_include} -isystem ${stb_musl_include} -isystem ${stb_kernel_include}
       "'-D__GLIBC_PREREQ(major,minor)=0'")
set(CMAKE_C_FLAGS_INIT "${stb_musl_compile_flags}")
set(CMAKE_CXX_FLAGS_INIT "${stb_musl_compile_flags}")
# musl's gcc specs: its start files, libc.a and libgcc, nothing of glibc.
set(CMAKE_EXE_LINKER_FLAGS_INIT "${STB_TARGET_LINK_FLAGS} -static -specs ${stb_musl_dir}/musl-gcc.specs")

set(CMAKE_FIND_ROOT_PATH ${stb_musl_dir})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static programs need no -L for qemu-user; none for x86_64, which runs as it is.
if(STB_QEMU_CPU)
  find_program(STB_QEMU NAMES qemu-${STB_QEMU_CPU} qemu-${STB_QEMU_CPU}-static)
  if(STB_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${STB_QEMU})
  endif()
endif()
