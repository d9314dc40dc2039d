# Cross build for Windows with Debian's mingw-w64 (the -posix compilers, whose
# C++ runtime has the threads GoogleTest needs); programs run under Wine.
# Included by the toolchain file of each target, which sets
# CMAKE_SYSTEM_PROCESSOR and MARLIT_MINGW_TRIPLE first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MARLIT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MARLIT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MARLIT_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MARLIT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
