# Read by the llama.cpp build at its first project() call (CMAKE_PROJECT_TOP_LEVEL_INCLUDES, from
# cmake/LlamaServer.cmake). Compiles its three hundred files in batches (a unity build), which takes about a
# third of the time on two cores, leaving out the few files that define a file-local helper under a name
# another file of the same library also uses. A newer llama.cpp may add one: the build then fails with
# "redefinition of …", and the file it names goes into the list below.
set(CMAKE_UNITY_BUILD ON)

function(tessarin_llama_unity_exceptions)
  # The folder whose CMakeLists.txt makes the library, and the file. The multimodal helpers are there
  # because they check, file by file, that they include only public headers.
  foreach(entry "src|models/gemma4.cpp" "common|chat.cpp" "tools/mtmd|mtmd-helper.cpp" "tools/mtmd|mtmd-helper-gen.cpp")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 folder)
    list(GET entry 1 file)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${folder}/${file} DIRECTORY ${CMAKE_SOURCE_DIR}/${folder}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
cmake_language(DEFER CALL tessarin_llama_unity_exceptions)
