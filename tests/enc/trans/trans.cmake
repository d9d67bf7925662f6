# The transcoding engine and the transcoder modules.
kestrin_test(transcode_engine_test ${CMAKE_CURRENT_LIST_DIR}/engine_test.cc)
kestrin_test(transcode_monocode_test ${CMAKE_CURRENT_LIST_DIR}/monocode_test.cc)
kestrin_test(transcode_widechars_test ${CMAKE_CURRENT_LIST_DIR}/widechars_test.cc)
target_compile_definitions(transcode_engine_test PRIVATE CONVLIST_PAIRS="${CMAKE_CURRENT_LIST_DIR}/convlist_pairs.txt")
kestrin_test(transcode_iso2022_test ${CMAKE_CURRENT_LIST_DIR}/iso2022_test.cc)
kestrin_test(transcode_japanese_test ${CMAKE_CURRENT_LIST_DIR}/japanese_test.cc)
# The test sees the records the modules register by standing in front of
# the host's kx_register_transcoder.
set_target_properties(transcode_iso2022_test PROPERTIES ENABLE_EXPORTS ON)
kestrin_test(transcode_gb18030_test ${CMAKE_CURRENT_LIST_DIR}/gb18030_test.cc)
kestrin_test(transcode_utf8_mac_test ${CMAKE_CURRENT_LIST_DIR}/utf8_mac_test.cc)
target_link_libraries(transcode_utf8_mac_test PRIVATE ${CMAKE_DL_LIBS})
kestrin_test(transcode_big5_test ${CMAKE_CURRENT_LIST_DIR}/big5_test.cc)
kestrin_test(transcode_chinese_korean_test ${CMAKE_CURRENT_LIST_DIR}/chinese_korean_test.cc)
kestrin_test(transcode_yamato_test ${CMAKE_CURRENT_LIST_DIR}/yamato_test.cc)
kestrin_test(transcode_picto_test ${CMAKE_CURRENT_LIST_DIR}/picto_test.cc)
kestrin_test(transcode_emoji_test ${CMAKE_CURRENT_LIST_DIR}/emoji_test.cc)
kestrin_test(transcode_pictod_test ${CMAKE_CURRENT_LIST_DIR}/pictod_test.cc)
