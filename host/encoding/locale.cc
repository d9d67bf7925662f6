// The locale's character encoding, for text exchanged with C libraries that
// follow LC_CTYPE (terminal libraries).
#include <langinfo.h>

#include <cstring>

#include "internal.h"

// Maps the C library's current codeset to an encoding, tags incoming bytes with it, and transcodes
// outgoing strings only when needed.
kx_encoding *kx_locale_encoding(void) {
    const char *codeset = nl_langinfo(CODESET);
    // glibc names plain ASCII after its standard.
    if (!codeset || !*codeset || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return kx_usascii_encoding();
    kx_encoding *enc = kx_enc_find(codeset);
    // A codeset the registry does not know is treated as raw bytes.
    return enc ? enc : kx_ascii8bit_encoding();
}

VALUE kx_locale_str_new(const char *ptr, long len) { return kx_enc_str_new(ptr, len, kx_locale_encoding()); }

VALUE kx_locale_str_new_cstr(const char *ptr) { return kx_locale_str_new(ptr, static_cast<long>(std::strlen(ptr))); }

VALUE kx_str_export_locale(VALUE str) {
    kx_encoding *to = kx_locale_encoding();
    kx_encoding *from = kx_enc_get(str);
    // Raw bytes on either side leave nothing to convert between.
    if (from == to || to == kx_ascii8bit_encoding() || from == kx_ascii8bit_encoding()) return str;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(KSTRING_PTR(str));
    long n = KSTRING_LEN(str);
    bool ascii = true;
    for (long i = 0; i < n && ascii; i++) ascii = p[i] < 0x80;
    // Low bytes alone prove nothing in an encoding such as UTF-16, hence the second test.
    if (ascii && kx_enc_asciicompat(from)) return str;
    return kx_str_encode(str, kx_enc_from_encoding(to), 0, Qnil);
}
