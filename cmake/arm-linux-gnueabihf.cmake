# Cross-building for 32-bit ARM Linux with hardware floating point (armhf:
# Raspberry Pi OS 32-bit, a Pi 2 and later) with Debian's cross compiler
# g++-arm-linux-gnueabihf:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# The tests then run under qemu-user with the target's libraries
# (/usr/arm-linux-gnueabihf), through cmake/linux-cross.cmake.
set(BBS_CROSS_TRIPLET arm-linux-gnueabihf)
set(BBS_QEMU qemu-arm)
set(BBS_DEBIAN_ARCH armhf)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
