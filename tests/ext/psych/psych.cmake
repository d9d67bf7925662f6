# The YAML parser binding and emitter, against python3's yaml module.
kestrin_test(psych_test ${CMAKE_CURRENT_LIST_DIR}/parser_test.cc ${CMAKE_CURRENT_LIST_DIR}/parser_input_test.cc
             ${CMAKE_CURRENT_LIST_DIR}/emitter_test.cc ${CMAKE_CURRENT_LIST_DIR}/helpers_test.cc)
