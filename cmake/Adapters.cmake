# The two adapter files are a build input: they are read from TESSARIN_ADAPTERS_DIR, their SHA-256 and
# size go into the adapter table (generated header), and they are staged beside the program in
# stage/adapters/. The default folder holds the adapters of the tests' tiny model (17 KiB each, written by
# make-tiny-model: `make adapters`), so that a default build's table, its staged files and what a real model
# server loads in the end-to-end tests agree; they do not fit the real base model. A release points
# TESSARIN_ADAPTERS_DIR at the maker's adapter files.
set(TESSARIN_ADAPTERS_DIR "${CMAKE_SOURCE_DIR}/resources/adapters" CACHE PATH
    "Folder holding llama-vexil-1.1-lora.gguf and llama-vexil-1.0-lora.gguf")

set(TESSARIN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

foreach(version 1.1 1.0)
  string(REPLACE "." "" key ${version})
  set(adapter_file "${TESSARIN_ADAPTERS_DIR}/llama-vexil-${version}-lora.gguf")
  if(NOT EXISTS "${adapter_file}" OR IS_DIRECTORY "${adapter_file}")
    message(FATAL_ERROR "Adapter file missing: ${adapter_file} (set TESSARIN_ADAPTERS_DIR to the folder "
                        "holding llama-vexil-1.1-lora.gguf and llama-vexil-1.0-lora.gguf)")
  endif()
  file(SHA256 "${adapter_file}" TESSARIN_ADAPTER_${key}_SHA256)
  file(SIZE "${adapter_file}" TESSARIN_ADAPTER_${key}_SIZE)
  # COPYONLY also makes CMake re-run (and re-hash) whenever the file changes.
  configure_file("${adapter_file}" "${CMAKE_BINARY_DIR}/stage/adapters/llama-vexil-${version}-lora.gguf"
                 COPYONLY)
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/cmake/shipped_adapters.h.in
               ${TESSARIN_GENERATED_DIR}/models/shipped_adapters.h @ONLY)
