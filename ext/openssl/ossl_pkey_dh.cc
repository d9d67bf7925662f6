// OpenSSL::PKey::DH: Diffie-Hellman domain parameters and key pairs, their
// generation, PEM and DER parameters, the shared secret, and the built-in
// parameter sets of the TLS context.
#include <openssl/pem.h>

#include "ossl_pkey.h"
#include "ossl_pkey_components.h"

// Implements DH keys on top of the shared key helpers. A record comes from generation, from parsed
// parameters or from component writes, and ends up inside the object's EVP_PKEY, where the methods
// borrow it through GetDH. Export, DER and text cover the domain parameters only, never the key
// pair. Methods that change the record outside the component writers must also drop the component
// cache. Init_ossl_dh defines the class and then builds the two default parameter sets.
VALUE cDH = Qnil, eDHError = Qnil;
DH *OSSL_DEFAULT_DH_512, *OSSL_DEFAULT_DH_1024;

namespace {

constexpr int kDefaultGenerator = 2;

// Safe primes with generator 2.
constexpr unsigned char kDefaultDh512Prime[] = {
    0xF4, 0xCD, 0x71, 0xE5, 0x8D, 0x18, 0x3F, 0x98, 0x9F, 0x4F, 0x60, 0xB0, 0x02, 0x2E, 0xFE, 0x7C,
    0x09, 0xDF, 0x15, 0xC4, 0x1C, 0x71, 0x63, 0xBA, 0x04, 0xB8, 0x27, 0x94, 0x44, 0xC8, 0x93, 0xA8,
    0x48, 0x4C, 0xCA, 0x6D, 0x7A, 0xAE, 0x18, 0x4A, 0x81, 0x91, 0xB6, 0xCE, 0x4D, 0x8E, 0xF6, 0xE5,
    0x08, 0x04, 0x8C, 0x52, 0x8F, 0xE3, 0x4A, 0x31, 0x44, 0x47, 0x19, 0xA1, 0x4A, 0xC8, 0x8B, 0xCB,
};
constexpr unsigned char kDefaultDh1024Prime[] = {
    0x9D, 0x25, 0x39, 0x5C, 0xB4, 0x54, 0x8A, 0xFF, 0x25, 0xE6, 0xD6, 0x9F, 0x4C, 0xC3, 0xC1, 0x8D,
    0xA1, 0xFA, 0xBA, 0x88, 0x4C, 0x53, 0xA9, 0x74, 0xDA, 0xFA, 0xBA, 0x0B, 0x20, 0xBE, 0x40, 0xD7,
    0xBA, 0xE7, 0x1D, 0x70, 0x28, 0x61, 0x60, 0x4C, 0x49, 0x01, 0x5F, 0xD9, 0x0F, 0x60, 0x16, 0x3D,
    0xBA, 0xD3, 0xA9, 0x5E, 0xFA, 0x98, 0x64, 0x60, 0x26, 0x0E, 0x04, 0x75, 0xD8, 0x13, 0xD7, 0x31,
    0xB4, 0x8E, 0xAD, 0xEB, 0x9C, 0x57, 0x4C, 0x8F, 0x65, 0xF3, 0x90, 0x16, 0x31, 0xDC, 0x15, 0x6F,
    0x7D, 0x1D, 0x00, 0xAE, 0x76, 0xF2, 0xD1, 0x11, 0xD1, 0x4F, 0x88, 0x7B, 0x29, 0x9F, 0xF6, 0xCE,
    0x68, 0xEF, 0x57, 0xE7, 0x85, 0xF2, 0x40, 0x54, 0x1C, 0x12, 0x40, 0xA2, 0x35, 0x25, 0xCF, 0x12,
    0xA3, 0xE1, 0x07, 0x8E, 0xDB, 0x1D, 0xB4, 0x14, 0xFF, 0x57, 0xE7, 0x19, 0x8D, 0x51, 0x77, 0x83,
};
constexpr unsigned char kDefaultDhGenerator[] = {0x02};

void dh_release(void *p) { DH_free(static_cast<DH *>(p)); }

struct dh_free {
    void operator()(DH *d) const { DH_free(d); }
};
using dh_owner = std::unique_ptr<DH, dh_free>;

// The key's own record: keys are legacy-backed, so this is no cached copy.
DH *GetDH(VALUE self) {
    return const_cast<DH *>(EVP_PKEY_get0_DH(pkey_of_family(self, EVP_PKEY_DH, "DH")));
}

// ---- components ----------------------------------------------------------------------

void dh_read(const EVP_PKEY *pkey, const BIGNUM **c) {
    const DH *dh = EVP_PKEY_get0_DH(pkey);
    // The library's order is p, q, g, while the slots follow the names table: 0 is p, 1 is g, 2
    // and 3 are the key pair, and q sits last in slot 4.
    DH_get0_pqg(dh, &c[0], &c[4], &c[1]);
    DH_get0_key(dh, &c[2], &c[3]);
}

// The set0 calls take ownership of what they are given, but the numbers in the cache are only
// borrowed, so the record needs its own copies.
BIGNUM *dup(const BIGNUM *bn) { return bn ? BN_dup(bn) : nullptr; }

// p and g together (with the record's q, which has no writer); each half
// of the key pair on its own.
void *dh_build(const BIGNUM *const *c) {
    dh_owner dh(DH_new());
    if (!dh) return nullptr;
    // With only one of p and g the group is skipped, not refused, so the write succeeds and the
    // number waits in the cache.
    if (c[0] && c[1] && !DH_set0_pqg(dh.get(), dup(c[0]), dup(c[4]), dup(c[1]))) return nullptr;
    // Either half may be null here; DH_set0_key leaves a null half unset.
    if ((c[2] || c[3]) && !DH_set0_key(dh.get(), dup(c[2]), dup(c[3]))) return nullptr;
    return dh.release();
}

// Four components have readers and writers, and five are cached. The fifth is q, carried so that
// writing p or g does not lose it from the record.
constexpr pkey_components kDHComponents{
    EVP_PKEY_DH, "DH", &eDHError, 4, 5, {"p", "g", "pub_key", "priv_key"}, dh_read, dh_build, dh_release,
};

// ---- generation ----------------------------------------------------------------------

struct dh_generation final : pkey_generation {
    DH *dh;
    int size, gen;
    dh_generation(DH *d, int bits, int g) : dh(d), size(bits), gen(g) {}
    int run(BN_GENCB *cb) override { return DH_generate_parameters_ex(dh, size, gen, cb); }
};

dh_owner dh_generate(int size, int generator) {
    dh_owner dh(DH_new());
    if (!dh) return nullptr;
    dh_generation gen(dh.get(), size, generator);
    // The parameter search is the slow, interruptible part; the key pair is made afterwards, with
    // the lock held. Null means either step failed, while a block's exit leaves through
    // pkey_generate and never gets here.
    if (!pkey_generate(gen) || !DH_generate_key(dh.get())) return nullptr;
    return dh;
}

VALUE ossl_dh_s_generate(int argc, const VALUE *argv, VALUE klass) {
    VALUE size, gen;
    // The count returned by the scan tells whether a generator was passed; without one, 2 is used.
    int generator = kx_scan_args(argc, argv, "11", &size, &gen) == 2 ? NUM2INT(gen) : kDefaultGenerator;
    dh_owner dh = dh_generate(NUM2INT(size), generator);
    if (!dh) ossl_raise(eDHError, nullptr);
    VALUE obj = pkey_instance(klass, EVP_PKEY_DH, dh.get());
    if (!KTEST(obj)) ossl_raise(eDHError, nullptr);
    // The object owns the record now; keeping it in dh as well would free it twice.
    dh.release();
    return obj;
}

// ---- reading and writing ---------------------------------------------------------------

VALUE ossl_dh_initialize(int argc, const VALUE *argv, VALUE self) {
    VALUE arg, gen;
    // Fails early when the object holds no key, before time goes into generating or parsing.
    ossl_unwrap(self, "PKEY wasn't initialized!");
    kx_scan_args(argc, argv, "02", &arg, &gen);
    dh_owner dh;
    if (argc == 0) {
        // No arguments make an empty record, to be filled through the component writers.
        dh.reset(DH_new());
    } else if (FIXNUM_P(arg)) {
        // An integer is a size in bits and starts a generation; anything else is parsed as encoded
        // parameters.
        dh = dh_generate(NUM2INT(arg), NIL_P(gen) ? kDefaultGenerator : NUM2INT(gen));
    } else {
        arg = ossl_to_der_if_possible(arg);
        bio_owner bio = pkey_input(arg);
        dh.reset(PEM_read_bio_DHparams(bio.get(), nullptr, pkey_no_passphrase, nullptr));
        if (!dh) {
            // The PEM attempt has consumed input and queued errors, so the DER attempt needs a
            // fresh start.
            pkey_rewind(bio.get());
            dh.reset(d2i_DHparams_bio(bio.get(), nullptr));
        }
        KB_GC_GUARD(arg);
    }
    if (!dh) ossl_raise(eDHError, nullptr);
    // pkey_replace takes the record over and frees it with dh_release if the assignment fails.
    pkey_replace(self, EVP_PKEY_DH, dh.release(), dh_release, eDHError);
    return self;
}

VALUE ossl_dh_is_public(VALUE self) {
    const BIGNUM *pub;
    DH_get0_key(GetDH(self), &pub, nullptr);
    return pub ? Qtrue : Qfalse;
}

VALUE ossl_dh_is_private(VALUE self) {
    DH *dh = GetDH(self);
    const BIGNUM *priv;
    DH_get0_key(dh, nullptr, &priv);
    // A key held by an engine counts as private even though its number cannot be seen here.
    return priv || DH_get0_engine(dh) ? Qtrue : Qfalse;
}

// Writes the parameters alone. A key read back from this PEM has p and g but no key pair, so
// public? and private? both answer false.
VALUE ossl_dh_export(VALUE self) {
    DH *dh = GetDH(self);
    bio_owner out = pkey_output(eDHError);
    if (!PEM_write_bio_DHparams(out.get(), dh)) ossl_raise(eDHError, nullptr);
    // The stream is handed over here, so out must let go of it.
    return ossl_membio2str(out.release());
}

VALUE ossl_dh_to_der(VALUE self) { return pkey_der<DH>(GetDH(self), i2d_DHparams, eDHError); }

VALUE ossl_dh_to_text(VALUE self) {
    DH *dh = GetDH(self);
    bio_owner out = pkey_output(eDHError);
    if (!DHparams_print(out.get(), dh)) ossl_raise(eDHError, nullptr);
    return ossl_membio2str(out.release());
}

VALUE ossl_dh_to_public_key(VALUE self) {
    // DHparams_dup copies the domain parameters only. Despite the method's name, the result
    // carries neither pub_key nor priv_key.
    dh_owner params(DHparams_dup(GetDH(self)));
    VALUE obj = pkey_instance(kx_obj_class(self), EVP_PKEY_DH, params.get());
    if (!KTEST(obj)) ossl_raise(eDHError, nullptr);
    params.release();
    return obj;
}

VALUE ossl_dh_check_params(VALUE self) {
    int codes = 0;
    // A zero return means the check itself could not be done, which also answers false. After a
    // completed check, any bit set in codes marks a failed test.
    if (!DH_check(GetDH(self), &codes)) {
        ERR_clear_error();
        return Qfalse;
    }
    return codes == 0 ? Qtrue : Qfalse;
}

VALUE ossl_dh_generate_key(VALUE self) {
    // A private number already present is kept and only the public one is computed from it;
    // otherwise both are made.
    if (!DH_generate_key(GetDH(self))) ossl_raise(eDHError, "Failed to generate key");
    // The pair was written straight into the record. A cache from an earlier write lacks it, and
    // the next component write would build a record without the new pair.
    pkey_components_forget(self);
    return self;
}

VALUE ossl_dh_compute_key(VALUE self, VALUE peer) {
    DH *dh = GetDH(self);
    ossl_bn_arg pub(peer);
    // DH_size is the modulus length in bytes, the longest possible secret: 128 for a 1024-bit
    // modulus.
    VALUE secret = kx_str_new(nullptr, DH_size(dh));
    int len = DH_compute_key(reinterpret_cast<unsigned char *>(KSTRING_PTR(secret)), pub.get(), dh);
    // 3.0 reports a refusal (a modulus too small, a peer value out of range) as 0.
    if (len <= 0) ossl_raise(eDHError, nullptr);
    // DH_compute_key drops leading zero bytes, so the secret can be shorter than the modulus, such
    // as 127 bytes out of 128. Without the cut, unused buffer bytes would follow it.
    kx_str_set_len(secret, len);
    return secret;
}

VALUE ossl_dh_get_params(VALUE self) { return pkey_component_params(self, kDHComponents); }

DH *ossl_create_dh(const unsigned char *p, int plen, const unsigned char *g, int glen) {
    dh_owner dh(DH_new());
    if (!dh) ossl_raise(eDHError, nullptr);
    BIGNUM *bp = BN_bin2bn(p, plen, nullptr), *bg = BN_bin2bn(g, glen, nullptr);
    // On success the record owns both numbers. On failure they are still ours, and BN_free accepts
    // the null left by a failed conversion.
    if (!bp || !bg || !DH_set0_pqg(dh.get(), bp, nullptr, bg)) {
        BN_free(bp);
        BN_free(bg);
        ossl_raise(eDHError, nullptr);
    }
    return dh.release();
}

}  // namespace

