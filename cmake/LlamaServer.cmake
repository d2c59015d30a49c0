# The llama.cpp server the program starts: staged as stage/llama/<variant>/llama-server with
# stage/llama/runtime.json naming its build. Three ways to get it, in this order:
#   TESSARIN_LLAMA_SOURCE  a llama.cpp source (a folder or a .tar.* archive), built here as an external
#                          project: CPU only (plus a Vulkan variant with TESSARIN_LLAMA_VULKAN), without
#                          llama.cpp's tests, examples, web UI or network features, in batches
#                          (cmake/LlamaUnity.cmake) and through ccache when it is installed. By default
#                          static and for this machine's processor; with TESSARIN_LLAMA_PORTABLE, for any
#                          x86-64 processor (see below);
#   TESSARIN_LLAMA_SERVER  an existing program (a distribution's package), copied as the cpu variant with
#                          the shared libraries beside it;
#   neither                nothing is staged, and the program says that its model server is missing.
# TESSARIN_REAL_LLAMA_SERVER ends up as the staged cpu program, or empty, for the tests that need it.
include(ExternalProject)

set(TESSARIN_LLAMA_SOURCE "" CACHE PATH "llama.cpp source to build llama-server from: a folder or a .tar.* archive")
option(TESSARIN_LLAMA_VULKAN "Also build the Vulkan variant of llama-server from TESSARIN_LLAMA_SOURCE" OFF)
set(TESSARIN_LLAMA_TAG "" CACHE STRING
    "Build tag written to llama/runtime.json (default: from the source's git history or its folder name)")
# A server built for this machine dies of an illegal instruction on a processor that lacks one of its
# instruction sets. The portable build makes ggml's CPU backend once per x86 feature level, as shared
# libraries that the server loads at start, the best one for the processor it runs on; each variant
# folder then holds llama-server and every library it loads, found from that folder ($ORIGIN) wherever
# the program's folder is moved. For releases and packages; it compiles fourteen backends.
option(TESSARIN_LLAMA_PORTABLE "Build llama-server for any x86-64 processor: CPU backend variants chosen at run time" OFF)
find_program(TESSARIN_LLAMA_SERVER llama-server DOC "An existing llama-server, used when no source is given")

set(llama_stage ${CMAKE_BINARY_DIR}/stage/llama)
set(TESSARIN_REAL_LLAMA_SERVER "")

# The tag of a source: b<build number>-<commit> from its git history, else the commit in a folder or
# archive named llama.cpp-<commit>, else "unknown".
function(tessarin_llama_source_tag source out)
  set(tag "unknown")
  find_package(Git QUIET)
  if(IS_DIRECTORY "${source}/.git" AND Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C "${source}" rev-list --count HEAD
                    OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE count_failed)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C "${source}" rev-parse --short=8 HEAD
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE commit_failed)
    if(NOT count_failed AND NOT commit_failed)
      set(tag "b${count}-${commit}")
    endif()
  else()
    get_filename_component(name "${source}" NAME)
    if(name MATCHES "^llama\\.cpp-([0-9a-f]+)")
      set(tag "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${out} "${tag}" PARENT_SCOPE)
endfunction()

function(tessarin_write_runtime_json tag)
  file(MAKE_DIRECTORY ${llama_stage})
  file(CONFIGURE OUTPUT ${llama_stage}/runtime.json CONTENT "{\"tag\": \"@tag@\"}\n" @ONLY)
endfunction()

# One external build of llama-server for `variant` with the extra llama.cpp options in ARGN.
function(tessarin_add_llama_build variant)
  set(source "${TESSARIN_LLAMA_SOURCE}")
  set(binary_dir ${CMAKE_BINARY_DIR}/llama.cpp/${variant})
  if(IS_DIRECTORY "${source}")
    # The inner build runs every time; Ninja there finds nothing to do while the source is unchanged.
    set(source_dir "${source}")
    set(source_args BUILD_ALWAYS ON)
  else()
    set(source_dir ${CMAKE_BINARY_DIR}/llama.cpp/${variant}-work/src/llama_server_${variant})
    set(source_args URL "${source}" DOWNLOAD_EXTRACT_TIMESTAMP ON)
  endif()
  set(launcher_args)
  if(CCACHE_PROGRAM)
    # The archive is unpacked below the build folder: paths are hashed relative to it.
    tessarin_ccache_launcher(${CMAKE_BINARY_DIR}/llama.cpp/ccache-launcher ${CMAKE_BINARY_DIR})
    set(launcher_args -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_BINARY_DIR}/llama.cpp/ccache-launcher
                      -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_BINARY_DIR}/llama.cpp/ccache-launcher)
  endif()
  # An archive is unpacked inside our own work tree, where llama.cpp's configure would take our commit
  # for its own: wrong in its version, and a new stamp in every file with each of our commits, which
  # leaves ccache nothing to reuse. Git stops looking at the folder the archive is unpacked into.
  set(configure_command ${CMAKE_COMMAND} -E env
                        GIT_CEILING_DIRECTORIES=${CMAKE_BINARY_DIR}/llama.cpp/${variant}-work/src ${CMAKE_COMMAND})
  if(TESSARIN_LLAMA_PORTABLE)
    set(kind_args -DBUILD_SHARED_LIBS=ON -DGGML_NATIVE=OFF -DGGML_BACKEND_DL=ON -DGGML_CPU_ALL_VARIANTS=ON)
    # In the cache file rather than on a command line, where $ORIGIN would be expanded. The source and
    # build folders' paths, which assertions carry in their messages, become relative ones.
    set(prefix_maps "-ffile-prefix-map=${source_dir}/= -ffile-prefix-map=${binary_dir}/=")
    set(cache_args -DCMAKE_BUILD_WITH_INSTALL_RPATH:BOOL=ON -DCMAKE_INSTALL_RPATH:STRING=$ORIGIN
                   "-DCMAKE_C_FLAGS:STRING=${prefix_maps}" "-DCMAKE_CXX_FLAGS:STRING=${prefix_maps}")
  else()
    # Named in full, so that a build folder switched back from portable is native again.
    set(kind_args -DBUILD_SHARED_LIBS=OFF -DGGML_NATIVE=ON -DGGML_BACKEND_DL=OFF -DGGML_CPU_ALL_VARIANTS=OFF)
    set(cache_args)
  endif()
  ExternalProject_Add(llama_server_${variant}
    SOURCE_DIR ${source_dir}
    ${source_args}
    CMAKE_COMMAND ${configure_command}
    PREFIX ${CMAKE_BINARY_DIR}/llama.cpp/${variant}-work
    BINARY_DIR ${binary_dir}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE=Release
      ${kind_args}
      -DLLAMA_BUILD_TESTS=OFF
      -DLLAMA_BUILD_EXAMPLES=OFF
      -DLLAMA_BUILD_UI=OFF
      -DLLAMA_BUILD_APP=OFF
      -DLLAMA_OPENSSL=OFF
      -DCMAKE_PROJECT_TOP_LEVEL_INCLUDES=${CMAKE_SOURCE_DIR}/cmake/LlamaUnity.cmake
      ${launcher_args}
      ${ARGN}
    CMAKE_CACHE_ARGS ${cache_args}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${binary_dir} --target llama-server
    INSTALL_COMMAND ${CMAKE_COMMAND} -DPROGRAM=${binary_dir}/bin/llama-server -DTO=${llama_stage}/${variant}
                    -P ${CMAKE_SOURCE_DIR}/cmake/StageLlamaServer.cmake
    BUILD_BYPRODUCTS ${binary_dir}/bin/llama-server
    USES_TERMINAL_BUILD ON
    LOG_CONFIGURE ON)
  add_dependencies(tessarin-desktop llama_server_${variant})
