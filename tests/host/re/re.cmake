kestrin_test(regexp_engine_test ${CMAKE_CURRENT_LIST_DIR}/engine_test.cc)
kestrin_test(regexp_script_test ${CMAKE_CURRENT_LIST_DIR}/script_test.cc)
