# Coverage-guided fuzz targets (tests/fuzz/, run by `make fuzz`): one program per reader of outside input,
# driven by AFL++ through its libFuzzer-style driver. GCC instruments our code itself
# (-fsanitize-coverage=trace-pc, fed into AFL++'s map by tests/fuzz/afl_trace_pc.cpp): Debian's AFL++ GCC
# plugin refuses any GCC build but the one it was compiled against, and clang cannot compile this code.
# The code under test is built again with AddressSanitizer and UndefinedBehaviorSanitizer, so that a
# memory fault or undefined behaviour is a crash the fuzzer keeps.
if(TESSARIN_SANITIZE)
  return()  # the fuzz build brings its own sanitizers
endif()
find_file(TESSARIN_AFL_RUNTIME afl-compiler-rt.o PATHS /usr/lib/afl NO_DEFAULT_PATH)
find_file(TESSARIN_AFL_DRIVER libAFLDriver.a PATHS /usr/lib/afl NO_DEFAULT_PATH)
if(NOT TESSARIN_AFL_RUNTIME OR NOT TESSARIN_AFL_DRIVER)
  message(WARNING "AFL++ not found (Debian package afl++): the fuzz targets are left out")
  return()
endif()

set(fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
set(fuzz_dir ${CMAKE_SOURCE_DIR}/tests/fuzz)

# The code the targets read, instrumented. Only what the targets call: a static library, so each target
# links just the objects it needs.
file(GLOB_RECURSE fuzz_base_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/base/*.cpp)
add_library(tessarin_fuzz_code STATIC EXCLUDE_FROM_ALL
  ${fuzz_base_sources}
  src/core/config_file.cpp
  src/models/adapters.cpp
  src/models/builtin_manifest.cpp
  src/models/manifest.cpp
  src/models/marker.cpp
  src/bridge/plan_request.cpp
  src/runtime/answer_repair.cpp
  src/runtime/plan_result.cpp
  src/runtime/runtime_choice.cpp)
target_include_directories(tessarin_fuzz_code PUBLIC src ${CMAKE_SOURCE_DIR}/tests PRIVATE ${TESSARIN_GENERATED_DIR})
target_compile_definitions(tessarin_fuzz_code PUBLIC BOOST_ASIO_NO_DEPRECATED)
target_compile_options(tessarin_fuzz_code PUBLIC -fsanitize-coverage=trace-pc ${fuzz_sanitizers} -fno-omit-frame-pointer)
target_link_options(tessarin_fuzz_code PUBLIC ${fuzz_sanitizers})
target_link_libraries(tessarin_fuzz_code PUBLIC Threads::Threads OpenSSL::Crypto nlohmann_json::nlohmann_json
                                                fmt::fmt Boost::headers)

# AFL++'s runtime (fork server, shared map, persistent loop) with the bridge from GCC's coverage calls;
# neither may be instrumented.
add_library(tessarin_fuzz_runtime STATIC EXCLUDE_FROM_ALL ${fuzz_dir}/afl_trace_pc.cpp)
target_link_libraries(tessarin_fuzz_runtime PUBLIC ${TESSARIN_AFL_RUNTIME} ${TESSARIN_AFL_DRIVER})

add_custom_target(fuzz_targets)
foreach(target json_reader config_reader model_list marker plan_request answer_repair)
  add_executable(fuzz_${target} EXCLUDE_FROM_ALL ${fuzz_dir}/${target}.cpp)
  target_link_libraries(fuzz_${target} PRIVATE tessarin_fuzz_code tessarin_fuzz_runtime)
  set_target_properties(fuzz_${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzz_targets fuzz_${target})
endforeach()
