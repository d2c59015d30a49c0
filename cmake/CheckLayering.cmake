# The layering check runs before any folder library compiles, again whenever a source file changes, and
# as the ctest test `layering`; the rules are in cmake/check_layering.cmake.
file(GLOB_RECURSE TESSARIN_LAYERED_SOURCES CONFIGURE_DEPENDS src/*.h src/*.cpp)
set(TESSARIN_LAYERING_STAMP ${CMAKE_BINARY_DIR}/layering.checked)
add_custom_command(OUTPUT ${TESSARIN_LAYERING_STAMP}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DSTAMP=${TESSARIN_LAYERING_STAMP}
          -P ${CMAKE_SOURCE_DIR}/cmake/check_layering.cmake
  DEPENDS ${TESSARIN_LAYERED_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/check_layering.cmake
  COMMENT "Checking the layering of src/")
add_custom_target(check_layering DEPENDS ${TESSARIN_LAYERING_STAMP})
