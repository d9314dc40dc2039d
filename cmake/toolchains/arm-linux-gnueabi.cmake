# 32-bit little-endian ARM Linux (armel), with Debian's cross compiler
# (g++-arm-linux-gnueabi); programs run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MARLIT_CROSS_TRIPLE arm-linux-gnueabi)
set(MARLIT_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
