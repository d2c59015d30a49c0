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
  add_test(NAME page_in_chromium
    COMMAND ${TESSARIN_NODE} --test --test-concurrency=2 ${CMAKE_SOURCE_DIR}/tests/page/)
  set_tests_properties(page_in_chromium PROPERTIES LABELS page TIMEOUT 600
    ENVIRONMENT "TESSARIN_PAGE_DUMP=${page_dump};TESSARIN_PAGE_MODULES=${page_test_modules}/node_modules;TESSARIN_CHROMIUM=${TESSARIN_CHROMIUM};TESSARIN_ARTEFACTS=${CMAKE_BINARY_DIR}/test-artefacts;TESSARIN_TEST_TMP=${CMAKE_BINARY_DIR}/testenv/tmp")
  if(TARGET check)
    add_dependencies(check page_test_inputs)
  endif()
else()
  message(WARNING "node, chromium or npm missing: the page's browser tests are left out")
endif()
