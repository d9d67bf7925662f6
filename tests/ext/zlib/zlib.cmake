# The zlib module: streams, one-shot functions, checksums and gzip files.
foreach(t streams checksums gzip)
  kestrin_test(zlib_${t}_test ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cc)
endforeach()
