# The encoding registry, enc/charsetlist, the Encoding class and the
# encoding-aware String methods.
kestrin_test(registry_test ${CMAKE_CURRENT_LIST_DIR}/registry_test.cc)
target_include_directories(registry_test PRIVATE ${CMAKE_SOURCE_DIR}/host)
