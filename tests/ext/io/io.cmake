# io/console on a pseudo-terminal driven by python3; io/wait, io/nonblock
# and fcntl on pipes and socket pairs.
kestrin_test(io_console_test ${CMAKE_CURRENT_LIST_DIR}/console_test.cc)
kestrin_test(io_wait_nonblock_test ${CMAKE_CURRENT_LIST_DIR}/wait_nonblock_test.cc)
