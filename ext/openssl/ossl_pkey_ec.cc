// OpenSSL::PKey::EC: elliptic-curve keys on a named or explicit curve,
// their PEM and DER forms, generation and checks, ECDH and ECDSA; and the
// initialiser of the key, group and point classes.
#include <openssl/pem.h>

#include <optional>
#include <vector>

#include "ossl_pkey_ec.h"

// Puts methods on EC keys that fetch the EC_KEY through GetEC and work on it in place. A key
// starts empty, as a copy, from PEM or DER data, or from a curve name, and the receiver's EVP_PKEY
// then owns it. The Group object handed out by the group getter borrows the key's own EC_GROUP and
// is cached in "@group"; that cache is how the setter finds the object it has to detach before the
// old group is freed. Init_ossl_ec also creates the Group and Point classes before calling the two
// initialisers that fill them.
VALUE cEC = Qnil, eECError = Qnil;

namespace {

struct ec_free {
    void operator()(EC_KEY *k) const { EC_KEY_free(k); }
};
using ec_owner = std::unique_ptr<EC_KEY, ec_free>;

// The key's own record: keys are legacy-backed, so this is no cached copy.
EC_KEY *GetEC(VALUE self) {
    EVP_PKEY *pkey = pkey_of_family(self, EVP_PKEY_EC, "EC PKEY");
    auto *ec = const_cast<EC_KEY *>(EVP_PKEY_get0_EC_KEY(pkey));
    // The type check alone does not prove that a record is there, so a null one raises here and
    // callers can use the result unchecked.
    if (!ec) ossl_raise(eECError, "EC_KEY is not initialized");
    return ec;
}

VALUE ossl_s_builtin_curves(VALUE) {
    // With no buffer the library only reports how many curves it knows; the second call fills a
    // vector of that size.
    size_t count = EC_get_builtin_curves(nullptr, 0);
    std::vector<EC_builtin_curve> curves(count);
    if (count == 0 || EC_get_builtin_curves(curves.data(), count) == 0)
        ossl_raise(kx_eRuntimeError, "EC_get_builtin_curves");
    VALUE list = kx_ary_new();
    for (const EC_builtin_curve &c : curves)
        kx_ary_push(list, kx_ary_new3(2, kx_str_new_cstr(OBJ_nid2sn(c.nid)),
                                      c.comment ? kx_str_new_cstr(c.comment) : Qnil));
    return list;
}

using ec_reader = EC_KEY *(*)(BIO *, const char *);

EC_KEY *read_pem_private(BIO *bio, const char *pass) {
    return PEM_read_bio_ECPrivateKey(bio, nullptr, ossl_pem_passwd_cb, const_cast<char *>(pass));
}
EC_KEY *read_pem_public(BIO *bio, const char *pass) {
    return PEM_read_bio_EC_PUBKEY(bio, nullptr, ossl_pem_passwd_cb, const_cast<char *>(pass));
}
EC_KEY *read_der_private(BIO *bio, const char *) { return d2i_ECPrivateKey_bio(bio, nullptr); }
EC_KEY *read_der_public(BIO *bio, const char *) { return d2i_EC_PUBKEY_bio(bio, nullptr); }

// PEM is tried before DER and private before public: a PEM public key fails at index 0 and is read
// at index 1.
constexpr ec_reader kReadOrder[] = {read_pem_private, read_pem_public, read_der_private, read_der_public};

// A key read from PEM or DER, else a key on the built-in curve of that name.
ec_owner ec_from_data(VALUE arg, VALUE pass) {
    const char *phrase = pkey_passphrase(&pass);
    ec_owner ec;
    {
        bio_owner bio = pkey_input(arg);
        for (size_t i = 0; i < std::size(kReadOrder) && !ec; i++) {
            if (i) pkey_rewind(bio.get());
            ec.reset(kReadOrder[i](bio.get(), phrase));
        }
    }
    KB_GC_GUARD(pass);
    if (ec) return ec;
    // No reader accepted the data, so it is taken as a short name such as prime256v1.
    const char *name = kx_string_value_cstr(&arg);
    int nid = OBJ_sn2nid(name);
    // Clears what the failed readers queued before an error about the name is raised, so that
    // decoding errors do not get mixed into it.
    ERR_clear_error();
    if (nid == NID_undef) ossl_raise(eECError, "unknown curve name (%s)\n", name);
    ec.reset(EC_KEY_new_by_curve_name(nid));
    if (!ec) ossl_raise(eECError, "unable to create curve (%s)\n", name);
    // Makes later exports write the curve's identifier instead of its full parameters.
    EC_KEY_set_asn1_flag(ec.get(), OPENSSL_EC_NAMED_CURVE);
    EC_KEY_set_conv_form(ec.get(), POINT_CONVERSION_UNCOMPRESSED);
    KB_GC_GUARD(arg);
    return ec;
}

VALUE ossl_ec_key_initialize(int argc, const VALUE *argv, VALUE self) {
    auto *pkey = static_cast<EVP_PKEY *>(ossl_unwrap(self, "PKEY wasn't initialized!"));
    // A second initialize would replace the record under objects that borrow from it, such as a
    // cached Group, so only a key with no type yet is accepted.
    if (EVP_PKEY_get_base_id(pkey) != NID_undef) ossl_raise(eECError, "EC_KEY already initialized");
    VALUE arg, pass;
    kx_scan_args(argc, argv, "02", &arg, &pass);
    ec_owner ec;
    // A Group argument also starts from an empty EC_KEY; its curve is put in at the end through
    // group=, which needs the record already assigned to self.
    if (NIL_P(arg) || KTEST(kx_obj_is_kind_of(arg, cEC_GROUP))) ec.reset(EC_KEY_new());
    else if (KTEST(kx_obj_is_kind_of(arg, cEC))) ec.reset(EC_KEY_dup(GetEC(arg)));
    else ec = ec_from_data(arg, pass);
    if (!ec) ossl_raise(eECError, nullptr);
    if (!EVP_PKEY_assign(pkey, EVP_PKEY_EC, ec.get())) ossl_raise(eECError, "EVP_PKEY_assign_EC_KEY");
    // The EVP_PKEY owns the record only after a successful assign: releasing earlier would leak it
    // on failure, and not releasing at all would free it twice.
    ec.release();
    kx_iv_set(self, "@group", Qnil);
    if (KTEST(kx_obj_is_kind_of(arg, cEC_GROUP))) kx_funcall(self, kx_intern("group="), 1, arg);
    return self;
}

VALUE ossl_ec_key_get_group(VALUE self) {
    EC_KEY *ec = GetEC(self);
    VALUE cached = kx_iv_get(self, "@group");
    // There is one Group object per key group. The setter can detach only the object stored here,
    // so a second borrower would be left with a freed pointer.
    if (!NIL_P(cached)) return cached;
    const EC_GROUP *group = EC_KEY_get0_group(ec);
    if (!group) return Qnil;
    // The Group holds self in its "@key", which keeps the key, and so the borrowed group, alive
    // while the Group is in use.
    VALUE obj = ec_group_borrowed(group, self);
    kx_iv_set(self, "@group", obj);
    return obj;
}

// The new group is copied before the key lets its own go: the argument may
// be the very Group this key handed out, borrowing the group being replaced.
VALUE ossl_ec_key_set_group(VALUE self, VALUE group_v) {
    EC_KEY *ec = GetEC(self);
    std::unique_ptr<EC_GROUP, void (*)(EC_GROUP *)> copy(EC_GROUP_dup(GetECGroupPtr(group_v)), EC_GROUP_free);
    if (!copy) ossl_raise(eECError, "EC_KEY_set_group");
    VALUE old = kx_iv_get(self, "@group");
    // EC_KEY_set_group frees the group that the old object points to, so that object must forget
    // it first. After key.group = key.group the argument itself is detached and reports that it is
    // not initialized.
    if (!NIL_P(old)) ec_group_detach(old);
    kx_iv_set(self, "@group", Qnil);
    // The library stores a duplicate of its own, so copy is still freed on return.
    if (EC_KEY_set_group(ec, copy.get()) != 1) ossl_raise(eECError, "EC_KEY_set_group");
    return group_v;
}

VALUE ossl_ec_key_get_private_key(VALUE self) {
    const BIGNUM *bn = EC_KEY_get0_private_key(GetEC(self));
    return bn ? ossl_bn_new(bn) : Qnil;
}

// The library reports removing a value (nil) as 0.
VALUE ossl_ec_key_set_private_key(VALUE self, VALUE value) {
    EC_KEY *ec = GetEC(self);
    // Declared outside the nil test because bn points into it until the library call is done.
    std::optional<ossl_bn_arg> number;
    if (!NIL_P(value)) number.emplace(value);
    const BIGNUM *bn = number ? number->get() : nullptr;
    int result = EC_KEY_set_private_key(ec, bn);
    // With nil, bn is null and a result of 0 is accepted; with a number, 0 raises.
    if (result != 1 && !(result == 0 && !bn)) ossl_raise(eECError, "EC_KEY_set_private_key");
    return value;
}

VALUE ossl_ec_key_get_public_key(VALUE self) {
    const EC_POINT *point = EC_KEY_get0_public_key(GetEC(self));
    if (!point) return Qnil;
    // Asked for through the method, so the cached Group is reused and the returned Point can name
    // its curve by it.
    VALUE group = kx_funcall(self, kx_intern("group"), 0);
    if (NIL_P(group)) ossl_raise(eECError, "EC_KEY_get0_get0_group (has public_key but no group???");
    return ossl_ec_point_dup(point, group);
}

VALUE ossl_ec_key_set_public_key(VALUE self, VALUE value) {
    EC_KEY *ec = GetEC(self);
    const EC_POINT *point = NIL_P(value) ? nullptr : GetECPointPtr(value);
    int result = EC_KEY_set_public_key(ec, point);
    if (result != 1 && !(result == 0 && !point)) ossl_raise(eECError, "EC_KEY_set_public_key");
    return value;
}

VALUE ossl_ec_key_is_private_key(VALUE self) { return EC_KEY_get0_private_key(GetEC(self)) ? Qtrue : Qfalse; }
VALUE ossl_ec_key_is_public_key(VALUE self) { return EC_KEY_get0_public_key(GetEC(self)) ? Qtrue : Qfalse; }

VALUE ossl_ec_key_generate_key(VALUE self) {
    // Needs a group to be set; it writes a new pair into the existing record, replacing any old
    // one.
    if (EC_KEY_generate_key(GetEC(self)) != 1) ossl_raise(eECError, "EC_KEY_generate_key");
    return self;
}

// Never returns false: an invalid key raises.
VALUE ossl_ec_key_check_key(VALUE self) {
    if (EC_KEY_check_key(GetEC(self)) != 1) ossl_raise(eECError, "EC_KEY_check_key");
    return Qtrue;
}

// Capacity in bytes, not the length of the result: a secret is as long as a field element, so on a
// 256-bit curve the string is cut from 1024 to 32.
constexpr int kSecretBuffer = 1024;

VALUE ossl_ec_key_dh_compute_key(VALUE self, VALUE peer) {
    EC_KEY *ec = GetEC(self);
    const EC_POINT *point = GetECPointPtr(peer);
    VALUE secret = kx_str_new(nullptr, kSecretBuffer);
    // With no derivation function the result is the raw x coordinate of the shared point.
    int len = ECDH_compute_key(KSTRING_PTR(secret), kSecretBuffer, point, ec, nullptr);
    if (len < 0) ossl_raise(eECError, "ECDH_compute_key");
    kx_str_resize(secret, len);
    return secret;
}

VALUE ossl_ec_key_dsa_sign_asn1(VALUE self, VALUE digest) {
    EC_KEY *ec = GetEC(self);
    kx_string_value(&digest);
    if (!EC_KEY_get0_private_key(ec)) ossl_raise(eECError, "Private EC key needed!");
    // ECDSA_size is the maximum; the real DER length comes back in len and the string is shortened
    // to it.
    VALUE sig = kx_str_new(nullptr, ECDSA_size(ec) + 16);
    unsigned int len = 0;
    int ok = ECDSA_sign(0, reinterpret_cast<const unsigned char *>(KSTRING_PTR(digest)),
                        static_cast<int>(KSTRING_LEN(digest)), reinterpret_cast<unsigned char *>(KSTRING_PTR(sig)),
                        &len, ec);
    KB_GC_GUARD(digest);
    if (ok != 1) ossl_raise(eECError, "ECDSA_sign");
    kx_str_resize(sig, len);
    return sig;
}

VALUE ossl_ec_key_dsa_verify_asn1(VALUE self, VALUE digest, VALUE sig) {
    EC_KEY *ec = GetEC(self);
    kx_string_value(&digest);
    kx_string_value(&sig);
    int ok = ECDSA_verify(0, reinterpret_cast<const unsigned char *>(KSTRING_PTR(digest)),
                          static_cast<int>(KSTRING_LEN(digest)),
                          reinterpret_cast<const unsigned char *>(KSTRING_PTR(sig)), static_cast<int>(KSTRING_LEN(sig)),
                          ec);
    KB_GC_GUARD(digest);
    KB_GC_GUARD(sig);
    if (ok == 1) return Qtrue;
    if (ok == 0) {
        // A mismatch is a normal answer, so its queued errors are dropped; a negative result, such
        // as for a malformed signature, raises below.
        ERR_clear_error();
        return Qfalse;
    }
    ossl_raise(eECError, "ECDSA_verify");
}

VALUE ossl_ec_key_to_string(VALUE self, VALUE cipher, VALUE pass, bool pem) {
    EC_KEY *ec = GetEC(self);
    // This check and the next apply to private keys as well, so one with no public value cannot be
    // exported.
    if (!EC_KEY_get0_public_key(ec)) ossl_raise(eECError, "can't export - no public key set");
    if (EC_KEY_check_key(ec) != 1) ossl_raise(eECError, "can't export - EC_KEY_check_key failed");
    bool priv = EC_KEY_get0_private_key(ec) != nullptr;
    bio_owner out = pkey_output(eECError);
    int ok;
    // Only this branch uses cipher and pass; a public key ignores them, and ossl_ec_key_to_der
    // passes nil for both.
    if (pem && priv) {
        const EVP_CIPHER *ciph = NIL_P(cipher) ? nullptr : GetCipherPtr(cipher);
        const char *phrase = pkey_export_passphrase(cipher, &pass);
        ok = PEM_write_bio_ECPrivateKey(out.get(), ec, ciph, nullptr, 0, ossl_pem_passwd_cb,
                                        const_cast<char *>(phrase));
        KB_GC_GUARD(pass);
    } else if (pem) {
        ok = PEM_write_bio_EC_PUBKEY(out.get(), ec);
    } else {
        ok = priv ? i2d_ECPrivateKey_bio(out.get(), ec) : i2d_EC_PUBKEY_bio(out.get(), ec);
    }
    if (ok != 1) ossl_raise(eECError, "outlen=%d", ok);
    return ossl_membio2str(out.release());
}

VALUE ossl_ec_key_export(int argc, const VALUE *argv, VALUE self) {
    VALUE cipher, pass;
    kx_scan_args(argc, argv, "02", &cipher, &pass);
    return ossl_ec_key_to_string(self, cipher, pass, true);
}

VALUE ossl_ec_key_to_der(VALUE self) { return ossl_ec_key_to_string(self, Qnil, Qnil, false); }

VALUE ossl_ec_key_to_text(VALUE self) {
    EC_KEY *ec = GetEC(self);
    bio_owner out = pkey_output(eECError);
    if (!EC_KEY_print(out.get(), ec, 0)) ossl_raise(eECError, "EC_KEY_print");
    return ossl_membio2str(out.release());
}

// Objects that share library records with others cannot be duplicated.
void no_copy(VALUE klass) {
    for (const char *name : {"copy", "clone", "dup", "initialize_copy"}) kx_undef_method(klass, name);
}

}  // namespace

