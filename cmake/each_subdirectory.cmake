# kestrin_add_each_subdirectory(): adds every directory beside the calling
# list file.  A directory without a CMakeLists.txt stops the configuration
# instead of dropping out of the build unnoticed.
function(kestrin_add_each_subdirectory)
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${entries})
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    if(NOT EXISTS ${dir}/CMakeLists.txt)
      message(FATAL_ERROR "${dir} has no CMakeLists.txt: each directory here must say what it builds")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()
