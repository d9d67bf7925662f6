# kestrin_add_each_subdirectory(): adds every directory beside the calling
# list file.  A directory without a CMakeLists.txt stops the configuration
# instead of dropping out of the build unnoticed; python3's byte-code cache,
# which running a bench runner leaves beside benchlib.py, is no source.
function(kestrin_add_each_subdirectory)
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${entries})
    if(NOT IS_DIRECTORY ${dir} OR dir MATCHES "/__pycache__$")
      continue()
    endif()
    if(NOT EXISTS ${dir}/CMakeLists.txt)
      message(FATAL_ERROR "${dir} has no CMakeLists.txt: each directory here must say what it builds")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()
