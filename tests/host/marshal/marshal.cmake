kestrin_tests(marshal)
