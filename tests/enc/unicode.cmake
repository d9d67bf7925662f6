# The host's Unicode helpers, and the UTF-16 and UTF-32 encoding modules.
kestrin_tests(unicode wide_unicode)
