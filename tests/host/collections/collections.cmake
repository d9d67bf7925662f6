foreach(t array range enum struct enumerator st hash comparable limits)
  kestrin_test(${t}_test ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cc)
endforeach()
