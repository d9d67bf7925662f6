# Counting characters of valid text from the encoding's form.
kestrin_test(valid_count_test ${CMAKE_CURRENT_LIST_DIR}/valid_count_test.cc)
