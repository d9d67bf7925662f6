kestrin_test(onigenc_test ${CMAKE_CURRENT_LIST_DIR}/onigenc_test.cc)
kestrin_test(single_byte_test ${CMAKE_CURRENT_LIST_DIR}/single_byte_test.cc)
