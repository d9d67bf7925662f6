kestrin_test(dispatch_test ${CMAKE_CURRENT_LIST_DIR}/dispatch_test.cc)
kestrin_test(control_test ${CMAKE_CURRENT_LIST_DIR}/control_test.cc)
kestrin_test(gc_test ${CMAKE_CURRENT_LIST_DIR}/gc_test.cc)
kestrin_test(load_test ${CMAKE_CURRENT_LIST_DIR}/load_test.cc)
