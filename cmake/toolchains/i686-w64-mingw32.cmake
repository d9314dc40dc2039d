# 32-bit Windows (win32), 32-bit like the original.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MARLIT_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# Plain i686 code, which has no SSE: GCC warns that a 16-byte vector return
# would pass differently with SSE. Only file-internal helpers return vectors,
# so no call crosses an ABI boundary.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