endfunction()

if(TESSARIN_LLAMA_SOURCE)
  if(NOT EXISTS "${TESSARIN_LLAMA_SOURCE}")
    message(FATAL_ERROR "TESSARIN_LLAMA_SOURCE does not exist: ${TESSARIN_LLAMA_SOURCE}")
  endif()
  if(NOT IS_DIRECTORY "${TESSARIN_LLAMA_SOURCE}" AND NOT TESSARIN_LLAMA_SOURCE MATCHES "\\.tar(\\.[a-z0-9]+)?$")
    message(FATAL_ERROR "TESSARIN_LLAMA_SOURCE must be a folder or a .tar.* archive: ${TESSARIN_LLAMA_SOURCE}")
  endif()
  tessarin_add_llama_build(cpu -DGGML_VULKAN=OFF)
  if(TESSARIN_LLAMA_VULKAN)
    tessarin_add_llama_build(vulkan -DGGML_VULKAN=ON)
  endif()
  set(tag "${TESSARIN_LLAMA_TAG}")
  if(NOT tag)
    tessarin_llama_source_tag("${TESSARIN_LLAMA_SOURCE}" tag)
  endif()
  tessarin_write_runtime_json("${tag}")
  set(TESSARIN_REAL_LLAMA_SERVER ${llama_stage}/cpu/llama-server)
  message(STATUS "llama-server: built from ${TESSARIN_LLAMA_SOURCE} (tag ${tag})")
elseif(TESSARIN_LLAMA_SERVER)
  add_custom_command(OUTPUT ${llama_stage}/cpu/llama-server
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=${TESSARIN_LLAMA_SERVER} -DTO=${llama_stage}/cpu
            -P ${CMAKE_SOURCE_DIR}/cmake/StageLlamaServer.cmake
    DEPENDS ${TESSARIN_LLAMA_SERVER}
    COMMENT "Staging ${TESSARIN_LLAMA_SERVER}")
  add_custom_target(llama_server_cpu DEPENDS ${llama_stage}/cpu/llama-server)
  add_dependencies(tessarin-desktop llama_server_cpu)
  set(tag "${TESSARIN_LLAMA_TAG}")
  if(NOT tag)
    # "version: 9749 (d32676d7)" on standard error.
    execute_process(COMMAND ${TESSARIN_LLAMA_SERVER} --version OUTPUT_VARIABLE out ERROR_VARIABLE out
                    TIMEOUT 10 RESULT_VARIABLE ignored)
    if(out MATCHES "version: ([0-9]+) \\(([0-9a-f]+)\\)")
      set(tag "b${CMAKE_MATCH_1}-${CMAKE_MATCH_2}")
    endif()
  endif()
  if(tag)
    tessarin_write_runtime_json("${tag}")
  endif()
  set(TESSARIN_REAL_LLAMA_SERVER ${llama_stage}/cpu/llama-server)
  message(STATUS "llama-server: ${TESSARIN_LLAMA_SERVER}")
else()
  message(STATUS "llama-server: none (set TESSARIN_LLAMA_SOURCE to a llama.cpp source, or install one on PATH); "
                 "the program will say that its model server is missing")
endif()
