# The Big5 family module.
kestrin_tests(big5)
