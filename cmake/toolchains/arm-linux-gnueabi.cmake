# 32-bit ARMv5TE, soft float, with Debian's cross compiler
# (g++-arm-linux-gnueabi). Binaries are linked statically and run under
# qemu-arm (qemu-user) for the tests, on an ARMv5TE processor model
# (ARM926EJ-S): an instruction of a later ARM generation stops the program
# with SIGILL instead of passing silently on qemu's default "max" processor.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv5te)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)

set(CMAKE_C_FLAGS_INIT "-march=armv5te -mfloat-abi=soft")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -mfloat-abi=soft")

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(MIRVAK_STATIC ON CACHE BOOL "Link the daemon and the tests statically" FORCE)
set(MIRVAK_TARGET_QEMU_CPU arm926)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu ${MIRVAK_TARGET_QEMU_CPU} CACHE STRING "Runs the target's binaries" FORCE)
