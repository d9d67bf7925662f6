kestrin_test(st_test ${CMAKE_CURRENT_LIST_DIR}/st_test.cc)
kestrin_test(hash_test ${CMAKE_CURRENT_LIST_DIR}/hash_test.cc)
