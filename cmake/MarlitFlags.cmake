# Compiler and linker settings shared by every target.

if(MARLIT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# MARLIT_UNDER_TSAN tells code and tests that ThreadSanitizer is on, for what
# cannot run under it unchanged.
if(MARLIT_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_compile_definitions(MARLIT_UNDER_TSAN=1)
  add_link_options(-fsanitize=thread)
endif()

# A build that only runs the tests (the sanitizer and emulator stages) needs
# no more than a backtrace's line tables; full debug information was a third
# of the library's and the tool's compile time.
if(MARLIT_LINE_TABLES)
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # 64-bit time and file offsets on 32-bit hosts as well.
  add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64 _GNU_SOURCE)
endif()

# Settings of the library's own code (not the tests).
add_library(marlit_library_flags INTERFACE)
target_compile_options(marlit_library_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wcast-qual
  -Wold-style-cast -Wnon-virtual-dtor -Wundef
  -fvisibility=hidden -fvisibility-inlines-hidden
  -fno-exceptions -fno-rtti -fno-semantic-interposition
  -fstack-protector-strong)
if(MARLIT_WERROR)
  target_compile_options(marlit_library_flags INTERFACE -Werror)
endif()

