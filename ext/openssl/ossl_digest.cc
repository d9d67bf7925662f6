// OpenSSL::Digest: any digest the library knows, as a Digest::Class whose
// primitives (update, finish, reset, the lengths) run on a library context.
#include <openssl/objects.h>

#include <iterator>

#include "ossl.h"

// Runs message digests on a library context owned by each Digest object. Allocation creates the
// context, initialize gives it an algorithm, update feeds it and finish takes the result; reset
// starts again with the same algorithm. GetDigest guards the methods that need an algorithm, while
// initialize and initialize_copy also accept a target without one. GetDigestPtr and
// ossl_digest_new serve other code, such as the cipher's key derivation and the engine's digest
// method.
VALUE cDigest = Qnil, eDigestError = Qnil;

namespace {

constexpr const char kUninitialised[] = "Digest CTX wasn't initialized!";

void ossl_digest_free(void *p) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(p)); }

VALUE ossl_digest_alloc(VALUE klass) {
    // The object comes first, so the context has an owner as soon as it exists; if its allocation
    // fails, the pointer is null, which EVP_MD_CTX_free ignores.
    VALUE obj = kx_data_object_alloc(klass, nullptr, nullptr, ossl_digest_free);
    if (!(DATA_PTR(obj) = EVP_MD_CTX_new())) ossl_raise(kx_eRuntimeError, "EVP_MD_CTX_create() failed");
    return obj;
}

// The context of a Digest that has an algorithm: one made by allocate alone
// has none, and the library must not see it.
EVP_MD_CTX *GetDigest(VALUE obj) {
    auto *ctx = static_cast<EVP_MD_CTX *>(ossl_unwrap(obj, kUninitialised));
    if (!EVP_MD_CTX_get0_md(ctx)) ossl_raise(kx_eRuntimeError, kUninitialised);
    return ctx;
}

void digest_start(EVP_MD_CTX *ctx, const EVP_MD *md) {
    if (EVP_DigestInit_ex(ctx, md, nullptr) != 1) ossl_raise(eDigestError, "Digest initialization failed.");
}

VALUE ossl_digest_update(VALUE self, VALUE data) {
    kx_string_value(&data);
    EVP_MD_CTX *ctx = GetDigest(self);
    if (EVP_DigestUpdate(ctx, KSTRING_PTR(data), static_cast<size_t>(KSTRING_LEN(data))) != 1)
        ossl_raise(eDigestError, "EVP_DigestUpdate");
    KB_GC_GUARD(data);
    return self;
}

VALUE ossl_digest_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE type, data;
    kx_scan_args(argc, argv, "11", &type, &data);
    const EVP_MD *md = GetDigestPtr(type);
    // Converted before the digest is started, so an unsuitable argument leaves the context as it
    // was.
    if (!NIL_P(data)) kx_string_value(&data);
    digest_start(static_cast<EVP_MD_CTX *>(ossl_unwrap(self, kUninitialised)), md);
    return NIL_P(data) ? self : ossl_digest_update(self, data);
}

VALUE ossl_digest_copy(VALUE self, VALUE other) {
    kx_check_frozen(self);
    if (self == other) return self;
    auto *ctx = static_cast<EVP_MD_CTX *>(ossl_unwrap(self, kUninitialised));
    ossl_check_kind(other, cDigest);
    // The running state is copied too, so both objects can go on separately from the data fed so
    // far.
    if (!EVP_MD_CTX_copy(ctx, GetDigest(other))) ossl_raise(eDigestError, nullptr);
    return self;
}

VALUE ossl_digest_reset(VALUE self) {
    EVP_MD_CTX *ctx = GetDigest(self);
    digest_start(ctx, EVP_MD_CTX_get0_md(ctx));
    return self;
}

