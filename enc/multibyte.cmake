# The Japanese, Korean and Chinese multi-byte encodings.  Windows-31J is
# Shift_JIS with its own Han ranges (shift_jis.h holds what they share).
kestrin_encoding_family(euc_jp shift_jis windows_31j cp949 gbk euc_kr euc_tw gb2312 gb18030 big5 emacs_mule)
