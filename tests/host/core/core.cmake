kestrin_test(method_table_test ${CMAKE_CURRENT_LIST_DIR}/method_table_test.cc)
kestrin_test(api_check_test ${CMAKE_CURRENT_LIST_DIR}/api_check_test.cc)
# The object model: names, constants, attributes.
kestrin_test(names_test ${CMAKE_CURRENT_LIST_DIR}/names_test.cc)
kestrin_test(method_cache_test ${CMAKE_CURRENT_LIST_DIR}/method_cache_test.cc)
kestrin_test(start_up_test ${CMAKE_CURRENT_LIST_DIR}/start_up_test.cc)