// Writes the digest into the String given, resized to fit exactly, or into a new one: 32 bytes for
// SHA-256. The context takes no more data until it is reset.
VALUE ossl_digest_finish(int argc, const VALUE *argv, VALUE self) {
    VALUE str;
    kx_scan_args(argc, argv, "01", &str);
    EVP_MD_CTX *ctx = GetDigest(self);
    long len = EVP_MD_CTX_get_size(ctx);
    if (NIL_P(str)) {
        str = kx_str_new(nullptr, len);
    } else {
        kx_string_value(&str);
        kx_str_resize(str, len);
    }
    if (EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char *>(KSTRING_PTR(str)), nullptr) != 1)
        ossl_raise(eDigestError, "EVP_DigestFinal_ex");
    return str;
}

VALUE ossl_digest_size(VALUE self) { return INT2FIX(EVP_MD_CTX_get_size(GetDigest(self))); }
VALUE ossl_digest_block_length(VALUE self) { return INT2FIX(EVP_MD_CTX_get_block_size(GetDigest(self))); }
VALUE ossl_digest_name(VALUE self) {
    return kx_str_new_cstr(OBJ_nid2sn(EVP_MD_get_type(EVP_MD_CTX_get0_md(GetDigest(self)))));
}

}  // namespace

// Accepts a name, a dotted object identifier or a Digest. If 2.16.840.1.101.3.4.2.1 is not found
// as a name, it is parsed as an identifier, and its short name SHA256 then finds the digest. The
// returned pointer is borrowed and not to be freed.
const EVP_MD *GetDigestPtr(VALUE obj) {
    if (KX_TYPE(obj) == T_STRING) {
        const char *name = kx_string_value_cstr(&obj);
        const EVP_MD *md = EVP_get_digestbyname(name);
        if (!md) {
            if (ASN1_OBJECT *oid = OBJ_txt2obj(name, 0)) {
                md = EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(oid)));
                ASN1_OBJECT_free(oid);
            }
        }
        ERR_clear_error();  // a name that is no object identifier leaves a reason behind
        if (!md) ossl_raise(kx_eRuntimeError, "Unsupported digest algorithm (%s).", name);
        return md;
    }
    ossl_check_kind(obj, cDigest);
    return EVP_MD_CTX_get0_md(GetDigest(obj));
}

// For C callers that already hold an EVP_MD, such as one supplied by an engine; no name lookup
// takes place.
VALUE ossl_digest_new(const EVP_MD *md) {
    VALUE obj = ossl_digest_alloc(cDigest);
    digest_start(static_cast<EVP_MD_CTX *>(DATA_PTR(obj)), md);
    return obj;
}

void Init_ossl_digest() {
    // Digest::Class has to be loaded before its path can be resolved as the superclass below.
    kx_require("digest");
    kx_global_variable(&cDigest);
    kx_global_variable(&eDigestError);
    cDigest = kx_define_class_under(mOSSL, "Digest", kx_path2class("Digest::Class"));
    eDigestError = kx_define_class_under(cDigest, "DigestError", eOSSLError);
    kx_define_alloc_func(cDigest, ossl_digest_alloc);
    kx_define_method(cDigest, "initialize", KX_METHOD_FUNC(ossl_digest_initialize), -1);
    kx_define_method(cDigest, "initialize_copy", KX_METHOD_FUNC(ossl_digest_copy), 1);
    kx_define_method(cDigest, "reset", KX_METHOD_FUNC(ossl_digest_reset), 0);
    kx_define_method(cDigest, "update", KX_METHOD_FUNC(ossl_digest_update), 1);
    kx_define_alias(cDigest, "<<", "update");
    kx_define_private_method(cDigest, "finish", KX_METHOD_FUNC(ossl_digest_finish), -1);
    static const kx_method_def methods[] = {
        {"digest_length", KX_METHOD_FUNC(ossl_digest_size), 0},
        {"block_length", KX_METHOD_FUNC(ossl_digest_block_length), 0},
        {"name", KX_METHOD_FUNC(ossl_digest_name), 0},
    };
    kx_define_methods(cDigest, methods, std::size(methods));
}
