# Pathname: its pure path operations against python3's pathlib and os.path,
# its own logic, its forwarding and its file-system methods.
kestrin_test(pathname_test ${CMAKE_CURRENT_LIST_DIR}/pathname_test.cc)
