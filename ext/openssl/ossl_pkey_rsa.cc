// OpenSSL::PKey::RSA: RSA keys, their generation, the six forms they are
// read from, PEM and DER export, raw encryption with the library's padding
// modes, and their components.
#include <openssl/pem.h>

#include <iterator>

#include "ossl_pkey.h"
#include "ossl_pkey_components.h"

// Exposes the library's RSA keys as script objects built on the shared PKey layer. A key is
// generated, parsed or copied as a bare RSA structure held by an rsa_owner, and ownership passes
// to the PKey object only once that structure is complete. Later calls borrow it back through
// GetRSA. Whether both primes are present decides between the private and the public form when a
// key is written, and the raw encryption calls use the same test to refuse private operations.
// Init_ossl_rsa has to run after the parent PKey module and classes exist.
VALUE cRSA = Qnil, eRSAError = Qnil;

namespace {

constexpr unsigned long kDefaultExponent = 65537;

// The deleter in the untyped form that the shared key code expects; rsa_free below does the same
// for owners inside this code.
void rsa_release(void *p) { RSA_free(static_cast<RSA *>(p)); }

struct rsa_free {
    void operator()(RSA *r) const { RSA_free(r); }
};
using rsa_owner = std::unique_ptr<RSA, rsa_free>;
struct bn_free {
    void operator()(BIGNUM *bn) const { BN_free(bn); }
};

// The key's own record: keys are legacy-backed, so this is no cached copy.
RSA *GetRSA(VALUE self) {
    return const_cast<RSA *>(EVP_PKEY_get0_RSA(pkey_of_family(self, EVP_PKEY_RSA, "RSA")));
}

// Judges by the primes, not by d: a key holding only n, e and d answers false and is written in
// its public form. The pointers are borrowed from rsa and are not freed.
bool rsa_has_private(const RSA *rsa) {
    const BIGNUM *p, *q;
    RSA_get0_factors(rsa, &p, &q);
    return p && q;
}

// ---- components ----------------------------------------------------------------------

void rsa_read(const EVP_PKEY *pkey, const BIGNUM **c) {
    // Fills c with borrowed pointers, null for a value the key lacks. The positions must match the
    // name list in kRSAComponents and the indexes used in rsa_build: 0 to 2 are n, e, d, then come
    // the primes, then the CRT values.
    const RSA *rsa = EVP_PKEY_get0_RSA(pkey);
    RSA_get0_key(rsa, &c[0], &c[1], &c[2]);
    RSA_get0_factors(rsa, &c[3], &c[4]);
    RSA_get0_crt_params(rsa, &c[5], &c[6], &c[7]);
}

// The library's set0 calls take ownership of what they are given, so they get copies and the
// caller keeps its numbers. Null passes through, which lets d be absent in a public key.
BIGNUM *dup(const BIGNUM *bn) { return bn ? BN_dup(bn) : nullptr; }

// n and e together (d with them), both primes, all three CRT values.
void *rsa_build(const BIGNUM *const *c) {
    // Each group is set only when its required members are all there; an incomplete one is skipped
    // without an error. With just n and e the result is a public key, and p without q leaves both
    // primes unset.
    rsa_owner rsa(RSA_new());
    if (!rsa) return nullptr;
    if (c[0] && c[1] && !RSA_set0_key(rsa.get(), dup(c[0]), dup(c[1]), dup(c[2]))) return nullptr;
    if (c[3] && c[4] && !RSA_set0_factors(rsa.get(), dup(c[3]), dup(c[4]))) return nullptr;
    if (c[5] && c[6] && c[7] && !RSA_set0_crt_params(rsa.get(), dup(c[5]), dup(c[6]), dup(c[7]))) return nullptr;
    return rsa.release();
}

// Describes the key type to the shared component code. It holds the address of eRSAError because
// the class itself is assigned only in Init_ossl_rsa, and it is constexpr so that it can serve as
// a template argument there.
constexpr pkey_components kRSAComponents{
    EVP_PKEY_RSA, "RSA", &eRSAError, 8, 8, {"n", "e", "d", "p", "q", "dmp1", "dmq1", "iqmp"},
    rsa_read,     rsa_build, rsa_release,
};

// ---- generation ----------------------------------------------------------------------

struct rsa_generation final : pkey_generation {
    RSA *rsa;
    BIGNUM *e;
    int size;
    rsa_generation(RSA *r, BIGNUM *x, int bits) : rsa(r), e(x), size(bits) {}
    int run(BN_GENCB *cb) override { return RSA_generate_key_ex(rsa, size, e, cb); }
};

// A new key of size bits with exponent exp; null when the library fails.
rsa_owner rsa_generate(int size, unsigned long exp) {
    rsa_owner rsa(RSA_new());
    std::unique_ptr<BIGNUM, bn_free> e(BN_new());
    if (!rsa || !e) return nullptr;
    // Builds the exponent bit by bit from a fresh zero: 65537 sets bits 0 and 16. Stopping at 32
    // keeps the shift valid where unsigned long has 32 bits, and covers everything exponent_of can
    // return.
    for (int bit = 0; bit < 32; bit++)
        if ((exp >> bit) & 1 && !BN_set_bit(e.get(), bit)) return nullptr;
    rsa_generation gen(rsa.get(), e.get(), size);
    if (!pkey_generate(gen)) return nullptr;
    return rsa;
}

// Nil, which is also what an omitted optional argument becomes, selects the default exponent.
// Other values are converted as unsigned int.
unsigned long exponent_of(VALUE exp) { return NIL_P(exp) ? kDefaultExponent : NUM2UINT(exp); }

VALUE ossl_rsa_s_generate(int argc, const VALUE *argv, VALUE klass) {
    VALUE size, exp;
    kx_scan_args(argc, argv, "11", &size, &exp);
    rsa_owner rsa = rsa_generate(NUM2INT(size), exponent_of(exp));
    if (!rsa) ossl_raise(eRSAError, nullptr);
    // The new object receives the bare pointer while rsa still owns it. Only after the object is
    // known to exist is the owner released; doing so earlier would lose the key on failure, and
    // not doing so at all would free it twice.
    VALUE obj = pkey_instance(klass, EVP_PKEY_RSA, rsa.get());
    if (!KTEST(obj)) ossl_raise(eRSAError, nullptr);
    rsa.release();
    return obj;
}

// ---- reading and writing ---------------------------------------------------------------

using rsa_reader = RSA *(*)(BIO *, const char *);

RSA *pem_private(BIO *b, const char *pass) {
    return PEM_read_bio_RSAPrivateKey(b, nullptr, ossl_pem_passwd_cb, const_cast<char *>(pass));
}
// The public PEM readers are given a callback instead of null, because with null the library falls
// back to its own handler, which may prompt on the terminal.
RSA *pem_spki(BIO *b, const char *) { return PEM_read_bio_RSA_PUBKEY(b, nullptr, pkey_no_passphrase, nullptr); }
RSA *der_private(BIO *b, const char *) { return d2i_RSAPrivateKey_bio(b, nullptr); }
RSA *der_spki(BIO *b, const char *) { return d2i_RSA_PUBKEY_bio(b, nullptr); }
RSA *pem_pkcs1_public(BIO *b, const char *) { return PEM_read_bio_RSAPublicKey(b, nullptr, pkey_no_passphrase, nullptr); }
RSA *der_pkcs1_public(BIO *b, const char *) { return d2i_RSAPublicKey_bio(b, nullptr); }

// Tried from first to last, and the first success wins. The PEM readers skip blocks of other
// types, so text holding both a private and a public key yields the private one.
constexpr rsa_reader kReadOrder[] = {pem_private, pem_spki, der_private, der_spki, pem_pkcs1_public, der_pkcs1_public};

// The first argument decides what the second one means. With 2048 and 3 it generates a 2048-bit
// key with exponent 3; with key data the second argument is the passphrase. Without arguments the
// key is an empty structure that has no components yet.
VALUE ossl_rsa_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE arg, pass;
    ossl_unwrap(self, "PKEY wasn't initialized!");
    kx_scan_args(argc, argv, "02", &arg, &pass);
    rsa_owner rsa;
    if (argc == 0) {
        rsa.reset(RSA_new());
        if (!rsa) ossl_raise(eRSAError, nullptr);
    } else if (FIXNUM_P(arg)) {
        rsa = rsa_generate(NUM2INT(arg), exponent_of(pass));
        if (!rsa) ossl_raise(eRSAError, nullptr);
    } else {
        const char *phrase = pkey_passphrase(&pass);
        arg = ossl_to_der_if_possible(arg);
        bio_owner bio = pkey_input(arg);
        for (size_t i = 0; i < std::size(kReadOrder) && !rsa; i++) {
            // The previous attempt has consumed input, so each further reader must start again
            // from the beginning.
            if (i) pkey_rewind(bio.get());
            rsa.reset(kReadOrder[i](bio.get(), phrase));
        }
        bio.reset();
        // The readers worked from raw pointers obtained through arg and pass, which the collector
        // cannot see. The guards keep both values alive until the last reader is done, and the BIO
        // is dropped before them.
        KB_GC_GUARD(arg);
        KB_GC_GUARD(pass);
        if (!rsa) ossl_raise(eRSAError, "Neither PUB key nor PRIV key");
    }
    // Gives up ownership of the structure and passes rsa_release along as the matching way to
    // dispose of it.
    pkey_replace(self, EVP_PKEY_RSA, rsa.release(), rsa_release, eRSAError);
    return self;
}

