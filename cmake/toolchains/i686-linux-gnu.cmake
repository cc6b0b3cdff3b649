# 32-bit x86 with Debian's cross compiler (g++-i686-linux-gnu). Binaries are
# linked statically. The tests run natively when the host kernel runs 32-bit
# x86 programs (an x86-64 kernel with IA32 emulation: the ABI the deliverable
# meets in the field), otherwise under qemu-i386; CMakeLists.txt probes which.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(MIRVAK_STATIC ON CACHE BOOL "Link the daemon and the tests statically" FORCE)
set(MIRVAK_TARGET_EMULATOR qemu-i386)
set(MIRVAK_PROBE_NATIVE ON)
