# The GB18030 encoding module.
kestrin_tests(gb18030)
