// OpenSSL::HMAC: keyed message authentication over any library digest,
// incremental (read on a copy, so the stream continues) and one-shot.
#include <openssl/hmac.h>

#include <memory>

#include "ossl.h"

namespace {

// Binds keyed digests to script objects, each of which owns one library context from allocation
// until the collector frees it. A context has to be keyed by initialize, or filled by a copy from
// a keyed one, before update, reset or either reading method accepts it. Updates feed that context
// in place, while both reading methods go through hmac_final and differ only in how they turn its
// bytes into a String. The singleton methods use no object and go through hmac_once with a stack
// buffer.
VALUE cHMAC = Qnil, eHMACError = Qnil;

constexpr const char kUninitialised[] = "HMAC wasn't initialized";

struct hmac_ctx_free {
    void operator()(HMAC_CTX *ctx) const { HMAC_CTX_free(ctx); }
};
// Memory from OPENSSL_malloc has to go back through OPENSSL_free, so a plain delete would not
// match.
struct crypto_free {
    void operator()(unsigned char *p) const { OPENSSL_free(p); }
};
using code_buffer = std::unique_ptr<unsigned char, crypto_free>;

void ossl_hmac_free(void *p) { HMAC_CTX_free(static_cast<HMAC_CTX *>(p)); }

VALUE ossl_hmac_alloc(VALUE klass) {
    // The object exists before its context, so a failed object allocation leaks nothing. If the
    // context fails instead, the free function later gets null, which HMAC_CTX_free ignores.
    VALUE obj = kx_data_object_alloc(klass, nullptr, nullptr, ossl_hmac_free);
    if (!(DATA_PTR(obj) = HMAC_CTX_new())) ossl_raise(eHMACError, "Cannot allocate memory for hmac");
    return obj;
}

// Does not ask for a digest, because initialize and the target of a copy start from a context that
// may not be keyed yet.
HMAC_CTX *unwrap_hmac(VALUE obj) { return static_cast<HMAC_CTX *>(ossl_unwrap(obj, kUninitialised)); }

// The context of a keyed HMAC; one made by allocate alone has no digest.
HMAC_CTX *GetHMAC(VALUE obj) {
    HMAC_CTX *ctx = unwrap_hmac(obj);
    if (!HMAC_CTX_get_md(ctx)) ossl_raise(kx_eRuntimeError, kUninitialised);
    return ctx;
}

VALUE ossl_hmac_initialize(VALUE self, VALUE key, VALUE digest) {
    kx_string_value(&key);
    HMAC_CTX *ctx = unwrap_hmac(self);
    if (!HMAC_Init_ex(ctx, KSTRING_PTR(key), static_cast<int>(KSTRING_LEN(key)), GetDigestPtr(digest), nullptr))
        ossl_raise(eHMACError, "HMAC_Init_ex");
    // The library reads the key through a raw pointer, so the String must stay reachable until the
    // call is over.
    KB_GC_GUARD(key);
    return self;
}

VALUE ossl_hmac_copy(VALUE self, VALUE other) {
    kx_check_frozen(self);
    if (self == other) return self;
    HMAC_CTX *ctx = unwrap_hmac(self);
    ossl_check_kind(other, cHMAC);
    // The source goes through GetHMAC and must be keyed, while the receiver may be blank. Key,
    // digest and data fed so far all carry over.
    if (!HMAC_CTX_copy(ctx, GetHMAC(other))) ossl_raise(eHMACError, "HMAC_CTX_copy");
    return self;
}

VALUE ossl_hmac_reset(VALUE self) {
    // Null key and digest make the library start again with those it already holds, dropping just
    // the data fed so far.
    if (!HMAC_Init_ex(GetHMAC(self), nullptr, 0, nullptr, nullptr)) ossl_raise(eHMACError, "HMAC_Init_ex");
    return self;
}

VALUE ossl_hmac_update(VALUE self, VALUE data) {
    kx_string_value(&data);
    if (!HMAC_Update(GetHMAC(self), reinterpret_cast<const unsigned char *>(KSTRING_PTR(data)),
                     static_cast<size_t>(KSTRING_LEN(data))))
        ossl_raise(eHMACError, "HMAC_Update");
    KB_GC_GUARD(data);
    return self;
}

// The code of everything fed so far, computed on a copy of the context.
code_buffer hmac_final(HMAC_CTX *ctx, unsigned int *len) {
    std::unique_ptr<HMAC_CTX, hmac_ctx_free> final(HMAC_CTX_new());
    if (!final || !HMAC_CTX_copy(final.get(), ctx)) ossl_raise(eHMACError, "HMAC_CTX_copy");
    // The buffer is sized by the digest in use, for example 32 bytes for SHA-256.
    int size = EVP_MD_get_size(HMAC_CTX_get_md(final.get()));
    code_buffer buf(static_cast<unsigned char *>(OPENSSL_malloc(static_cast<size_t>(size))));
    if (!buf) {
        OSSL_Debug("Allocating %d mem", size);
        ossl_raise(eHMACError, "Cannot allocate memory for hmac");
    }
    if (!HMAC_Final(final.get(), buf.get(), len)) ossl_raise(eHMACError, "HMAC_Final");
    return buf;
}

VALUE code_hex(const unsigned char *code, unsigned int len, const char *failure) {
    char *hex;
    // Each byte becomes two digits, so a 32-byte code must report 64; any other result counts as
    // failure.
    if (string2hex(code, static_cast<int>(len), &hex, nullptr) != 2 * static_cast<int>(len))
        ossl_raise(eHMACError, "%s", failure);
    return ossl_buf2str(hex, 2 * static_cast<int>(len));
}

VALUE ossl_hmac_digest(VALUE self) {
    unsigned int len;
    code_buffer code = hmac_final(GetHMAC(self), &len);
    // release() gives the buffer up to the String conversion; keeping it in the owner as well
    // would free it twice.
    return ossl_buf2str(reinterpret_cast<char *>(code.release()), static_cast<int>(len));
}

VALUE ossl_hmac_hexdigest(VALUE self) {
    unsigned int len;
    code_buffer code = hmac_final(GetHMAC(self), &len);
    // Here the raw code is just read, so its owner still frees it on return.
    return code_hex(code.get(), len, "Memory alloc error");
}

// One-shot HMAC into a buffer of the largest digest size.
unsigned int hmac_once(VALUE digest, VALUE key, VALUE data, unsigned char *out) {
    kx_string_value(&key);
    kx_string_value(&data);
    unsigned int len = 0;
    if (!HMAC(GetDigestPtr(digest), KSTRING_PTR(key), static_cast<int>(KSTRING_LEN(key)),
              reinterpret_cast<const unsigned char *>(KSTRING_PTR(data)), static_cast<size_t>(KSTRING_LEN(data)),
              out, &len))
        ossl_raise(eHMACError, nullptr);
    KB_GC_GUARD(key);
    KB_GC_GUARD(data);
    return len;
}

// The digest comes first here, whereas initialize takes the key first.
VALUE ossl_hmac_s_digest(VALUE, VALUE digest, VALUE key, VALUE data) {
    unsigned char code[EVP_MAX_MD_SIZE];
    unsigned int len = hmac_once(digest, key, data, code);
    // Takes the len bytes the digest produced, not the whole array, which is sized for the largest
    // one.
    return kx_str_new(reinterpret_cast<char *>(code), len);
}

VALUE ossl_hmac_s_hexdigest(VALUE, VALUE digest, VALUE key, VALUE data) {
    unsigned char code[EVP_MAX_MD_SIZE];
    unsigned int len = hmac_once(digest, key, data, code);
    return code_hex(code, len, "Cannot convert buf to hexbuf");
}

}  // namespace

