# Cross-building for 64-bit ARM Linux (a Raspberry Pi 3, 4 or 5 with a 64-bit
# system) with Debian's cross compiler g++-aarch64-linux-gnu:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# The tests then run under qemu-user with the target's libraries
# (/usr/aarch64-linux-gnu), through cmake/linux-cross.cmake.
set(BBS_CROSS_TRIPLET aarch64-linux-gnu)
set(BBS_QEMU qemu-aarch64)
set(BBS_DEBIAN_ARCH arm64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
