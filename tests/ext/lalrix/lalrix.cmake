# The LALR core loop over tables that tools/lalr_tables.py builds with
# python3-ply, whose own parser is the oracle.
kestrin_test(lalrix_lrcore_test ${CMAKE_CURRENT_LIST_DIR}/lrcore_test.cc)
