# The shared library's ABI, guarded as distributions guard theirs: a committed
# baseline written by libabigail's abidw, and a check that abidiff finds no
# change against it. Any change (a signature, a type of the header, a symbol
# added or removed) fails `check-abi` until `update-abi-baseline` writes a new
# baseline, which is then committed on purpose.
set(MARLIT_ABI_BASELINE
  ${PROJECT_SOURCE_DIR}/abi/libmarlit_platform.so.${PROJECT_VERSION_MAJOR}.${CMAKE_SYSTEM_PROCESSOR}.abi)
find_program(MARLIT_ABIDW abidw)
find_program(MARLIT_ABIDIFF abidiff)
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT MARLIT_ABIDW OR NOT MARLIT_ABIDIFF)
  return()
endif()

# Only the types of the public header count; paths of this checkout do not.
set(_marlit_abi_view --headers-dir ${PROJECT_SOURCE_DIR}/include --drop-private-types)
add_custom_target(update-abi-baseline
  COMMAND ${MARLIT_ABIDW} ${_marlit_abi_view} --drop-undefined-syms
          --no-corpus-path --no-comp-dir-path --short-locs --out-file ${MARLIT_ABI_BASELINE} $<TARGET_FILE:marlit_platform>
  DEPENDS marlit_platform
  COMMENT "Writing the ABI baseline ${MARLIT_ABI_BASELINE}")
add_custom_target(check-abi
  COMMAND ${MARLIT_ABIDIFF} --headers-dir2 ${PROJECT_SOURCE_DIR}/include --drop-private-types
          --added-fns --added-vars ${MARLIT_ABI_BASELINE} $<TARGET_FILE:marlit_platform>
  DEPENDS marlit_platform
  COMMENT "Comparing the library's ABI with ${MARLIT_ABI_BASELINE}")
