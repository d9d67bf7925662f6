kestrin_tests(onigenc single_byte)
