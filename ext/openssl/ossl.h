// The openssl module's shared state and helpers: the error machinery that
// turns library failures into exceptions, the wrapping conventions every
// class follows, and the family initialisers Init_openssl calls.
//
// Every class wraps one library object in a plain data object (no mark
// function; the library's own release function as free function).  Library
// calls never run script code that could raise through them: callbacks
// yield under kx_protect and report failure to the library instead.
#ifndef KESTRIN_EXT_OPENSSL_OSSL_H
#define KESTRIN_EXT_OPENSSL_OSSL_H

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdarg>
#include <memory>

#include "kestrin.h"

// Module state, set by Init_openssl.
extern VALUE mOSSL, eOSSLError;
extern VALUE dOSSL;     // the debug flag as last stored; on only when true
extern ID ossl_s_to_der;
extern int ossl_verify_cb_idx;  // the extra-data slot of a store's verify procedure

// An exception of exc whose message is the formatted text (fmt may be null),
// ": " and the reason of the newest library error; empties the library's
// error queue.  [raises: NoMemoryError; gc: may run]
VALUE ossl_make_error(VALUE exc, const char *fmt, va_list args);
VALUE ossl_exc_new(VALUE exc, const char *fmt, ...) KX_PRINTF(2, 3);
[[noreturn]] void ossl_raise(VALUE exc, const char *fmt, ...) KX_PRINTF(2, 3);

bool ossl_debug_on();
// "OSSL_DEBUG: message [unit:line]" on standard error while debugging.
#define OSSL_Debug(...)                                                      \
    do {                                                                     \
        if (ossl_debug_on()) ossl_debug_trace(__FILE__, __LINE__, __VA_ARGS__); \
    } while (0)
void ossl_debug_trace(const char *unit, int line, const char *fmt, ...) KX_PRINTF(3, 4);

// The library's PEM pass-phrase callback: the method's block is asked
// (under kx_protect) when no pass phrase was given.
int ossl_pem_passwd_cb(char *buf, int max_len, int flag, void *pwd);

VALUE ossl_to_der(VALUE obj);
VALUE ossl_to_der_if_possible(VALUE obj);
// A read stream over an IO's descriptor (duplicated) or over a String's
// bytes, which the caller keeps alive.  The caller frees it with BIO_free.
BIO *ossl_obj2bio(VALUE obj);
// The whole contents of a memory stream as a String; frees the stream.
VALUE ossl_membio2str(BIO *bio);
// A String of len bytes of buf, a buffer of the library's allocator, which
// is freed in every case.
VALUE ossl_buf2str(char *buf, int len);
// Lowercase hexadecimal of buf into *hexbuf (from the library allocator);
// the text's length, or -1.  With hexbuf null only the length is given.
int string2hex(const unsigned char *buf, int buf_len, char **hexbuf, int *hexbuf_len);

// Unwrapping: the library object of a data object of klass, or the class's
// not-initialised RuntimeError.
void *ossl_unwrap(VALUE obj, const char *uninitialised);
// The kind test of an argument: TypeError "wrong argument (X)! (Expected kind of Y)".
void ossl_check_kind(VALUE obj, VALUE klass);

// BN: the shared scratch context and the helpers the key families use.
extern BN_CTX *ossl_bn_ctx;
extern VALUE cBN, eBNError;
VALUE ossl_bn_new(const BIGNUM *bn);
BIGNUM *GetBNPtr(VALUE obj);  // a BN object's number; nil gives null

// A number argument for the library: a BN object's own number, or an
// Integer's value in a BIGNUM the handle owns.  The handle, not an object
// the collector could take while the call allocates, keeps the number, so
// it lives as long as the caller's scope.  nil raises TypeError.
class ossl_bn_arg {
  public:
    explicit ossl_bn_arg(VALUE obj);
    ossl_bn_arg(const ossl_bn_arg &) = delete;
    ossl_bn_arg &operator=(const ossl_bn_arg &) = delete;
    BIGNUM *get() const & { return bn_; }
    BIGNUM *get() const && = delete;  // a temporary's number would die with it

  private:
    BIGNUM *bn_;
    std::unique_ptr<BIGNUM, void (*)(BIGNUM *)> owned_{nullptr, BN_clear_free};
};

// ASN.1: converters between interpreter values and the library's types.
VALUE asn1time_to_time(const ASN1_TIME *time);          // a UTC Time, or nil
time_t time_to_time_t(VALUE time);                      // Integer(time)
VALUE asn1str_to_str(const ASN1_STRING *str);           // a binary String
VALUE asn1integer_to_num(const ASN1_INTEGER *ai);       // a BN
ASN1_INTEGER *num_to_asn1integer(VALUE obj, ASN1_INTEGER *ai);  // ai, or a new one
ASN1_TYPE *ossl_asn1_get_asn1type(VALUE obj);           // the caller frees it
VALUE ossl_asn1obj_to_txt(const ASN1_OBJECT *obj);      // dotted numbers, whole

// Digest: the algorithm of a name, an object identifier or a Digest.
extern VALUE cDigest, eDigestError;
const EVP_MD *GetDigestPtr(VALUE obj);
VALUE ossl_digest_new(const EVP_MD *md);

// Cipher: the algorithm of a Cipher, and a new Cipher of an algorithm.
const EVP_CIPHER *GetCipherPtr(VALUE obj);
VALUE ossl_cipher_new(const EVP_CIPHER *cipher);

// Config: a new library configuration of an OpenSSL::Config's text; the
// caller frees it with NCONF_free.
CONF *GetConfigPtr(VALUE obj);

// The family initialisers, in the order Init_openssl calls them.
void Init_ossl_bn();
void Init_ossl_cipher();
void Init_ossl_config();
void Init_ossl_digest();
void Init_ossl_hmac();
void Init_ossl_ns_spki();
void Init_ossl_pkcs12();
void Init_ossl_pkcs7();
void Init_ossl_pkcs5();
void Init_ossl_pkey();
void Init_ossl_rand();
void Init_ossl_ssl();
void Init_ossl_x509();
void Init_ossl_ocsp();
void Init_ossl_engine();
void Init_ossl_asn1();

#endif
