kestrin_test(launcher_test ${CMAKE_CURRENT_LIST_DIR}/launcher_test.cc)
