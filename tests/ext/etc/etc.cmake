# The user and group database against python3's pwd and grp.
kestrin_test(etc_test ${CMAKE_CURRENT_LIST_DIR}/etc_test.cc)
