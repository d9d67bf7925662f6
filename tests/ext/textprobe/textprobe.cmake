# The textprobe module: StringScanner, its offsets checked against python3's re.
kestrin_test(textprobe_scanner_test ${CMAKE_CURRENT_LIST_DIR}/scanner_test.cc)
