kestrin_test(string_test ${CMAKE_CURRENT_LIST_DIR}/string_test.cc)
kestrin_test(sprintf_test ${CMAKE_CURRENT_LIST_DIR}/sprintf_test.cc)
kestrin_test(scan_args_test ${CMAKE_CURRENT_LIST_DIR}/scan_args_test.cc)
kestrin_test(string_chars_test ${CMAKE_CURRENT_LIST_DIR}/string_chars_test.cc)