VALUE ossl_ec_new(EVP_PKEY *key) { return pkey_family_new(key, EVP_PKEY_EC); }

void Init_ossl_ec() {
    // All six are registered here, including the group and point variables that this file does not
    // define, before any of them gets its class.
    for (VALUE *v : {&cEC, &eECError, &cEC_GROUP, &eEC_GROUP, &cEC_POINT, &eEC_POINT}) kx_global_variable(v);
    eECError = kx_define_class_under(mPKey, "ECError", ePKeyError);
    cEC = kx_define_class_under(mPKey, "EC", cPKey);
    cEC_GROUP = kx_define_class_under(cEC, "Group", kx_cObject);
    cEC_POINT = kx_define_class_under(cEC, "Point", kx_cObject);
    eEC_GROUP = kx_define_class_under(cEC_GROUP, "Error", eOSSLError);
    eEC_POINT = kx_define_class_under(cEC_POINT, "Error", eOSSLError);
    kx_define_const(cEC, "NAMED_CURVE", INT2NUM(OPENSSL_EC_NAMED_CURVE));
    kx_define_singleton_method(cEC, "builtin_curves", KX_METHOD_FUNC(ossl_s_builtin_curves), 0);
    kx_define_method(cEC, "initialize", KX_METHOD_FUNC(ossl_ec_key_initialize), -1);
    kx_define_method(cEC, "group", KX_METHOD_FUNC(ossl_ec_key_get_group), 0);
    kx_define_method(cEC, "group=", KX_METHOD_FUNC(ossl_ec_key_set_group), 1);
    kx_define_method(cEC, "private_key", KX_METHOD_FUNC(ossl_ec_key_get_private_key), 0);
    kx_define_method(cEC, "private_key=", KX_METHOD_FUNC(ossl_ec_key_set_private_key), 1);
    kx_define_method(cEC, "public_key", KX_METHOD_FUNC(ossl_ec_key_get_public_key), 0);
    kx_define_method(cEC, "public_key=", KX_METHOD_FUNC(ossl_ec_key_set_public_key), 1);
    kx_define_method(cEC, "private_key?", KX_METHOD_FUNC(ossl_ec_key_is_private_key), 0);
    kx_define_method(cEC, "public_key?", KX_METHOD_FUNC(ossl_ec_key_is_public_key), 0);
    kx_define_method(cEC, "generate_key", KX_METHOD_FUNC(ossl_ec_key_generate_key), 0);
    kx_define_method(cEC, "check_key", KX_METHOD_FUNC(ossl_ec_key_check_key), 0);
    kx_define_method(cEC, "dh_compute_key", KX_METHOD_FUNC(ossl_ec_key_dh_compute_key), 1);
    kx_define_method(cEC, "dsa_sign_asn1", KX_METHOD_FUNC(ossl_ec_key_dsa_sign_asn1), 1);
    kx_define_method(cEC, "dsa_verify_asn1", KX_METHOD_FUNC(ossl_ec_key_dsa_verify_asn1), 2);
    kx_define_method(cEC, "export", KX_METHOD_FUNC(ossl_ec_key_export), -1);
    kx_define_alias(cEC, "to_pem", "export");
    kx_define_method(cEC, "to_der", KX_METHOD_FUNC(ossl_ec_key_to_der), 0);
    kx_define_method(cEC, "to_text", KX_METHOD_FUNC(ossl_ec_key_to_text), 0);
    // These add methods to classes that must already exist, so they follow the definitions above.
    Init_ossl_ec_group();
    Init_ossl_ec_point();
    for (VALUE klass : {cEC, cEC_GROUP, cEC_POINT}) no_copy(klass);
}
