# The system log: messages caught by a listener of the test's own in a
# private mount namespace; constants and masks against python3's syslog.
kestrin_test(syslog_test ${CMAKE_CURRENT_LIST_DIR}/syslog_test.cc)