VALUE ossl_rsa_is_public(VALUE self) {
    // Called only for the errors it can raise. The answer does not depend on the components, since
    // a private key contains the public half too.
    GetRSA(self);
    return Qtrue;
}

VALUE ossl_rsa_is_private(VALUE self) {
    // The mark on the object counts as well, so a key can be private although its primes cannot be
    // read from the structure.
    return rsa_has_private(GetRSA(self)) || pkey_marked_private(self) ? Qtrue : Qfalse;
}

VALUE ossl_rsa_export(int argc, const VALUE *argv, VALUE self) {
    VALUE cipher, pass;
    kx_scan_args(argc, argv, "02", &cipher, &pass);
    RSA *rsa = GetRSA(self);
    const EVP_CIPHER *ciph = NIL_P(cipher) ? nullptr : GetCipherPtr(cipher);
    // phrase is handed to the password callback as its user data and must stay valid during the
    // write, hence the guard on pass afterwards. Cipher and passphrase affect only the private
    // form; without a cipher that form is written unencrypted.
    const char *phrase = pkey_export_passphrase(cipher, &pass);
    bio_owner out = pkey_output(eRSAError);
    int ok = rsa_has_private(rsa) ? PEM_write_bio_RSAPrivateKey(out.get(), rsa, ciph, nullptr, 0, ossl_pem_passwd_cb,
                                                                const_cast<char *>(phrase))
                                  : PEM_write_bio_RSA_PUBKEY(out.get(), rsa);
    KB_GC_GUARD(pass);
    if (!ok) ossl_raise(eRSAError, nullptr);
    // The BIO is released to the conversion, so it must not be touched or freed here afterwards.
    return ossl_membio2str(out.release());
}

