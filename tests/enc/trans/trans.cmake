# The transcoding engine and the transcoder modules.
kestrin_test(transcode_engine_test ${CMAKE_CURRENT_LIST_DIR}/engine_test.cc)
kestrin_test(transcode_monocode_test ${CMAKE_CURRENT_LIST_DIR}/monocode_test.cc)
kestrin_test(transcode_widechars_test ${CMAKE_CURRENT_LIST_DIR}/widechars_test.cc)
target_compile_definitions(transcode_engine_test PRIVATE CONVLIST_PAIRS="${CMAKE_CURRENT_LIST_DIR}/convlist_pairs.txt")
kestrin_test(transcode_gb18030_test ${CMAKE_CURRENT_LIST_DIR}/gb18030_test.cc)
kestrin_test(transcode_utf8_mac_test ${CMAKE_CURRENT_LIST_DIR}/utf8_mac_test.cc)
target_link_libraries(transcode_utf8_mac_test PRIVATE ${CMAKE_DL_LIBS})
