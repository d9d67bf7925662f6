# The memtape module: modes, writing and positioning; reading and lines,
# against python3's in-memory streams.
foreach(t modes reading oracle)
  kestrin_test(memtape_${t}_test ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cc)
endforeach()