VALUE ossl_rsa_to_der(VALUE self) {
    RSA *rsa = GetRSA(self);
    // Both outputs can be read back by initialize, through der_private and der_spki respectively.
    return rsa_has_private(rsa) ? pkey_der<RSA>(rsa, i2d_RSAPrivateKey, eRSAError)
                                : pkey_der<RSA>(rsa, i2d_RSA_PUBKEY, eRSAError);
}

VALUE ossl_rsa_to_text(VALUE self) {
    RSA *rsa = GetRSA(self);
    bio_owner out = pkey_output(eRSAError);
    // For a private key the text includes the private values, so it needs the same care as an
    // unencrypted export.
    if (!RSA_print(out.get(), rsa, 0)) ossl_raise(eRSAError, nullptr);
    return ossl_membio2str(out.release());
}

VALUE ossl_rsa_to_public_key(VALUE self) {
    // The copy carries only n and e, so the new object has nothing private even if the receiver
    // does. It gets the receiver's own class, which preserves subclasses.
    rsa_owner pub(RSAPublicKey_dup(GetRSA(self)));
    VALUE obj = pkey_instance(kx_obj_class(self), EVP_PKEY_RSA, pub.get());
    if (!KTEST(obj)) ossl_raise(eRSAError, nullptr);
    pub.release();
    return obj;
}

// ---- raw encryption --------------------------------------------------------------------

using rsa_crypt_fn = int (*)(int, const unsigned char *, unsigned char *, RSA *, int);

