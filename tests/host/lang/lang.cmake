# The command-line language: parser shapes, programs run in process and
# through the launcher, and line coverage.
kestrin_test(lang_parser_test ${CMAKE_CURRENT_LIST_DIR}/parser_test.cc ${CMAKE_CURRENT_LIST_DIR}/tree_dump.cc
             ${CMAKE_SOURCE_DIR}/host/lang/lexer.cc ${CMAKE_SOURCE_DIR}/host/lang/parser.cc)
target_include_directories(lang_parser_test PRIVATE ${CMAKE_SOURCE_DIR}/host)
kestrin_test(lang_eval_test ${CMAKE_CURRENT_LIST_DIR}/eval_test.cc)
kestrin_test(lang_launcher_test ${CMAKE_CURRENT_LIST_DIR}/launcher_test.cc)
kestrin_test(lang_coverage_test ${CMAKE_CURRENT_LIST_DIR}/coverage_test.cc)
kestrin_test(lang_procs_test ${CMAKE_CURRENT_LIST_DIR}/procs_test.cc)
kestrin_test(lang_fast_ops_test ${CMAKE_CURRENT_LIST_DIR}/fast_ops_test.cc)
kestrin_test(lang_forms_test ${CMAKE_CURRENT_LIST_DIR}/forms_test.cc)
kestrin_test(lang_cached_lookups_test ${CMAKE_CURRENT_LIST_DIR}/cached_lookups_test.cc)
