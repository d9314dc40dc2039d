# 32-bit little-endian ARM Linux (armel), with Debian's cross compiler
# (g++-arm-linux-gnueabi). Programs built for the target run through qemu-arm
# user emulation; it is named here rather than left to binfmt, which not every
# container has, and it finds the target's C library under the cross sysroot.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(MARLIT_CROSS_TRIPLE arm-linux-gnueabi)
set(MARLIT_CROSS_SYSROOT /usr/${MARLIT_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${MARLIT_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MARLIT_CROSS_TRIPLE}-g++)
# The ABI and export checks read the target's ELF files with the target's binutils.
set(CMAKE_NM ${MARLIT_CROSS_TRIPLE}-nm CACHE FILEPATH "nm for the target")
set(CMAKE_OBJDUMP ${MARLIT_CROSS_TRIPLE}-objdump CACHE FILEPATH "objdump for the target")

# Debian's multiarch packages for the target (libgtest-dev:armel) live under
# /usr/lib/arm-linux-gnueabi; the cross sysroot holds the C and C++ runtime.
set(CMAKE_LIBRARY_ARCHITECTURE ${MARLIT_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${MARLIT_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

find_program(MARLIT_QEMU_ARM qemu-arm)
if(MARLIT_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MARLIT_QEMU_ARM} -L ${MARLIT_CROSS_SYSROOT})
else()
  message(WARNING "qemu-arm not found (Debian's qemu-user): the tests run only where binfmt starts ARM programs")
endif()
