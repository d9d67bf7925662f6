# The page-file engine (linked in directly) and the PAGEDB and DBM classes.
kestrin_test(pagedb_engine_test ${CMAKE_CURRENT_LIST_DIR}/engine_test.cc
             ${CMAKE_SOURCE_DIR}/ext/pagedb/pagedb_engine.cc)
target_include_directories(pagedb_engine_test PRIVATE ${CMAKE_SOURCE_DIR}/ext/pagedb)
kestrin_test(pagedb_binding_test ${CMAKE_CURRENT_LIST_DIR}/binding_test.cc)
