# JSON: the byte buffer, the parser, the generator and its State, and a
# differential run against python3's json module.
foreach(t parser generator state differential)
  kestrin_test(json_${t}_test ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cc)
endforeach()
kestrin_test(json_fbuffer_test ${CMAKE_CURRENT_LIST_DIR}/fbuffer_test.cc)
target_link_libraries(json_fbuffer_test PRIVATE kestrin_ext_shared)
