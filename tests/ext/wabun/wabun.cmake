# The wabun Japanese text filter: the conversion matrix against python3's
# codecs, guessing, options and the binding.
kestrin_test(wabun_test ${CMAKE_CURRENT_LIST_DIR}/matrix_test.cc ${CMAKE_CURRENT_LIST_DIR}/guess_test.cc
             ${CMAKE_CURRENT_LIST_DIR}/options_test.cc ${CMAKE_CURRENT_LIST_DIR}/fuzz_test.cc
             ${CMAKE_CURRENT_LIST_DIR}/tables_test.cc ${CMAKE_CURRENT_LIST_DIR}/main_loop_test.cc
             ${CMAKE_CURRENT_LIST_DIR}/variants_test.cc ${CMAKE_CURRENT_LIST_DIR}/filters_test.cc
             ${CMAKE_CURRENT_LIST_DIR}/mime_test.cc ${CMAKE_CURRENT_LIST_DIR}/mime_output_test.cc)
target_include_directories(wabun_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The engine linked in directly: conversions that interleave.
file(GLOB WABUN_ENGINE_SOURCES ${CMAKE_SOURCE_DIR}/ext/wabun/*.cc)
list(REMOVE_ITEM WABUN_ENGINE_SOURCES ${CMAKE_SOURCE_DIR}/ext/wabun/wabun.cc)
kestrin_test(wabun_engine_test ${CMAKE_CURRENT_LIST_DIR}/conversion_test.cc ${CMAKE_CURRENT_LIST_DIR}/fast_paths_test.cc
             ${WABUN_ENGINE_SOURCES})
target_include_directories(wabun_engine_test PRIVATE ${CMAKE_SOURCE_DIR}/ext/wabun)
