# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Cross-building for Windows x86-64 with MinGW-w64 (Debian:
# g++-mingw-w64-x86-64-posix). The posix flavour of the compilers carries
# the C++ threads the standard library needs. Programs and DLLs link the C
# and C++ runtimes in (-static), so they import only KERNEL32 and msvcrt.
# Where wine64 is installed, the tests run under it (ctest, and every test
# target through CMAKE_CROSSCOMPILING_EMULATOR).
#
#   cmake --preset windows     (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VERTO_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VERTO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VERTO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VERTO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VERTO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# GoogleTest for the tests is built with this toolchain into a prefix of
# its own (scripts/windows-test.sh), passed as CMAKE_PREFIX_PATH.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

find_program(VERTO_WINE64 NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VERTO_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VERTO_WINE64})
endif()
