# The Japanese, Korean and Chinese multi-byte encoding modules.
kestrin_test(multibyte_test ${CMAKE_CURRENT_LIST_DIR}/multibyte_test.cc)
