# The build's own rules, configured on scratch projects.
add_test(NAME BuildRules.EachSubdirectoryIsBuiltOrNamed
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/each_subdirectory_test.py ${CMAKE_COMMAND}
                 ${CMAKE_SOURCE_DIR}/cmake/each_subdirectory.cmake)

# Each committed generated file against what its generator writes today.
foreach(kind unicode single_byte dl_fixture)
  add_test(NAME GeneratedFiles.${kind}
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/regenerated_test.py ${CMAKE_SOURCE_DIR} ${kind})
endforeach()
