kestrin_test(gc_test ${CMAKE_CURRENT_LIST_DIR}/gc_test.cc)
kestrin_test(gc_collection_exit_test ${CMAKE_CURRENT_LIST_DIR}/collection_exit_test.cc)
kestrin_test(gc_thread_frames_test ${CMAKE_CURRENT_LIST_DIR}/thread_frames_test.cc)
kestrin_test(gc_alloc_faults_test ${CMAKE_CURRENT_LIST_DIR}/alloc_faults_test.cc)