// One body for all four operations: Crypt is the library call, and NeedsPrivate turns on the check
// made before it. Without a padding argument PKCS#1 padding is used.
template <rsa_crypt_fn Crypt, bool NeedsPrivate>
VALUE rsa_crypt(int argc, const VALUE *argv, VALUE self) {
    VALUE data, padding;
    int pad = kx_scan_args(argc, argv, "11", &data, &padding) == 1 ? RSA_PKCS1_PADDING : NUM2INT(padding);
    RSA *rsa = GetRSA(self);
    if (NeedsPrivate && !rsa_has_private(rsa) && !pkey_marked_private(self))
        ossl_raise(eRSAError, "private key needed.");
    kx_string_value(&data);
    // RSA_size is the most the library writes, so the buffer is allocated before the real length
    // is known: 272 bytes for a 2048-bit key, whose size is 256.
    VALUE out = kx_str_new(nullptr, RSA_size(rsa) + 16);
    int len = Crypt(static_cast<int>(KSTRING_LEN(data)), reinterpret_cast<const unsigned char *>(KSTRING_PTR(data)),
                    reinterpret_cast<unsigned char *>(KSTRING_PTR(out)), rsa, pad);
    KB_GC_GUARD(data);
    // Only negative results are errors. Zero is a valid length, as when an empty message is
    // decrypted, and gives an empty string.
    if (len < 0) ossl_raise(eRSAError, nullptr);
    // Cuts the string down to what was written; decrypted data is usually shorter than the buffer,
    // and the rest was never filled.
    kx_str_set_len(out, len);
    return out;
}

VALUE ossl_rsa_get_params(VALUE self) { return pkey_component_params(self, kRSAComponents); }

}  // namespace

VALUE ossl_rsa_new(EVP_PKEY *key) { return pkey_family_new(key, EVP_PKEY_RSA); }

void Init_ossl_rsa() {
    // The variables are registered with the collector before they are assigned, so the classes are
    // protected from the moment they are created.
    kx_global_variable(&cRSA);
    kx_global_variable(&eRSAError);
    eRSAError = kx_define_class_under(mPKey, "RSAError", ePKeyError);
    cRSA = kx_define_class_under(mPKey, "RSA", cPKey);
    kx_define_singleton_method(cRSA, "generate", KX_METHOD_FUNC(ossl_rsa_s_generate), -1);
    kx_define_method(cRSA, "initialize", KX_METHOD_FUNC(ossl_rsa_initialize), -1);
    kx_define_method(cRSA, "public?", KX_METHOD_FUNC(ossl_rsa_is_public), 0);
    kx_define_method(cRSA, "private?", KX_METHOD_FUNC(ossl_rsa_is_private), 0);
    kx_define_method(cRSA, "to_text", KX_METHOD_FUNC(ossl_rsa_to_text), 0);
    kx_define_method(cRSA, "export", KX_METHOD_FUNC(ossl_rsa_export), -1);
    kx_define_alias(cRSA, "to_pem", "export");
    kx_define_alias(cRSA, "to_s", "export");
    kx_define_method(cRSA, "to_der", KX_METHOD_FUNC(ossl_rsa_to_der), 0);
    kx_define_method(cRSA, "public_key", KX_METHOD_FUNC(ossl_rsa_to_public_key), 0);
    // The inner parentheses keep the comma between the template arguments from being taken as a
    // separator of macro arguments.
    kx_define_method(cRSA, "public_encrypt", KX_METHOD_FUNC((rsa_crypt<RSA_public_encrypt, false>)), -1);
    kx_define_method(cRSA, "public_decrypt", KX_METHOD_FUNC((rsa_crypt<RSA_public_decrypt, false>)), -1);
    kx_define_method(cRSA, "private_encrypt", KX_METHOD_FUNC((rsa_crypt<RSA_private_encrypt, true>)), -1);
    kx_define_method(cRSA, "private_decrypt", KX_METHOD_FUNC((rsa_crypt<RSA_private_decrypt, true>)), -1);
    pkey_define_components<kRSAComponents>(cRSA);
    kx_define_method(cRSA, "params", KX_METHOD_FUNC(ossl_rsa_get_params), 0);
    kx_define_const(cRSA, "PKCS1_PADDING", INT2NUM(RSA_PKCS1_PADDING));
    // The library no longer offers it; it refuses the code when used.
    kx_define_const(cRSA, "SSLV23_PADDING", INT2NUM(2));
    kx_define_const(cRSA, "NO_PADDING", INT2NUM(RSA_NO_PADDING));
    kx_define_const(cRSA, "PKCS1_OAEP_PADDING", INT2NUM(RSA_PKCS1_OAEP_PADDING));
}
