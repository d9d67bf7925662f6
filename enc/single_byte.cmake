# The single-byte encoding family; the module sources are made by
# tools/gen_single_byte.pl (perl tools/gen_single_byte.pl enc).
kestrin_encoding_family(iso_8859_1 iso_8859_2 iso_8859_3 iso_8859_4 iso_8859_5 iso_8859_6 iso_8859_7
                        iso_8859_9 iso_8859_11 iso_8859_13 iso_8859_14 iso_8859_15 iso_8859_16
                        koi8_r koi8_u windows_1251)
