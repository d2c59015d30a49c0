# One GoogleTest binary per folder of tests/ (tests/core -> test_core), labelled after the folder so that
# `ctest -L core` runs one subsystem. tests/fakes/ holds helper programs and tests/fuzz/ the fuzz targets
# (cmake/Fuzz.cmake), not tests.
find_package(GTest REQUIRED)
include(GoogleTest)
tessarin_test_pch_donor()

# Each test gets its own XDG folders under the build tree, so that no test touches a developer's real
# settings, models or sockets.
set(TESSARIN_TEST_HOME ${CMAKE_BINARY_DIR}/testenv)
file(MAKE_DIRECTORY ${TESSARIN_TEST_HOME} ${TESSARIN_TEST_HOME}/tmp)
set(TESSARIN_TEST_ENV
  HOME=${TESSARIN_TEST_HOME}/home
  XDG_CONFIG_HOME=${TESSARIN_TEST_HOME}/config
  XDG_DATA_HOME=${TESSARIN_TEST_HOME}/data
  XDG_RUNTIME_DIR=${TESSARIN_TEST_HOME}/run
  TESSARIN_TEST_TMP=${TESSARIN_TEST_HOME}/tmp)

# As many tests at a time as the cores this runs on (nproc follows taskset).
add_custom_target(check
  COMMAND sh -c "exec \"$0\" --output-on-failure -j `nproc`" ${CMAKE_CTEST_COMMAND}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  USES_TERMINAL VERBATIM)

# The tiny model and its adapters (tests/fakes/tiny_model.h): plain C++, so that make-tiny-model builds
# without the rest.
add_library(tessarin_tiny_model STATIC
  ${CMAKE_SOURCE_DIR}/tests/fakes/gguf_writer.cpp
  ${CMAKE_SOURCE_DIR}/tests/fakes/tiny_model.cpp)
target_include_directories(tessarin_tiny_model PUBLIC ${CMAKE_SOURCE_DIR}/tests)

# Test servers that several test binaries share (tests/fakes/). Beast is compiled here only.
add_library(tessarin_test_fakes STATIC
  ${CMAKE_SOURCE_DIR}/tests/fakes/https_test_server.cpp
  ${CMAKE_SOURCE_DIR}/tests/fakes/test_certificate.cpp)
