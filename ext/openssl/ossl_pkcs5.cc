// OpenSSL::PKCS5: password-based key derivation (PBKDF2) with HMAC over
// any digest or over SHA-1.
#include <iterator>

#include "ossl.h"

namespace {

// Derives keys straight into a new string of the requested length, through two module functions
// that differ only in whether the caller picks the digest, and turns a library failure into
// PKCS5Error.
VALUE mPKCS5 = Qnil, ePKCS5 = Qnil;

VALUE ossl_pkcs5_pbkdf2_hmac(VALUE, VALUE pass, VALUE salt, VALUE iter, VALUE keylen, VALUE digest) {
    int len = NUM2INT(keylen);
    kx_string_value(&pass);
    kx_string_value(&salt);
    const EVP_MD *md = GetDigestPtr(digest);
    VALUE key = kx_str_new(nullptr, len);
    // The last conversion comes before the raw string pointers are taken, so no conversion code
    // can run while the library works on them.
    int iterations = NUM2INT(iter);
    // PBKDF2 repeats the full iteration count per digest-sized block: 48 bytes with SHA-256 need
    // two blocks of 32, so 1000 iterations cost 2000 HMAC rounds.
    if (PKCS5_PBKDF2_HMAC(KSTRING_PTR(pass), static_cast<int>(KSTRING_LEN(pass)),
                          reinterpret_cast<const unsigned char *>(KSTRING_PTR(salt)),
                          static_cast<int>(KSTRING_LEN(salt)), iterations, md, len,
                          reinterpret_cast<unsigned char *>(KSTRING_PTR(key))) != 1)
        ossl_raise(ePKCS5, "PKCS5_PBKDF2_HMAC");
    KB_GC_GUARD(pass);
    KB_GC_GUARD(salt);
    return key;
}

VALUE ossl_pkcs5_pbkdf2_hmac_sha1(VALUE, VALUE pass, VALUE salt, VALUE iter, VALUE keylen) {
    int len = NUM2INT(keylen);
    kx_string_value(&pass);
    kx_string_value(&salt);
    // The string is allocated at its final size because the library writes exactly len bytes into
    // it; SHA-1 yields 20 per block, so 32 bytes take two blocks.
    VALUE key = kx_str_new(nullptr, len);
    int iterations = NUM2INT(iter);
    if (PKCS5_PBKDF2_HMAC_SHA1(KSTRING_PTR(pass), static_cast<int>(KSTRING_LEN(pass)),
                               reinterpret_cast<const unsigned char *>(KSTRING_PTR(salt)),
                               static_cast<int>(KSTRING_LEN(salt)), iterations, len,
                               reinterpret_cast<unsigned char *>(KSTRING_PTR(key))) != 1)
        ossl_raise(ePKCS5, "PKCS5_PBKDF2_HMAC_SHA1");
    KB_GC_GUARD(pass);
    KB_GC_GUARD(salt);
    return key;
}

}  // namespace

void Init_ossl_pkcs5() {
    kx_global_variable(&mPKCS5);
    kx_global_variable(&ePKCS5);
    mPKCS5 = kx_define_module_under(mOSSL, "PKCS5");
    ePKCS5 = kx_define_class_under(mPKCS5, "PKCS5Error", eOSSLError);
    kx_define_module_function(mPKCS5, "pbkdf2_hmac", KX_METHOD_FUNC(ossl_pkcs5_pbkdf2_hmac), 5);
    kx_define_module_function(mPKCS5, "pbkdf2_hmac_sha1", KX_METHOD_FUNC(ossl_pkcs5_pbkdf2_hmac_sha1), 4);
}
