# The digest framework (with a toy algorithm of the tests' own), the
# algorithm modules and Bubble Babble.
foreach(t framework algorithms bubblebabble)
  kestrin_test(digest_${t}_test ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cc)
  target_include_directories(digest_${t}_test PRIVATE ${CMAKE_SOURCE_DIR}/ext/digest)
endforeach()
