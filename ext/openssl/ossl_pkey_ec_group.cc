// OpenSSL::PKey::EC::Group: a curve with its generator, from a curve name,
// PEM or DER parameters, an explicit field with coefficients, a curve
// method or another group; its parameters, comparison and encodings.
#include <openssl/pem.h>

#include "ossl_pkey_ec.h"

// Makes curves usable as Group objects, each backed by an ossl_ec_group record that is allocated
// empty and then filled by initialize or by ec_group_borrowed. Methods mostly reach the EC_GROUP
// through ec_group_of for the receiver and through GetECGroupPtr, with a kind test, for arguments;
// both raise when the record is empty. A borrowed record points at the group inside an EC key, so
// setters called on it change that key's curve. Init_ossl_ec_group must run once the class exists,
// and it also fills the symbol IDs that arguments are compared against.
VALUE cEC_GROUP = Qnil, eEC_GROUP = Qnil;

namespace {

ID s_GFp, s_GF2m, s_GFp_simple, s_GFp_mont, s_GFp_nist, s_GF2m_simple, ID_uncompressed, ID_compressed, ID_hybrid;

constexpr const char kNotInitialised[] = "EC_GROUP is not initialized";

void ossl_ec_group_free(void *p) {
    auto *rec = static_cast<ossl_ec_group *>(p);
    // A borrowed group belongs to the key and is freed with it; the record itself is freed in both
    // cases.
    if (rec->group && !rec->dont_free) EC_GROUP_clear_free(rec->group);
    kestrin_xfree(rec);
}

// The object exists before its record, so a failing allocation leaks
// neither; an object left without one reports the missing record.
VALUE ossl_ec_group_alloc(VALUE klass) {
    VALUE obj = kx_data_object_alloc(klass, nullptr, nullptr, ossl_ec_group_free);
    auto *rec = static_cast<ossl_ec_group *>(kestrin_xmalloc(sizeof(ossl_ec_group)));
    *rec = ossl_ec_group{nullptr, 0};
    DATA_PTR(obj) = rec;
    return obj;
}

struct group_free {
    void operator()(EC_GROUP *g) const { EC_GROUP_clear_free(g); }
};
using group_owner = std::unique_ptr<EC_GROUP, group_free>;

// Turns the symbol into one of the library's arithmetic implementations; a new group made from one
// has no field or coefficients yet.
const EC_METHOD *curve_method(ID id) {
    if (id == s_GFp_simple) return EC_GFp_simple_method();
    if (id == s_GFp_mont) return EC_GFp_mont_method();
    if (id == s_GFp_nist) return EC_GFp_nist_method();
    if (id == s_GF2m_simple) return EC_GF2m_simple_method();
    ossl_raise(kx_eArgError, "unknown symbol, must be :GFp_simple, :GFp_mont, :GFp_nist or :GF2m_simple");
}

// PEM or DER ECParameters, else the built-in curve of that short name.
group_owner group_from_data(VALUE arg) {
    group_owner group;
    {
        bio_owner bio = pkey_input(arg);
        group.reset(PEM_read_bio_ECPKParameters(bio.get(), nullptr, pkey_no_passphrase, nullptr));
        if (!group) {
            // The PEM attempt has read ahead, so the DER attempt has to start again from the first
            // byte.
            pkey_rewind(bio.get());
            group.reset(d2i_ECPKParameters_bio(bio.get(), nullptr));
        }
    }
    // The input was closed at the end of the block above, so arg stays alive for as long as its
    // bytes may be read.
    KB_GC_GUARD(arg);
    if (group) return group;
    // Data in neither form is taken as a name: "prime256v1" gets its number from OBJ_sn2nid, while
    // an unknown word gives NID_undef and raises.
    const char *name = kx_string_value_cstr(&arg);
    int nid = OBJ_sn2nid(name);
    // The lookup follows two failed decodes, whose errors would otherwise stay queued.
    ERR_clear_error();
    if (nid == NID_undef) ossl_raise(eEC_GROUP, "unknown curve name (%s)", name);
    group.reset(EC_GROUP_new_by_curve_name(nid));
    if (!group) ossl_raise(eEC_GROUP, "unable to create curve (%s)", name);
    EC_GROUP_set_asn1_flag(group.get(), OPENSSL_EC_NAMED_CURVE);
    EC_GROUP_set_point_conversion_form(group.get(), POINT_CONVERSION_UNCOMPRESSED);
    return group;
}

group_owner group_from_field(VALUE field, VALUE p, VALUE a, VALUE b) {
    if (!SYMBOL_P(field)) ossl_raise(kx_eArgError, "unknown argument, must be :GFp or :GF2m");
    ossl_bn_arg p_bn(p), a_bn(a), b_bn(b);
    ID id = SYM2ID(field);
    // Both constructors share this signature; for GF2m, p is the reduction polynomial and not a
    // prime.
    EC_GROUP *(*make)(const BIGNUM *, const BIGNUM *, const BIGNUM *, BN_CTX *);
    if (id == s_GFp) make = EC_GROUP_new_curve_GFp;
    else if (id == s_GF2m) make = EC_GROUP_new_curve_GF2m;
    else ossl_raise(kx_eArgError, "unknown symbol, must be :GFp or :GF2m");
    group_owner group(make(p_bn.get(), a_bn.get(), b_bn.get(), ossl_bn_ctx));
    if (!group) ossl_raise(eEC_GROUP, "EC_GROUP_new_by_GF*");
    return group;
}

VALUE ossl_ec_group_initialize(int argc, const VALUE *argv, VALUE self) {
    ossl_ec_group *rec = ec_group_record(self);
    // Refusing a second call keeps the record from losing a group it owns or borrows.
    if (rec->group) ossl_raise(kx_eRuntimeError, "EC_GROUP is already initialized");
    VALUE arg1, arg2, arg3, arg4;
    group_owner group;
    // One to four arguments pass the scan, but only one or four are meaningful: two or three reach
    // the default case and raise.
    switch (kx_scan_args(argc, argv, "13", &arg1, &arg2, &arg3, &arg4)) {
    case 1:
        if (SYMBOL_P(arg1)) {
            group.reset(EC_GROUP_new(curve_method(SYM2ID(arg1))));
            if (!group) ossl_raise(eEC_GROUP, "EC_GROUP_new");
        } else if (KTEST(kx_obj_is_kind_of(arg1, cEC_GROUP))) {
            // A copy, so the new Group owns its curve even when arg1 merely borrows one from a
            // key.
            group.reset(EC_GROUP_dup(GetECGroupPtr(arg1)));
            if (!group) ossl_raise(eEC_GROUP, "EC_GROUP_dup");
        } else {
            group = group_from_data(arg1);
        }
        break;
    case 4:
        group = group_from_field(arg1, arg2, arg3, arg4);
        break;
    default:
        ossl_raise(kx_eArgError, "wrong number of arguments");
    }
    // Stored last, so a failure above leaves the record empty and never holding a half-built
    // curve.
    rec->group = group.release();
    return self;
}

VALUE ossl_ec_group_eql(VALUE self, VALUE other) { return ec_group_equal(self, other) ? Qtrue : Qfalse; }

VALUE ossl_ec_group_get_generator(VALUE self) {
    const EC_POINT *gen = EC_GROUP_get0_generator(ec_group_of(self));
    if (!gen) ossl_raise(eEC_POINT, "EC_POINT_dup");
    return ossl_ec_point_dup(gen, self);
}

VALUE ossl_ec_group_set_generator(VALUE self, VALUE generator, VALUE order, VALUE cofactor) {
    EC_GROUP *group = ec_group_of(self);
    const EC_POINT *point = GetECPointPtr(generator);
    ossl_bn_arg order_bn(order), cofactor_bn(cofactor);
    int ok = EC_GROUP_set_generator(group, point, order_bn.get(), cofactor_bn.get());
    if (ok != 1) ossl_raise(eEC_GROUP, "EC_GROUP_set_generator");
    return self;
}

// The library getter is a template argument, so order and cofactor share one body; it writes
// straight into the number of a freshly made BN object.
template <int (*get)(const EC_GROUP *, BIGNUM *, BN_CTX *)>
VALUE group_number(VALUE self, const char *failure) {
    EC_GROUP *group = ec_group_of(self);
    VALUE bn = ossl_bn_new(nullptr);
    if (get(group, GetBNPtr(bn), ossl_bn_ctx) != 1) ossl_raise(eEC_GROUP, "%s", failure);
    return bn;
}

VALUE ossl_ec_group_get_order(VALUE self) { return group_number<EC_GROUP_get_order>(self, "EC_GROUP_get_order"); }
VALUE ossl_ec_group_get_cofactor(VALUE self) {
    return group_number<EC_GROUP_get_cofactor>(self, "EC_GROUP_get_cofactor");
}

VALUE ossl_ec_group_get_curve_name(VALUE self) {
    // Reads the record directly because an empty group answers nil here, where ec_group_of would
    // raise.
    const EC_GROUP *group = ec_group_record(self)->group;
    if (!group) return Qnil;
    // A curve without a name has NID_undef, for which the library's short name is UNDEF, so the
    // caller gets that string and not nil.
    return kx_str_new_cstr(OBJ_nid2sn(EC_GROUP_get_curve_name(group)));
}

VALUE ossl_ec_group_get_asn1_flag(VALUE self) { return INT2NUM(EC_GROUP_get_asn1_flag(ec_group_of(self))); }

VALUE ossl_ec_group_set_asn1_flag(VALUE self, VALUE flag) {
    EC_GROUP_set_asn1_flag(ec_group_of(self), NUM2INT(flag));
    return flag;
}

VALUE ossl_ec_group_get_point_conversion_form(VALUE self) {
    point_conversion_form_t form = EC_GROUP_get_point_conversion_form(ec_group_of(self));
    switch (form) {
    case POINT_CONVERSION_UNCOMPRESSED: return ID2SYM(ID_uncompressed);
    case POINT_CONVERSION_COMPRESSED: return ID2SYM(ID_compressed);
    case POINT_CONVERSION_HYBRID: return ID2SYM(ID_hybrid);
    }
    ossl_raise(eEC_GROUP, "unsupported point conversion form: %d, this module should be updated",
               static_cast<int>(form));
}

VALUE ossl_ec_group_set_point_conversion_form(VALUE self, VALUE form) {
    EC_GROUP *group = ec_group_of(self);
    // SYM2ID is meant for symbols only, so other values get 0 and each comparison repeats the
    // SYMBOL_P test; a string "compressed" therefore ends in the argument error.
    ID id = SYMBOL_P(form) ? SYM2ID(form) : 0;
    point_conversion_form_t code;
    if (SYMBOL_P(form) && id == ID_uncompressed) code = POINT_CONVERSION_UNCOMPRESSED;
    else if (SYMBOL_P(form) && id == ID_compressed) code = POINT_CONVERSION_COMPRESSED;
    else if (SYMBOL_P(form) && id == ID_hybrid) code = POINT_CONVERSION_HYBRID;
    else ossl_raise(kx_eArgError, "form must be :compressed, :uncompressed, or :hybrid");
    EC_GROUP_set_point_conversion_form(group, code);
    return form;
}

VALUE ossl_ec_group_get_seed(VALUE self) {
    EC_GROUP *group = ec_group_of(self);
    size_t len = EC_GROUP_get_seed_len(group);
    // A missing seed is reported as nil and not as an empty string.
    if (len == 0) return Qnil;
    return kx_str_new(reinterpret_cast<const char *>(EC_GROUP_get0_seed(group)), static_cast<long>(len));
}

VALUE ossl_ec_group_set_seed(VALUE self, VALUE seed) {
    EC_GROUP *group = ec_group_of(self);
    kx_string_value(&seed);
    size_t len = static_cast<size_t>(KSTRING_LEN(seed));
    size_t set = EC_GROUP_set_seed(group, reinterpret_cast<const unsigned char *>(KSTRING_PTR(seed)), len);
    KB_GC_GUARD(seed);
    if (set != len) ossl_raise(eEC_GROUP, "EC_GROUP_set_seed");
    return seed;
}

VALUE ossl_ec_group_get_degree(VALUE self) { return INT2NUM(EC_GROUP_get_degree(ec_group_of(self))); }

// An empty or detached group never reaches the writers.
VALUE ossl_ec_group_to_string(VALUE self, bool pem) {
    const EC_GROUP *group = ec_group_record(self)->group;
    if (!group) ossl_raise(eEC_GROUP, kNotInitialised);
    bio_owner out = pkey_output(eEC_GROUP);
    // Whether a named curve comes out as its identifier or as full parameters follows the group's
    // asn1_flag.
    int ok = pem ? PEM_write_bio_ECPKParameters(out.get(), group) : i2d_ECPKParameters_bio(out.get(), group);
    if (ok != 1) ossl_raise(eECError, nullptr);
    return ossl_membio2str(out.release());
}

VALUE ossl_ec_group_to_pem(VALUE self) { return ossl_ec_group_to_string(self, true); }
VALUE ossl_ec_group_to_der(VALUE self) { return ossl_ec_group_to_string(self, false); }

VALUE ossl_ec_group_to_text(VALUE self) {
    EC_GROUP *group = ec_group_of(self);
    bio_owner out = pkey_output(eEC_GROUP);
    if (!ECPKParameters_print(out.get(), group, 0)) ossl_raise(eEC_GROUP, nullptr);
    return ossl_membio2str(out.release());
}

// The library's comparison reports curves of different implementations
// as different: a built-in curve may have its own, which an explicit group
// or one decoded from explicit parameters does not share.  So equal
// parameters (field, coefficients, generator, order and cofactor) and no
// two different names make the same curve.
bool same_curve(const EC_GROUP *a, const EC_GROUP *b) {
    // NID_undef means no name, so an explicit group can still match a named one; only two
    // different known names settle the matter at once.
    int na = EC_GROUP_get_curve_name(a), nb = EC_GROUP_get_curve_name(b);
    if ((na != NID_undef && nb != NID_undef && na != nb) ||
        EC_GROUP_get_field_type(a) != EC_GROUP_get_field_type(b))
        return false;
    BN_CTX_start(ossl_bn_ctx);
    // Slots 0 to 4 hold a's field, two coefficients, order and cofactor, and 5 to 9 hold b's in
    // the same order, so v[i] pairs with v[i + 5]: the orders, for example, are in v[3] and v[8].
    BIGNUM *v[10];
    for (BIGNUM *&bn : v) bn = BN_CTX_get(ossl_bn_ctx);
    // Once one BN_CTX_get fails, the later ones fail too, so testing the last slot covers all ten.
    bool same = v[9] && EC_GROUP_get_curve(a, v[0], v[1], v[2], ossl_bn_ctx) &&
                EC_GROUP_get_curve(b, v[5], v[6], v[7], ossl_bn_ctx) && EC_GROUP_get_order(a, v[3], ossl_bn_ctx) &&
                EC_GROUP_get_order(b, v[8], ossl_bn_ctx) && EC_GROUP_get_cofactor(a, v[4], ossl_bn_ctx) &&
                EC_GROUP_get_cofactor(b, v[9], ossl_bn_ctx);
    for (int i = 0; same && i < 5; i++) same = BN_cmp(v[i], v[i + 5]) == 0;
    // Gives the ten numbers back to the shared context, which is why there is no return between
    // BN_CTX_start and here.
    BN_CTX_end(ossl_bn_ctx);
    const EC_POINT *ga = EC_GROUP_get0_generator(a), *gb = EC_GROUP_get0_generator(b);
    // Two groups that both lack a generator can still be the same; if just one lacks it, they
    // differ.
    if (!same || !ga || !gb) return same && !ga && !gb;
    unsigned char *oa = nullptr, *ob = nullptr;
    // Points of groups with different implementations cannot be compared directly, so both are
    // encoded and the bytes compared. A failed encoding has length 0 and counts as different.
    size_t la = EC_POINT_point2buf(a, ga, POINT_CONVERSION_UNCOMPRESSED, &oa, ossl_bn_ctx);
    size_t lb = EC_POINT_point2buf(b, gb, POINT_CONVERSION_UNCOMPRESSED, &ob, ossl_bn_ctx);
    same = la && la == lb && CRYPTO_memcmp(oa, ob, la) == 0;
    OPENSSL_free(oa);
    OPENSSL_free(ob);
    return same;
}

}  // namespace

