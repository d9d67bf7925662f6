// OpenSSL::PKey::DSA: DSA keys, their generation from a fresh seed, the
// five forms they are read from, PEM and DER export, signatures over a
// computed digest, and their components.
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <iterator>

#include "ossl_pkey.h"
#include "ossl_pkey_components.h"

// Wraps OpenSSL's DSA records as key objects. A record comes from generation, from the readers in
// kReadOrder or from single components, and a dsa_owner holds it until it is passed on to the
// shared pkey layer. The instance methods fetch that same record through GetDSA, and the writers
// choose the private or the public form by whether it holds a private value. Init_ossl_dsa has to
// run after mPKey, cPKey and ePKeyError exist, since it hangs its classes on them.
VALUE cDSA = Qnil, eDSAError = Qnil;

namespace {

constexpr int kSeedLength = 20;

void dsa_release(void *p) { DSA_free(static_cast<DSA *>(p)); }

struct dsa_free {
    void operator()(DSA *d) const { DSA_free(d); }
};
using dsa_owner = std::unique_ptr<DSA, dsa_free>;

// The key's own record: keys are legacy-backed, so this is no cached copy.
DSA *GetDSA(VALUE self) {
    return const_cast<DSA *>(EVP_PKEY_get0_DSA(pkey_of_family(self, EVP_PKEY_DSA, "DSA")));
}

bool dsa_has_private(const DSA *dsa) { return DSA_get0_priv_key(dsa) != nullptr; }

// ---- components ----------------------------------------------------------------------

void dsa_read(const EVP_PKEY *pkey, const BIGNUM **c) {
    // Fills c with pointers that still belong to the key, in the slot order p, q, g, public,
    // private; an absent value leaves null in its slot.
    const DSA *dsa = EVP_PKEY_get0_DSA(pkey);
    DSA_get0_pqg(dsa, &c[0], &c[1], &c[2]);
    DSA_get0_key(dsa, &c[3], &c[4]);
}

BIGNUM *dup(const BIGNUM *bn) { return bn ? BN_dup(bn) : nullptr; }

// p, q and g together; the public value with or without the private one.
void *dsa_build(const BIGNUM *const *c) {
    // The DSA_set0 calls take ownership of their numbers, while c only borrows them, so each one
    // is duplicated first. p, q and g are set only when all three are there. A null c[4] stays
    // null through dup and gives a public-only key; without c[3] a private value is ignored.
    dsa_owner dsa(DSA_new());
    if (!dsa) return nullptr;
    if (c[0] && c[1] && c[2] && !DSA_set0_pqg(dsa.get(), dup(c[0]), dup(c[1]), dup(c[2]))) return nullptr;
    if (c[3] && !DSA_set0_key(dsa.get(), dup(c[3]), dup(c[4]))) return nullptr;
    return dsa.release();
}

// The names stand in the slot order that dsa_read fills and dsa_build reads, so all three must
// change together. The error class is given by address because eDSAError gets its value only in
// Init_ossl_dsa.
constexpr pkey_components kDSAComponents{
    EVP_PKEY_DSA, "DSA", &eDSAError, 5, 5, {"p", "q", "g", "pub_key", "priv_key"}, dsa_read, dsa_build, dsa_release,
};

// ---- generation ----------------------------------------------------------------------

struct dsa_generation final : pkey_generation {
    DSA *dsa;
    int size;
    // Must be filled before run, which passes it to the library as the starting seed.
    unsigned char seed[kSeedLength];
    int counter = 0;
    unsigned long h = 0;
    dsa_generation(DSA *d, int bits) : dsa(d), size(bits) {}
    int run(BN_GENCB *cb) override {
        return DSA_generate_parameters_ex(dsa, size, seed, kSeedLength, &counter, &h, cb);
    }
};

dsa_owner dsa_generate(int size) {
    dsa_owner dsa(DSA_new());
    if (!dsa) return nullptr;
    dsa_generation gen(dsa.get(), size);
    // RAND_bytes reports failure as 0 or -1, so only 1 counts as success.
    if (RAND_bytes(gen.seed, kSeedLength) != 1) return nullptr;
    // The key pair is computed from p, q and g, so the parameters have to be generated first.
    if (!pkey_generate(gen) || !DSA_generate_key(dsa.get())) return nullptr;
    return dsa;
}

VALUE ossl_dsa_s_generate(VALUE klass, VALUE size) {
    dsa_owner dsa = dsa_generate(NUM2INT(size));
    if (!dsa) ossl_raise(eDSAError, nullptr);
    // The owner keeps the record until the object is known to exist; releasing it earlier would
    // leak it when pkey_instance fails.
    VALUE obj = pkey_instance(klass, EVP_PKEY_DSA, dsa.get());
    if (!KTEST(obj)) ossl_raise(eDSAError, nullptr);
    dsa.release();
    return obj;
}

// ---- reading and writing ---------------------------------------------------------------

using dsa_reader = DSA *(*)(BIO *, const char *);

DSA *pem_private(BIO *b, const char *pass) {
    return PEM_read_bio_DSAPrivateKey(b, nullptr, ossl_pem_passwd_cb, const_cast<char *>(pass));
}
DSA *pem_spki(BIO *b, const char *) { return PEM_read_bio_DSA_PUBKEY(b, nullptr, pkey_no_passphrase, nullptr); }
DSA *der_private(BIO *b, const char *) { return d2i_DSAPrivateKey_bio(b, nullptr); }
DSA *der_spki(BIO *b, const char *) { return d2i_DSA_PUBKEY_bio(b, nullptr); }
DSA *pem_public(BIO *b, const char *) {
    // The library has no ready-made reader for this bare PEM form, so the generic one is given its
    // label and the matching DER decoder.
    return static_cast<DSA *>(PEM_ASN1_read_bio(reinterpret_cast<d2i_of_void *>(d2i_DSAPublicKey), "DSA PUBLIC KEY",
                                                b, nullptr, pkey_no_passphrase, nullptr));
}

// Tried from left to right until one succeeds. A DER private key, for instance, fails at indices 0
// and 1, is read at index 2, and the last two readers never run.
constexpr dsa_reader kReadOrder[] = {pem_private, pem_spki, der_private, der_spki, pem_public};

VALUE ossl_dsa_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE arg, pass;
    ossl_unwrap(self, "PKEY wasn't initialized!");
    kx_scan_args(argc, argv, "02", &arg, &pass);
    dsa_owner dsa;
    if (argc == 0) {
        dsa.reset(DSA_new());
        if (!dsa) ossl_raise(eDSAError, nullptr);
    } else if (FIXNUM_P(arg)) {
        dsa = dsa_generate(NUM2INT(arg));
        if (!dsa) ossl_raise(eDSAError, nullptr);
    } else {
        const char *phrase = pkey_passphrase(&pass);
        arg = ossl_to_der_if_possible(arg);
        bio_owner bio = pkey_input(arg);
        for (size_t i = 0; i < std::size(kReadOrder) && !dsa; i++) {
            // A failed reader may already have consumed input, so each later one starts from the
            // beginning again.
            if (i) pkey_rewind(bio.get());
            dsa.reset(kReadOrder[i](bio.get(), phrase));
        }
        // The input is closed before the guard on arg, since it may still refer to the string's
        // bytes; phrase likewise needs pass alive until the last reader has run.
        bio.reset();
        KB_GC_GUARD(arg);
        KB_GC_GUARD(pass);
        if (!dsa) {
            // Drops the errors the failed readers queued, so that they don't turn up in a later,
            // unrelated failure.
            ERR_clear_error();
            ossl_raise(eDSAError, "Neither PUB key nor PRIV key");
        }
    }
    pkey_replace(self, EVP_PKEY_DSA, dsa.release(), dsa_release, eDSAError);
    return self;
}

