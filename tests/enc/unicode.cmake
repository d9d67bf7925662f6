# The host's Unicode helpers, and the UTF-16 and UTF-32 encoding modules.
kestrin_test(unicode_test ${CMAKE_CURRENT_LIST_DIR}/unicode_test.cc)
kestrin_test(wide_unicode_test ${CMAKE_CURRENT_LIST_DIR}/wide_unicode_test.cc)
