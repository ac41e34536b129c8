# What the Linux cross toolchains (aarch64-linux-gnu.cmake,
# arm-linux-gnueabihf.cmake) share: Debian's cross compiler of
# BBS_CROSS_TRIPLET, its libraries in /usr/BBS_CROSS_TRIPLET, and qemu-user
# (BBS_QEMU) as the emulator that ctest runs the test programs through.
# BBS_DEBIAN_ARCH, the target's Debian architecture, chooses the hardening
# flags (cmake/hardening.cmake) and the package's architecture.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${BBS_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${BBS_CROSS_TRIPLET}-g++)

# GCC's notes that the ARM calling convention changed in GCC 7.1 concern
# code built with GCC 6 and older, which links with nothing here.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

set(CMAKE_FIND_ROOT_PATH /usr/${BBS_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(BBS_QEMU_PROGRAM ${BBS_QEMU})
if(BBS_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BBS_QEMU_PROGRAM} -L /usr/${BBS_CROSS_TRIPLET})
endif()
