kestrin_test(method_table_test ${CMAKE_CURRENT_LIST_DIR}/method_table_test.cc)