VALUE ossl_dsa_is_public(VALUE self) { return DSA_get0_pub_key(GetDSA(self)) ? Qtrue : Qfalse; }

// A key with no private value in its record still counts when pkey_marked_private says so, and
// ossl_dsa_sign accepts the same two cases. Export and to_der look at the record alone and write
// the public form for such a key.
VALUE ossl_dsa_is_private(VALUE self) {
    return dsa_has_private(GetDSA(self)) || pkey_marked_private(self) ? Qtrue : Qfalse;
}

VALUE ossl_dsa_export(int argc, const VALUE *argv, VALUE self) {
    VALUE cipher, pass;
    kx_scan_args(argc, argv, "02", &cipher, &pass);
    DSA *dsa = GetDSA(self);
    // The cipher and passphrase are worked out before the form is chosen, so they are examined for
    // a public key too, though its writer takes neither.
    const EVP_CIPHER *ciph = NIL_P(cipher) ? nullptr : GetCipherPtr(cipher);
    const char *phrase = pkey_export_passphrase(cipher, &pass);
    bio_owner out = pkey_output(eDSAError);
    int ok = dsa_has_private(dsa) ? PEM_write_bio_DSAPrivateKey(out.get(), dsa, ciph, nullptr, 0, ossl_pem_passwd_cb,
                                                                const_cast<char *>(phrase))
                                  : PEM_write_bio_DSA_PUBKEY(out.get(), dsa);
    KB_GC_GUARD(pass);
    if (!ok) ossl_raise(eDSAError, nullptr);
    return ossl_membio2str(out.release());
}

VALUE ossl_dsa_to_der(VALUE self) {
    DSA *dsa = GetDSA(self);
    return dsa_has_private(dsa) ? pkey_der<DSA>(dsa, i2d_DSAPrivateKey, eDSAError)
                                : pkey_der<DSA>(dsa, i2d_DSA_PUBKEY, eDSAError);
}

