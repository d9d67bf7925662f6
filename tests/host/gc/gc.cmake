kestrin_test(gc_test ${CMAKE_CURRENT_LIST_DIR}/gc_test.cc)
