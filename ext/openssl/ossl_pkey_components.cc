// The component cache behind the RSA, DSA and DH readers and writers.
#include "ossl_pkey_components.h"

namespace {

// Reads and writes single key numbers through a family's table of callbacks. A read goes to the
// library record; a write changes one slot of a cached Array, builds a whole new record from it
// and assigns that to the key.
constexpr const char kCache[] = "components";

bool holds_family(EVP_PKEY *pkey, const pkey_components &f) { return EVP_PKEY_get_base_id(pkey) == f.type; }

// The cache of self: an Array of BN copies or nils, seeded from the library
// record at the first write after the record was replaced.
VALUE component_cache(VALUE self, EVP_PKEY *pkey, const pkey_components &f) {
    VALUE cache = kx_iv_get(self, kCache);
    if (!NIL_P(cache)) return cache;
    const BIGNUM *comps[kMaxComponents] = {};
    f.read(pkey, comps);
    cache = kx_ary_new2(f.cached);
    for (int i = 0; i < f.cached; i++) kx_ary_push(cache, comps[i] ? ossl_bn_new(comps[i]) : Qnil);
    kx_iv_set(self, kCache, cache);
    return cache;
}

}  // namespace

VALUE pkey_component_get(VALUE self, const pkey_components &f, int index) {
    EVP_PKEY *pkey = GetPKeyPtr(self);
    // A key without a record of this family answers nil here, while the writer and params raise.
    if (!holds_family(pkey, f)) return Qnil;  // made by the allocator alone
    const BIGNUM *comps[kMaxComponents] = {};
    f.read(pkey, comps);
    return comps[index] ? ossl_bn_new(comps[index]) : Qnil;
}

VALUE pkey_component_set(VALUE self, const pkey_components &f, int index, VALUE value) {
    EVP_PKEY *pkey = GetPKeyPtr(self);
    if (!holds_family(pkey, f)) kx_raise(kx_eRuntimeError, "THIS IS NOT A %s!", f.family);
    VALUE copy = Qnil;
    if (!NIL_P(value)) {
        // Converted before the cache is touched, so a bad value changes nothing.
        ossl_bn_arg number(value);
        copy = ossl_bn_new(number.get());
    }
    VALUE cache = component_cache(self, pkey, f);
    kx_ary_store(cache, index, copy);
    const BIGNUM *comps[kMaxComponents] = {};
    for (int i = 0; i < f.cached; i++) {
        VALUE bn = kx_ary_entry(cache, i);
        comps[i] = NIL_P(bn) ? nullptr : GetBNPtr(bn);
    }
    void *record = f.build(comps);
    if (!record) ossl_raise(*f.error, nullptr);
    // Assigned directly because pkey_replace would forget the cache, and with it any incomplete
    // group. With DH, p= alone builds an empty record; g= then finds p in the cache and completes
    // the pair.
    if (!EVP_PKEY_assign(pkey, f.type, record)) {
        f.release(record);
        ossl_raise(*f.error, nullptr);
    }
    // comps borrows its numbers from the cached objects.
    KB_GC_GUARD(cache);
    return value;
}

VALUE pkey_component_params(VALUE self, const pkey_components &f) {
    EVP_PKEY *pkey = pkey_of_family(self, f.type, f.family);
    const BIGNUM *comps[kMaxComponents] = {};
    f.read(pkey, comps);
    VALUE hash = kx_hash_new();
    // Stops at count, so carried numbers such as DH's q stay out.
    for (int i = 0; i < f.count; i++) kx_hash_aset(hash, kx_str_new_cstr(f.names[i]), ossl_bn_new(comps[i]));
    return hash;
}

void pkey_components_forget(VALUE self) {
    if (!NIL_P(kx_iv_get(self, kCache))) kx_iv_set(self, kCache, Qnil);
}
