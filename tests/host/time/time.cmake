kestrin_tests(time)
