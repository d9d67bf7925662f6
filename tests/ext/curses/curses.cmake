# The curses module: its constants against python3's curses, and the screen
# driven in tmux beside python3's drawing of the same calls.
kestrin_test(curses_constants_test ${CMAKE_CURRENT_LIST_DIR}/constants_test.cc)
kestrin_test(curses_screen_test ${CMAKE_CURRENT_LIST_DIR}/screen_test.cc)
