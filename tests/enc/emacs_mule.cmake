# The Emacs-Mule module.
kestrin_tests(emacs_mule)
