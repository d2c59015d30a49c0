# cmake -DPROGRAM=<llama-server> -DTO=<folder> -P StageLlamaServer.cmake
# Stages PROGRAM as TO/llama-server with the shared libraries beside it (a build with shared libraries
# and CPU backend variants loads them from its own folder), keeping their links. Libraries a previous
# build left in TO go first, so the folder holds exactly one build.
if(NOT PROGRAM OR NOT TO)
  message(FATAL_ERROR "usage: cmake -DPROGRAM=<llama-server> -DTO=<folder> -P StageLlamaServer.cmake")
endif()
get_filename_component(program "${PROGRAM}" REALPATH)
get_filename_component(folder "${program}" DIRECTORY)
file(GLOB stale LIST_DIRECTORIES false "${TO}/lib*.so*")
if(stale)
  file(REMOVE ${stale})
endif()
file(MAKE_DIRECTORY "${TO}")
file(COPY_FILE "${program}" "${TO}/llama-server")
file(GLOB libraries LIST_DIRECTORIES false "${folder}/lib*.so*")
if(libraries)
  file(COPY ${libraries} DESTINATION "${TO}")
endif()
