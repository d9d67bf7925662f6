# The GB18030 encoding module.
kestrin_test(gb18030_test ${CMAKE_CURRENT_LIST_DIR}/gb18030_test.cc)
