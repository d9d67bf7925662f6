kestrin_test(numeric_test ${CMAKE_CURRENT_LIST_DIR}/numeric_test.cc)
kestrin_test(bignum_test ${CMAKE_CURRENT_LIST_DIR}/bignum_test.cc)
kestrin_test(rational_test ${CMAKE_CURRENT_LIST_DIR}/rational_test.cc)
kestrin_test(complex_test ${CMAKE_CURRENT_LIST_DIR}/complex_test.cc)
