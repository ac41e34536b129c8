# Cross-building the Windows console programs on Linux with Debian's
# MinGW-w64 (g++-mingw-w64-x86-64-posix: the -posix variant, as qsort uses
# std::thread):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The tests then run under Wine: ctest runs each test program through the
# wine64 loader, which Debian installs outside PATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Linked statically: the .exe files need no DLL of the compiler's run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(BBS_WINE64 wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
if(NOT BBS_WINE64)
  find_program(BBS_WINE64 wine64)
endif()
if(BBS_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BBS_WINE64})
endif()
