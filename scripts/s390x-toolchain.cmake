# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Cross build for s390x, a big-endian host, with Debian's cross compiler
# (g++-s390x-linux-gnu); the tests run under qemu user mode (qemu-user).
# scripts/check-big-endian.sh uses it, with GoogleTest built for s390x
# under $VERTO_CROSS_PREFIX.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu $ENV{VERTO_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Linked statically: qemu then needs no library prefix, which it would put
# in front of every absolute path the tests look up.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
