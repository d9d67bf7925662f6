# Coverage: the start/result state machine over the line-hit hook, and
# per-line counts of script files run through the launcher.
kestrin_test(coverage_test ${CMAKE_CURRENT_LIST_DIR}/coverage_test.cc)
