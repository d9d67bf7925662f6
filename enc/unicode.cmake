# The wide Unicode encodings; wide_unicode.h holds what the four share.
kestrin_encoding_family(utf_16be utf_16le utf_32be utf_32le)
