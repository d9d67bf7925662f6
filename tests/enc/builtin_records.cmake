kestrin_test(builtin_records_test ${CMAKE_CURRENT_LIST_DIR}/builtin_records_test.cc)
