# 64-bit ARM Linux (arm64), with Debian's cross compiler
# (g++-aarch64-linux-gnu); programs run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MARLIT_CROSS_TRIPLE aarch64-linux-gnu)
set(MARLIT_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
