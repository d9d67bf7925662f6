# The wide Unicode encodings; wide_unicode.h holds what the four share.
foreach(member utf_16be utf_16le utf_32be utf_32le)
  kestrin_module(enc/${member} ${CMAKE_CURRENT_LIST_DIR}/${member}.cc)
endforeach()
