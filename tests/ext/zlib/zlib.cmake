# The zlib module: streams, one-shot functions and checksums.
foreach(t streams checksums)
  kestrin_test(zlib_${t}_test ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cc)
endforeach()
