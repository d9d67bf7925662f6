# The object model: names, constants, attributes.
kestrin_test(names_test ${CMAKE_CURRENT_LIST_DIR}/names_test.cc)