VALUE ossl_dsa_to_text(VALUE self) {
    DSA *dsa = GetDSA(self);
    bio_owner out = pkey_output(eDSAError);
    if (!DSA_print(out.get(), dsa, 0)) ossl_raise(eDSAError, nullptr);
    return ossl_membio2str(out.release());
}

// The public half: the domain parameters and the public value.
VALUE ossl_dsa_to_public_key(VALUE self) {
    const BIGNUM *c[kMaxComponents] = {};
    dsa_read(pkey_of_family(self, EVP_PKEY_DSA, "DSA"), c);
    // Clears only the local slot; the key keeps its private value, and dsa_build copies the other
    // four numbers.
    c[4] = nullptr;
    dsa_owner pub(static_cast<DSA *>(dsa_build(c)));
    VALUE obj = pkey_instance(kx_obj_class(self), EVP_PKEY_DSA, pub.get());
    if (!KTEST(obj)) ossl_raise(eDSAError, nullptr);
    pub.release();
    return obj;
}

VALUE ossl_dsa_sign(VALUE self, VALUE digest) {
    DSA *dsa = GetDSA(self);
    kx_string_value(&digest);
    if (!dsa_has_private(dsa) && !pkey_marked_private(self)) ossl_raise(eDSAError, "Private DSA key needed!");
    // DSA_size is the upper bound for a DER signature, whose length varies with its two numbers,
    // so the string is allocated large and cut to len afterwards.
    VALUE sig = kx_str_new(nullptr, DSA_size(dsa) + 16);
    unsigned int len = 0;
    if (!DSA_sign(0, reinterpret_cast<const unsigned char *>(KSTRING_PTR(digest)), static_cast<int>(KSTRING_LEN(digest)),
                  reinterpret_cast<unsigned char *>(KSTRING_PTR(sig)), &len, dsa))
        ossl_raise(eDSAError, nullptr);
    KB_GC_GUARD(digest);
    kx_str_set_len(sig, len);
    return sig;
}

VALUE ossl_dsa_verify(VALUE self, VALUE digest, VALUE sig) {
    DSA *dsa = GetDSA(self);
    kx_string_value(&digest);
    kx_string_value(&sig);
    // 1 means valid, 0 a signature that does not match, and a negative value an error such as a
    // malformed signature; only the last raises.
    int ok = DSA_verify(0, reinterpret_cast<const unsigned char *>(KSTRING_PTR(digest)),
                        static_cast<int>(KSTRING_LEN(digest)), reinterpret_cast<const unsigned char *>(KSTRING_PTR(sig)),
                        static_cast<int>(KSTRING_LEN(sig)), dsa);
    KB_GC_GUARD(digest);
    KB_GC_GUARD(sig);
    if (ok < 0) ossl_raise(eDSAError, nullptr);
    return ok == 1 ? Qtrue : Qfalse;
}

VALUE ossl_dsa_get_params(VALUE self) { return pkey_component_params(self, kDSAComponents); }

}  // namespace

VALUE ossl_dsa_new(EVP_PKEY *key) { return pkey_family_new(key, EVP_PKEY_DSA); }

void Init_ossl_dsa() {
    // Registered as roots first, so the collector can see the classes as soon as they are
    // assigned.
    kx_global_variable(&cDSA);
    kx_global_variable(&eDSAError);
    eDSAError = kx_define_class_under(mPKey, "DSAError", ePKeyError);
    cDSA = kx_define_class_under(mPKey, "DSA", cPKey);
    kx_define_singleton_method(cDSA, "generate", KX_METHOD_FUNC(ossl_dsa_s_generate), 1);
    kx_define_method(cDSA, "initialize", KX_METHOD_FUNC(ossl_dsa_initialize), -1);
    kx_define_method(cDSA, "public?", KX_METHOD_FUNC(ossl_dsa_is_public), 0);
    kx_define_method(cDSA, "private?", KX_METHOD_FUNC(ossl_dsa_is_private), 0);
    kx_define_method(cDSA, "to_text", KX_METHOD_FUNC(ossl_dsa_to_text), 0);
    kx_define_method(cDSA, "export", KX_METHOD_FUNC(ossl_dsa_export), -1);
    kx_define_alias(cDSA, "to_pem", "export");
    kx_define_alias(cDSA, "to_s", "export");
    kx_define_method(cDSA, "to_der", KX_METHOD_FUNC(ossl_dsa_to_der), 0);
    kx_define_method(cDSA, "public_key", KX_METHOD_FUNC(ossl_dsa_to_public_key), 0);
    kx_define_method(cDSA, "syssign", KX_METHOD_FUNC(ossl_dsa_sign), 1);
    kx_define_method(cDSA, "sysverify", KX_METHOD_FUNC(ossl_dsa_verify), 2);
    pkey_define_components<kDSAComponents>(cDSA);
    kx_define_method(cDSA, "params", KX_METHOD_FUNC(ossl_dsa_get_params), 0);
}