// Checks only that self is a data object, not its class, so it suits receivers; arguments go
// through GetECGroupPtr.
ossl_ec_group *ec_group_record(VALUE self) {
    kx_check_type(self, T_DATA);
    auto *rec = static_cast<ossl_ec_group *>(DATA_PTR(self));
    if (!rec) ossl_raise(eEC_GROUP, "missing ossl_ec_group structure");
    return rec;
}

EC_GROUP *ec_group_of(VALUE self) {
    EC_GROUP *group = ec_group_record(self)->group;
    if (!group) ossl_raise(eEC_GROUP, kNotInitialised);
    return group;
}

EC_GROUP *GetECGroupPtr(VALUE obj) {
    ossl_check_kind(obj, cEC_GROUP);
    return ec_group_of(obj);
}

// The caller must keep the returned object in the key's "@group", as ossl_ec_key_get_group does,
// or the key cannot detach it when its group is replaced.
VALUE ec_group_borrowed(const EC_GROUP *group, VALUE key) {
    VALUE obj = kx_obj_alloc(cEC_GROUP);
    auto *rec = static_cast<ossl_ec_group *>(DATA_PTR(obj));
    rec->group = const_cast<EC_GROUP *>(group);
    rec->dont_free = 1;
    // Keeps the key, and so the borrowed group, from being collected while this object is
    // reachable.
    kx_iv_set(obj, "@key", key);
    return obj;
}

