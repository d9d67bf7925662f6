# Pseudo-terminals driven through the master, with the system's tty, ps and
# python3 on the slave side.
kestrin_test(pty_test ${CMAKE_CURRENT_LIST_DIR}/pty_test.cc)
