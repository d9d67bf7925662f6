kestrin_test(io_test ${CMAKE_CURRENT_LIST_DIR}/io_test.cc)
