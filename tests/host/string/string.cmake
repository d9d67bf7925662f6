kestrin_test(string_test ${CMAKE_CURRENT_LIST_DIR}/string_test.cc)
kestrin_test(string_chars_test ${CMAKE_CURRENT_LIST_DIR}/chars_test.cc)
kestrin_test(format_test ${CMAKE_CURRENT_LIST_DIR}/format_test.cc)
kestrin_test(string_limits_test ${CMAKE_CURRENT_LIST_DIR}/limits_test.cc)