void Init_ossl_hmac() {
    // The variables are registered with the collector before they are filled, so the classes are
    // reachable from the moment they exist.
    kx_global_variable(&eHMACError);
    kx_global_variable(&cHMAC);
    eHMACError = kx_define_class_under(mOSSL, "HMACError", eOSSLError);
    cHMAC = kx_define_class_under(mOSSL, "HMAC", kx_cObject);
    kx_define_alloc_func(cHMAC, ossl_hmac_alloc);
    kx_define_singleton_method(cHMAC, "digest", KX_METHOD_FUNC(ossl_hmac_s_digest), 3);
    kx_define_singleton_method(cHMAC, "hexdigest", KX_METHOD_FUNC(ossl_hmac_s_hexdigest), 3);
    kx_define_method(cHMAC, "initialize", KX_METHOD_FUNC(ossl_hmac_initialize), 2);
    kx_define_method(cHMAC, "initialize_copy", KX_METHOD_FUNC(ossl_hmac_copy), 1);
    kx_define_method(cHMAC, "reset", KX_METHOD_FUNC(ossl_hmac_reset), 0);
    kx_define_method(cHMAC, "update", KX_METHOD_FUNC(ossl_hmac_update), 1);
    kx_define_alias(cHMAC, "<<", "update");
    kx_define_method(cHMAC, "digest", KX_METHOD_FUNC(ossl_hmac_digest), 0);
    kx_define_method(cHMAC, "hexdigest", KX_METHOD_FUNC(ossl_hmac_hexdigest), 0);
    // Inspecting or printing an object therefore computes its code, and raises if it was never
    // keyed.
    kx_define_alias(cHMAC, "inspect", "hexdigest");
    kx_define_alias(cHMAC, "to_s", "hexdigest");
}