void ec_group_detach(VALUE group_obj) {
    ossl_ec_group *rec = ec_group_record(group_obj);
    // Nothing is freed here, so this is only for borrowed records; an owned group would leak.
    rec->group = nullptr;
    rec->dont_free = 0;
    kx_iv_set(group_obj, "@key", Qnil);
}

bool ec_group_equal(VALUE a, VALUE b) {
    EC_GROUP *ga = ec_group_of(a), *gb = GetECGroupPtr(b);
    int cmp = EC_GROUP_cmp(ga, gb, ossl_bn_ctx);
    // The library's 1 for different is not final: same_curve compares the parameters, so a named
    // curve and an explicit group with equal values come out equal.
    if (cmp == 1) cmp = same_curve(ga, gb) ? 0 : 1;
    // Either comparison may leave errors queued that have no bearing on later calls.
    ERR_clear_error();
    return cmp != 1;
}

void Init_ossl_ec_group() {
    s_GFp = kx_intern("GFp");
    s_GF2m = kx_intern("GF2m");
    s_GFp_simple = kx_intern("GFp_simple");
    s_GFp_mont = kx_intern("GFp_mont");
    s_GFp_nist = kx_intern("GFp_nist");
    s_GF2m_simple = kx_intern("GF2m_simple");
    ID_uncompressed = kx_intern("uncompressed");
    ID_compressed = kx_intern("compressed");
    ID_hybrid = kx_intern("hybrid");
    // Instances get their empty record from this allocator, including those ec_group_borrowed
    // makes with kx_obj_alloc, which relies on the record being there.
    kx_define_alloc_func(cEC_GROUP, ossl_ec_group_alloc);
    kx_define_method(cEC_GROUP, "initialize", KX_METHOD_FUNC(ossl_ec_group_initialize), -1);
    kx_define_method(cEC_GROUP, "eql?", KX_METHOD_FUNC(ossl_ec_group_eql), 1);
    kx_define_alias(cEC_GROUP, "==", "eql?");
    kx_define_method(cEC_GROUP, "generator", KX_METHOD_FUNC(ossl_ec_group_get_generator), 0);
    kx_define_method(cEC_GROUP, "set_generator", KX_METHOD_FUNC(ossl_ec_group_set_generator), 3);
    kx_define_method(cEC_GROUP, "order", KX_METHOD_FUNC(ossl_ec_group_get_order), 0);
    kx_define_method(cEC_GROUP, "cofactor", KX_METHOD_FUNC(ossl_ec_group_get_cofactor), 0);
    kx_define_method(cEC_GROUP, "curve_name", KX_METHOD_FUNC(ossl_ec_group_get_curve_name), 0);
    kx_define_method(cEC_GROUP, "asn1_flag", KX_METHOD_FUNC(ossl_ec_group_get_asn1_flag), 0);
    kx_define_method(cEC_GROUP, "asn1_flag=", KX_METHOD_FUNC(ossl_ec_group_set_asn1_flag), 1);
    kx_define_method(cEC_GROUP, "point_conversion_form", KX_METHOD_FUNC(ossl_ec_group_get_point_conversion_form), 0);
    kx_define_method(cEC_GROUP, "point_conversion_form=", KX_METHOD_FUNC(ossl_ec_group_set_point_conversion_form),
                     1);
    kx_define_method(cEC_GROUP, "seed", KX_METHOD_FUNC(ossl_ec_group_get_seed), 0);
    kx_define_method(cEC_GROUP, "seed=", KX_METHOD_FUNC(ossl_ec_group_set_seed), 1);
    kx_define_method(cEC_GROUP, "degree", KX_METHOD_FUNC(ossl_ec_group_get_degree), 0);
    kx_define_method(cEC_GROUP, "to_pem", KX_METHOD_FUNC(ossl_ec_group_to_pem), 0);
    kx_define_method(cEC_GROUP, "to_der", KX_METHOD_FUNC(ossl_ec_group_to_der), 0);
    kx_define_method(cEC_GROUP, "to_text", KX_METHOD_FUNC(ossl_ec_group_to_text), 0);
}
