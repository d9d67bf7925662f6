# Heap introspection: object sizes, the heap counters, direct references
# and the internal-object wrapper.
kestrin_test(heapscope_test ${CMAKE_CURRENT_LIST_DIR}/memsize_test.cc ${CMAKE_CURRENT_LIST_DIR}/counters_test.cc
             ${CMAKE_CURRENT_LIST_DIR}/reachable_test.cc)
