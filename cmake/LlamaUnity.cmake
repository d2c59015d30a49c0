# Read by the llama.cpp build at its first project() call (CMAKE_PROJECT_TOP_LEVEL_INCLUDES, from
# cmake/LlamaServer.cmake). Compiles its three hundred files in batches (a unity build), which takes about a
# third of the time on two cores, leaving out the files that cannot share a batch with the others of their
# library. A newer llama.cpp may add one: the build then fails with "redefinition of …" or a missing
# member, and the file it names goes into the list below.
#
# Which files meet in a batch, and what they compile to, depends on the instruction sets the compiler
# targets: code for AVX-512 or AMX compiles to nothing on a processor without them. A native build checks
# only the building machine's processor; after changing llama.cpp or this list, a portable build
# (LLAMA_PORTABLE=ON) compiles every x86 feature level's variant of the CPU backend, on any machine, and
# is the check that every processor's batches still compile.
set(CMAKE_UNITY_BUILD ON)

function(tessarin_llama_unity_exceptions)
  # The folder whose CMakeLists.txt makes the library, and the file.
  # - gemma4.cpp and chat.cpp define a file-local helper under a name another file of theirs also uses.
  # - The multimodal helpers check, file by file, that they include only public headers.
  # - ggml-common.h declares the quant blocks once per translation unit, in the form its first includer
  #   asks for. The AMX kernels and llamafile's matrix code use the C form (through quants.h and
  #   ggml-quants.h); the rest of the CPU backend, repack.cpp first, the C++ form.
  foreach(entry "src|models/gemma4.cpp" "common|chat.cpp" "tools/mtmd|mtmd-helper.cpp" "tools/mtmd|mtmd-helper-gen.cpp"
                "ggml/src|ggml-cpu/amx/mmq.cpp" "ggml/src|ggml-cpu/llamafile/sgemm.cpp")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 folder)
    list(GET entry 1 file)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${folder}/${file} DIRECTORY ${CMAKE_SOURCE_DIR}/${folder}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
cmake_language(DEFER CALL tessarin_llama_unity_exceptions)
