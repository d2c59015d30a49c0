# npm packages that the build or the tests need, installed into the build tree (never the source tree)
# from a checked-in package.json and package-lock.json, once per change of either.
find_program(TESSARIN_NPM npm)

# tessarin_npm_install(<stamp variable> <folder with package.json> <install folder> <comment>)
# Sets <stamp variable> to the stamp file that a target can depend on; empty without npm.
function(tessarin_npm_install stamp_var package_dir install_dir comment)
  if(NOT TESSARIN_NPM)
    set(${stamp_var} "" PARENT_SCOPE)
    return()
  endif()
  set(stamp ${install_dir}/installed.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${install_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${package_dir}/package.json ${package_dir}/package-lock.json ${install_dir}
    COMMAND ${TESSARIN_NPM} ci --no-audit --no-fund --prefix ${install_dir}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${package_dir}/package.json ${package_dir}/package-lock.json
    COMMENT "${comment}")
  set(${stamp_var} ${stamp} PARENT_SCOPE)
endfunction()
