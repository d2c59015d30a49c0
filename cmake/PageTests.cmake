# The page's browser tests (tests/page/): `node --test` drives Debian's chromium through playwright-core
# (npm, installed into the build tree from the checked-in lock file; it downloads no browser) against the
# page exactly as the program serves it, dumped from the embedded table.
add_executable(dump_page tests/page/dump_page.cpp)
target_link_libraries(dump_page PRIVATE tessarin tessarin_page_assets)

set(page_dump ${CMAKE_BINARY_DIR}/page-dump)
add_custom_command(OUTPUT ${page_dump}/served.json
  COMMAND dump_page ${page_dump}
  DEPENDS dump_page
  COMMENT "Dumping the embedded page for the browser tests")

set(page_test_modules ${CMAKE_BINARY_DIR}/npm/page_tests)
tessarin_npm_install(page_test_depends ${CMAKE_SOURCE_DIR}/tests/page ${page_test_modules}
                     "Installing the page tests' npm packages")
add_custom_target(page_test_inputs ALL DEPENDS ${page_dump}/served.json ${page_test_depends})

find_program(TESSARIN_NODE node)
find_program(TESSARIN_CHROMIUM chromium)
if(TESSARIN_NODE AND TESSARIN_CHROMIUM AND page_test_depends)
  # One ctest test per file, page_<file>, each with its own browser: ctest's -j decides how many run at
  # once. Each TIMEOUT, in seconds, is a safety bound: seven times or more the file's time on two quiet
  # cores, and over twice its time on two cores while the machine's other cores run a build.
  set(page_timeout_about 150)
  set(page_timeout_activity 300)
  set(page_timeout_bench 450)
  set(page_timeout_framework 600)
  set(page_timeout_overview 450)
  set(page_timeout_settings 360)
  set(page_timeout_start 300)
  set(page_timeout_style 360)
  set(page_timeout_websites 360)
  set(page_test_env
    "TESSARIN_PAGE_DUMP=${page_dump}" "TESSARIN_PAGE_MODULES=${page_test_modules}/node_modules"
    "TESSARIN_CHROMIUM=${TESSARIN_CHROMIUM}" "TESSARIN_ARTEFACTS=${CMAKE_BINARY_DIR}/test-artefacts"
    "TESSARIN_TEST_TMP=${CMAKE_BINARY_DIR}/testenv/tmp")
  file(GLOB page_test_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/page/*.test.mjs)
  foreach(file IN LISTS page_test_files)
    cmake_path(GET file STEM name)  # about.test.mjs -> about
    if(NOT DEFINED page_timeout_${name})
      message(FATAL_ERROR "tests/page/${name}.test.mjs has no TIMEOUT in cmake/PageTests.cmake")
    endif()
    add_test(NAME page_${name} COMMAND ${TESSARIN_NODE} --test ${file})
    set_tests_properties(page_${name} PROPERTIES LABELS page TIMEOUT ${page_timeout_${name}}
                         ENVIRONMENT "${page_test_env}")
  endforeach()
  if(TARGET check)
    add_dependencies(check page_test_inputs)
  endif()
else()
  message(WARNING "node, chromium or npm missing: the page's browser tests are left out")
endif()