target_include_directories(tessarin_test_fakes PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(tessarin_test_fakes PUBLIC tessarin_base tessarin_tiny_model OpenSSL::SSL)
tessarin_use_precompiled(tessarin_test_fakes)

# Helper programs from tests/fakes/ that tests start as real child processes; every test binary gets
# their paths as compile definitions and is built after them.
add_executable(child-starter tests/fakes/child_starter.cpp)
target_link_libraries(child-starter PRIVATE tessarin_platform)
add_executable(fake-llama-server tests/fakes/fake_llama_server.cpp)
target_link_libraries(fake-llama-server PRIVATE tessarin_base)
target_include_directories(fake-llama-server PRIVATE ${CMAKE_SOURCE_DIR}/tests)
tessarin_use_precompiled(fake-llama-server)
add_executable(make-tiny-model tests/fakes/make_tiny_model.cpp)
target_link_libraries(make-tiny-model PRIVATE tessarin_tiny_model)
# Node.js runs the fake benchmark runner (tests/fakes/fake_bench_runner.mjs); without it those tests skip.
find_program(TESSARIN_NODE node)
set(test_node "")
if(TESSARIN_NODE)
  set(test_node ${TESSARIN_NODE})
endif()
set(TESSARIN_TEST_HELPERS child-starter fake-llama-server make-tiny-model)
set(TESSARIN_TEST_HELPER_PATHS TESSARIN_CHILD_STARTER="$<TARGET_FILE:child-starter>"
                               TESSARIN_FAKE_LLAMA_SERVER="$<TARGET_FILE:fake-llama-server>"
                               TESSARIN_MAKE_TINY_MODEL="$<TARGET_FILE:make-tiny-model>"
                               TESSARIN_REAL_LLAMA_SERVER="${TESSARIN_REAL_LLAMA_SERVER}"
                               TESSARIN_NODE="${test_node}")
# The real llama-server, when the build stages one, is built before the tests that start it.
if(TARGET llama_server_cpu)
  list(APPEND TESSARIN_TEST_HELPERS llama_server_cpu)
endif()

# The default adapter files in resources/adapters/ are the tiny model's adapters. After changing the
# generator: cmake --build build --target adapters (or `make adapters`), and commit the two files; the
# models tests check that they are what the generator writes.
add_custom_target(adapters
  COMMAND make-tiny-model adapters ${CMAKE_SOURCE_DIR}/resources/adapters
  COMMENT "Writing resources/adapters/ with make-tiny-model")

# Test areas whose files reach above their own layer.
set(test_layer_models core)
set(test_layer_runtime core)
set(test_layer_bench app)
file(GLOB TESSARIN_TEST_AREAS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*)
foreach(area_dir ${TESSARIN_TEST_AREAS})
  get_filename_component(area ${area_dir} NAME)
  if(NOT IS_DIRECTORY ${area_dir} OR area MATCHES "^(fakes|fuzz|page)$")
    continue()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${area_dir}/*.cpp)
  if(NOT sources)
    continue()
  endif()
  # One compile of a few test files together, rather than one each: they share most of their headers and
  # template instances.
  add_executable(test_${area} ${sources})
  set_target_properties(test_${area} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
  # In a batch each test file is an included file, and GCC blames a header for a template instance whose
  # type comes from the file's anonymous namespace.
  target_compile_options(test_${area} PRIVATE -Wno-subobject-linkage)
  tessarin_use_precompiled(test_${area} TEST)
  target_include_directories(test_${area} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(test_${area} PRIVATE TESSARIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                  TESSARIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # A test program links its own layer, or the one above it that holds what its files include, so that
  # a sanitizer run of a few areas builds nothing else.
  if(DEFINED test_layer_${area})
    set(layer tessarin_${test_layer_${area}})
  elseif(TARGET tessarin_${area})
    set(layer tessarin_${area})
  else()
    set(layer tessarin)
  endif()
  if(area STREQUAL "base")
    target_link_libraries(test_${area} PRIVATE tessarin_base GTest::gmock GTest::gtest_main)
  else()
    target_link_libraries(test_${area} PRIVATE ${layer} tessarin_test_fakes GTest::gmock GTest::gtest_main)
    target_compile_definitions(test_${area} PRIVATE ${TESSARIN_TEST_HELPER_PATHS})
    add_dependencies(test_${area} ${TESSARIN_TEST_HELPERS})
  endif()
  set(area_env ${TESSARIN_TEST_ENV})
  if(area STREQUAL "bench")
    # An inherited value that the runner's own variable must replace, not sit beside.
    list(APPEND area_env TESS_BENCH_KEY=inherited-stale-key)
  endif()
  gtest_discover_tests(test_${area}
    PROPERTIES LABELS ${area} ENVIRONMENT "${area_env}"
    DISCOVERY_TIMEOUT 60)
  add_dependencies(check test_${area})
endforeach()

# The layering of src/ (cmake/check_layering.cmake), also checked by every build.
add_test(NAME layering COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                                                -P ${CMAKE_SOURCE_DIR}/cmake/check_layering.cmake)
set_tests_properties(layering PROPERTIES LABELS base)

# The portable model server, copied elsewhere, on an emulated processor without AVX-512. Only a portable
# build has one to run; qemu-x86_64 comes with `make deps LLAMA_PORTABLE=ON` (else the test is skipped).
find_package(Python3 COMPONENTS Interpreter)
if(TESSARIN_LLAMA_PORTABLE AND TESSARIN_LLAMA_SOURCE AND Python3_FOUND)
  find_program(TESSARIN_QEMU_X86_64 qemu-x86_64)
  set(qemu "")
  if(TESSARIN_QEMU_X86_64)
    set(qemu ${TESSARIN_QEMU_X86_64})
  endif()
  add_test(NAME runtime_portable_server_elsewhere
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/runtime/portable_server_test.py
            ${CMAKE_BINARY_DIR}/stage/llama/cpu $<TARGET_FILE:make-tiny-model> ${qemu})
  set_tests_properties(runtime_portable_server_elsewhere PROPERTIES LABELS runtime TIMEOUT 60
    SKIP_RETURN_CODE 77 ENVIRONMENT "TESSARIN_TEST_TMP=${TESSARIN_TEST_HOME}/tmp")
elseif(TESSARIN_LLAMA_SOURCE AND NOT TESSARIN_LLAMA_PORTABLE)
  message(STATUS "llama-server: native build; the portable server's test needs TESSARIN_LLAMA_PORTABLE")
endif()
