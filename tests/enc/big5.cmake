# The Big5 family module.
kestrin_test(big5_test ${CMAKE_CURRENT_LIST_DIR}/big5_test.cc)
