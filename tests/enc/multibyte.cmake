# The Japanese, Korean and Chinese multi-byte encoding modules.
kestrin_tests(multibyte)