VALUE ossl_dh_new(EVP_PKEY *key) { return pkey_family_new(key, EVP_PKEY_DH); }

void Init_ossl_dh() {
    kx_global_variable(&cDH);
    kx_global_variable(&eDHError);
    // Defined before the default sets at the end, since ossl_create_dh raises this class on
    // failure.
    eDHError = kx_define_class_under(mPKey, "DHError", ePKeyError);
    cDH = kx_define_class_under(mPKey, "DH", cPKey);
    kx_define_singleton_method(cDH, "generate", KX_METHOD_FUNC(ossl_dh_s_generate), -1);
    kx_define_method(cDH, "initialize", KX_METHOD_FUNC(ossl_dh_initialize), -1);
    kx_define_method(cDH, "public?", KX_METHOD_FUNC(ossl_dh_is_public), 0);
    kx_define_method(cDH, "private?", KX_METHOD_FUNC(ossl_dh_is_private), 0);
    kx_define_method(cDH, "to_text", KX_METHOD_FUNC(ossl_dh_to_text), 0);
    kx_define_method(cDH, "export", KX_METHOD_FUNC(ossl_dh_export), 0);
    kx_define_alias(cDH, "to_pem", "export");
    kx_define_alias(cDH, "to_s", "export");
    kx_define_method(cDH, "to_der", KX_METHOD_FUNC(ossl_dh_to_der), 0);
    kx_define_method(cDH, "public_key", KX_METHOD_FUNC(ossl_dh_to_public_key), 0);
    kx_define_method(cDH, "params_ok?", KX_METHOD_FUNC(ossl_dh_check_params), 0);
    kx_define_method(cDH, "generate_key!", KX_METHOD_FUNC(ossl_dh_generate_key), 0);
    kx_define_method(cDH, "compute_key", KX_METHOD_FUNC(ossl_dh_compute_key), 1);
    // Adds readers and writers for p, g, pub_key and priv_key; q gets none because the definitions
    // stop at count.
    pkey_define_components<kDHComponents>(cDH);
    kx_define_method(cDH, "params", KX_METHOD_FUNC(ossl_dh_get_params), 0);
    OSSL_DEFAULT_DH_512 = ossl_create_dh(kDefaultDh512Prime, sizeof kDefaultDh512Prime, kDefaultDhGenerator,
                                         sizeof kDefaultDhGenerator);
    OSSL_DEFAULT_DH_1024 = ossl_create_dh(kDefaultDh1024Prime, sizeof kDefaultDh1024Prime, kDefaultDhGenerator,
                                          sizeof kDefaultDhGenerator);
}
