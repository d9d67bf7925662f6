kestrin_test(io_test ${CMAKE_CURRENT_LIST_DIR}/io_test.cc)
kestrin_test(io_limits_test ${CMAKE_CURRENT_LIST_DIR}/limits_test.cc)
kestrin_test(io_encoding_test ${CMAKE_CURRENT_LIST_DIR}/encoding_test.cc)
kestrin_test(io_exit_flush_test ${CMAKE_CURRENT_LIST_DIR}/exit_flush_test.cc)
