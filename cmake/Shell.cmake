# The desktop shell: GTK, WebKitGTK and the tray indicator for the platform layer, and the files compiled
# into the program (the page's assets, the icon, the base model's licence, the shell's script interface).
find_package(PkgConfig REQUIRED)
pkg_check_modules(TESSARIN_GUI REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libbrotlidec)
pkg_check_modules(TESSARIN_BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
target_link_libraries(tessarin_platform PUBLIC PkgConfig::TESSARIN_GUI)

add_executable(embed_files ui/tools/embed_files.cpp)
target_link_libraries(embed_files PRIVATE PkgConfig::TESSARIN_BROTLI_ENC)

set(generated ${CMAKE_BINARY_DIR}/generated)

# The page's fonts come from npm (@fontsource), installed into the build tree once per lock-file change.
set(font_packages ${CMAKE_SOURCE_DIR}/ui/fonts)
set(font_dir ${CMAKE_BINARY_DIR}/npm/page_fonts)
tessarin_npm_install(font_depends ${font_packages} ${font_dir} "Installing the page's fonts from npm")
if(NOT font_depends)
  message(WARNING "npm not found: the page is built without its fonts")
endif()

# embed_table(<output> <function> <depends> key=file...): a generated table of Brotli-compressed files.
# Files that do not exist are left out by the tool.
function(embed_table output function depends)
  add_custom_command(OUTPUT ${output}
    COMMAND embed_files ${output} ${function} ${ARGN}
    DEPENDS embed_files ${depends}
    COMMENT "Embedding ${function}")
endfunction()

# The page's sixteen files. The page arrives piece by piece: whatever exists in ui/ is embedded (the glob
# re-runs the configuration when a file is added).
file(GLOB page_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*.html ${CMAKE_SOURCE_DIR}/ui/*.js
     ${CMAKE_SOURCE_DIR}/ui/*.css ${CMAKE_SOURCE_DIR}/ui/*.png)
set(page_keys)
foreach(name index.html main.js style.css logo.png wordmark.png wordmark-white.png)
  list(APPEND page_keys /${name}=${CMAKE_SOURCE_DIR}/ui/${name})
endforeach()
foreach(font inter-latin-400-normal inter-latin-500-normal inter-latin-600-normal newsreader-latin-400-normal
             newsreader-latin-500-normal jetbrains-mono-latin-400-normal jetbrains-mono-latin-500-normal)
  string(REGEX REPLACE "-latin-.*" "" family ${font})
  list(APPEND page_keys /fonts/${font}.woff2=${font_dir}/node_modules/@fontsource/${family}/files/${font}.woff2)
endforeach()
foreach(family inter jetbrains-mono newsreader)
  list(APPEND page_keys /fonts/OFL-${family}.txt=${CMAKE_SOURCE_DIR}/ui/fonts/OFL.txt)
endforeach()
embed_table(${generated}/page_assets.cpp page_assets
            "${page_files};${font_depends};${CMAKE_SOURCE_DIR}/ui/fonts/OFL.txt" ${page_keys})
add_library(tessarin_page_assets STATIC ${generated}/page_assets.cpp)
target_include_directories(tessarin_page_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tessarin-desktop PRIVATE tessarin_page_assets)

# The icon, in six sizes.
set(icon_keys)
set(icon_files)
foreach(size 16 24 32 48 64 256)
  list(APPEND icon_keys /${size}x${size}.png=${CMAKE_SOURCE_DIR}/resources/icons/${size}x${size}.png)
  list(APPEND icon_files ${CMAKE_SOURCE_DIR}/resources/icons/${size}x${size}.png)
endforeach()
embed_table(${generated}/icon_images.cpp icon_images "${icon_files}" ${icon_keys})

# Texts compiled in byte for byte.
function(embed_text input output namespace function)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAMESPACE=${namespace} -DFUNCTION=${function}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
    COMMENT "Embedding ${function}")
endfunction()
embed_text(${CMAKE_SOURCE_DIR}/resources/llama-3.2-community-license.txt ${generated}/license_text.cpp
           tessarin::app base_model_license_text)
embed_text(${CMAKE_SOURCE_DIR}/src/platform/shell_interface.js ${generated}/shell_interface.cpp
           tessarin::platform shell_interface_script)
target_sources(tessarin_app PRIVATE ${generated}/icon_images.cpp ${generated}/license_text.cpp)
target_sources(tessarin_platform PRIVATE ${generated}/shell_interface.cpp)

if(TARGET test_app)
  target_link_libraries(test_app PRIVATE tessarin_page_assets)
endif()

# The same program built with other assets in place of the page: `program` serves `files` under the keys
# `keys` ("/name=path"). Test builds only.
function(page_variant program table files keys)
  embed_table(${generated}/${table}.cpp page_assets "${files}" ${keys})
  add_library(tessarin_${table} STATIC EXCLUDE_FROM_ALL ${generated}/${table}.cpp)
  target_include_directories(tessarin_${table} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  add_executable(${program} EXCLUDE_FROM_ALL src/main.cpp)
  target_link_libraries(${program} PRIVATE tessarin tessarin_${table})
endfunction()

# A page of its own: every file of `folder`, served under its name.
function(page_from_folder program table folder)
  file(GLOB files CONFIGURE_DEPENDS ${folder}/*)
  set(keys)
  foreach(file ${files})
    get_filename_component(name ${file} NAME)
    list(APPEND keys /${name}=${file})
  endforeach()
  page_variant(${program} ${table} "${files}" "${keys}")
endfunction()

# The real page with a check script added after its own (served as /page-check.js): the Xvfb tests read
# the check's verdict from the window.
set(page_check_index ${generated}/page_check/index.html)
add_custom_command(OUTPUT ${page_check_index}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/ui/index.html -DOUTPUT=${page_check_index}
          -P ${CMAKE_SOURCE_DIR}/cmake/PageCheckIndex.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/ui/index.html ${CMAKE_SOURCE_DIR}/cmake/PageCheckIndex.cmake
  COMMENT "Adding the page check to the page")
function(real_page_with_check program table script)
  set(keys ${page_keys})
  list(FILTER keys EXCLUDE REGEX "^/index\\.html=")
  list(APPEND keys /index.html=${page_check_index} /page-check.js=${script})
  page_variant(${program} ${table}
               "${page_files};${font_depends};${CMAKE_SOURCE_DIR}/ui/fonts/OFL.txt;${page_check_index};${script}"
               "${keys}")
endfunction()

# A test page that checks the shell from inside the web view (tests/app/page/), run by the smoke test.
page_from_folder(tessarin-desktop-test-page test_page_assets ${CMAKE_SOURCE_DIR}/tests/app/page)
# The real page's first run (tests/app/real_page/), checked by the smoke test.
real_page_with_check(tessarin-desktop-page-check page_check_assets ${CMAKE_SOURCE_DIR}/tests/app/real_page/page-check.js)
# The Overview tab in the real program (tests/app/overview_page/).
real_page_with_check(tessarin-desktop-overview-check overview_check_assets
                     ${CMAKE_SOURCE_DIR}/tests/app/overview_page/overview-check.js)
# Pairing on the Websites tab (tests/app/pairing_page/): the check opens pairing and shows the code to the
# test, which pairs as a website.
real_page_with_check(tessarin-desktop-pairing-check pairing_check_assets
                     ${CMAKE_SOURCE_DIR}/tests/app/pairing_page/page-check.js)

# A benchmark run from the Benchmark tab (tests/app/bench_page/).
real_page_with_check(tessarin-desktop-bench-check bench_check_assets
                     ${CMAKE_SOURCE_DIR}/tests/app/bench_page/page-check.js)

# A first-run page (tests/app/flow_page/) that drives a new user's first run through the commands.
page_from_folder(tessarin-desktop-flow-page flow_page_assets ${CMAKE_SOURCE_DIR}/tests/app/flow_page)

# The smoke test of the real program under Xvfb with a D-Bus session of its own; screenshots land in
# the build folder's test-artefacts/. Each test runs on an X server of its own (tests/app/with_display.py).
find_program(TESSARIN_XVFB Xvfb)
find_program(TESSARIN_DBUS_RUN_SESSION dbus-run-session)
find_package(Python3 COMPONENTS Interpreter)
set(TESSARIN_WITH_DISPLAY ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/app/with_display.py --)
if(TESSARIN_XVFB AND TESSARIN_DBUS_RUN_SESSION AND Python3_FOUND)
  add_test(NAME app_smoke_under_xvfb
    COMMAND ${TESSARIN_DBUS_RUN_SESSION} -- ${TESSARIN_WITH_DISPLAY}
            ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/app/smoke_test.py $<TARGET_FILE:tessarin-desktop>
            $<TARGET_FILE:tessarin-desktop-test-page> $<TARGET_FILE:tessarin-desktop-page-check>
            ${CMAKE_BINARY_DIR}/test-artefacts)
  set_tests_properties(app_smoke_under_xvfb PROPERTIES LABELS app TIMEOUT 900
    ENVIRONMENT "TESSARIN_TEST_TMP=${CMAKE_BINARY_DIR}/testenv/tmp")
  # Built with the app tests, so that every build that runs them (`check`, and the sanitizer builds, which
  # build test_app) has the programs.
  if(TARGET test_app)
    add_dependencies(test_app tessarin-desktop tessarin-desktop-test-page tessarin-desktop-page-check)
  endif()

  # A new user's first run, from an empty data folder to a ready model server, with the model list and
  # the model file on a local HTTPS server trusted inside a private namespace (skipped where the kernel
  # refuses one).
  add_test(NAME app_first_run_under_xvfb
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/app/first_run_test.py
            $<TARGET_FILE:tessarin-desktop-flow-page> $<TARGET_FILE:fake-llama-server>
            ${CMAKE_BINARY_DIR}/stage/adapters ${CMAKE_BINARY_DIR}/test-artefacts
            ${TESSARIN_DBUS_RUN_SESSION})
  set_tests_properties(app_first_run_under_xvfb PROPERTIES LABELS app TIMEOUT 600 SKIP_RETURN_CODE 77
    ENVIRONMENT "TESSARIN_TEST_TMP=${CMAKE_BINARY_DIR}/testenv/tmp")
  if(TARGET test_app)
    add_dependencies(test_app tessarin-desktop-flow-page fake-llama-server)
  endif()

  # The Overview tab in the real program: Download on the base model's row, its progress, the verified
  # file and the ready model server, with the same local HTTPS world (skipped where the kernel refuses a
  # private namespace).
  add_test(NAME app_overview_under_xvfb
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/app/overview_test.py
            $<TARGET_FILE:tessarin-desktop-overview-check> $<TARGET_FILE:fake-llama-server>
            ${CMAKE_BINARY_DIR}/stage/adapters ${CMAKE_BINARY_DIR}/test-artefacts
            ${TESSARIN_DBUS_RUN_SESSION})
  set_tests_properties(app_overview_under_xvfb PROPERTIES LABELS app TIMEOUT 600 SKIP_RETURN_CODE 77
    ENVIRONMENT "TESSARIN_TEST_TMP=${CMAKE_BINARY_DIR}/testenv/tmp")
  if(TARGET test_app)
    add_dependencies(test_app tessarin-desktop-overview-check)
  endif()

  # A benchmark run in the real program: Start in the Benchmark tab, the run's progress, the model
  # switch's lock and a website's refused plan, then "Stop now" (needs Node.js and a private namespace,
  # else skipped).
  add_test(NAME app_bench_under_xvfb
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/app/bench_test.py
            $<TARGET_FILE:tessarin-desktop-bench-check> $<TARGET_FILE:fake-llama-server>
            ${CMAKE_BINARY_DIR}/stage/adapters ${CMAKE_BINARY_DIR}/test-artefacts
            ${TESSARIN_DBUS_RUN_SESSION}
            ${CMAKE_SOURCE_DIR}/tests/fakes/fake_bench_runner.mjs ${test_node})
  set_tests_properties(app_bench_under_xvfb PROPERTIES LABELS app TIMEOUT 600 SKIP_RETURN_CODE 77
    ENVIRONMENT "TESSARIN_TEST_TMP=${CMAKE_BINARY_DIR}/testenv/tmp")
  if(TARGET test_app)
    add_dependencies(test_app tessarin-desktop-bench-check)
  endif()

  # A website pairs with the code that the real page shows, and its plan request shows in the Activity tab.
  add_test(NAME app_pairing_under_xvfb
    COMMAND ${TESSARIN_DBUS_RUN_SESSION} -- ${TESSARIN_WITH_DISPLAY}
            ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/app/pairing_test.py
            $<TARGET_FILE:tessarin-desktop-pairing-check> ${CMAKE_BINARY_DIR}/test-artefacts)
  set_tests_properties(app_pairing_under_xvfb PROPERTIES LABELS app TIMEOUT 600
    ENVIRONMENT "TESSARIN_TEST_TMP=${CMAKE_BINARY_DIR}/testenv/tmp")
  if(TARGET test_app)
    add_dependencies(test_app tessarin-desktop-pairing-check)
  endif()
else()
  message(WARNING "Xvfb, dbus-run-session or Python 3 missing: the smoke test of the program is left out")
endif()
