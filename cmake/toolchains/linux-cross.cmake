# Cross build for another Linux processor with Debian's cross compiler
# (g++-<triplet>). Programs built for the target run through qemu user
# emulation; it is named here rather than left to binfmt, which not every
# container has, and it finds the target's C library under the cross sysroot.
# Included by the toolchain file of each target, which sets
# CMAKE_SYSTEM_PROCESSOR, MARLIT_CROSS_TRIPLE and MARLIT_QEMU first.

set(CMAKE_SYSTEM_NAME Linux)
set(MARLIT_CROSS_SYSROOT /usr/${MARLIT_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${MARLIT_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MARLIT_CROSS_TRIPLE}-g++)
# The ABI and export checks read the target's ELF files with the target's binutils.
set(CMAKE_NM ${MARLIT_CROSS_TRIPLE}-nm CACHE FILEPATH "nm for the target")
set(CMAKE_OBJDUMP ${MARLIT_CROSS_TRIPLE}-objdump CACHE FILEPATH "objdump for the target")

# Debian's multiarch packages for the target (libgtest-dev:armel, ...) live
# under /usr/lib/<triplet>; the cross sysroot holds the C and C++ runtime.
set(CMAKE_LIBRARY_ARCHITECTURE ${MARLIT_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${MARLIT_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

find_program(MARLIT_QEMU_PROGRAM ${MARLIT_QEMU})
if(MARLIT_QEMU_PROGRAM)
  # The target's C library must come from the same build as the sysroot's
  # loader: a multiarch libc6 of the target installed here (libc6:arm64) is
  # in the host's loader cache, which the loader would read first, and such a
  # mismatched pair hangs at the first thread it starts.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MARLIT_QEMU_PROGRAM} -L ${MARLIT_CROSS_SYSROOT}
    -E LD_LIBRARY_PATH=${MARLIT_CROSS_SYSROOT}/lib)
else()
  message(WARNING "${MARLIT_QEMU} not found (Debian's qemu-user): the tests run only where binfmt starts the target's programs")
endif()
