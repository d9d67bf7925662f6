# The Emacs-Mule module.
kestrin_test(emacs_mule_test ${CMAKE_CURRENT_LIST_DIR}/emacs_mule_test.cc)
